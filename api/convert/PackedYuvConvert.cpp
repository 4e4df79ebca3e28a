// Packed 4:2:2 YUV repacked into planes without filtering: 4:2:0 in mode 0
// (chroma of the first line of each pair, or of each field in frame mode)
// and 4:2:2 line for line.
#include <cstring>

#include "api/convert/ConvertKernels.h"
#include "api/convert/InputConverter.h"

namespace zv::convert {
namespace {

enum class ChromaLines {
    FirstOfPair,  // line 2i gives chroma row i
    PerField,     // lines 4j and 4j + 3 give chroma rows 2j and 2j + 1
    EveryLine,    // 4:2:2
};

// The chroma row source line s feeds, or -1.
int ChromaRowOf(int s, ChromaLines rule) {
    switch (rule) {
    case ChromaLines::FirstOfPair: return s % 2 == 0 ? s / 2 : -1;
    case ChromaLines::PerField:
        if (s % 4 == 0) return s / 2;
        if (s % 4 == 3) return s / 2;
        return -1;
    case ChromaLines::EveryLine: return s;
    }
    return -1;
}

// cyuv stores the bottom line first: its lines and chroma rows run upwards.
std::int32_t ConvertPackedDirect(const std::uint8_t* source, std::uint8_t* destination, PackedOrder order,
                                 bool bottomUp, ChromaLines rule) {
    if (source == nullptr || destination == nullptr) return kConvertNullPointer;
    const PicturePlanes p = PlanesOf(destination);
    const LineKernels& k = Kernels();
    const int lineBytes = ConverterGeometry().packedLineBytes;
    for (int s = 0; s < p.height; ++s) {
        const std::uint8_t* line = RowOf(source, lineBytes, s);
        const int r = bottomUp ? p.height - 1 - s : s;
        const int c = ChromaRowOf(s, rule);
        if (c < 0 || c >= p.chromaRows) {
            k.unpackLuma(line, p.LumaRow(r), p.width, order);
            continue;
        }
        const int cr = bottomUp ? p.chromaRows - 1 - c : c;
        k.unpackLine(line, p.LumaRow(r), p.CbRow(cr), p.CrRow(cr), p.width, order);
    }
    return kConvertOk;
}

}  // namespace

#define ZV_PACKED_DIRECT(name, order, bottomUp, rule)                                             \
    std::int32_t name(const std::uint8_t* source, std::uint8_t* destination, void*) {              \
        return ConvertPackedDirect(source, destination, PackedOrder::order, bottomUp, ChromaLines::rule); \
    }
// The extended twins write the same bytes and refuse a null geometry too.
#define ZV_PACKED_DIRECT_EXT(name, order, rule)                                                   \
    std::int32_t name(const std::uint8_t* source, std::uint8_t* destination, void* geometry) {     \
        if (geometry == nullptr) return kConvertNullPointer;                                       \
        return ConvertPackedDirect(source, destination, PackedOrder::order, false, ChromaLines::rule); \
    }

ZV_PACKED_DIRECT(ConvertYUY2To420M0, YUY2, false, FirstOfPair)
ZV_PACKED_DIRECT_EXT(ConvertYUY2To420M0Ext, YUY2, FirstOfPair)
ZV_PACKED_DIRECT(ConvertYUY2To420M0FrameMode, YUY2, false, PerField)
ZV_PACKED_DIRECT_EXT(ConvertYUY2To420M0FrameModeExt, YUY2, PerField)
ZV_PACKED_DIRECT(ConvertYUY2To422, YUY2, false, EveryLine)
ZV_PACKED_DIRECT_EXT(ConvertYUY2To422Ext, YUY2, EveryLine)
ZV_PACKED_DIRECT(ConvertYVYUTo420M0, YVYU, false, FirstOfPair)
ZV_PACKED_DIRECT(ConvertYVYUTo420M0FrameMode, YVYU, false, PerField)
ZV_PACKED_DIRECT(ConvertYVYUTo422, YVYU, false, EveryLine)
ZV_PACKED_DIRECT(ConvertUYVYTo420M0, UYVY, false, FirstOfPair)
ZV_PACKED_DIRECT(ConvertUYVYTo420M0FrameMode, UYVY, false, PerField)
ZV_PACKED_DIRECT(ConvertUYVYTo422, UYVY, false, EveryLine)
ZV_PACKED_DIRECT(ConvertCYUVTo420M0, UYVY, true, FirstOfPair)
ZV_PACKED_DIRECT(ConvertCYUVTo420M0FrameMode, UYVY, true, PerField)

#undef ZV_PACKED_DIRECT
#undef ZV_PACKED_DIRECT_EXT

}  // namespace zv::convert
