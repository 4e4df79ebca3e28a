// YVU9 (one chroma sample per 4 x 4 block, V plane before U) to planar 4:2:0:
// the luma follows the mode, the chroma is enlarged by repeating samples.
#include <cstring>

#include "api/convert/ConvertKernels.h"
#include "api/convert/InputConverter.h"

namespace zv::convert {
namespace {

// Converts a YVU9 frame to planar 4:2:0 for all four modes through one routine, ConvertYvu9.
// SourceOf finds the three source planes from the number of luma lines the mode implies. The luma
// is then copied, interpolated or thinned out, and both chroma planes are enlarged with a row
// repeat that makes up for the mode's line count. The picture layout comes from PlanesOf, so the
// shared geometry must be set before a call.
struct Yvu9Source {
    const std::uint8_t* luma;
    const std::uint8_t* v;
    const std::uint8_t* u;
    int width;
    int chromaWidth;  // width / 4
};

// `lines` source luma lines: H in modes 0 and 1, H/2 in mode 2, 2H in mode 3.
Yvu9Source SourceOf(const std::uint8_t* source, int width, std::int64_t lines) {
    // For 720 x 480 the luma takes 345600 bytes and each chroma plane a sixteenth, 21600, so V
    // starts at 345600 and U at 367200.
    const std::int64_t lumaBytes = static_cast<std::int64_t>(width) * lines;
    return {source, source + lumaBytes, source + lumaBytes + lumaBytes / 16, width, width / 4};
}

// Every source chroma row becomes `repeat` picture rows, each sample twice.
void EnlargeChroma(const std::uint8_t* plane, int chromaWidth, std::uint8_t* out, int outWidth, int outRows,
                   int repeat) {
    const LineKernels& k = Kernels();
    for (int r = 0; r < outRows; r += repeat) {
        std::uint8_t* first = RowOf(out, outWidth, r);
        // Writes two output samples per source sample, so outWidth should be twice chromaWidth:
        // 180 samples fill a row of 360.
        k.doubleSamples(RowOf(plane, chromaWidth, r / repeat), first, chromaWidth);
        // Repeats copy the finished row instead of doubling again. The outRows test cuts the last
        // group short when the row count is no multiple of repeat.
        for (int t = 1; t < repeat && r + t < outRows; ++t)
            std::memcpy(RowOf(out, outWidth, r + t), first, static_cast<std::size_t>(outWidth));
    }
}

void EnlargeBothChroma(const Yvu9Source& s, const PicturePlanes& p, int repeat) {
    EnlargeChroma(s.v, s.chromaWidth, p.cr, p.halfWidth, p.chromaRows, repeat);
    EnlargeChroma(s.u, s.chromaWidth, p.cb, p.halfWidth, p.chromaRows, repeat);
}

std::int32_t ConvertYvu9(const std::uint8_t* source, std::uint8_t* destination, int mode, Average average,
                         bool refine) {
    if (source == nullptr || destination == nullptr) return kConvertNullPointer;
    const PicturePlanes p = PlanesOf(destination);
    const Plane luma{p.y, p.width, p.height};
    // The returned callback refers to s by reference, so s must outlive the InterpolateLines call;
    // each case keeps it in its own block.
    auto copyLine = [&](const Yvu9Source& s, int step) {
        return [&s, step, &p](int i, std::uint8_t* line) {
            std::memcpy(line, RowOf(s.luma, s.width, step * i), static_cast<std::size_t>(p.width));
        };
    };
    switch (mode) {
    case 0: {
        const Yvu9Source s = SourceOf(source, p.width, p.height);
        std::memcpy(p.y, s.luma, static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height));
        // 480 source lines carry 120 chroma rows and the picture needs 240, hence a repeat of 2.
        EnlargeBothChroma(s, p, 2);
        break;
    }
    case 1: {
        const Yvu9Source s = SourceOf(source, p.width, p.height);
        const RefineRange range = refine ? RefineRange{5, p.height - 5} : kNoRefinement;
        InterpolateLines(luma, false, average, range, copyLine(s, 2));
        EnlargeBothChroma(s, p, 2);
        break;
    }
    case 2: {
        const Yvu9Source s = SourceOf(source, p.width, p.height / 2);
        InterpolateLines(luma, false, Average::Plain, kNoRefinement, copyLine(s, 1));
        // Only 240 luma lines arrive for a height of 480, with 60 chroma rows, so each one fills
        // four.
        EnlargeBothChroma(s, p, 4);
        break;
    }
    // Mode 3, and any value not listed above. A source of 960 lines already has 240 chroma rows,
    // so they are only widened.
    default: {
        const Yvu9Source s = SourceOf(source, p.width, 2 * static_cast<std::int64_t>(p.height));
        for (int r = 0; r < p.height; ++r)
            std::memcpy(p.LumaRow(r), RowOf(s.luma, s.width, 2 * r), static_cast<std::size_t>(p.width));
        EnlargeBothChroma(s, p, 1);
        break;
    }
    }
    return kConvertOk;
}

}  // namespace

#define ZV_CONVERTER(name) std::int32_t name(const std::uint8_t* source, std::uint8_t* destination, void*)
ZV_CONVERTER(ConvertYVU9To420M0) { return ConvertYvu9(source, destination, 0, Average::Plain, false); }
ZV_CONVERTER(ConvertYVU9To420M1) { return ConvertYvu9(source, destination, 1, Average::Plain, false); }
ZV_CONVERTER(ConvertYVU9To420M1Ext) { return ConvertYvu9(source, destination, 1, Average::Rounded, true); }
ZV_CONVERTER(ConvertYVU9To420M2) { return ConvertYvu9(source, destination, 2, Average::Plain, false); }
ZV_CONVERTER(ConvertYVU9To420M3) { return ConvertYvu9(source, destination, 3, Average::Plain, false); }
#undef ZV_CONVERTER

}  // namespace zv::convert
