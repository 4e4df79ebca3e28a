// Inside the converters: the process-wide converter geometry, the averages,
// the edge-directed refinement and the line kernels every converter is built
// from. Each kernel has a portable form and vector forms (SSE2, AVX2) which
// write the same bytes; the active set is chosen once (the widest the
// processor runs) and can be switched so that tests compare them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "api/convert/InputConverter.h"

namespace zv::convert {

// The geometry copied and derived at selection; read by the packed-YUV,
// YVU9 and planar converters.
struct ConverterGeometryRecord {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t pixels = 0;
    std::int32_t InputFormatCode = 0;
    std::int32_t yOffset = 0;
    std::int32_t uOffset = 0;
    std::int32_t vOffset = 0;
    std::int32_t chromaRows = 0;       // height (4:2:2) or height >> 1 (4:2:0)
    std::int32_t groups8 = 0;          // width >> 3
    std::int32_t groups4 = 0;          // width >> 2
    std::int32_t halfWidth = 0;        // width >> 1, length of a chroma row
    std::int32_t packedLineBytes = 0;  // 2 * width
};
const ConverterGeometryRecord& ConverterGeometry();

// Direction weights w(-12 .. +12) of the last selection; index with k.
const std::uint32_t* DirectionWeightsCentre();

// The three averages of two bytes.
enum class Average : std::uint8_t {
    Plain,    // a/2 + b/2
    Biased,   // a/2 + b/2 + 1
    Rounded,  // (a + b + 1) / 2
};
constexpr std::uint8_t AverageOf(std::uint8_t a, std::uint8_t b, Average kind) {
    switch (kind) {
    case Average::Plain: return static_cast<std::uint8_t>((a >> 1) + (b >> 1));
    case Average::Biased: return static_cast<std::uint8_t>((a >> 1) + (b >> 1) + 1);
    case Average::Rounded: return static_cast<std::uint8_t>((a + b + 1) >> 1);
    }
    return 0;
}

// Byte order of the packed 4:2:2 formats (cyuv shares UYVY's bytes).
enum class PackedOrder : std::uint8_t { YUY2, YVYU, UYVY };

// Weights of B, G and R in the full-range luma Yf = (117 B + 601 G + 306 R + 512) >> 10.
constexpr std::int32_t kLumaWeightB = 117;
constexpr std::int32_t kLumaWeightG = 601;
constexpr std::int32_t kLumaWeightR = 306;

// RGB colour state (BuildColorTables) as the kernels read it.
struct ColorState {
    std::int32_t black = 16;
    std::int32_t rng = 219;
    std::int32_t cU = 16184;
    std::int32_t cV = 20384;
    std::int32_t TB[256];
    std::int32_t TG[256];
    std::int32_t TR[256];
    std::uint8_t Lr[300];
    std::uint8_t CU[2201];  // index d + 1100
    std::uint8_t CV[2201];
};
const ColorState& Colors();

// Pixel bytes of the RGB kernels: 3 (B, G, R) or 4 (B, G, R, ignored).
// The SSE2 forms of the 3-byte kernels read 4 bytes beyond each row; the
// converters hand those rows to the portable forms where no data follows.
struct RgbKernels {
    // Luma of two rows and the chroma of their 2 x 2 blocks.
    void (*rowPair420)(const std::uint8_t* top, const std::uint8_t* bottom, int bpp, std::uint8_t* yTop,
                       std::uint8_t* yBottom, std::uint8_t* cb, std::uint8_t* cr, int width);
    // Luma of one row and the chroma of its pixel pairs, doubled difference
    // (deinterlace and 4:2:2) or undoubled (frame mode).
    void (*rowPairChroma)(const std::uint8_t* row, int bpp, std::uint8_t* y, std::uint8_t* cb,
                          std::uint8_t* cr, int width, bool frameModePair);
    void (*rowLuma)(const std::uint8_t* row, int bpp, std::uint8_t* y, int width);
};

// A field of a 15/16-bit pixel: `width` bits from bit `shift`, widened to
// 8 bits by shifting it up (its low bits zero).
struct Rgb16Field {
    int shift;
    int width;
};
struct Rgb16Layout {
    Rgb16Field red, green, blue;
};
// Layout 1 is 5-5-5, 2 is 5-6-5.
constexpr Rgb16Layout Rgb16LayoutOf(int layout) {
    return layout == 1 ? Rgb16Layout{{10, 5}, {5, 5}, {0, 5}} : Rgb16Layout{{11, 5}, {5, 6}, {0, 5}};
}
constexpr int Widened(Rgb16Field f, int value) {
    return ((value >> f.shift) & ((1 << f.width) - 1)) << (8 - f.width);
}

// The 15/16-bit lookup tables of BuildRGB16Table, one plane per component,
// with the field layout and the colour state they were built for (the vector
// kernels compute the entries from these).
struct Rgb16Tables {
    std::uint8_t y[65536];
    std::uint8_t cb[65536];
    std::uint8_t cr[65536];
    int layout = 0;  // 1: 5-5-5, 2: 5-6-5, 0: never built
    int swapRB = 0;
    ColorState colors{};
};
const Rgb16Tables& Rgb16();

struct LineKernels {
    // One packed line: width luma bytes, width / 2 Cb and Cr bytes.
    void (*unpackLine)(const std::uint8_t* source, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr,
                       int width, PackedOrder order);
    void (*unpackLuma)(const std::uint8_t* source, std::uint8_t* y, int width, PackedOrder order);
    void (*averageLine)(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, int count,
                        Average kind);
    // count source bytes, each written twice side by side.
    void (*doubleSamples)(const std::uint8_t* source, std::uint8_t* out, int count);
    // Edge-directed refinement of line d (already the average of a and b).
    void (*refineLine)(const std::uint8_t* above, std::uint8_t* d, const std::uint8_t* below, int width,
                       Average kind);
    RgbKernels rgb;
    // One 15/16-bit row: luma of every pixel and, where cb is not null, the
    // chroma of each pair's second pixel.
    void (*rgb16Row)(const std::uint8_t* row, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr, int width);
};

enum class KernelSet : std::uint8_t { Portable, Sse2, Avx2 };
// The kernels the converters use; the widest set the build and processor have.
const LineKernels& Kernels();
const LineKernels& KernelsOf(KernelSet set);
// Test seam: switches the set the converters use (a set the build lacks
// leaves the portable one). Returns the set now active.
KernelSet SetKernelSet(KernelSet set);
bool HasKernelSet(KernelSet set);
KernelSet BestKernelSet();

// Helpers shared by the converters.
inline std::uint8_t* RowOf(std::uint8_t* plane, int stride, int row) {
    return plane + static_cast<std::ptrdiff_t>(stride) * row;
}
inline const std::uint8_t* RowOf(const std::uint8_t* plane, int stride, int row) {
    return plane + static_cast<std::ptrdiff_t>(stride) * row;
}

// The engine's picture planes as the recorded geometry lays them out.
struct PicturePlanes {
    int width = 0;
    int height = 0;
    int chromaRows = 0;
    int halfWidth = 0;
    std::uint8_t* y = nullptr;
    std::uint8_t* cb = nullptr;
    std::uint8_t* cr = nullptr;
    std::uint8_t* LumaRow(int r) const { return RowOf(y, width, r); }
    std::uint8_t* CbRow(int r) const { return RowOf(cb, halfWidth, r); }
    std::uint8_t* CrRow(int r) const { return RowOf(cr, halfWidth, r); }
};
inline PicturePlanes PlanesOf(std::uint8_t* destination) {
    const ConverterGeometryRecord& g = ConverterGeometry();
    return {g.width,          g.height, g.chromaRows, g.halfWidth, destination + g.yOffset, destination + g.uOffset,
            destination + g.vOffset};
}

// Lines of a picture plane that the edge-directed refinement treats, every
// second line from first to last (inclusive, picture line numbers).
struct RefineRange {
    int first = 1;
    int last = 0;  // empty by default
    bool Holds(int line) const { return line >= first && line <= last; }
};
constexpr RefineRange kNoRefinement{};

struct Plane {
    std::uint8_t* base = nullptr;
    int width = 0;
    int rows = 0;
    std::uint8_t* Row(int r) const { return RowOf(base, width, r); }
};

// Deinterlacing and line doubling share one schedule: pair i fills line 2i
// (fetch), line 2i - 1 becomes the average of its two neighbours and, when
// the range holds it, is refined at once (both neighbours are final then);
// the last line repeats the one before. Line numbers count in source order;
// bottomUp frames (cyuv) put source-order line q at picture line rows-1-q.
template <typename Fetch>
void InterpolateLines(const Plane& out, bool bottomUp, Average average, RefineRange refine, Fetch fetch) {
    const LineKernels& k = Kernels();
    auto pictureLine = [&](int q) { return bottomUp ? out.rows - 1 - q : q; };
    for (int i = 0; i < out.rows / 2; ++i) {
        fetch(i, out.Row(pictureLine(2 * i)));
        if (i == 0) continue;
        const int line = pictureLine(2 * i - 1);
        k.averageLine(out.Row(pictureLine(2 * i - 2)), out.Row(pictureLine(2 * i)), out.Row(line), out.width, average);
        if (refine.Holds(line)) k.refineLine(out.Row(line - 1), out.Row(line), out.Row(line + 1), out.width, average);
    }
    std::memcpy(out.Row(pictureLine(out.rows - 1)), out.Row(pictureLine(out.rows - 2)), static_cast<std::size_t>(out.width));
}

}  // namespace zv::convert
