// Fixtures of the converter tests: the engine's picture buffer laid out as the
// open lays it out, seeded source frames, and expected pictures computed
// sample by sample from the rules of each format and mode.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "api/convert/ConvertKernels.h"
#include "api/convert/InputConverter.h"

namespace zv::convert::test {

// A byte that no longer holds this value after a run was written by the converter, which is how
// the tests find writes outside the picture.
constexpr std::uint8_t kUntouched = 0xCD;

// Adding 15 and clearing the low four bits rounds a non-negative size up to a multiple of 16: 24
// gives 39 and then 32, while 32 stays 32.
inline int RoundUp16(int v) { return (v + 15) & ~15; }

// Every kernel set this build and processor run, the portable one first.
inline std::vector<KernelSet> KernelSets() {
    std::vector<KernelSet> sets;
    for (KernelSet set : {KernelSet::Portable, KernelSet::Sse2, KernelSet::Avx2})
        if (HasKernelSet(set)) sets.push_back(set);
    return sets;
}

// The geometry as the open fills it: planes rounded up to 16 x 16 blocks.
inline InputFrameGeometry PictureGeometry(std::int32_t code, int width, int height, bool chroma422) {
    InputFrameGeometry g;
    g.width = width;
    g.height = height;
    g.pixels = width * height;
    g.InputFormatCode = code;
    g.yOffset = 0;
    // Only the start of the next plane is rounded; lines still follow each other at the picture
    // width. At 128 x 24 the luma uses 3072 of the 4096 bytes before Cb, so 1024 spare bytes lie
    // between them.
    g.uOffset = RoundUp16(width) * RoundUp16(height);
    // A 4:2:0 chroma plane takes a quarter of the rounded luma plane and a 4:2:2 one takes half:
    // after 4096 luma bytes Cr starts at 5120 or at 6144.
    g.vOffset = g.uOffset + (chroma422 ? g.uOffset / 2 : g.uOffset / 4);
    // sourceHeight is left to the caller, because it depends on the converter mode as well as on
    // the picture height.
    return g;
}

// The engine's picture buffer, filled with kUntouched.
struct PictureBuffer {
    InputFrameGeometry geometry;
    bool chroma422;
    std::vector<std::uint8_t> bytes;

    // The buffer ends one rounded chroma plane after vOffset, so the spare rows of Cr exist too:
    // 6144 bytes for 128 x 24 in 4:2:0.
    PictureBuffer(const InputFrameGeometry& g, bool c422)
        : geometry(g), chroma422(c422),
          bytes(static_cast<std::size_t>(g.vOffset + (c422 ? g.uOffset / 2 : g.uOffset / 4)), kUntouched) {}

    int ChromaRows() const { return chroma422 ? geometry.height : geometry.height / 2; }
    // The line step is the plain width, not the rounded one; a rounded step would read the wrong
    // samples for a width that is no multiple of 16.
    std::uint8_t Y(int row, int x) const { return bytes[geometry.yOffset + row * geometry.width + x]; }
    std::uint8_t Cb(int row, int x) const { return bytes[geometry.uOffset + row * (geometry.width / 2) + x]; }
    std::uint8_t Cr(int row, int x) const { return bytes[geometry.vOffset + row * (geometry.width / 2) + x]; }
    std::uint8_t* data() { return bytes.data(); }
};

inline std::vector<std::uint8_t> RandomBytes(std::size_t count, std::uint32_t seed) {
    // The standard fixes the output of mt19937 for a given seed, so a failing case meets the same
    // bytes again on each run.
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(count);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng() >> 24);
    return v;
}

// The rounding comes from AverageOf itself, so an expected picture settles which kind of average
// belongs on a line, not how that kind rounds.
inline std::uint8_t Avg(std::uint8_t a, std::uint8_t b, Average kind) { return AverageOf(a, b, kind); }

// Expected planes of a picture.
struct Expected {
    int width = 0, height = 0, chromaRows = 0;
    std::vector<std::uint8_t> y, cb, cr;
    // Planes are packed tightly with no spare rows, unlike PictureBuffer, and start as zeros. The
    // width must be even, since chroma rows hold w / 2 samples.
    Expected(int w, int h, int rows)
        : width(w), height(h), chromaRows(rows), y(static_cast<std::size_t>(w) * h),
          cb(static_cast<std::size_t>(w / 2) * rows), cr(static_cast<std::size_t>(w / 2) * rows) {}
    std::uint8_t& Y(int r, int x) { return y[static_cast<std::size_t>(r) * width + x]; }
    std::uint8_t& Cb(int r, int x) { return cb[static_cast<std::size_t>(r) * (width / 2) + x]; }
    std::uint8_t& Cr(int r, int x) { return cr[static_cast<std::size_t>(r) * (width / 2) + x]; }
};

// Which source line a luma line of the picture takes (source order), or the
// two lines it averages, per converter mode; `lines` = picture height.
struct LumaSource {
    int a, b;  // b == a: a plain copy
};
inline LumaSource LumaSourceOf(int mode, int q, int lines) {
    switch (mode) {
    case 1:
        if (q == lines - 1) return {lines - 2, lines - 2};
        return q % 2 == 0 ? LumaSource{q, q} : LumaSource{q - 1, q + 1};
    case 2:
        if (q == lines - 1) return {lines / 2 - 1, lines / 2 - 1};
        return q % 2 == 0 ? LumaSource{q / 2, q / 2} : LumaSource{(q - 1) / 2, (q + 1) / 2};
    case 3: return {2 * q, 2 * q};
    default: return {q, q};
    }
}

// Source luma lines a mode reads for a picture of `lines` lines.
inline int SourceLines(int mode, int lines, bool chroma422) {
    // 4:2:2 output ignores the mode, so source and picture have the same height.
    if (chroma422) return lines;
    // For a picture of 24 lines, mode 2 reads 12 source lines, mode 3 reads 48 and the other modes
    // read 24.
    return mode == 2 ? lines / 2 : mode == 3 ? 2 * lines : lines;
}

// ---- Packed 4:2:2 sources -------------------------------------------------------

struct PackedLayout {
    // Byte positions within a four-byte group, which carries two pixels: a luma sample for each
    // and one Cb and Cr for both.
    int y0, y1, cb, cr;
    bool bottomUp;
};
inline PackedLayout LayoutOf(std::int32_t code) {
    switch (code) {
    case kInputFormatYVYU: return {0, 2, 3, 1, false};
    case kInputFormatUYVY: return {1, 3, 0, 2, false};
    // The bytes lie as in UYVY; only the order of the lines differs, with the bottom line stored
    // first.
    case kInputFormatCYUV: return {1, 3, 0, 2, true};
    default: return {0, 2, 1, 3, false};
    }
}

struct PackedCase {
    std::int32_t code;
    int mode;
    // Changes the result only in mode 0 with 4:2:0 output, where it moves the odd chroma rows down
    // one source line.
    bool frameMode;
    bool chroma422;
    Average average;  // of the interpolated lines
};

// Works through the lines in source order and flips only the row it writes to. For a bottom-up
// source the interpolation therefore still pairs neighbours in memory, and the repeated last
// source line becomes the top line of the picture.
inline Expected ExpectedPacked(const PackedCase& c, const std::vector<std::uint8_t>& src, int w, int h) {
    const PackedLayout at = LayoutOf(c.code);
    const int rows = c.chroma422 ? h : h / 2;
    Expected e(w, h, rows);
    // A line takes 2 * w bytes, and both pixels of a pair reach the same group: x = 4 and x = 5
    // both start at byte 8 of the line.
    auto byteAt = [&](int line, int x, int offset) { return src[static_cast<std::size_t>(line) * 2 * w + 4 * (x / 2) + offset]; };
    auto luma = [&](int line, int x) { return byteAt(line, x, x % 2 == 0 ? at.y0 : at.y1); };
    // With 24 rows, source row 0 of a bottom-up format lands on picture row 23; other formats keep
    // their row.
    auto picture = [&](int q, int count) { return at.bottomUp ? count - 1 - q : q; };
    for (int q = 0; q < h; ++q) {
        const LumaSource s = LumaSourceOf(c.chroma422 ? 0 : c.mode, q, h);
        for (int x = 0; x < w; ++x)
            e.Y(picture(q, h), x) = s.a == s.b ? luma(s.a, x) : Avg(luma(s.a, x), luma(s.b, x), c.average);
    }
    for (int k = 0; k < rows; ++k) {
        int line = k;
        if (!c.chroma422) {
            switch (c.mode) {
            case 0: line = c.frameMode && k % 2 == 1 ? 2 * k + 1 : 2 * k; break;
            case 1: line = 2 * k; break;
            case 2: line = k; break;
            // The source has 2 * h lines for h / 2 chroma rows, so one line in four gives its
            // chroma.
            case 3: line = 4 * k; break;
            }
        }
        for (int x = 0; x < w / 2; ++x) {
            // Chroma sample x belongs to the pixel pair starting at 2 * x, and byteAt expects a
            // pixel position.
            e.Cb(picture(k, rows), x) = byteAt(line, 2 * x, at.cb);
            e.Cr(picture(k, rows), x) = byteAt(line, 2 * x, at.cr);
        }
    }
    return e;
}

// ---- Planar sources: I420 / YV12 and YVU9 -------------------------------------------

struct PlanarCase {
    bool yvu9;
    int mode;
    // Applies to interpolated luma lines only; the interpolated chroma rows of mode 2 use the
    // plain average.
    Average average;
};

inline std::size_t PlanarSourceBytes(bool yvu9, int w, int sourceLines) {
    const std::size_t luma = static_cast<std::size_t>(w) * sourceLines;
    // YVU9 has two chroma planes of a sixteenth of the luma each, the others two of a quarter:
    // 3072 luma bytes make 3456 or 4608 in all.
    return yvu9 ? luma + 2 * (luma / 16) : luma + luma / 2;
}

inline Expected ExpectedPlanar(const PlanarCase& c, const std::vector<std::uint8_t>& src, int w, int h) {
    const int hs = SourceLines(c.mode, h, false);
    // Counted from the source height, not the picture height, because the chroma planes follow the
    // source's own luma.
    const std::size_t lumaBytes = static_cast<std::size_t>(w) * hs;
    Expected e(w, h, h / 2);
    auto luma = [&](int line, int x) { return src[static_cast<std::size_t>(line) * w + x]; };
    for (int q = 0; q < h; ++q) {
        const LumaSource s = LumaSourceOf(c.mode, q, h);
        for (int x = 0; x < w; ++x)
            e.Y(q, x) = s.a == s.b ? luma(s.a, x) : Avg(luma(s.a, x), luma(s.b, x), c.average);
    }
    if (c.yvu9) {
        // V plane first; one sample per 4 x 4 source block, repeated.
        const std::uint8_t* v = src.data() + lumaBytes;
        const std::uint8_t* u = v + lumaBytes / 16;
        // Picture rows fed by one source chroma row. At h = 24 the picture has 12 chroma rows; the
        // source has 6 in modes 0 and 1, 3 in mode 2 and 12 in mode 3.
        const int repeat = c.mode == 2 ? 4 : c.mode == 3 ? 1 : 2;
        for (int r = 0; r < h / 2; ++r)
            for (int x = 0; x < w / 2; ++x) {
                e.Cr(r, x) = v[(r / repeat) * (w / 4) + x / 2];
                e.Cb(r, x) = u[(r / repeat) * (w / 4) + x / 2];
            }
        return e;
    }
    // The first chroma plane goes to Cb, the second to Cr, whatever the code.
    const std::uint8_t* first = src.data() + lumaBytes;
    const std::uint8_t* second = first + lumaBytes / 4;
    const int cw = w / 2, rows = h / 2;
    for (int r = 0; r < rows; ++r) {
        for (int x = 0; x < cw; ++x) {
            auto sample = [&](const std::uint8_t* plane) -> std::uint8_t {
                auto at = [&](int row) { return plane[static_cast<std::size_t>(row) * cw + x]; };
                if (c.mode == 3) return at(2 * r);
                if (c.mode != 2) return at(r);
                // With 12 picture rows there are 6 source rows, and row 11 repeats row 5.
                // Averaging would reach for row 6, which lies past the end of this plane.
                if (r == rows - 1) return at(rows / 2 - 1);
                return r % 2 == 0 ? at(r / 2) : Avg(at((r - 1) / 2), at((r + 1) / 2), Average::Plain);
            };
            e.Cb(r, x) = sample(first);
            e.Cr(r, x) = sample(second);
        }
    }
    return e;
}

// ---- RGB -----------------------------------------------------------------------------

// The colour arithmetic as written, per pixel, at black level `black`.
struct RgbFormula {
    int black;
    // The lift widens the scale as black rises. At black 16 it is 36, which gives Rng 219, CU
    // 16184 and CV 20384.
    int Lift() const { return (9 * black) / 4; }
    int Rng() const { return 255 - Lift(); }
    int CU() const { return 4126920 / (219 + Lift()); }
    int CV() const { return 5197920 / (219 + Lift()); }
    // The weights add up to 1024, so a grey pixel keeps its value: 128 in all three channels gives
    // 128.
    static int Yf(int b, int g, int r) { return (117 * b + 601 * g + 306 * r + 512) >> 10; }
    // At black 16 a zero luma gives 16 and a luma of 255 gives 218 + 16 = 234.
    int Y(int b, int g, int r) const { return ((Yf(b, g, r) * Rng() + 128) >> 8) + black; }
    // Expects the sum of four pixel differences. Pure blue has Yf 29, so d = 4 * 226 = 904; times
    // 16184 and shifted this is 223, halved with rounding 112, and the result is 240.
    static int Halved(int d, int factor) { return std::clamp(((((d * factor) >> 16) + 1) >> 1) + 128, 0, 255); }
    // Expects the sum of two differences and so needs no halving, which also drops the rounding
    // step: the same blue gives 452, then 111, and ends at 239 instead of 240.
    static int Undoubled(int d, int factor) { return std::clamp(((d * factor) >> 16) + 128, 0, 255); }
};

// Bottom-up DIB of w x h pixels from top-first pixel rows (B, G, R).
inline std::vector<std::uint8_t> MakeDib(const std::vector<std::uint8_t>& bgrTopFirst, int w, int h, int bpp,
                                         std::uint8_t fourth = 0x5A) {
    // Lines of a 24-bit DIB are padded to a multiple of four bytes: 130 pixels take 390 bytes and
    // a step of 392. Lines of 32-bit pixels need no padding.
    const int stride = bpp == 3 ? (3 * w + 3) & ~3 : 4 * w;
    std::vector<std::uint8_t> dib(static_cast<std::size_t>(stride) * h, 0);
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = &bgrTopFirst[(static_cast<std::size_t>(r) * w + x) * 3];
            std::uint8_t* d = &dib[static_cast<std::size_t>(h - 1 - r) * stride + static_cast<std::size_t>(x) * bpp];
            d[0] = p[0];
            d[1] = p[1];
            d[2] = p[2];
            // A non-zero filler shows up in the output if a converter lets the fourth byte into
            // its arithmetic.
            if (bpp == 4) d[3] = fourth;
        }
    return dib;
}

enum class RgbRows { Direct, FrameMode, Deinterlace, Chroma422 };

inline Expected ExpectedRgb(RgbRows rows, Average average, const std::vector<std::uint8_t>& bgr, int w, int h,
                            int black) {
    const RgbFormula f{black};
    const int chromaRows = rows == RgbRows::Chroma422 ? h : h / 2;
    Expected e(w, h, chromaRows);
    auto px = [&](int r, int x, int c) { return static_cast<int>(bgr[(static_cast<std::size_t>(r) * w + x) * 3 + c]); };
    auto yf = [&](int r, int x) { return RgbFormula::Yf(px(r, x, 0), px(r, x, 1), px(r, x, 2)); };
    // Colour minus the unscaled luma Yf; the range scaling is left to the CU and CV factors.
    auto diff = [&](int r, int x, int c) { return px(r, x, c) - yf(r, x); };
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) e.Y(r, x) = static_cast<std::uint8_t>(f.Y(px(r, x, 0), px(r, x, 1), px(r, x, 2)));
    if (rows == RgbRows::Deinterlace) {
        // Averages luma that is already converted, not the RGB values. It reads even lines and
        // writes odd ones, so no result feeds another.
        for (int r = 1; r < h - 1; r += 2)
            for (int x = 0; x < w; ++x) e.Y(r, x) = Avg(e.Y(r - 1, x), e.Y(r + 1, x), average);
        for (int x = 0; x < w; ++x) e.Y(h - 1, x) = e.Y(h - 2, x);
    }
    for (int k = 0; k < chromaRows; ++k)
        for (int c = 0; c < w / 2; ++c) {
            const int x = 2 * c;
            int dB, dR;
            switch (rows) {
            case RgbRows::Direct:
                dB = diff(2 * k, x, 0) + diff(2 * k, x + 1, 0) + diff(2 * k + 1, x, 0) + diff(2 * k + 1, x + 1, 0);
                dR = diff(2 * k, x, 2) + diff(2 * k, x + 1, 2) + diff(2 * k + 1, x, 2) + diff(2 * k + 1, x + 1, 2);
                e.Cb(k, c) = static_cast<std::uint8_t>(RgbFormula::Halved(dB, f.CU()));
                e.Cr(k, c) = static_cast<std::uint8_t>(RgbFormula::Halved(dR, f.CV()));
                break;
            case RgbRows::FrameMode: {
                const int r = k % 2 == 0 ? 2 * k : 2 * k + 1;
                dB = diff(r, x, 0) + diff(r, x + 1, 0);
                dR = diff(r, x, 2) + diff(r, x + 1, 2);
                e.Cb(k, c) = static_cast<std::uint8_t>(RgbFormula::Undoubled(dB, f.CU()));
                e.Cr(k, c) = static_cast<std::uint8_t>(RgbFormula::Undoubled(dR, f.CV()));
                break;
            }
            case RgbRows::Deinterlace:
            case RgbRows::Chroma422: {
                const int r = rows == RgbRows::Deinterlace ? 2 * k : k;
                // Only one line is used, so its two differences are doubled to reach the
                // four-pixel scale that Halved expects.
                dB = 2 * (diff(r, x, 0) + diff(r, x + 1, 0));
                dR = 2 * (diff(r, x, 2) + diff(r, x + 1, 2));
                e.Cb(k, c) = static_cast<std::uint8_t>(RgbFormula::Halved(dB, f.CU()));
                e.Cr(k, c) = static_cast<std::uint8_t>(RgbFormula::Halved(dR, f.CV()));
                break;
            }
            }
        }
    return e;
}

// ---- Comparison ------------------------------------------------------------------------

// Lines the edge-directed refinement may change: only samples 18 .. w - 20.
struct RefinedLines {
    // The defaults have first above last, so Holds refuses every line and nothing counts as
    // refined.
    int first = 1, last = 0, step = 2;
    bool Holds(int line) const { return line >= first && line <= last && (line - first) % step == 0; }
};
constexpr int kRefineLeft = 18;
// The bound is inclusive: at width 128 samples 18 to 108 may change.
inline int RefineRight(int w) { return w - 20; }

}  // namespace zv::convert::test
