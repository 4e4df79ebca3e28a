// RGB input: 24- and 32-bit DIB rows through the black-level colour
// arithmetic, 15/16-bit rows through a lookup table built with it.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "api/convert/ConvertKernels.h"
#include "api/convert/InputConverter.h"

namespace zv::convert {
namespace {

constexpr std::int32_t kDefaultBlack = 16;
constexpr int kChromaTableReach = 1100;  // CU and CV cover -1100 .. +1100
constexpr int kChromaClamp = 1023;

ColorState MakeColorState(std::int32_t black) {
    ColorState c{};
    const std::int32_t lift = (9 * black) / 4;
    c.black = black;
    c.rng = 255 - lift;
    c.cU = 4126920 / (219 + lift);
    c.cV = 5197920 / (219 + lift);
    for (int v = 0; v < 256; ++v) {
        c.TB[v] = kLumaWeightB * v;
        c.TG[v] = kLumaWeightG * v;
        c.TR[v] = kLumaWeightR * v + 512;
    }
    for (int i = 0; i < 300; ++i) c.Lr[i] = static_cast<std::uint8_t>(((std::min(i, 255) * c.rng + 128) >> 8) + black);
    for (int d = -kChromaTableReach; d <= kChromaTableReach; ++d) {
        const int clamped = std::clamp(d, -kChromaClamp, kChromaClamp);
        auto chroma = [&](int factor) {
            return static_cast<std::uint8_t>(std::clamp(((((clamped * factor) >> 16) + 1) >> 1) + 128, 0, 255));
        };
        c.CU[d + kChromaTableReach] = chroma(c.cU);
        c.CV[d + kChromaTableReach] = chroma(c.cV);
    }
    return c;
}

ColorState colors = MakeColorState(kDefaultBlack);

constexpr int kRgb16Entries = 65536;
Rgb16Tables rgb16Tables{};

// ---- Source rows ------------------------------------------------------------------

// The caller's frame as rows in image order (top first). Rows and columns
// beyond the frame's own size (the callback road rounds the picture up to
// 16) repeat its last row and column, so nothing outside the frame is read.
class RgbSource {
public:
    RgbSource(const std::uint8_t* base, int bpp, int width, int frameWidth, int frameHeight, bool topDown,
              std::ptrdiff_t stride)
        : base_(base), bpp_(bpp), width_(width), frameWidth_(std::min(frameWidth, width)),
          frameHeight_(frameHeight), topDown_(topDown), stride_(stride) {
        if (frameWidth_ < width_) scratch_.resize(2 * RowBytes());
    }

    // Row r of the picture; slot 0 or 1 picks the scratch row for padding.
    const std::uint8_t* Row(int r, int slot) {
        const std::uint8_t* row = FrameRow(r);
        if (frameWidth_ == width_) return row;
        std::uint8_t* out = scratch_.data() + slot * RowBytes();
        std::memcpy(out, row, static_cast<std::size_t>(frameWidth_) * bpp_);
        const std::uint8_t* last = row + static_cast<std::ptrdiff_t>(frameWidth_ - 1) * bpp_;
        for (int x = frameWidth_; x < width_; ++x) std::memcpy(out + static_cast<std::ptrdiff_t>(x) * bpp_, last, bpp_);
        return out;
    }

    // The SSE2 form of the 24-bit kernels reads 4 bytes past a row: allowed
    // where two more rows of the frame follow in memory, or in scratch.
    bool RowAllowsOverread(int r) const {
        if (bpp_ == 4 || frameWidth_ < width_) return true;
        return MemoryIndex(std::min(r, frameHeight_ - 1)) < frameHeight_ - 2;
    }

    // Step n of count in the order the rows lie in memory: rising addresses
    // keep the processor's prefetching ahead of the reads (a bottom-up frame
    // read top row first steps down through memory, which costs about a
    // tenth more).
    int InMemoryOrder(int n, int count) const { return topDown_ ? n : count - 1 - n; }

private:
    int RowBytes() const { return width_ * bpp_ + 16; }
    int MemoryIndex(int imageRow) const { return topDown_ ? imageRow : frameHeight_ - 1 - imageRow; }
    const std::uint8_t* FrameRow(int r) const {
        return base_ + stride_ * MemoryIndex(std::min(r, frameHeight_ - 1));
    }

    const std::uint8_t* base_;
    int bpp_;
    int width_;
    int frameWidth_;
    int frameHeight_;
    bool topDown_;
    std::ptrdiff_t stride_;
    std::vector<std::uint8_t> scratch_;
};

struct RgbPicture {
    int width = 0;
    int height = 0;
    std::uint8_t* y = nullptr;
    std::uint8_t* cb = nullptr;
    std::uint8_t* cr = nullptr;
    std::uint8_t* LumaRow(int r) const { return RowOf(y, width, r); }
    std::uint8_t* CbRow(int r) const { return RowOf(cb, width / 2, r); }
    std::uint8_t* CrRow(int r) const { return RowOf(cr, width / 2, r); }
};

std::ptrdiff_t NaturalStride(int bpp, int width) {
    const std::ptrdiff_t bytes = static_cast<std::ptrdiff_t>(bpp) * width;
    return bpp == 3 ? (bytes + 3) & ~std::ptrdiff_t{3} : bytes;
}

struct RgbJob {
    RgbPicture picture;
    RgbSource rows;
};

// Checks the third argument and lays out source and picture; nothing when the
// frame cannot be converted without leaving the frame or the planes.
std::optional<RgbJob> Prepare(const void* geometryArg, const std::uint8_t* source, std::uint8_t* destination,
                              int bpp, bool chroma422) {
    if (geometryArg == nullptr) return std::nullopt;
    const auto& g = *static_cast<const InputFrameGeometry*>(geometryArg);
    if (g.width < 2 || g.width % 2 != 0 || g.height < 1) return std::nullopt;
    if (!chroma422 && (g.height < 2 || g.height % 2 != 0)) return std::nullopt;
    const std::int64_t lumaBytes = static_cast<std::int64_t>(g.width) * g.height;
    const std::int64_t chromaBytes = static_cast<std::int64_t>(g.width / 2) * (chroma422 ? g.height : g.height / 2);
    if (g.yOffset < 0 || g.uOffset < g.yOffset + lumaBytes || g.vOffset < g.uOffset + chromaBytes)
        return std::nullopt;
    const int frameWidth = g.sourceWidth != 0 ? g.sourceWidth : g.width;
    const int signedHeight = g.sourceHeight != 0 ? g.sourceHeight : g.height;
    if (frameWidth <= 0 || signedHeight == 0) return std::nullopt;
    const int frameHeight = std::abs(signedHeight);
    const std::ptrdiff_t natural = NaturalStride(bpp, frameWidth);
    const std::ptrdiff_t stride = g.sourceStride != 0 ? g.sourceStride : natural;
    if (stride < static_cast<std::ptrdiff_t>(bpp) * std::min(frameWidth, g.width)) return std::nullopt;
    const RgbPicture picture{g.width, g.height, destination + g.yOffset, destination + g.uOffset,
                             destination + g.vOffset};
    return RgbJob{picture, RgbSource(source, bpp, g.width, frameWidth, frameHeight, signedHeight < 0, stride)};
}

// The vector forms read 4 bytes past the pixels they convert: on rows with
// nothing after them in memory they stop one pixel pair short, and the
// portable form converts that pair.
int VectorWidth(const RgbSource& rows, int r0, int r1, int width) {
    return rows.RowAllowsOverread(r0) && rows.RowAllowsOverread(r1) ? width : width - 2;
}
const RgbKernels& PortableRgb() { return KernelsOf(KernelSet::Portable).rgb; }

void RowPair420(RgbSource& rows, const RgbPicture& p, int bpp, int top, int bottom, int chromaRow) {
    const std::uint8_t* t = rows.Row(top, 0);
    const std::uint8_t* b = rows.Row(bottom, 1);
    std::uint8_t *yTop = p.LumaRow(top), *yBottom = p.LumaRow(bottom);
    std::uint8_t *cb = p.CbRow(chromaRow), *cr = p.CrRow(chromaRow);
    const int v = VectorWidth(rows, top, bottom, p.width);
    Kernels().rgb.rowPair420(t, b, bpp, yTop, yBottom, cb, cr, v);
    if (v < p.width)
        PortableRgb().rowPair420(t + bpp * v, b + bpp * v, bpp, yTop + v, yBottom + v, cb + v / 2, cr + v / 2,
                                 p.width - v);
}

void RowPairChroma(RgbSource& rows, const RgbPicture& p, int bpp, int r, int chromaRow, bool frameModePair) {
    const std::uint8_t* row = rows.Row(r, 0);
    std::uint8_t *y = p.LumaRow(r), *cb = p.CbRow(chromaRow), *cr = p.CrRow(chromaRow);
    const int v = VectorWidth(rows, r, r, p.width);
    Kernels().rgb.rowPairChroma(row, bpp, y, cb, cr, v, frameModePair);
    if (v < p.width)
        PortableRgb().rowPairChroma(row + bpp * v, bpp, y + v, cb + v / 2, cr + v / 2, p.width - v, frameModePair);
}

void RowLuma(RgbSource& rows, const RgbPicture& p, int bpp, int r) {
    const std::uint8_t* row = rows.Row(r, 0);
    std::uint8_t* y = p.LumaRow(r);
    const int v = VectorWidth(rows, r, r, p.width);
    Kernels().rgb.rowLuma(row, bpp, y, v);
    if (v < p.width) PortableRgb().rowLuma(row + bpp * v, bpp, y + v, p.width - v);
}

// ---- Row schedules ------------------------------------------------------------------
// Rows and row pairs are independent of each other and go in memory order.

void Convert420Direct(RgbSource& rows, const RgbPicture& p, int bpp) {
    for (int n = 0; n < p.height / 2; ++n) {
        const int i = rows.InMemoryOrder(n, p.height / 2);
        RowPair420(rows, p, bpp, 2 * i, 2 * i + 1, i);
    }
}

// Each field keeps chroma of its own: chroma row i from row 2i (even i) or
// row 2i + 1 (odd i), with the undoubled pair difference.
void Convert420FrameMode(RgbSource& rows, const RgbPicture& p, int bpp) {
    for (int n = 0; n < p.height / 2; ++n) {
        const int i = rows.InMemoryOrder(n, p.height / 2);
        const int chromaRow = (i % 2 == 0) ? 2 * i : 2 * i + 1;
        const int lumaOnlyRow = (i % 2 == 0) ? 2 * i + 1 : 2 * i;
        RowPairChroma(rows, p, bpp, chromaRow, i, true);
        RowLuma(rows, p, bpp, lumaOnlyRow);
    }
}

void Convert420Deinterlaced(RgbSource& rows, const RgbPicture& p, int bpp, Average average) {
    const LineKernels& k = Kernels();
    for (int n = 0; n < p.height / 2; ++n) {
        const int i = rows.InMemoryOrder(n, p.height / 2);
        RowPairChroma(rows, p, bpp, 2 * i, i, false);
    }
    for (int r = 1; r + 1 < p.height; r += 2) k.averageLine(p.LumaRow(r - 1), p.LumaRow(r + 1), p.LumaRow(r), p.width, average);
    std::memcpy(p.LumaRow(p.height - 1), p.LumaRow(p.height - 2), static_cast<std::size_t>(p.width));
    for (int r = 3; r <= p.height - 3; r += 2) k.refineLine(p.LumaRow(r - 1), p.LumaRow(r), p.LumaRow(r + 1), p.width, average);
}

void Convert422(RgbSource& rows, const RgbPicture& p, int bpp) {
    for (int n = 0; n < p.height; ++n) {
        const int r = rows.InMemoryOrder(n, p.height);
        RowPairChroma(rows, p, bpp, r, r, false);
    }
}

enum class RgbSchedule { Direct, FrameMode, DeinterlacePlain, DeinterlaceExt, Chroma422 };

std::int32_t ConvertRgb(const std::uint8_t* source, std::uint8_t* destination, void* geometry, int bpp,
                        RgbSchedule schedule) {
    if (source == nullptr || destination == nullptr) return kConvertNullPointer;
    std::optional<RgbJob> job = Prepare(geometry, source, destination, bpp, schedule == RgbSchedule::Chroma422);
    if (!job) return kConvertNullPointer;
    RgbSource& rows = job->rows;
    const RgbPicture& picture = job->picture;
    switch (schedule) {
    case RgbSchedule::Direct: Convert420Direct(rows, picture, bpp); break;
    case RgbSchedule::FrameMode: Convert420FrameMode(rows, picture, bpp); break;
    case RgbSchedule::DeinterlacePlain: Convert420Deinterlaced(rows, picture, bpp, Average::Biased); break;
    case RgbSchedule::DeinterlaceExt: Convert420Deinterlaced(rows, picture, bpp, Average::Rounded); break;
    case RgbSchedule::Chroma422: Convert422(rows, picture, bpp); break;
    }
    return kConvertOk;
}

}  // namespace

const ColorState& Colors() { return colors; }
const Rgb16Tables& Rgb16() { return rgb16Tables; }

std::int32_t BlackFromBlackLevel(std::int32_t blackLevel) {
    return (blackLevel >= 0 && blackLevel <= 16) ? 16 - blackLevel : kDefaultBlack;
}

void BuildColorTables(std::int32_t black) { colors = MakeColorState(std::clamp(black, 0, 16)); }

void BuildRGB16Table(std::int32_t swapRB, std::int32_t layout) {
    if (layout != 1 && layout != 2) return;
    const Rgb16Layout fields = Rgb16LayoutOf(layout);
    for (int v = 0; v < kRgb16Entries; ++v) {
        int r = Widened(fields.red, v);
        const int g = Widened(fields.green, v);
        int b = Widened(fields.blue, v);
        if (swapRB != 0) std::swap(r, b);
        // The colour arithmetic of the 24- and 32-bit converters, a pixel taken
        // as a block of four: the coded stream's levels follow the black level
        // for every input depth (full-range values would stretch the picture).
        const int yf = (colors.TB[b] + colors.TG[g] + colors.TR[r]) >> 10;
        rgb16Tables.y[v] = colors.Lr[yf];
        rgb16Tables.cb[v] = colors.CU[4 * (b - yf) + kChromaTableReach];
        rgb16Tables.cr[v] = colors.CV[4 * (r - yf) + kChromaTableReach];
    }
    rgb16Tables.layout = layout;
    rgb16Tables.swapRB = swapRB != 0 ? 1 : 0;
    rgb16Tables.colors = colors;
}

#define ZV_RGB_CONVERTER(name, bpp, schedule)                                                 \
    std::int32_t name(const std::uint8_t* source, std::uint8_t* destination, void* geometry) { \
        return ConvertRgb(source, destination, geometry, bpp, RgbSchedule::schedule);         \
    }
ZV_RGB_CONVERTER(ConvertRGB24To420M0, 3, Direct)
ZV_RGB_CONVERTER(ConvertRGB32To420M0, 4, Direct)
ZV_RGB_CONVERTER(ConvertRGB24To420M0FrameMode, 3, FrameMode)
ZV_RGB_CONVERTER(ConvertRGB32To420M0FrameMode, 4, FrameMode)
ZV_RGB_CONVERTER(ConvertRGB24To420M1, 3, DeinterlacePlain)
ZV_RGB_CONVERTER(ConvertRGB32To420M1, 4, DeinterlacePlain)
ZV_RGB_CONVERTER(ConvertRGB24To420M1Ext, 3, DeinterlaceExt)
ZV_RGB_CONVERTER(ConvertRGB32To420M1Ext, 4, DeinterlaceExt)
ZV_RGB_CONVERTER(ConvertRGB24To422, 3, Chroma422)
ZV_RGB_CONVERTER(ConvertRGB32To422, 4, Chroma422)
#undef ZV_RGB_CONVERTER

// 15/16-bit frames: bottom-up for a positive height, top-down for a negative
// one; the first row of each pair gives luma and the chroma of each pixel
// pair's second pixel, the second row luma only.
std::int32_t ConvertRGB16Frame(const std::uint8_t* source, std::uint8_t* destination, void* geometry) {
    if (source == nullptr || destination == nullptr) return kConvertNullPointer;
    std::optional<RgbJob> job = Prepare(geometry, source, destination, 2, false);
    if (!job) return kConvertNullPointer;
    const RgbPicture& p = job->picture;
    const LineKernels& k = Kernels();
    for (int r = 0; r < p.height; ++r) {
        const bool chroma = r % 2 == 0;
        k.rgb16Row(job->rows.Row(r, 0), p.LumaRow(r), chroma ? p.CbRow(r / 2) : nullptr,
                   chroma ? p.CrRow(r / 2) : nullptr, p.width);
    }
    return kConvertOk;
}

}  // namespace zv::convert
