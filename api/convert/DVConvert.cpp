#include "api/convert/DVConvert.h"

#include <cstring>

namespace zv::convert {

namespace {

struct DVDecoderSlot {
    DVCodecDecompressFn decompress = nullptr;
    DVCodecHandle handle = nullptr;
    DVDecoderForm form;
    std::int64_t failed = 0;
    bool haveGoodFrame = false;
};

DVDecoderSlot g_dvDecoder;

// The last frame that decoded, to decode again in place of one that does not.
alignas(64) std::uint8_t LastGoodFrame[144'000];

std::size_t CompressedFrameBytes(const DVDecoderForm& form) { return form.ntsc ? 120'000 : 144'000; }

// Reserved once: no allocation per frame. Every frame overwrites it.
alignas(64) std::uint8_t DvFrameBuffer[kDvFrameBufferBytes];
static_assert(kDVMaxPictureBytes <= kDvFrameBufferBytes);

constexpr std::int32_t kHalfChromaWidth = kDVHalfWidth / 2;

std::int32_t RoundUp16(std::int32_t v) { return (v + 15) & ~15; }

bool SameForm(const DVDecoderForm& a, const DVDecoderForm& b) {
    return a.mode == b.mode && a.ntsc == b.ntsc && a.halfWidth == b.halfWidth;
}

// The planes the geometry lays out must hold what the chosen path writes, in
// luma, U, V order without overlap; the full-width 4:2:0 path also needs them
// exactly where the decoder puts its own.
bool PlanesFit(const InputFrameGeometry& g, std::int32_t chromaRows) {
    const std::int64_t w16 = RoundUp16(g.width);
    const std::int64_t lumaBytes = w16 * g.height;
    const std::int64_t chromaBytes = (w16 / 2) * chromaRows;
    return g.yOffset >= 0 && g.uOffset >= g.yOffset + lumaBytes && g.vOffset >= g.uOffset + chromaBytes;
}

// The open decoder serves this frame's geometry: its layout is the one the
// converter reads and its picture fits the engine's planes.
bool DecoderServes(const InputFrameGeometry& g, std::int32_t chroma422) {
    if (g_dvDecoder.decompress == nullptr || g_dvDecoder.handle == nullptr) return false;
    if (!DVPictureSizeSupported(g.width, g.height)) return false;
    if (!SameForm(g_dvDecoder.form, DVDecoderFormFor(g.width, g.height, chroma422))) return false;
    return PlanesFit(g, chroma422 ? g.height : g.height / 2);
}

// A frame that does not decode is counted and the last good one stands in
// for it. Before any frame has decoded there is nothing to show: the stream
// is not DV of the job's system (PAL read as NTSC, say), and the frame fails.
bool Decompress(const std::uint8_t* compressed, std::uint8_t* output) {
    const std::size_t bytes = CompressedFrameBytes(g_dvDecoder.form);
    if (g_dvDecoder.decompress(g_dvDecoder.handle, compressed, output) == 0) {
        std::memcpy(LastGoodFrame, compressed, bytes);
        g_dvDecoder.haveGoodFrame = true;
        return true;
    }
    ++g_dvDecoder.failed;
    return g_dvDecoder.haveGoodFrame && g_dvDecoder.decompress(g_dvDecoder.handle, LastGoodFrame, output) == 0;
}

// A half-width picture (360 luma samples a line) centred into a picture of
// width W: W rounded up to 16 columns are taken from the middle, or all 360
// when that is wider.
void CentredCopy(const InputFrameGeometry& g, std::int32_t chromaRows, std::uint8_t* destination) {
    const std::int32_t w16 = RoundUp16(g.width);
    const std::int32_t len = w16 <= kDVHalfWidth ? w16 : kDVHalfWidth;
    const std::int32_t off = w16 <= kDVHalfWidth ? (kDVHalfWidth - w16) / 2 : 0;
    const std::uint8_t* luma = DvFrameBuffer;
    for (std::int32_t r = 0; r < g.height; ++r)
        std::memcpy(destination + g.yOffset + std::size_t(r) * w16, luma + std::size_t(r) * kDVHalfWidth + off,
                    std::size_t(len));
    const std::uint8_t* firstChroma = DvFrameBuffer + std::size_t(g.height) * kDVHalfWidth;
    const std::uint8_t* secondChroma = firstChroma + std::size_t(chromaRows) * kHalfChromaWidth;
    const std::size_t dstStride = std::size_t(w16 / 2);
    for (std::int32_t r = 0; r < chromaRows; ++r) {
        const std::size_t src = std::size_t(r) * kHalfChromaWidth + std::size_t(off / 2);
        std::memcpy(destination + g.uOffset + r * dstStride, firstChroma + src, std::size_t(len / 2));
        std::memcpy(destination + g.vOffset + r * dstStride, secondChroma + src, std::size_t(len / 2));
    }
}

}  // namespace

DVDecoderForm DVDecoderFormFor(std::int32_t width, std::int32_t height, std::int32_t chroma422) {
    return {chroma422 ? kDVMode422 : kDVMode420, height == kDVLines625 ? 0 : 1, width < 480 ? 1 : 0};
}

bool DVPictureSizeSupported(std::int32_t width, std::int32_t height) {
    const bool lines = height == kDVLines525 || height == kDVLines625;
    const bool columns = width == kDVFullWidth || (width >= 1 && width <= kDVHalfWidth);
    return lines && columns;
}

void SetDVDecoder(DVCodecDecompressFn decompress, DVCodecHandle handle, const DVDecoderForm& form) {
    g_dvDecoder = {decompress, handle, form, 0, false};
}

std::int64_t DVFramesFailed() { return g_dvDecoder.failed; }

void ClearDVDecoder() { g_dvDecoder = {}; }

// -1 also when no decoder is open for this picture: then nothing is decoded
// and nothing written.
std::int32_t ConvertDVTo420(const std::uint8_t* source, std::uint8_t* destination, void* geometry) {
    if (source == nullptr || destination == nullptr || geometry == nullptr) return kConvertNullPointer;
    const auto& g = *static_cast<const InputFrameGeometry*>(geometry);
    if (!DecoderServes(g, 0)) return kConvertNullPointer;
    if (g.width == kDVFullWidth) {
        if (InputConverter lineConverter = DvLineConverter()) {
            // Planar 4:2:0 of 720 x H, U first: the line converter deinterlaces it.
            if (!Decompress(source, DvFrameBuffer)) return kConvertNullPointer;
            return lineConverter(DvFrameBuffer, destination, geometry);
        }
        // 720 and both DV heights are multiples of 16, so the engine's planes
        // lie exactly where the decoder writes its own.
        if (g.yOffset != 0 || g.uOffset != kDVFullWidth * g.height ||
            g.vOffset != g.uOffset + g.uOffset / 4)
            return kConvertNullPointer;
        return Decompress(source, destination) ? kConvertOk : kConvertNullPointer;
    }
    // The narrow path never deinterlaces, in mode 1 either.
    if (!Decompress(source, DvFrameBuffer)) return kConvertNullPointer;
    CentredCopy(g, g.height / 2, destination);
    return kConvertOk;
}

std::int32_t ConvertDVTo422(const std::uint8_t* source, std::uint8_t* destination, void* geometry) {
    if (source == nullptr || destination == nullptr || geometry == nullptr) return kConvertNullPointer;
    const auto& g = *static_cast<const InputFrameGeometry*>(geometry);
    if (!DecoderServes(g, 1)) return kConvertNullPointer;
    if (!Decompress(source, DvFrameBuffer)) return kConvertNullPointer;
    if (g.width == kDVFullWidth) {
        // 4:2:2 engines exist only for processors with the extended
        // instructions, so the extended unpacking is taken unconditionally.
        return ConvertYUY2To422Ext(DvFrameBuffer, destination, geometry);
    }
    CentredCopy(g, g.height, destination);
    return kConvertOk;
}

}  // namespace zv::convert
