// Line kernels of the converters, portable, SSE2 and AVX2. Every form writes
// the bytes of the portable one; the tests run every converter through each
// set the processor has and compare.
#include "api/convert/ConvertKernels.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <immintrin.h>
#define ZV_CONVERT_HAS_SSE2 1
#else
#define ZV_CONVERT_HAS_SSE2 0
#endif
#if ZV_CONVERT_HAS_SSE2 && defined(__GNUC__)
// The AVX2 forms are compiled for AVX2 one function at a time and run only
// where the processor reports it.
#define ZV_CONVERT_HAS_AVX2 1
#define ZV_AVX2 __attribute__((target("avx2")))
#else
#define ZV_CONVERT_HAS_AVX2 0
#endif

namespace zv::convert {
namespace {

// ---- Portable forms ---------------------------------------------------------

struct PackedBytes {
    int y0, y1, cb, cr;
};
constexpr PackedBytes BytesOf(PackedOrder order) {
    switch (order) {
    case PackedOrder::YUY2: return {0, 2, 1, 3};
    case PackedOrder::YVYU: return {0, 2, 3, 1};
    case PackedOrder::UYVY: return {1, 3, 0, 2};
    }
    return {0, 2, 1, 3};
}

void UnpackLinePortable(const std::uint8_t* source, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr,
                        int width, PackedOrder order) {
    const PackedBytes at = BytesOf(order);
    for (int pair = 0; pair < width / 2; ++pair) {
        const std::uint8_t* group = source + 4 * pair;
        y[2 * pair] = group[at.y0];
        y[2 * pair + 1] = group[at.y1];
        cb[pair] = group[at.cb];
        cr[pair] = group[at.cr];
    }
}

void UnpackLumaPortable(const std::uint8_t* source, std::uint8_t* y, int width, PackedOrder order) {
    const PackedBytes at = BytesOf(order);
    for (int pair = 0; pair < width / 2; ++pair) {
        y[2 * pair] = source[4 * pair + at.y0];
        y[2 * pair + 1] = source[4 * pair + at.y1];
    }
}

void AverageLinePortable(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, int count,
                         Average kind) {
    switch (kind) {
    case Average::Plain:
        for (int i = 0; i < count; ++i) out[i] = AverageOf(a[i], b[i], Average::Plain);
        break;
    case Average::Biased:
        for (int i = 0; i < count; ++i) out[i] = AverageOf(a[i], b[i], Average::Biased);
        break;
    case Average::Rounded:
        for (int i = 0; i < count; ++i) out[i] = AverageOf(a[i], b[i], Average::Rounded);
        break;
    }
}

void DoubleSamplesPortable(const std::uint8_t* source, std::uint8_t* out, int count) {
    for (int i = 0; i < count; ++i) out[2 * i] = out[2 * i + 1] = source[i];
}

std::uint32_t Sad(const std::uint8_t* a, const std::uint8_t* b, int count) {
    std::uint32_t sum = 0;
    for (int i = 0; i < count; ++i) sum += static_cast<std::uint32_t>(std::abs(a[i] - b[i]));
    return sum;
}

// Block positions of the refinement: x = 24, 32, ..., width - 32.
constexpr int kRefineFirstX = 24;
constexpr int kRefineEndMargin = 32;
constexpr std::uint32_t kActivityThreshold = 150;
constexpr std::uint32_t kStartCost = 16000000;
constexpr int kAcceptSlack = 40;

// The direction search shared by both forms: the even directions -10 .. +10,
// then the two odd neighbours of the best even one.
template <typename CostFn>
int BestDirection(CostFn cost) {
    std::uint32_t best = kStartCost;
    int bestD = 0;
    for (int d = -10; d <= 10; d += 2) {
        const std::uint32_t c = cost(d);
        if (c < best) {
            best = c;
            bestD = d;
        }
    }
    const int evenBest = bestD;
    for (int d : {evenBest - 1, evenBest + 1}) {
        const std::uint32_t c = cost(d);
        if (c < best) {
            best = c;
            bestD = d;
        }
    }
    return bestD;
}

void RefineLinePortable(const std::uint8_t* A, std::uint8_t* D, const std::uint8_t* B, int width,
                        Average kind) {
    const std::uint32_t* w = DirectionWeightsCentre();
    for (int x = kRefineFirstX; x <= width - kRefineEndMargin; x += 8) {
        const std::uint32_t act = std::max(Sad(A + x, A + x - 3, 8), Sad(A + x, A + x + 3, 8));
        if (act <= kActivityThreshold) continue;
        const int d = BestDirection([&](int k) {
            return (2 * Sad(A + x, B + x + k, 8) + Sad(A + x - 8, B + x - 8 + k, 8) +
                    Sad(A + x + 8, B + x + 8 + k, 8)) *
                   w[k];
        });
        std::uint8_t v[8];
        for (int i = 0; i < 8; ++i) {
            const std::uint8_t b = (d & 1) ? AverageOf(B[x + d + i], B[x + d - 1 + i], kind) : B[x + d + i];
            v[i] = AverageOf(A[x + i], b, kind);
        }
        const int p = x + (d >> 1);
        bool accept = true;
        for (int h = 0; h < 8; h += 4) {
            const int have = static_cast<int>(Sad(v + h, D + p + h, 4));
            const int vertical = static_cast<int>(Sad(A + p + h, B + p + h, 4));
            if (have > vertical + kAcceptSlack) accept = false;
        }
        if (accept) std::memcpy(D + p, v, 8);
    }
}

// RGB through the lookup tables of BuildColorTables.
struct PixelLuma {
    int b, r, yf;
};
inline PixelLuma LumaOfPixel(const std::uint8_t* p, const ColorState& c) {
    const int yf = (c.TB[p[0]] + c.TG[p[1]] + c.TR[p[2]]) >> 10;
    return {p[0], p[2], yf};
}
inline std::uint8_t FrameModeChroma(int d1, int factor) {
    return static_cast<std::uint8_t>(std::clamp(((d1 * factor) >> 16) + 128, 0, 255));
}
inline std::uint8_t TableChroma(const std::uint8_t* table, int d) { return table[d + 1100]; }

void RgbRowPair420Portable(const std::uint8_t* top, const std::uint8_t* bottom, int bpp, std::uint8_t* yTop,
                           std::uint8_t* yBottom, std::uint8_t* cb, std::uint8_t* cr, int width) {
    const ColorState& c = Colors();
    for (int pair = 0; pair < width / 2; ++pair) {
        int sumB = 0, sumR = 0, sumY = 0;
        for (int i = 0; i < 2; ++i) {
            const int x = 2 * pair + i;
            const PixelLuma t = LumaOfPixel(top + bpp * x, c);
            const PixelLuma u = LumaOfPixel(bottom + bpp * x, c);
            yTop[x] = c.Lr[t.yf];
            yBottom[x] = c.Lr[u.yf];
            sumB += t.b + u.b;
            sumR += t.r + u.r;
            sumY += t.yf + u.yf;
        }
        cb[pair] = TableChroma(c.CU, sumB - sumY);
        cr[pair] = TableChroma(c.CV, sumR - sumY);
    }
}

void RgbRowPairChromaPortable(const std::uint8_t* row, int bpp, std::uint8_t* y, std::uint8_t* cb,
                              std::uint8_t* cr, int width, bool frameModePair) {
    const ColorState& c = Colors();
    for (int pair = 0; pair < width / 2; ++pair) {
        int sumB = 0, sumR = 0, sumY = 0;
        for (int i = 0; i < 2; ++i) {
            const int x = 2 * pair + i;
            const PixelLuma p = LumaOfPixel(row + bpp * x, c);
            y[x] = c.Lr[p.yf];
            sumB += p.b;
            sumR += p.r;
            sumY += p.yf;
        }
        if (frameModePair) {
            cb[pair] = FrameModeChroma(sumB - sumY, c.cU);
            cr[pair] = FrameModeChroma(sumR - sumY, c.cV);
        } else {
            cb[pair] = TableChroma(c.CU, 2 * (sumB - sumY));
            cr[pair] = TableChroma(c.CV, 2 * (sumR - sumY));
        }
    }
}

void RgbRowLumaPortable(const std::uint8_t* row, int bpp, std::uint8_t* y, int width) {
    const ColorState& c = Colors();
    for (int x = 0; x < width; ++x) y[x] = c.Lr[LumaOfPixel(row + bpp * x, c).yf];
}

inline int Rgb16Value(const std::uint8_t* row, int x) { return row[2 * x] | (row[2 * x + 1] << 8); }

void Rgb16RowPortable(const std::uint8_t* row, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr, int width) {
    const Rgb16Tables& t = Rgb16();
    for (int x = 0; x < width; ++x) y[x] = t.y[Rgb16Value(row, x)];
    if (cb == nullptr) return;
    for (int c = 0; c < width / 2; ++c) {
        const int v = Rgb16Value(row, 2 * c + 1);
        cb[c] = t.cb[v];
        cr[c] = t.cr[v];
    }
}

using Rgb16RowForm = void (*)(const std::uint8_t*, std::uint8_t*, std::uint8_t*, std::uint8_t*, int);

// The rest of a row, from the even pixel x on, through another form.
inline void Rgb16RowRest(Rgb16RowForm form, const std::uint8_t* row, std::uint8_t* y, std::uint8_t* cb,
                         std::uint8_t* cr, int x, int width) {
    if (x >= width) return;
    const bool chroma = cb != nullptr;
    form(row + 2 * x, y + x, chroma ? cb + x / 2 : nullptr, chroma ? cr + x / 2 : nullptr, width - x);
}

// 15/16 bits in vectors, in 16-bit lanes. No field is wider than 6 bits, so
// the widened values are multiples of 4 and
// Yf = (117 B + 601 G + 306 R + 512) >> 10 = (117 B/4 + 601 G/4 + 306 R/4 + 128) >> 8,
// a sum below 2^16. A term is the raw field times its weight times
// 2^(6 - width): for the field at the top one high-half product of the
// masked pixel, for the field at bit 0 a low-half one; only the middle field
// is shifted down first. Chroma takes 4 x the widened top and low fields.
struct Rgb16Terms {
    int topMask, topFactor, topChromaShift;  // (v & mask) * factor >> 16; (v & mask) >> shift
    int middleShift, middleMask, middleFactor;
    int lowMask, lowFactor, lowChromaShift;  // (v & mask) * factor; (v & mask) << shift
};
constexpr int FieldMask(Rgb16Field f) { return ((1 << f.width) - 1) << f.shift; }
constexpr int QuarterFactor(Rgb16Field f, int weight) { return weight << (6 - f.width); }
constexpr Rgb16Terms TermsOf(int layout, bool swapRB) {
    const Rgb16Layout f = Rgb16LayoutOf(layout);
    const int topWeight = swapRB ? kLumaWeightB : kLumaWeightR;
    const int lowWeight = swapRB ? kLumaWeightR : kLumaWeightB;
    return {FieldMask(f.red),
            QuarterFactor(f.red, topWeight) << (16 - f.red.shift),
            f.red.shift - (10 - f.red.width),
            f.green.shift,
            (1 << f.green.width) - 1,
            QuarterFactor(f.green, kLumaWeightG),
            FieldMask(f.blue),
            QuarterFactor(f.blue, lowWeight),
            10 - f.blue.width};
}
constexpr bool TermsFit(int layout, bool swapRB) {
    const Rgb16Layout f = Rgb16LayoutOf(layout);
    const Rgb16Terms t = TermsOf(layout, swapRB);
    auto largest = [](Rgb16Field field, int factor) { return ((1 << field.width) - 1) * factor; };
    const int sum = largest(f.red, t.topFactor >> (16 - f.red.shift)) + largest(f.green, t.middleFactor) +
                    largest(f.blue, t.lowFactor) + 128;
    return std::max({f.red.width, f.green.width, f.blue.width}) <= 6 && f.blue.shift == 0 && t.topFactor < 65536 &&
           t.topChromaShift >= 0 && sum < 65536;
}
static_assert(TermsFit(1, false) && TermsFit(1, true) && TermsFit(2, false) && TermsFit(2, true));

constexpr LineKernels kPortableKernels = {
    UnpackLinePortable,
    UnpackLumaPortable,
    AverageLinePortable,
    DoubleSamplesPortable,
    RefineLinePortable,
    {RgbRowPair420Portable, RgbRowPairChromaPortable, RgbRowLumaPortable},
    Rgb16RowPortable,
};

// ---- SSE2 forms -------------------------------------------------------------

#if ZV_CONVERT_HAS_SSE2

inline __m128i Load16(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load8(const std::uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void Store16(std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void Store8(std::uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

// Splits 16 packed bytes into the bytes at even and at odd positions, as
// 16-bit lanes.
inline __m128i EvenBytes(__m128i v) { return _mm_and_si128(v, _mm_set1_epi16(0x00FF)); }
inline __m128i OddBytes(__m128i v) { return _mm_srli_epi16(v, 8); }

template <PackedOrder Order>
void UnpackLineSse2T(const std::uint8_t* source, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr,
                     int width) {
    constexpr bool lumaEven = Order != PackedOrder::UYVY;
    constexpr bool cbFirst = Order != PackedOrder::YVYU;
    std::uint8_t* first = cbFirst ? cb : cr;
    std::uint8_t* second = cbFirst ? cr : cb;
    auto luma = [](__m128i v) { return lumaEven ? EvenBytes(v) : OddBytes(v); };
    auto chroma = [](__m128i v) { return lumaEven ? OddBytes(v) : EvenBytes(v); };
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const std::uint8_t* s = source + 2 * x;
        const __m128i s0 = Load16(s), s1 = Load16(s + 16), s2 = Load16(s + 32), s3 = Load16(s + 48);
        Store16(y + x, _mm_packus_epi16(luma(s0), luma(s1)));
        Store16(y + x + 16, _mm_packus_epi16(luma(s2), luma(s3)));
        const __m128i c01 = _mm_packus_epi16(chroma(s0), chroma(s1));
        const __m128i c23 = _mm_packus_epi16(chroma(s2), chroma(s3));
        Store16(first + x / 2, _mm_packus_epi16(EvenBytes(c01), EvenBytes(c23)));
        Store16(second + x / 2, _mm_packus_epi16(OddBytes(c01), OddBytes(c23)));
    }
    for (; x + 16 <= width; x += 16) {
        const std::uint8_t* s = source + 2 * x;
        const __m128i s0 = Load16(s), s1 = Load16(s + 16);
        Store16(y + x, _mm_packus_epi16(luma(s0), luma(s1)));
        const __m128i c = _mm_packus_epi16(chroma(s0), chroma(s1));
        Store8(first + x / 2, _mm_packus_epi16(EvenBytes(c), EvenBytes(c)));
        Store8(second + x / 2, _mm_packus_epi16(OddBytes(c), OddBytes(c)));
    }
    if (x < width) UnpackLinePortable(source + 2 * x, y + x, cb + x / 2, cr + x / 2, width - x, Order);
}

template <PackedOrder Order>
void UnpackLumaSse2T(const std::uint8_t* source, std::uint8_t* y, int width) {
    constexpr bool lumaEven = Order != PackedOrder::UYVY;
    auto luma = [](__m128i v) { return lumaEven ? EvenBytes(v) : OddBytes(v); };
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const std::uint8_t* s = source + 2 * x;
        Store16(y + x, _mm_packus_epi16(luma(Load16(s)), luma(Load16(s + 16))));
    }
    if (x < width) UnpackLumaPortable(source + 2 * x, y + x, width - x, Order);
}

void UnpackLineSse2(const std::uint8_t* source, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr, int width,
                    PackedOrder order) {
    switch (order) {
    case PackedOrder::YUY2: return UnpackLineSse2T<PackedOrder::YUY2>(source, y, cb, cr, width);
    case PackedOrder::YVYU: return UnpackLineSse2T<PackedOrder::YVYU>(source, y, cb, cr, width);
    case PackedOrder::UYVY: return UnpackLineSse2T<PackedOrder::UYVY>(source, y, cb, cr, width);
    }
}

void UnpackLumaSse2(const std::uint8_t* source, std::uint8_t* y, int width, PackedOrder order) {
    switch (order) {
    case PackedOrder::YUY2: return UnpackLumaSse2T<PackedOrder::YUY2>(source, y, width);
    case PackedOrder::YVYU: return UnpackLumaSse2T<PackedOrder::YVYU>(source, y, width);
    case PackedOrder::UYVY: return UnpackLumaSse2T<PackedOrder::UYVY>(source, y, width);
    }
}

inline __m128i HalfBytes(__m128i v) { return _mm_and_si128(_mm_srli_epi16(v, 1), _mm_set1_epi8(0x7F)); }
inline __m128i AverageSse2(__m128i a, __m128i b, Average kind) {
    switch (kind) {
    case Average::Plain: return _mm_add_epi8(HalfBytes(a), HalfBytes(b));
    case Average::Biased: return _mm_add_epi8(_mm_add_epi8(HalfBytes(a), HalfBytes(b)), _mm_set1_epi8(1));
    case Average::Rounded: return _mm_avg_epu8(a, b);
    }
    return a;
}

void AverageLineSse2(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, int count, Average kind) {
    int i = 0;
    for (; i + 16 <= count; i += 16) Store16(out + i, AverageSse2(Load16(a + i), Load16(b + i), kind));
    if (i < count) AverageLinePortable(a + i, b + i, out + i, count - i, kind);
}

void DoubleSamplesSse2(const std::uint8_t* source, std::uint8_t* out, int count) {
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i v = Load16(source + i);
        Store16(out + 2 * i, _mm_unpacklo_epi8(v, v));
        Store16(out + 2 * i + 16, _mm_unpackhi_epi8(v, v));
    }
    for (; i + 8 <= count; i += 8) {
        const __m128i v = Load8(source + i);
        Store16(out + 2 * i, _mm_unpacklo_epi8(v, v));
    }
    if (i < count) DoubleSamplesPortable(source + i, out + 2 * i, count - i);
}

inline std::uint32_t Sad8Sse2(const std::uint8_t* a, const std::uint8_t* b) {
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_sad_epu8(Load8(a), Load8(b))));
}

// Weighted costs of two candidate directions at once: one 16-byte SAD per
// direction gives the left and the centre block, one more gives both right
// blocks. Lanes 0 and 2 of the result hold the two 32-bit products.
inline __m128i CostPairSse2(const std::uint8_t* A, const std::uint8_t* B, int x, int d1, int d2,
                            const std::uint32_t* w) {
    const __m128i aLeftCentre = Load16(A + x - 8);
    const __m128i aRight = Load8(A + x + 8);
    const __m128i s1 = _mm_sad_epu8(aLeftCentre, Load16(B + x - 8 + d1));
    const __m128i s2 = _mm_sad_epu8(aLeftCentre, Load16(B + x - 8 + d2));
    const __m128i right = _mm_sad_epu8(_mm_unpacklo_epi64(aRight, aRight),
                                       _mm_unpacklo_epi64(Load8(B + x + 8 + d1), Load8(B + x + 8 + d2)));
    const __m128i left = _mm_unpacklo_epi64(s1, s2);
    const __m128i centre = _mm_unpackhi_epi64(s1, s2);
    const __m128i cost = _mm_add_epi64(_mm_add_epi64(left, right), _mm_slli_epi64(centre, 1));
    return _mm_mul_epu32(cost, _mm_set_epi32(0, static_cast<int>(w[d2]), 0, static_cast<int>(w[d1])));
}

// The search of BestDirection with every cost keyed by its place in the
// order of trial: the smallest key is the first strictly smallest cost.
// Costs stay below 2^24 (4 x 2040 x 99), so four bits of place fit beside.
inline int BestDirectionSse2(const std::uint8_t* A, const std::uint8_t* B, int x, const std::uint32_t* w) {
    std::uint32_t best = ~0u;
    auto offer = [&best](__m128i products, std::uint32_t place1, std::uint32_t place2) {
        const auto c1 = static_cast<std::uint32_t>(_mm_cvtsi128_si32(products));
        const auto c2 = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(products, 8)));
        best = std::min(best, (c1 << 4) | place1);
        best = std::min(best, (c2 << 4) | place2);
    };
    for (int d = -10; d <= 6; d += 4) offer(CostPairSse2(A, B, x, d, d + 2, w), (d + 10) / 2, (d + 12) / 2);
    offer(CostPairSse2(A, B, x, 10, 10, w), 10, 10);
    const int evenBest = 2 * static_cast<int>(best & 15) - 10;
    offer(CostPairSse2(A, B, x, evenBest - 1, evenBest + 1, w), 11, 12);
    // Without branches: on busy pictures the winner is a coin toss.
    const auto place = static_cast<int>(best & 15);
    return evenBest + static_cast<int>(place == 12) - static_cast<int>(place == 11);
}

// All bits of a 64-bit lane set where the flag holds.
inline __m128i MaskOf(bool flag) { return _mm_set1_epi32(-static_cast<int>(flag)); }
inline __m128i Select(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

void RefineLineSse2(const std::uint8_t* A, std::uint8_t* D, const std::uint8_t* B, int width, Average kind) {
    const std::uint32_t* w = DirectionWeightsCentre();
    for (int x = kRefineFirstX; x <= width - kRefineEndMargin; x += 8) {
        const std::uint32_t act = std::max(Sad8Sse2(A + x, A + x - 3), Sad8Sse2(A + x, A + x + 3));
        if (act <= kActivityThreshold) continue;
        const int d = BestDirectionSse2(A, B, x, w);
        // Odd directions take the average of two neighbours; both are formed
        // and one kept, so no branch waits on the search.
        const __m128i even = Load8(B + x + d);
        const __m128i b = Select(MaskOf(d & 1), AverageSse2(even, Load8(B + x + d - 1), kind), even);
        const __m128i v = AverageSse2(Load8(A + x), b, kind);
        const int p = x + (d >> 1);
        // Each 4-byte half in its own 64-bit lane gives the two half SADs.
        const __m128i zero = _mm_setzero_si128();
        auto halves = [&](__m128i q) { return _mm_unpacklo_epi32(q, zero); };
        const __m128i have8 = Load8(D + p);
        const __m128i have = _mm_sad_epu8(halves(v), halves(have8));
        const __m128i vertical = _mm_sad_epu8(halves(Load8(A + p)), halves(Load8(B + p)));
        // Accepted when neither half strays more than the slack from the
        // vertical difference; the line keeps its bytes otherwise.
        const __m128i over = _mm_cmpgt_epi32(have, _mm_add_epi32(vertical, _mm_set1_epi32(kAcceptSlack)));
        const bool accept = (_mm_movemask_epi8(over) & 0x0F0F) == 0;
        Store8(D + p, Select(MaskOf(accept), v, have8));
    }
}

// RGB: four pixels per vector as B, G, R, X bytes; X never reaches a result.
template <int Bpp>
inline __m128i LoadPixels4(const std::uint8_t* p) {
    if constexpr (Bpp == 4) {
        return Load16(p);
    } else {
        // 12 bytes of B, G, R spread to 4-byte pixels (reads 4 bytes more).
        const __m128i v = Load16(p);
        const __m128i ab = _mm_unpacklo_epi32(v, _mm_srli_si128(v, 3));
        const __m128i cd = _mm_unpacklo_epi32(_mm_srli_si128(v, 6), _mm_srli_si128(v, 9));
        return _mm_unpacklo_epi64(ab, cd);
    }
}

struct RgbConstants {
    __m128i byteMask = _mm_set1_epi16(0x00FF);
    __m128i kBR = _mm_set1_epi32((kLumaWeightR << 16) | kLumaWeightB);
    __m128i kG = _mm_set1_epi32(kLumaWeightG);
    __m128i k512 = _mm_set1_epi32(512);
    __m128i rng, black, factors;
    __m128i k128 = _mm_set1_epi16(128);
    __m128i one = _mm_set1_epi16(1);
    explicit RgbConstants(const ColorState& c)
        : rng(_mm_set1_epi16(static_cast<short>(c.rng))),
          black(_mm_set1_epi16(static_cast<short>(c.black))),
          factors(_mm_set1_epi32(static_cast<int>((static_cast<std::uint32_t>(c.cV) << 16) |
                                                  (static_cast<std::uint32_t>(c.cU) & 0xFFFF)))) {}
};

// Eight pixels of one row: full-range luma Yf (8 x i16) and the per-pair
// sums of (B - Yf, R - Yf) for its four pairs (8 x i16, Cb and Cr lanes).
struct Rgb8 {
    __m128i yf;
    __m128i pairDiff;
};

template <int Bpp>
inline Rgb8 Convert8(const std::uint8_t* p, const RgbConstants& k) {
    const __m128i px0 = LoadPixels4<Bpp>(p);
    const __m128i px1 = LoadPixels4<Bpp>(p + 4 * Bpp);
    const __m128i br0 = _mm_and_si128(px0, k.byteMask), br1 = _mm_and_si128(px1, k.byteMask);
    // G and the ignored byte share a 32-bit lane; kG weighs the ignored one 0.
    const __m128i g0 = _mm_srli_epi16(px0, 8), g1 = _mm_srli_epi16(px1, 8);
    const __m128i t0 = _mm_add_epi32(_mm_madd_epi16(br0, k.kBR), _mm_madd_epi16(g0, k.kG));
    const __m128i t1 = _mm_add_epi32(_mm_madd_epi16(br1, k.kBR), _mm_madd_epi16(g1, k.kG));
    const __m128i yf0 = _mm_srai_epi32(_mm_add_epi32(t0, k.k512), 10);
    const __m128i yf1 = _mm_srai_epi32(_mm_add_epi32(t1, k.k512), 10);
    const __m128i yf = _mm_packs_epi32(yf0, yf1);
    const __m128i d0 = _mm_sub_epi16(br0, _mm_unpacklo_epi16(yf, yf));
    const __m128i d1 = _mm_sub_epi16(br1, _mm_unpackhi_epi16(yf, yf));
    // Pixel pairs: dword 0 + 1 and 2 + 3, then the even dwords gathered.
    const __m128i p0 = _mm_shuffle_epi32(_mm_add_epi16(d0, _mm_srli_si128(d0, 4)), _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i p1 = _mm_shuffle_epi32(_mm_add_epi16(d1, _mm_srli_si128(d1, 4)), _MM_SHUFFLE(3, 1, 2, 0));
    return {yf, _mm_unpacklo_epi64(p0, p1)};
}

inline __m128i RangeLuma(__m128i yf, const RgbConstants& k) {
    return _mm_add_epi16(_mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(yf, k.rng), k.k128), 8), k.black);
}

// Chroma of the halved form: ((((D * c) >> 16) + 1) >> 1) + 128.
inline __m128i HalvedChroma(__m128i d, const RgbConstants& k) {
    return _mm_add_epi16(_mm_srai_epi16(_mm_add_epi16(_mm_mulhi_epi16(d, k.factors), k.one), 1), k.k128);
}
inline __m128i FrameModeChromaSse2(__m128i d, const RgbConstants& k) {
    return _mm_add_epi16(_mm_mulhi_epi16(d, k.factors), k.k128);
}

// Eight (Cb, Cr) pairs of 16-bit lanes split into 8 Cb and 8 Cr bytes.
inline void StoreChroma(__m128i c0, __m128i c1, std::uint8_t* cb, std::uint8_t* cr) {
    const __m128i b = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(c0, 16), 16),
                                      _mm_srai_epi32(_mm_slli_epi32(c1, 16), 16));
    const __m128i r = _mm_packs_epi32(_mm_srai_epi32(c0, 16), _mm_srai_epi32(c1, 16));
    Store8(cb, _mm_packus_epi16(b, b));
    Store8(cr, _mm_packus_epi16(r, r));
}

template <int Bpp>
void RgbRowPair420Sse2T(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* yTop,
                        std::uint8_t* yBottom, std::uint8_t* cb, std::uint8_t* cr, int width) {
    const RgbConstants k(Colors());
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const Rgb8 t0 = Convert8<Bpp>(top + Bpp * x, k), t1 = Convert8<Bpp>(top + Bpp * (x + 8), k);
        const Rgb8 u0 = Convert8<Bpp>(bottom + Bpp * x, k), u1 = Convert8<Bpp>(bottom + Bpp * (x + 8), k);
        Store16(yTop + x, _mm_packus_epi16(RangeLuma(t0.yf, k), RangeLuma(t1.yf, k)));
        Store16(yBottom + x, _mm_packus_epi16(RangeLuma(u0.yf, k), RangeLuma(u1.yf, k)));
        StoreChroma(HalvedChroma(_mm_add_epi16(t0.pairDiff, u0.pairDiff), k),
                    HalvedChroma(_mm_add_epi16(t1.pairDiff, u1.pairDiff), k), cb + x / 2, cr + x / 2);
    }
    if (x < width)
        RgbRowPair420Portable(top + Bpp * x, bottom + Bpp * x, Bpp, yTop + x, yBottom + x, cb + x / 2, cr + x / 2,
                              width - x);
}

template <int Bpp>
void RgbRowPairChromaSse2T(const std::uint8_t* row, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr,
                           int width, bool frameModePair) {
    const RgbConstants k(Colors());
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const Rgb8 a = Convert8<Bpp>(row + Bpp * x, k), b = Convert8<Bpp>(row + Bpp * (x + 8), k);
        Store16(y + x, _mm_packus_epi16(RangeLuma(a.yf, k), RangeLuma(b.yf, k)));
        if (frameModePair) {
            StoreChroma(FrameModeChromaSse2(a.pairDiff, k), FrameModeChromaSse2(b.pairDiff, k), cb + x / 2,
                        cr + x / 2);
        } else {
            StoreChroma(HalvedChroma(_mm_slli_epi16(a.pairDiff, 1), k), HalvedChroma(_mm_slli_epi16(b.pairDiff, 1), k),
                        cb + x / 2, cr + x / 2);
        }
    }
    if (x < width)
        RgbRowPairChromaPortable(row + Bpp * x, Bpp, y + x, cb + x / 2, cr + x / 2, width - x, frameModePair);
}

template <int Bpp>
void RgbRowLumaSse2T(const std::uint8_t* row, std::uint8_t* y, int width) {
    const RgbConstants k(Colors());
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const Rgb8 a = Convert8<Bpp>(row + Bpp * x, k), b = Convert8<Bpp>(row + Bpp * (x + 8), k);
        Store16(y + x, _mm_packus_epi16(RangeLuma(a.yf, k), RangeLuma(b.yf, k)));
    }
    if (x < width) RgbRowLumaPortable(row + Bpp * x, Bpp, y + x, width - x);
}

void RgbRowPair420Sse2(const std::uint8_t* top, const std::uint8_t* bottom, int bpp, std::uint8_t* yTop,
                       std::uint8_t* yBottom, std::uint8_t* cb, std::uint8_t* cr, int width) {
    if (bpp == 4) return RgbRowPair420Sse2T<4>(top, bottom, yTop, yBottom, cb, cr, width);
    RgbRowPair420Sse2T<3>(top, bottom, yTop, yBottom, cb, cr, width);
}
void RgbRowPairChromaSse2(const std::uint8_t* row, int bpp, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr,
                          int width, bool frameModePair) {
    if (bpp == 4) return RgbRowPairChromaSse2T<4>(row, y, cb, cr, width, frameModePair);
    RgbRowPairChromaSse2T<3>(row, y, cb, cr, width, frameModePair);
}
void RgbRowLumaSse2(const std::uint8_t* row, int bpp, std::uint8_t* y, int width) {
    if (bpp == 4) return RgbRowLumaSse2T<4>(row, y, width);
    RgbRowLumaSse2T<3>(row, y, width);
}

struct Rgb16Constants {
    RgbConstants colour;
    __m128i topMask, topFactor, topChromaShift;
    __m128i middleShift, middleMask, middleFactor;
    __m128i lowMask, lowFactor, lowChromaShift;
    __m128i crLanes;
    bool swapRB;
};
inline Rgb16Constants MakeRgb16Constants(const Rgb16Tables& t) {
    const Rgb16Terms terms = TermsOf(t.layout, t.swapRB != 0);
    auto lanes = [](int value) { return _mm_set1_epi16(static_cast<short>(value)); };
    return {RgbConstants(t.colors),
            lanes(terms.topMask),
            lanes(terms.topFactor),
            _mm_cvtsi32_si128(terms.topChromaShift),
            _mm_cvtsi32_si128(terms.middleShift),
            lanes(terms.middleMask),
            lanes(terms.middleFactor),
            lanes(terms.lowMask),
            lanes(terms.lowFactor),
            _mm_cvtsi32_si128(terms.lowChromaShift),
            _mm_set1_epi32(static_cast<int>(0xFFFF0000u)),
            t.swapRB != 0};
}

// Eight 15/16-bit pixels: the masked top and low fields and Yf.
struct Rgb16Pixels8 {
    __m128i top, low, yf;
};
inline Rgb16Pixels8 Convert8Rgb16(const std::uint8_t* p, const Rgb16Constants& k) {
    const __m128i v = Load16(p);
    const __m128i top = _mm_and_si128(v, k.topMask), low = _mm_and_si128(v, k.lowMask);
    const __m128i middle = _mm_and_si128(_mm_srl_epi16(v, k.middleShift), k.middleMask);
    const __m128i sum =
        _mm_add_epi16(_mm_add_epi16(_mm_mulhi_epu16(top, k.topFactor), _mm_mullo_epi16(low, k.lowFactor)),
                      _mm_add_epi16(_mm_mullo_epi16(middle, k.middleFactor), k.colour.k128));
    return {top, low, _mm_srli_epi16(sum, 8)};
}

// 4 (B - Yf) and 4 (R - Yf) of the odd pixels as the (Cb, Cr) lane pairs
// HalvedChroma takes: a table entry weighs its pixel as a block of four.
inline __m128i OddPixelDiffs(const Rgb16Pixels8& p, const Rgb16Constants& k) {
    const __m128i yf4 = _mm_slli_epi16(p.yf, 2);
    const __m128i top = _mm_sub_epi16(_mm_srl_epi16(p.top, k.topChromaShift), yf4);
    const __m128i low = _mm_sub_epi16(_mm_sll_epi16(p.low, k.lowChromaShift), yf4);
    const __m128i db = k.swapRB ? top : low, dr = k.swapRB ? low : top;
    return _mm_or_si128(_mm_srli_epi32(db, 16), _mm_and_si128(dr, k.crLanes));
}

void Rgb16RowSse2(const std::uint8_t* row, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr, int width) {
    const Rgb16Tables& t = Rgb16();
    if (t.layout == 0) return Rgb16RowPortable(row, y, cb, cr, width);  // never built: its zeros
    const Rgb16Constants k = MakeRgb16Constants(t);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const Rgb16Pixels8 a = Convert8Rgb16(row + 2 * x, k), b = Convert8Rgb16(row + 2 * x + 16, k);
        Store16(y + x, _mm_packus_epi16(RangeLuma(a.yf, k.colour), RangeLuma(b.yf, k.colour)));
        if (cb != nullptr)
            StoreChroma(HalvedChroma(OddPixelDiffs(a, k), k.colour), HalvedChroma(OddPixelDiffs(b, k), k.colour),
                        cb + x / 2, cr + x / 2);
    }
    Rgb16RowRest(Rgb16RowPortable, row, y, cb, cr, x, width);
}

constexpr LineKernels kSse2Kernels = {
    UnpackLineSse2,
    UnpackLumaSse2,
    AverageLineSse2,
    DoubleSamplesSse2,
    RefineLineSse2,
    {RgbRowPair420Sse2, RgbRowPairChromaSse2, RgbRowLumaSse2},
    Rgb16RowSse2,
};

#endif  // ZV_CONVERT_HAS_SSE2

#if ZV_CONVERT_HAS_AVX2
// ---- AVX2 forms -------------------------------------------------------------
// The kernels without an AVX2 form of their own keep the SSE2 one.

ZV_AVX2 inline __m256i Load32(const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// RGB: 8 pixels per vector, lane 0 holding pixels 0-3 and lane 1 pixels
// 4-7, each pixel's dword as the 16-bit lanes (B, R) and (G, G); the
// stores put the pixels back in order.
struct RgbLanes {
    __m256i br, gg;
};

// Eight 4-byte pixels in a vector as their lanes.
ZV_AVX2 inline RgbLanes LanesOf32(__m256i v) {
    const __m256i gg = _mm256_setr_epi8(1, -1, 1, -1, 5, -1, 5, -1, 9, -1, 9, -1, 13, -1, 13, -1, 1, -1, 1, -1, 5, -1, 5,
                                        -1, 9, -1, 9, -1, 13, -1, 13, -1);
    return {_mm256_and_si256(v, _mm256_set1_epi16(0x00FF)), _mm256_shuffle_epi8(v, gg)};
}

template <int Bpp>
ZV_AVX2 inline RgbLanes LoadLanes8(const std::uint8_t* p, bool rowStart) {
    if constexpr (Bpp == 4) {
        return LanesOf32(Load32(p));
    } else {
        // The 32 bytes from 4 before the pixels put pixels 0-3 in lane 0 and
        // 4-7 in lane 1 with one load (reading 4 bytes beyond the 24); a
        // row's first block, with nothing before it, is read in two halves.
        const __m256i v = rowStart ? _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_slli_si128(Load16(p), 4)),
                                                             Load16(p + 12), 1)
                                   : Load32(p - 4);
        const __m256i br = _mm256_setr_epi8(4, -1, 6, -1, 7, -1, 9, -1, 10, -1, 12, -1, 13, -1, 15, -1, 0, -1, 2, -1, 3,
                                            -1, 5, -1, 6, -1, 8, -1, 9, -1, 11, -1);
        const __m256i gg = _mm256_setr_epi8(5, -1, 5, -1, 8, -1, 8, -1, 11, -1, 11, -1, 14, -1, 14, -1, 1, -1, 1, -1, 4,
                                            -1, 4, -1, 7, -1, 7, -1, 10, -1, 10, -1);
        return {_mm256_shuffle_epi8(v, br), _mm256_shuffle_epi8(v, gg)};
    }
}

// The colour arithmetic scaled by 64 so that Yf lands in the upper half of
// each pixel's dword: 64 (117 B + 601 G + 306 R + 512) with G's weight split
// over its two lanes (64 x 601 exceeds a 16-bit factor).
struct RgbConstants256 {
    __m256i kBR, kGG, round, upperTwice, lumaScale, black, factors, half, k128;
};
ZV_AVX2 inline RgbConstants256 MakeRgbConstants256(const ColorState& c) {
    constexpr int kScale = 64, kGLow = kLumaWeightG / 2, kGHigh = kLumaWeightG - kGLow;
    return {_mm256_set1_epi32((kLumaWeightR * kScale << 16) | kLumaWeightB * kScale),
            _mm256_set1_epi32((kGHigh * kScale << 16) | kGLow * kScale),
            _mm256_set1_epi32(512 * kScale),
            _mm256_setr_epi8(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15, 2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10,
                             11, 14, 15, 14, 15),
            _mm256_set1_epi16(static_cast<short>(c.rng << 7)),
            _mm256_set1_epi16(static_cast<short>(c.black)),
            _mm256_set1_epi32(static_cast<int>((static_cast<std::uint32_t>(c.cV) << 16) |
                                               (static_cast<std::uint32_t>(c.cU) & 0xFFFF))),
            _mm256_set1_epi16(1 << 14),
            _mm256_set1_epi16(128)};
}

// Sixteen pixels from p: Yf in 16-bit lanes, pixel i of the first eight
// beside pixel i of the second (lane 0: 0, 8, 1, 9, 2, 10, 3, 11; lane 1:
// 4, 12, ...), and the (B - Yf, R - Yf) sums of the pairs in dwords (lane 0:
// pairs 0, 4, 1, 5; lane 1: 2, 6, 3, 7).
struct Rgb16px {
    __m256i yf;
    __m256i pairDiff;
};
ZV_AVX2 inline __m256i ScaledLuma(const RgbLanes& l, const RgbConstants256& k) {
    return _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(l.br, k.kBR), _mm256_madd_epi16(l.gg, k.kGG)), k.round);
}
template <int Bpp>
ZV_AVX2 inline Rgb16px Convert16(const std::uint8_t* p, bool rowStart, const RgbConstants256& k) {
    const RgbLanes a = LoadLanes8<Bpp>(p, rowStart), b = LoadLanes8<Bpp>(p + 8 * Bpp, false);
    const __m256i ta = ScaledLuma(a, k), tb = ScaledLuma(b, k);
    const __m256i yf = _mm256_blend_epi16(_mm256_srli_epi32(ta, 16), tb, 0xAA);
    const __m256i da = _mm256_sub_epi16(a.br, _mm256_shuffle_epi8(ta, k.upperTwice));
    const __m256i db = _mm256_sub_epi16(b.br, _mm256_shuffle_epi8(tb, k.upperTwice));
    const __m256i pairs = _mm256_blend_epi32(_mm256_add_epi16(da, _mm256_srli_epi64(da, 32)),
                                             _mm256_add_epi16(db, _mm256_slli_epi64(db, 32)), 0xAA);
    return {yf, pairs};
}

// Lr: ((Yf x rng + 128) >> 8) + black, as a rounding high multiply.
ZV_AVX2 inline __m256i RangeLuma256(__m256i yf, const RgbConstants256& k) {
    return _mm256_add_epi16(_mm256_mulhrs_epi16(yf, k.lumaScale), k.black);
}
// ((((D x c) >> 16) + 1) >> 1) + 128, the halving a rounding multiply by 1/2.
ZV_AVX2 inline __m256i HalvedChroma256(__m256i d, const RgbConstants256& k) {
    return _mm256_add_epi16(_mm256_mulhrs_epi16(_mm256_mulhi_epi16(d, k.factors), k.half), k.k128);
}
ZV_AVX2 inline __m256i FrameModeChroma256(__m256i d, const RgbConstants256& k) {
    return _mm256_add_epi16(_mm256_mulhi_epi16(d, k.factors), k.k128);
}

// Lane orders of 16 pixels in a vector: that of Convert16 (pixel i of the
// first eight beside pixel i of the second) or in order (0-7, 8-15).
enum class LaneOrder : std::uint8_t { Convert16, InOrder };

// Luma of 32 pixels (two results of 16) in order.
template <LaneOrder Order = LaneOrder::Convert16>
ZV_AVX2 inline void StoreLuma32(std::uint8_t* y, __m256i a, __m256i b) {
    if constexpr (Order == LaneOrder::Convert16) {
        const __m256i groups = _mm256_setr_epi8(0, 2, 4, 6, 1, 3, 5, 7, 8, 10, 12, 14, 9, 11, 13, 15, 0, 2, 4, 6, 1, 3, 5,
                                                7, 8, 10, 12, 14, 9, 11, 13, 15);
        const __m256i bytes = _mm256_shuffle_epi8(_mm256_packus_epi16(a, b), groups);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y),
                            _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
    } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y),
                            _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), _MM_SHUFFLE(3, 1, 2, 0)));
    }
}

// Sixteen (Cb, Cr) pairs of 16-bit lanes, eight from each of two results of
// 16 pixels, as 16 Cb and 16 Cr bytes in order.
template <LaneOrder Order = LaneOrder::Convert16>
ZV_AVX2 inline void StoreChroma16(__m256i c0, __m256i c1, std::uint8_t* cb, std::uint8_t* cr) {
    if constexpr (Order == LaneOrder::Convert16) {
        const __m256i split = _mm256_setr_epi8(0, 4, 8, 12, 2, 6, 10, 14, 1, 5, 9, 13, 3, 7, 11, 15, 0, 4, 8, 12, 2, 6,
                                               10, 14, 1, 5, 9, 13, 3, 7, 11, 15);
        const __m256i halves = _mm256_permute4x64_epi64(_mm256_packus_epi16(c0, c1), _MM_SHUFFLE(3, 1, 2, 0));
        const __m256i planes = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(halves, split), _MM_SHUFFLE(3, 1, 2, 0));
        Store16(cb, _mm256_castsi256_si128(planes));
        Store16(cr, _mm256_extracti128_si256(planes, 1));
    } else {
        const __m256i b = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_slli_epi32(c0, 16), 16),
                                             _mm256_srai_epi32(_mm256_slli_epi32(c1, 16), 16));
        const __m256i r = _mm256_packs_epi32(_mm256_srai_epi32(c0, 16), _mm256_srai_epi32(c1, 16));
        const __m256i bytes = _mm256_packus_epi16(b, r);
        // Lane 0 holds Cb, Cr of pairs 0-3 of each result.
        const __m128i lo = _mm256_castsi256_si128(bytes), hi = _mm256_extracti128_si256(bytes, 1);
        Store16(cb, _mm_unpacklo_epi32(lo, hi));
        Store16(cr, _mm_unpackhi_epi32(lo, hi));
    }
}

template <int Bpp>
ZV_AVX2 void RgbRowPair420Avx2T(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* yTop,
                                std::uint8_t* yBottom, std::uint8_t* cb, std::uint8_t* cr, int width) {
    const RgbConstants256 k = MakeRgbConstants256(Colors());
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const bool start = x == 0;
        const Rgb16px t0 = Convert16<Bpp>(top + Bpp * x, start, k), t1 = Convert16<Bpp>(top + Bpp * (x + 16), false, k);
        const Rgb16px u0 = Convert16<Bpp>(bottom + Bpp * x, start, k),
                      u1 = Convert16<Bpp>(bottom + Bpp * (x + 16), false, k);
        StoreLuma32(yTop + x, RangeLuma256(t0.yf, k), RangeLuma256(t1.yf, k));
        StoreLuma32(yBottom + x, RangeLuma256(u0.yf, k), RangeLuma256(u1.yf, k));
        StoreChroma16(HalvedChroma256(_mm256_add_epi16(t0.pairDiff, u0.pairDiff), k),
                      HalvedChroma256(_mm256_add_epi16(t1.pairDiff, u1.pairDiff), k), cb + x / 2, cr + x / 2);
    }
    if (x < width)
        RgbRowPair420Sse2T<Bpp>(top + Bpp * x, bottom + Bpp * x, yTop + x, yBottom + x, cb + x / 2, cr + x / 2,
                                width - x);
}

template <int Bpp>
ZV_AVX2 void RgbRowPairChromaAvx2T(const std::uint8_t* row, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr,
                                   int width, bool frameModePair) {
    const RgbConstants256 k = MakeRgbConstants256(Colors());
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const Rgb16px a = Convert16<Bpp>(row + Bpp * x, x == 0, k), b = Convert16<Bpp>(row + Bpp * (x + 16), false, k);
        StoreLuma32(y + x, RangeLuma256(a.yf, k), RangeLuma256(b.yf, k));
        if (frameModePair) {
            StoreChroma16(FrameModeChroma256(a.pairDiff, k), FrameModeChroma256(b.pairDiff, k), cb + x / 2, cr + x / 2);
        } else {
            StoreChroma16(HalvedChroma256(_mm256_add_epi16(a.pairDiff, a.pairDiff), k),
                          HalvedChroma256(_mm256_add_epi16(b.pairDiff, b.pairDiff), k), cb + x / 2, cr + x / 2);
        }
    }
    if (x < width) RgbRowPairChromaSse2T<Bpp>(row + Bpp * x, y + x, cb + x / 2, cr + x / 2, width - x, frameModePair);
}

// The one-row kernel of 32-bit pixels splits each 16 into its even and its
// odd pixels (one shufps each), so that a pixel pair sits in the same dword
// of both: the pair sums are plain adds and the pair's two Yf land in one
// dword (lane 0: pairs 0, 1, 4, 5; lane 1: 2, 3, 6, 7), which leaves the
// luma store one dword permute. Shuffles and shifts, the scarce ports, drop
// by about a third against Convert16.
struct Rgb32Pairs {
    __m256i yf;        // 16-bit Yf, the two of a pair in one dword
    __m256i pairDiff;  // (B - Yf, R - Yf) sums of the pairs
};
ZV_AVX2 inline __m256i EvenDwords(__m256i a, __m256i b) {
    return _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
}
ZV_AVX2 inline __m256i OddDwords(__m256i a, __m256i b) {
    return _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
}
ZV_AVX2 inline Rgb32Pairs PairUp32(const std::uint8_t* p, const RgbConstants256& k) {
    const __m256i a = Load32(p), b = Load32(p + 32);
    const RgbLanes even = LanesOf32(EvenDwords(a, b)), odd = LanesOf32(OddDwords(a, b));
    const __m256i te = ScaledLuma(even, k), to = ScaledLuma(odd, k);
    const __m256i yf = _mm256_blend_epi16(_mm256_srli_epi32(te, 16), to, 0xAA);
    const __m256i swap = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7, 4, 5,
                                          10, 11, 8, 9, 14, 15, 12, 13);
    const __m256i pairYf = _mm256_add_epi16(yf, _mm256_shuffle_epi8(yf, swap));
    return {yf, _mm256_sub_epi16(_mm256_add_epi16(even.br, odd.br), pairYf)};
}

// Luma of two results of PairUp32 (32 pixels) in order. Black is added to
// the bytes: Lr never exceeds 255, so nothing saturates.
ZV_AVX2 inline void StoreLuma32Pairs(std::uint8_t* y, __m256i a, __m256i b, const RgbConstants256& k,
                                     __m256i blackBytes) {
    const __m256i scaled = _mm256_packus_epi16(_mm256_mulhrs_epi16(a, k.lumaScale), _mm256_mulhrs_epi16(b, k.lumaScale));
    const __m256i groups = _mm256_permutevar8x32_epi32(_mm256_add_epi8(scaled, blackBytes),
                                                       _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y), groups);
}

// The chroma of a pair's difference D, less its 128. With both factors even
// the doubled form ((((2D x c) >> 16) + 1) >> 1) is (D x c + 2^15) >> 16, one
// rounding multiply by c / 2 (black 16 and 0 have even factors).
enum class PairChroma : std::uint8_t { FrameMode, Doubled, DoubledEvenFactors };
template <PairChroma Form>
ZV_AVX2 inline __m256i PairChroma32(__m256i d, const RgbConstants256& k, __m256i halfFactors) {
    if constexpr (Form == PairChroma::FrameMode) return _mm256_mulhi_epi16(d, k.factors);
    if constexpr (Form == PairChroma::DoubledEvenFactors) return _mm256_mulhrs_epi16(d, halfFactors);
    return _mm256_mulhrs_epi16(_mm256_mulhi_epi16(_mm256_add_epi16(d, d), k.factors), k.half);
}

// Chroma less 128 of two results of PairUp32 as 16 Cb and 16 Cr bytes in
// order. The signed pack then a flip of bit 7 is clamp(v + 128, 0, 255).
ZV_AVX2 inline void StoreChroma32Pairs(__m256i c0, __m256i c1, std::uint8_t* cb, std::uint8_t* cr) {
    const __m256i split = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10, 12,
                                           14, 1, 3, 5, 7, 9, 11, 13, 15);
    const __m256i bytes = _mm256_xor_si256(_mm256_shuffle_epi8(_mm256_packs_epi16(c0, c1), split),
                                           _mm256_set1_epi8(static_cast<char>(0x80)));
    // Lane 0 holds the Cb and Cr of pairs 0, 1, 4, 5, 8, 9, 12, 13, lane 1 the others.
    const __m128i lo = _mm256_castsi256_si128(bytes), hi = _mm256_extracti128_si256(bytes, 1);
    Store16(cb, _mm_unpacklo_epi16(lo, hi));
    Store16(cr, _mm_unpackhi_epi16(lo, hi));
}

template <PairChroma Form>
ZV_AVX2 void RgbRowPairChroma32Avx2(const std::uint8_t* row, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr,
                                    int width) {
    const ColorState& c = Colors();
    const RgbConstants256 k = MakeRgbConstants256(c);
    const __m256i blackBytes = _mm256_set1_epi8(static_cast<char>(c.black));
    const __m256i halfFactors = _mm256_srli_epi16(k.factors, 1);
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const Rgb32Pairs a = PairUp32(row + 4 * x, k), b = PairUp32(row + 4 * x + 64, k);
        StoreLuma32Pairs(y + x, a.yf, b.yf, k, blackBytes);
        StoreChroma32Pairs(PairChroma32<Form>(a.pairDiff, k, halfFactors),
                           PairChroma32<Form>(b.pairDiff, k, halfFactors), cb + x / 2, cr + x / 2);
    }
    if (x < width)
        RgbRowPairChromaSse2T<4>(row + 4 * x, y + x, cb + x / 2, cr + x / 2, width - x,
                                 Form == PairChroma::FrameMode);
}

template <int Bpp>
ZV_AVX2 void RgbRowLumaAvx2T(const std::uint8_t* row, std::uint8_t* y, int width) {
    const RgbConstants256 k = MakeRgbConstants256(Colors());
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const Rgb16px a = Convert16<Bpp>(row + Bpp * x, x == 0, k), b = Convert16<Bpp>(row + Bpp * (x + 16), false, k);
        StoreLuma32(y + x, RangeLuma256(a.yf, k), RangeLuma256(b.yf, k));
    }
    if (x < width) RgbRowLumaSse2T<Bpp>(row + Bpp * x, y + x, width - x);
}

ZV_AVX2 void RgbRowPair420Avx2(const std::uint8_t* top, const std::uint8_t* bottom, int bpp, std::uint8_t* yTop,
                               std::uint8_t* yBottom, std::uint8_t* cb, std::uint8_t* cr, int width) {
    if (bpp == 4) return RgbRowPair420Avx2T<4>(top, bottom, yTop, yBottom, cb, cr, width);
    RgbRowPair420Avx2T<3>(top, bottom, yTop, yBottom, cb, cr, width);
}
ZV_AVX2 void RgbRowPairChromaAvx2(const std::uint8_t* row, int bpp, std::uint8_t* y, std::uint8_t* cb,
                                  std::uint8_t* cr, int width, bool frameModePair) {
    if (bpp != 4) return RgbRowPairChromaAvx2T<3>(row, y, cb, cr, width, frameModePair);
    const ColorState& c = Colors();
    if (frameModePair) return RgbRowPairChroma32Avx2<PairChroma::FrameMode>(row, y, cb, cr, width);
    if (c.cU % 2 == 0 && c.cV % 2 == 0)
        return RgbRowPairChroma32Avx2<PairChroma::DoubledEvenFactors>(row, y, cb, cr, width);
    RgbRowPairChroma32Avx2<PairChroma::Doubled>(row, y, cb, cr, width);
}
ZV_AVX2 void RgbRowLumaAvx2(const std::uint8_t* row, int bpp, std::uint8_t* y, int width) {
    if (bpp == 4) return RgbRowLumaAvx2T<4>(row, y, width);
    RgbRowLumaAvx2T<3>(row, y, width);
}

// 15/16 bits: the SSE2 arithmetic on 16 pixels per vector, in order.
struct Rgb16Constants256 {
    RgbConstants256 colour;
    __m256i topMask, topFactor;
    __m128i topChromaShift, middleShift;
    __m256i middleMask, middleFactor, lowMask, lowFactor;
    __m128i lowChromaShift;
    bool swapRB;
};
ZV_AVX2 inline __m256i Lanes256(int value) { return _mm256_set1_epi16(static_cast<short>(value)); }
ZV_AVX2 inline Rgb16Constants256 MakeRgb16Constants256(const Rgb16Tables& t) {
    const Rgb16Terms terms = TermsOf(t.layout, t.swapRB != 0);
    return {MakeRgbConstants256(t.colors),
            Lanes256(terms.topMask),
            Lanes256(terms.topFactor),
            _mm_cvtsi32_si128(terms.topChromaShift),
            _mm_cvtsi32_si128(terms.middleShift),
            Lanes256(terms.middleMask),
            Lanes256(terms.middleFactor),
            Lanes256(terms.lowMask),
            Lanes256(terms.lowFactor),
            _mm_cvtsi32_si128(terms.lowChromaShift),
            t.swapRB != 0};
}

struct Rgb16Pixels16 {
    __m256i top, low, yf;
};
ZV_AVX2 inline Rgb16Pixels16 Convert16Rgb16(const std::uint8_t* p, const Rgb16Constants256& k) {
    const __m256i v = Load32(p);
    const __m256i top = _mm256_and_si256(v, k.topMask), low = _mm256_and_si256(v, k.lowMask);
    const __m256i middle = _mm256_and_si256(_mm256_srl_epi16(v, k.middleShift), k.middleMask);
    const __m256i sum = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_mulhi_epu16(top, k.topFactor), _mm256_mullo_epi16(low, k.lowFactor)),
        _mm256_add_epi16(_mm256_mullo_epi16(middle, k.middleFactor), k.colour.k128));
    return {top, low, _mm256_srli_epi16(sum, 8)};
}

ZV_AVX2 inline __m256i OddPixelDiffs256(const Rgb16Pixels16& p, const Rgb16Constants256& k) {
    const __m256i yf4 = _mm256_slli_epi16(p.yf, 2);
    const __m256i top = _mm256_sub_epi16(_mm256_srl_epi16(p.top, k.topChromaShift), yf4);
    const __m256i low = _mm256_sub_epi16(_mm256_sll_epi16(p.low, k.lowChromaShift), yf4);
    const __m256i db = k.swapRB ? top : low, dr = k.swapRB ? low : top;
    return _mm256_blend_epi16(_mm256_srli_epi32(db, 16), dr, 0xAA);
}

ZV_AVX2 void Rgb16RowAvx2(const std::uint8_t* row, std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr, int width) {
    const Rgb16Tables& t = Rgb16();
    if (t.layout == 0) return Rgb16RowPortable(row, y, cb, cr, width);  // never built: its zeros
    const Rgb16Constants256 k = MakeRgb16Constants256(t);
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const Rgb16Pixels16 a = Convert16Rgb16(row + 2 * x, k), b = Convert16Rgb16(row + 2 * x + 32, k);
        StoreLuma32<LaneOrder::InOrder>(y + x, RangeLuma256(a.yf, k.colour), RangeLuma256(b.yf, k.colour));
        if (cb != nullptr)
            StoreChroma16<LaneOrder::InOrder>(HalvedChroma256(OddPixelDiffs256(a, k), k.colour),
                                              HalvedChroma256(OddPixelDiffs256(b, k), k.colour), cb + x / 2,
                                              cr + x / 2);
    }
    Rgb16RowRest(Rgb16RowSse2, row, y, cb, cr, x, width);
}

// The refinement's search with MPSADBW: for each of the left, centre and
// right blocks and each 4-byte half, one instruction gives the half's SAD at
// 8 neighbouring directions; three groups cover -11 .. -4, -3 .. 4, 4 .. 11.
constexpr int kGroupStart[3] = {-11, -3, 4};

// Per line: the direction weights of each group's lanes and the place of
// each even direction in the order of trial (odd directions all ones, so
// they never win the even search).
struct RefineSearchConstants {
    __m128i weights[3][2];
    __m128i places[3][2];
};
ZV_AVX2 inline RefineSearchConstants MakeRefineSearchConstants(const std::uint32_t* w) {
    RefineSearchConstants c;
    for (int g = 0; g < 3; ++g)
        for (int h = 0; h < 2; ++h) {
            alignas(16) std::uint32_t weight[4], place[4];
            for (int j = 0; j < 4; ++j) {
                const int k = kGroupStart[g] + 4 * h + j;
                weight[j] = w[k];
                place[j] = (k % 2 == 0) ? static_cast<std::uint32_t>((k + 10) / 2) : ~0u;
            }
            c.weights[g][h] = _mm_load_si128(reinterpret_cast<const __m128i*>(weight));
            c.places[g][h] = _mm_load_si128(reinterpret_cast<const __m128i*>(place));
        }
    return c;
}

// SAD of the 8 bytes at a against b + j for j = 0 .. 7 (16-bit lanes).
ZV_AVX2 inline __m128i BlockSad8(const std::uint8_t* a, const std::uint8_t* b) {
    const __m128i quads = Load8(a);
    return _mm_add_epi16(_mm_mpsadbw_epu8(Load16(b), quads, 0), _mm_mpsadbw_epu8(Load16(b + 4), quads, 1));
}

// 2 x centre + left + right SAD of 8 directions from kGroupStart[g] (16-bit lanes).
ZV_AVX2 inline __m128i GroupCost(const std::uint8_t* A, const std::uint8_t* B, int x, int start) {
    const __m128i centre = BlockSad8(A + x, B + x + start);
    const __m128i left = BlockSad8(A + x - 8, B + x - 8 + start);
    const __m128i right = BlockSad8(A + x + 8, B + x + 8 + start);
    return _mm_add_epi16(_mm_add_epi16(centre, centre), _mm_add_epi16(left, right));
}

ZV_AVX2 inline int BestDirectionAvx2(const std::uint8_t* A, const std::uint8_t* B, int x,
                                     const RefineSearchConstants& c) {
    alignas(16) std::uint32_t products[24];  // direction k at k + 11 (4 twice; both hold its cost)
    __m128i best = _mm_set1_epi32(-1);
    const __m128i zero = _mm_setzero_si128();
    for (int g = 0; g < 3; ++g) {
        const __m128i cost = GroupCost(A, B, x, kGroupStart[g]);
        const __m128i half[2] = {_mm_unpacklo_epi16(cost, zero), _mm_unpackhi_epi16(cost, zero)};
        for (int h = 0; h < 2; ++h) {
            const __m128i product = _mm_mullo_epi32(half[h], c.weights[g][h]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(products + (g == 2 ? 15 : 8 * g) + 4 * h), product);
            best = _mm_min_epu32(best, _mm_or_si128(_mm_slli_epi32(product, 4), c.places[g][h]));
        }
    }
    best = _mm_min_epu32(best, _mm_shuffle_epi32(best, _MM_SHUFFLE(1, 0, 3, 2)));
    best = _mm_min_epu32(best, _mm_shuffle_epi32(best, _MM_SHUFFLE(2, 3, 0, 1)));
    auto key = static_cast<std::uint32_t>(_mm_cvtsi128_si32(best));
    const int evenBest = 2 * static_cast<int>(key & 15) - 10;
    key = std::min(key, (products[evenBest - 1 + 11] << 4) | 11u);
    key = std::min(key, (products[evenBest + 1 + 11] << 4) | 12u);
    const auto place = static_cast<int>(key & 15);
    return evenBest + static_cast<int>(place == 12) - static_cast<int>(place == 11);
}

// The accept step of one block given its direction: both averages are
// formed and one kept, and the verdict stays a vector mask, so nothing waits
// on a branch or on a move to the integer registers.
ZV_AVX2 inline void AcceptBlockAvx2(const std::uint8_t* A, std::uint8_t* D, const std::uint8_t* B, int x, int d,
                                    Average kind) {
    const __m128i even = Load8(B + x + d);
    const __m128i odd = AverageSse2(even, Load8(B + x + d - 1), kind);
    const __m128i b = _mm_blendv_epi8(even, odd, _mm_set1_epi8(static_cast<char>(-(d & 1))));
    const __m128i v = AverageSse2(Load8(A + x), b, kind);
    const int p = x + (d >> 1);
    const __m128i zero = _mm_setzero_si128();
    const __m128i have8 = Load8(D + p);
    const __m128i have = _mm_sad_epu8(_mm_unpacklo_epi32(v, zero), _mm_unpacklo_epi32(have8, zero));
    const __m128i vertical =
        _mm_sad_epu8(_mm_unpacklo_epi32(Load8(A + p), zero), _mm_unpacklo_epi32(Load8(B + p), zero));
    // Dwords 0 and 2 hold the halves' verdicts; either one keeps the line.
    const __m128i over = _mm_cmpgt_epi32(have, _mm_add_epi32(vertical, _mm_set1_epi32(kAcceptSlack)));
    const __m128i keep = _mm_shuffle_epi32(_mm_or_si128(over, _mm_shuffle_epi32(over, _MM_SHUFFLE(1, 0, 3, 2))), 0);
    Store8(D + p, _mm_blendv_epi8(v, have8, keep));
}

// Busy pictures (noise makes every block active) search 16 blocks at once:
// per direction, four blocks' 8-byte SADs per PSADBW and the 1-2-1 sums of
// all 16 in one vector, weighted and keyed by place in the order of trial.
// The search reads only the neighbour lines, so the accept steps, which
// read what the blocks before them wrote, follow block by block in order.
constexpr int kGroupBlocks = 16;
constexpr int kGroupMinActive = 4;  // fewer are searched one by one
constexpr int kEvenDirections = 11;  // -10, -8, ..., 10

// Bit u set where block u of the 16 from x passes the activity test.
ZV_AVX2 inline unsigned ActiveBlocks16(const std::uint8_t* A, int x) {
    const __m256i threshold = _mm256_set1_epi64x(kActivityThreshold);
    unsigned bits = 0;
    for (int q = 0; q < 4; ++q) {
        const std::uint8_t* a = A + x + 32 * q;
        const __m256i centre = Load32(a);
        const __m256i act = _mm256_max_epi32(_mm256_sad_epu8(centre, Load32(a - 3)), _mm256_sad_epu8(centre, Load32(a + 3)));
        const auto over = _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(act, threshold)));
        bits |= static_cast<unsigned>(over) << (4 * q);
    }
    return bits;
}

// Weighted costs (16 x cost) of direction k for the even and the odd blocks
// of the 16 from x, from the SADs at the 16 places from each block's left
// neighbour (a) and at the last block and its right neighbour (aLast).
struct GroupCosts {
    __m256i evenBlocks, oddBlocks;
};
ZV_AVX2 inline GroupCosts GroupCost(const __m256i* a, __m128i aLast, const std::uint8_t* B, int x, int k,
                                    const std::uint32_t* w) {
    const int left = x - 8, last = x + 8 * (kGroupBlocks - 1);
    __m256i s[4];
    for (int q = 0; q < 4; ++q) s[q] = _mm256_sad_epu8(a[q], Load32(B + left + 32 * q + k));
    const __m256i sads =
        _mm256_permutevar8x32_epi32(_mm256_packus_epi32(_mm256_packus_epi32(s[0], s[1]), _mm256_packus_epi32(s[2], s[3])),
                                    _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    const __m128i firstWords = _mm_setr_epi8(0, 1, 8, 9, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i beyond = _mm_shuffle_epi8(_mm_sad_epu8(aLast, Load16(B + last + k)), firstWords);
    const __m256i upper = _mm256_permute2x128_si256(sads, _mm256_castsi128_si256(beyond), 0x21);
    const __m256i centre = _mm256_alignr_epi8(upper, sads, 2);
    const __m256i right = _mm256_alignr_epi8(upper, sads, 4);
    const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(sads, right), _mm256_add_epi16(centre, centre));
    // MADD with (16w, 0) and (0, 16w) weighs the even and the odd blocks.
    const auto weight = static_cast<int>(16 * w[k]);
    return {_mm256_madd_epi16(sum, _mm256_set1_epi32(weight)), _mm256_madd_epi16(sum, _mm256_set1_epi32(weight << 16))};
}

// The search of the 16 blocks from x: the even directions' keys (cost |
// place) compete for each block's best; where one of -4 .. 4 wins, its odd
// neighbours' costs (from -5 .. 5, found alongside) become the block's odd
// candidates, tried after every even one at places 11 and 12. A block whose
// best lies further out (rare on busy content, whose weights favour the
// centre) gets its key and a direction beyond the range, and its odd
// neighbours are found on their own.
constexpr int kNearOdd = 5;
constexpr int kFar = 100;  // direction + kFar marks a block whose odd neighbours are still to try

// The 16 lanes of the even and the odd blocks, in block order.
ZV_AVX2 inline void StoreInBlockOrder(const __m256i* evenAndOdd, std::int32_t* out) {
    const __m256i lo = _mm256_unpacklo_epi32(evenAndOdd[0], evenAndOdd[1]);
    const __m256i hi = _mm256_unpackhi_epi32(evenAndOdd[0], evenAndOdd[1]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_store_si256(reinterpret_cast<__m256i*>(out + 8), _mm256_permute2x128_si256(lo, hi, 0x31));
}

ZV_AVX2 inline void SearchGroup(const std::uint8_t* A, const std::uint8_t* B, int x, const std::uint32_t* w,
                                std::int32_t* direction, std::uint32_t* key) {
    __m256i a[4];
    for (int q = 0; q < 4; ++q) a[q] = Load32(A + x - 8 + 32 * q);
    const __m128i aLast = Load16(A + x + 8 * (kGroupBlocks - 1));
    GroupCosts before = GroupCost(a, aLast, B, x, -kNearOdd, w);
    __m256i best[2] = {_mm256_set1_epi32(-1), _mm256_set1_epi32(-1)};
    __m256i oddLeft[2] = {before.evenBlocks, before.oddBlocks}, oddRight[2] = {oddLeft[0], oddLeft[1]};
#pragma GCC unroll 11
    for (int place = 0; place < kEvenDirections; ++place) {
        const int k = 2 * place - 10;
        const GroupCosts even = GroupCost(a, aLast, B, x, k, w);
        const __m256i p = _mm256_set1_epi32(place);
        const __m256i keys[2] = {_mm256_or_si256(even.evenBlocks, p), _mm256_or_si256(even.oddBlocks, p)};
        if (k < -kNearOdd || k > kNearOdd) {
            for (int h = 0; h < 2; ++h) best[h] = _mm256_min_epu32(best[h], keys[h]);
            continue;
        }
        const GroupCosts after = GroupCost(a, aLast, B, x, k + 1, w);
        const __m256i lefts[2] = {before.evenBlocks, before.oddBlocks}, rights[2] = {after.evenBlocks, after.oddBlocks};
        for (int h = 0; h < 2; ++h) {
            const __m256i next = _mm256_min_epu32(best[h], keys[h]);
            const __m256i won = _mm256_cmpeq_epi32(next, keys[h]);
            best[h] = next;
            oddLeft[h] = _mm256_blendv_epi8(oddLeft[h], lefts[h], won);
            oddRight[h] = _mm256_blendv_epi8(oddRight[h], rights[h], won);
        }
        before = after;
    }
    __m256i d[2];
    for (int h = 0; h < 2; ++h) {
        const __m256i places = _mm256_set1_epi32(15);
        const __m256i final = _mm256_min_epu32(
            best[h], _mm256_min_epu32(_mm256_or_si256(oddLeft[h], _mm256_set1_epi32(11)),
                                      _mm256_or_si256(oddRight[h], _mm256_set1_epi32(12))));
        const __m256i finalPlace = _mm256_and_si256(final, places);
        const __m256i evenBest = _mm256_sub_epi32(_mm256_slli_epi32(_mm256_and_si256(best[h], places), 1),
                                                  _mm256_set1_epi32(10));
        const __m256i far = _mm256_cmpgt_epi32(_mm256_abs_epi32(evenBest), _mm256_set1_epi32(kNearOdd));
        const __m256i near = _mm256_add_epi32(
            _mm256_sub_epi32(evenBest, _mm256_cmpeq_epi32(finalPlace, _mm256_set1_epi32(12))),
            _mm256_cmpeq_epi32(finalPlace, _mm256_set1_epi32(11)));
        d[h] = _mm256_blendv_epi8(near, _mm256_add_epi32(evenBest, _mm256_set1_epi32(kFar)), far);
    }
    StoreInBlockOrder(d, direction);
    StoreInBlockOrder(best, reinterpret_cast<std::int32_t*>(key));
}

// A far block's direction: its even best (key) against its odd neighbours.
inline int FarDirection(const std::uint8_t* A, const std::uint8_t* B, int x, std::uint32_t key, const std::uint32_t* w) {
    const int evenBest = 2 * static_cast<int>(key & 15) - 10;
    const __m128i odd = CostPairSse2(A, B, x, evenBest - 1, evenBest + 1, w);
    const auto c1 = static_cast<std::uint32_t>(_mm_cvtsi128_si32(odd));
    const auto c2 = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(odd, 8)));
    key = std::min({key, (c1 << 4) | 11u, (c2 << 4) | 12u});
    const auto place = static_cast<int>(key & 15);
    return evenBest + static_cast<int>(place == 12) - static_cast<int>(place == 11);
}

ZV_AVX2 void RefineLineAvx2(const std::uint8_t* A, std::uint8_t* D, const std::uint8_t* B, int width, Average kind) {
    const std::uint32_t* w = DirectionWeightsCentre();
    const RefineSearchConstants c = MakeRefineSearchConstants(w);
    const int blocks = width - kRefineEndMargin >= kRefineFirstX ? (width - kRefineEndMargin - kRefineFirstX) / 8 + 1 : 0;
    if (blocks < kGroupBlocks) {
        for (int x = kRefineFirstX; x <= width - kRefineEndMargin; x += 8) {
            const std::uint32_t act = std::max(Sad8Sse2(A + x, A + x - 3), Sad8Sse2(A + x, A + x + 3));
            if (act > kActivityThreshold) AcceptBlockAvx2(A, D, B, x, BestDirectionAvx2(A, B, x, c), kind);
        }
        return;
    }
    alignas(32) std::int32_t direction[kGroupBlocks];
    alignas(32) std::uint32_t key[kGroupBlocks];
    // Groups of 16 in order; the last starts 16 before the end and skips
    // the blocks already refined.
    for (int done = 0; done < blocks;) {
        const int first = std::min(done, blocks - kGroupBlocks);
        const int x = kRefineFirstX + 8 * first;
        unsigned active = ActiveBlocks16(A, x) & ~((1u << (done - first)) - 1);
        const bool atOnce = __builtin_popcount(active) >= kGroupMinActive;
        if (atOnce) SearchGroup(A, B, x, w, direction, key);
        for (; active != 0; active &= active - 1) {
            const int u = __builtin_ctz(active);
            const int xb = x + 8 * u;
            int d = atOnce ? direction[u] : BestDirectionAvx2(A, B, xb, c);
            if (d > kFar / 2) d = FarDirection(A, B, xb, key[u], w);
            AcceptBlockAvx2(A, D, B, xb, d, kind);
        }
        done = first + kGroupBlocks;
    }
}

constexpr LineKernels kAvx2Kernels = {
    UnpackLineSse2,
    UnpackLumaSse2,
    AverageLineSse2,
    DoubleSamplesSse2,
    RefineLineAvx2,
    {RgbRowPair420Avx2, RgbRowPairChromaAvx2, RgbRowLumaAvx2},
    Rgb16RowAvx2,
};
#endif

bool ProcessorHasAvx2() {
#if ZV_CONVERT_HAS_AVX2
    // Asked during static initialisation, hence the explicit init.
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
#else
    return false;
#endif
}

KernelSet activeSet = BestKernelSet();

}  // namespace

bool HasKernelSet(KernelSet set) {
    switch (set) {
    case KernelSet::Portable: return true;
    case KernelSet::Sse2: return ZV_CONVERT_HAS_SSE2 != 0;
    case KernelSet::Avx2: return ProcessorHasAvx2();
    }
    return false;
}

KernelSet BestKernelSet() {
    if (HasKernelSet(KernelSet::Avx2)) return KernelSet::Avx2;
    return HasKernelSet(KernelSet::Sse2) ? KernelSet::Sse2 : KernelSet::Portable;
}

const LineKernels& KernelsOf(KernelSet set) {
    if (!HasKernelSet(set)) return kPortableKernels;
#if ZV_CONVERT_HAS_AVX2
    if (set == KernelSet::Avx2) return kAvx2Kernels;
#endif
#if ZV_CONVERT_HAS_SSE2
    if (set == KernelSet::Sse2) return kSse2Kernels;
#endif
    return kPortableKernels;
}

const LineKernels& Kernels() { return KernelsOf(activeSet); }

KernelSet SetKernelSet(KernelSet set) {
    activeSet = HasKernelSet(set) ? set : KernelSet::Portable;
    return activeSet;
}

}  // namespace zv::convert
