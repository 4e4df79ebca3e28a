// The averages, the edge-directed refinement, and the YUV cases worth seeing
// on their own: the same pixel in three byte orders, the fields modes 1 and 3
// never read, cyuv's bottom-up lines, I420 against YV12, YVU9's repeated
// chroma.
#include <gtest/gtest.h>

#include <array>

#include "ConvertTestSupport.h"

namespace zv::convert::test {
namespace {

// ---- Averages ---------------------------------------------------------------------

TEST(Averages, PlainBiasedAndRounded) {
    // The rows pin down where each kind loses or adds a half. Plain agrees with halving each byte
    // before adding: 3 and 3 give 1 + 1 = 2, and 255 twice gives 254. Biased is one more than
    // that, so 0 and 0 give 1. Rounded agrees with (a + b + 1) / 2, so 0 and 1 give 1.
    const struct {
        std::uint8_t a, b;
        Average kind;
        std::uint8_t expected;
    } cases[] = {
        {1, 2, Average::Plain, 1},     {255, 255, Average::Plain, 254},   {1, 2, Average::Biased, 2},
        {255, 255, Average::Biased, 255}, {1, 2, Average::Rounded, 2}, {255, 255, Average::Rounded, 255},
        {0, 0, Average::Biased, 1},    {0, 1, Average::Rounded, 1},       {3, 3, Average::Plain, 2},
    };
    for (KernelSet set : KernelSets()) {
        for (const auto& c : cases) {
            // 40 bytes: the vector body and the scalar tail.
            std::vector<std::uint8_t> a(40, c.a), b(40, c.b), out(40, 0);
            // The output starts at 0 and no expected value is 0, so a byte the kernel leaves
            // unwritten fails the comparison below.
            KernelsOf(set).averageLine(a.data(), b.data(), out.data(), 40, c.kind);
            EXPECT_EQ(out, std::vector<std::uint8_t>(40, c.expected))
                << int(c.a) << "," << int(c.b) << " kind " << int(c.kind);
        }
    }
}

// Mode 1 with neighbours 1 and 2 gives 1 plain and 2 extended; 255 and 255
// give 254 and 255.
TEST(Averages, ReachTheInterpolatedLinesOfTheDeinterlacers) {
    // Mode 1 takes the even source lines and interpolates the odd ones between them.
    constexpr int w = 64, h = 16;
    for (const auto& [low, high, plain, rounded] :
         {std::array<int, 4>{1, 2, 1, 2}, std::array<int, 4>{255, 255, 254, 255}}) {
        std::vector<std::uint8_t> planar(w * h * 3 / 2, 128);
        // Among the even lines, 0, 4, 8 and 12 are low and 2, 6, 10 and 14 are high, so an
        // interpolated line with two neighbours has one of each. The odd source lines are filled
        // with high, but mode 1 does not use them.
        for (int r = 0; r < h; ++r)
            std::fill_n(planar.begin() + r * w, w, static_cast<std::uint8_t>(r % 4 == 0 ? low : high));
        for (int ext : {0, 1}) {
            SetProcessorExtFlag(ext);
            InputFrameGeometry g = PictureGeometry(kInputFormatI420, w, h, false);
            const InputConverter convert = SelectInputConverter(&g, 1, 0);
            PictureBuffer out(g, false);
            ASSERT_EQ(convert(planar.data(), out.data(), &g), kConvertOk);
            EXPECT_EQ(out.Y(1, 30), ext ? rounded : plain) << "ext " << ext;
        }
    }
}

// ---- Edge-directed refinement ---------------------------------------------------------

struct ThreeLines {
    // a is the line above, b the line below, and d the line between them, which refineLine
    // rewrites in place. A test that needs the unrefined line must copy d before the call.
    std::vector<std::uint8_t> a, d, b;
};
// The lines are copied and d is computed afresh on each call, so a kernel set starts from the
// plain average and not from what an earlier set wrote.
ThreeLines Lines(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, Average kind) {
    ThreeLines t{a, std::vector<std::uint8_t>(a.size()), b};
    for (std::size_t i = 0; i < a.size(); ++i) t.d[i] = AverageOf(a[i], b[i], kind);
    return t;
}
std::vector<KernelSet> Sets() { return KernelSets(); }

TEST(Refinement, DiagonalStepEdgeIsInterpolatedAlongTheEdge) {
    // A steps at 30, B (the line below) at 34: the edge runs diagonally, and
    // the refined line steps halfway, at 32, where the vertical average
    // leaves a ramp of 100s from 30 to 33.
    constexpr int w = 64;
    std::vector<std::uint8_t> a(w), b(w), expected(w);
    for (int x = 0; x < w; ++x) {
        // The B edge lies 4 samples to the right of the A edge, so halfway is 30 + 4 / 2 = 32.
        a[x] = x >= 30 ? 200 : 0;
        b[x] = x >= 34 ? 200 : 0;
        expected[x] = x >= 32 ? 200 : 0;
    }
    for (KernelSet set : Sets())
        for (Average kind : {Average::Rounded, Average::Plain}) {
            ThreeLines t = Lines(a, b, kind);
            // Sample 31 is 200 in A and 0 in B. Checking the 100 first shows that the ramp exists
            // before refinement, so a pass below means that the kernel removed it.
            ASSERT_EQ(t.d[31], 100);
            KernelsOf(set).refineLine(t.a.data(), t.d.data(), t.b.data(), w, kind);
            EXPECT_EQ(t.d, expected) << "set " << int(set) << " kind " << int(kind);
        }
}

// Odd directions take the value from the average of two B samples and land
// at x + (d >> 1), which is x - 2 for d = -3: the refined line steps at one
// sample of 150, between the steps of A and B.
TEST(Refinement, OddDirectionsStepBetweenTheShiftedEdges) {
    constexpr int w = 96;
    // halfway is stepA + (d >> 1), with d = stepB - stepA and a shift that rounds down. For d = -3
    // that is 40 - 2 = 38, for +3 it is 30 + 1 = 31, for +1 it is 40, and for -1 it is 40 - 1 =
    // 39. Dividing by 2 would round towards zero and put the negative cases one sample too far
    // right.
    const struct {
        int stepA, stepB, halfway;
    } cases[] = {
        {40, 37, 38},  // d = -3
        {30, 33, 31},  // d = +3
        {40, 41, 40},  // d = +1
        {40, 39, 39},  // d = -1
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> a(w), b(w), expected(w);
        for (int x = 0; x < w; ++x) {
            a[x] = x >= c.stepA ? 200 : 0;
            b[x] = x >= c.stepB ? 200 : 0;
            // The single sample of 150 is the average of 200 from A and 100 from B, where 100 is
            // itself the average of a 0 and a 200 on either side of the step.
            expected[x] = x < c.halfway ? 0 : x == c.halfway ? 150 : 200;
        }
        for (KernelSet set : Sets())
            for (Average kind : {Average::Rounded, Average::Plain}) {
                ThreeLines t = Lines(a, b, kind);
                KernelsOf(set).refineLine(t.a.data(), t.d.data(), t.b.data(), w, kind);
                EXPECT_EQ(t.d, expected) << "A at " << c.stepA << ", B at " << c.stepB << ", set " << int(set)
                                         << " kind " << int(kind);
            }
    }
}

TEST(Refinement, VerticalEdgeAndFlatRegionsKeepTheAverage) {
    constexpr int w = 128;
    std::vector<std::uint8_t> a(w), b(w);
    for (int x = 0; x < w; ++x) {
        // A gentle ramp (activity far below 150) beside a strong vertical edge.
        a[x] = static_cast<std::uint8_t>(x < 64 ? 40 + x / 4 : (x >= 90 ? 220 : 20));
        b[x] = static_cast<std::uint8_t>(x < 64 ? 60 + x / 4 : (x >= 90 ? 220 : 20));
    }
    for (KernelSet set : Sets()) {
        ThreeLines t = Lines(a, b, Average::Rounded);
        // refineLine overwrites d, so the average has to be saved first for the comparison.
        const auto before = t.d;
        KernelsOf(set).refineLine(t.a.data(), t.d.data(), t.b.data(), w, Average::Rounded);
        EXPECT_EQ(t.d, before);
    }
}

TEST(Refinement, FlatRegionKeepsItsAverageBesideADiagonalEdge) {
    constexpr int w = 160;
    std::vector<std::uint8_t> a(w, 90), b(w, 90);
    // Both lines are 90 up to sample 99, drop to 10 at 100, and rise to 250 at 110 in A and at 116
    // in B. Only the rise is diagonal.
    for (int x = 100; x < w; ++x) {
        a[x] = x >= 110 ? 250 : 10;
        b[x] = x >= 116 ? 250 : 10;
    }
    for (KernelSet set : Sets()) {
        ThreeLines t = Lines(a, b, Average::Rounded);
        const auto before = t.d;
        KernelsOf(set).refineLine(t.a.data(), t.d.data(), t.b.data(), w, Average::Rounded);
        // The check stops at 80, 20 samples short of the first change, because samples closer to
        // the edge may be altered by blocks that reach it.
        for (int x = 0; x < 80; ++x) EXPECT_EQ(t.d[x], before[x]) << x;
        // Without this line, a kernel that did nothing would pass the test.
        EXPECT_NE(t.d, before) << "the edge itself is refined";
    }
}

TEST(Refinement, TouchesOnlySamples18ToWidthMinus20) {
    // Width 48 is below the 56 samples a block needs, so there the whole line must stay as it was.
    // The other widths have room for refinement and are checked only outside the permitted range.
    for (int w : {48, 64, 128, 720}) {
        const auto a = RandomBytes(w, 1 + w), b = RandomBytes(w, 2 + w);
        for (KernelSet set : Sets()) {
            ThreeLines t = Lines(a, b, Average::Rounded);
            const auto before = t.d;
            KernelsOf(set).refineLine(t.a.data(), t.d.data(), t.b.data(), w, Average::Rounded);
            // Noise makes a stray write visible, since a refined value would seldom equal the
            // average it replaces. Samples inside the range are not checked here; the comparisons
            // between kernel sets do that.
            for (int x = 0; x < w; ++x)
                if (x < kRefineLeft || x > RefineRight(w)) {
                    ASSERT_EQ(t.d[x], before[x]) << "width " << w << " sample " << x;
                }
            if (w < 56) {
                EXPECT_EQ(t.d, before) << "no block fits width " << w;
            }
        }
    }
}

// Equal costs (periodic content) go to the first direction tried; both kernel
// sets break such ties alike.
TEST(Refinement, TiesBreakAlikeInEveryKernelSet) {
    constexpr int w = 256;
    for (int period : {2, 3, 4, 6, 8})
        for (int shift : {0, 1, 2, 5}) {
            std::vector<std::uint8_t> a(w), b(w);
            for (int x = 0; x < w; ++x) {
                // The pattern repeats every 2 * period samples. With period 2, directions 4
                // samples apart see the same bytes, so more than one direction can fit equally
                // well and the order of trial matters.
                a[x] = static_cast<std::uint8_t>((x / period) % 2 ? 230 : 20);
                b[x] = static_cast<std::uint8_t>(((x + shift) / period) % 2 ? 230 : 20);
            }
            for (Average kind : {Average::Plain, Average::Biased, Average::Rounded}) {
                ThreeLines p = Lines(a, b, kind);
                // The portable result is computed once per kind and serves as the reference. Each
                // set then starts from newly built lines, because refinement changes d.
                KernelsOf(KernelSet::Portable).refineLine(p.a.data(), p.d.data(), p.b.data(), w, kind);
                for (KernelSet set : KernelSets()) {
                    ThreeLines q = Lines(a, b, kind);
                    KernelsOf(set).refineLine(q.a.data(), q.d.data(), q.b.data(), w, kind);
                    EXPECT_EQ(p.d, q.d) << "set " << static_cast<int>(set) << " period " << period
                                        << " shift " << shift;
                }
            }
        }
}

// Line widths whose blocks fill none, one or many runs of 16 with every
// remainder, on noise (every block busy), on noise broken by flat stretches
// (runs with few busy blocks beside full ones), on edges that run far from
// the vertical over noise, and with a line to refine that is not the average
// of its neighbours: every set writes the portable bytes.
TEST(Refinement, EverySetWritesThePortableBytes) {
    enum class Content { Noise, FlatStretches, SteepEdges };
    // averaged false replaces d with unrelated noise, so a kernel that recomputed the average
    // instead of using the line it was given would differ from the portable one.
    const struct {
        int width;
        Content content;
        bool averaged;
    } cases[] = {
        {56, Content::Noise, true},           {176, Content::Noise, true},  {184, Content::Noise, true},
        {300, Content::Noise, true},          {720, Content::Noise, false}, {1928, Content::Noise, true},
        {1928, Content::FlatStretches, true}, {700, Content::FlatStretches, false},
        {720, Content::SteepEdges, true},     {1928, Content::SteepEdges, false},
    };
    for (const auto& c : cases) {
        auto a = RandomBytes(c.width, 31 + c.width), b = RandomBytes(c.width, 32 + c.width);
        // Out of each 120 samples the first 40 keep their noise and the next 80 become 100 in both
        // lines.
        if (c.content == Content::FlatStretches)
            for (int x = 0; x < c.width; ++x)
                if ((x / 40) % 3 != 0) a[x] = b[x] = 100;
        if (c.content == Content::SteepEdges)
            for (int x = 0; x < c.width; ++x) {
                // Steps every 24 samples, 6 to 11 samples further on in B.
                const int shift = 6 + (x / 96) % 6;
                // The old noise byte is reduced to 0 to 15 and added to the step, so the levels
                // become 40 to 55 and 200 to 215 and cannot overflow a byte. It has to be read
                // before the assignment replaces it.
                a[x] = static_cast<std::uint8_t>(((x / 24) % 2 ? 200 : 40) + a[x] % 16);
                b[x] = static_cast<std::uint8_t>((((x + shift) / 24) % 2 ? 200 : 40) + b[x] % 16);
            }
        const auto other = RandomBytes(c.width, 33 + c.width);
        for (Average kind : {Average::Plain, Average::Biased, Average::Rounded}) {
            ThreeLines p = Lines(a, b, kind);
            if (!c.averaged) p.d = other;
            // q keeps the unrefined lines. The copy must come after d may have been replaced and
            // before the portable kernel writes to p, or the sets would start from different
            // input.
            ThreeLines q = p;
            KernelsOf(KernelSet::Portable).refineLine(p.a.data(), p.d.data(), p.b.data(), c.width, kind);
            for (KernelSet set : KernelSets()) {
                ThreeLines r = q;
                KernelsOf(set).refineLine(r.a.data(), r.d.data(), r.b.data(), c.width, kind);
                ASSERT_EQ(r.d, p.d) << "set " << static_cast<int>(set) << " width " << c.width << " kind "
                                    << static_cast<int>(kind);
            }
        }
    }
}

// A picture without horizontal detail comes out of every refining converter
// exactly as the rounded line average.
TEST(Refinement, PictureWithoutHorizontalDetailIsTheRoundedAverage) {
    constexpr int w = 128, h = 32;
    SetProcessorExtFlag(1);
    SetConverterFrameMode(0);
    // The packed source has 2 * h lines, more than modes 1 and 2 need for h picture lines. The
    // planar one is sized for I420, and YVU9 needs only w * h * 9 / 8 bytes of it.
    std::vector<std::uint8_t> packed(2 * w * 2 * h), planar(w * h * 3 / 2, 128);
    for (int s = 0; s < 2 * h; ++s)
        for (int x = 0; x < 2 * w; ++x) packed[s * 2 * w + x] = static_cast<std::uint8_t>(7 * s + 3);
    for (int s = 0; s < h; ++s) std::fill_n(planar.begin() + s * w, w, static_cast<std::uint8_t>(11 * s + 1));
    struct Case {
        std::int32_t code;
        int mode;
        const std::vector<std::uint8_t>* source;
    } cases[] = {{kInputFormatYUY2, 1, &packed}, {kInputFormatCYUV, 1, &packed}, {kInputFormatYUY2, 2, &packed},
                 {kInputFormatI420, 1, &planar}, {kInputFormatYVU9, 1, &planar}};
    for (const Case& c : cases) {
        InputFrameGeometry g = PictureGeometry(c.code, w, h, false);
        const InputConverter convert = SelectInputConverter(&g, c.mode, 0);
        ASSERT_NE(convert, nullptr);
        PictureBuffer out(g, false);
        ASSERT_EQ(convert(c.source->data(), out.data(), &g), kConvertOk);
        // The first and last lines are left out because they lack a neighbour on one side.
        for (int r = 1; r < h - 1; ++r) {
            // Source lines land on even picture lines, except for cyuv. Its first line in memory
            // becomes the bottom line, 31, so its source lines fall on the odd ones.
            if (r % 2 == (c.code == kInputFormatCYUV ? 1 : 0)) continue;  // lines taken from the source
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(out.Y(r, x), AverageOf(out.Y(r - 1, x), out.Y(r + 1, x), Average::Rounded))
                    << "code " << c.code << " mode " << c.mode << " line " << r;
        }
    }
}

// ---- YUV cases ------------------------------------------------------------------------

TEST(PackedYuv, SamePixelInThreeByteOrdersGivesTheSamePlanes) {
    constexpr int w = 16, h = 2;
    // Each group encodes the same two pixels, with Y of 10 and 30, Cb of 20 and Cr of 40. The four
    // values differ, so a converter that mixed up two positions would fail at least one of the
    // checks.
    const struct {
        std::int32_t code;
        std::array<std::uint8_t, 4> group;
    } orders[] = {{kInputFormatYUY2, {10, 20, 30, 40}}, {kInputFormatYVYU, {10, 40, 30, 20}},
                  {kInputFormatUYVY, {20, 10, 40, 30}}};
    for (const auto& o : orders) {
        std::vector<std::uint8_t> src(2 * w * h);
        for (std::size_t i = 0; i < src.size(); i += 4) std::copy(o.group.begin(), o.group.end(), src.begin() + i);
        InputFrameGeometry g = PictureGeometry(o.code, w, h, false);
        SetProcessorExtFlag(0);
        SetConverterFrameMode(0);
        const InputConverter convert = SelectInputConverter(&g, 0, 0);
        PictureBuffer out(g, false);
        ASSERT_EQ(convert(src.data(), out.data(), &g), kConvertOk);
        EXPECT_EQ(out.Y(0, 0), 10);
        EXPECT_EQ(out.Y(0, 1), 30);
        EXPECT_EQ(out.Cb(0, 0), 20);
        EXPECT_EQ(out.Cr(0, 0), 40);
    }
}

TEST(PackedYuv, FrameModeTakesChromaOnlyFromLines0And3OfEachFour) {
    constexpr int w = 32, h = 16;
    InputFrameGeometry g = PictureGeometry(kInputFormatYUY2, w, h, false);
    SetConverterFrameMode(1);
    const InputConverter convert = SelectInputConverter(&g, 0, 0);
    std::vector<std::uint8_t> src(2 * w * h);
    for (int s = 0; s < h; ++s)
        for (int x = 0; x < 2 * w; ++x) src[s * 2 * w + x] = static_cast<std::uint8_t>(x % 2 ? s * 10 : 0);
    PictureBuffer out(g, false);
    convert(src.data(), out.data(), &g);
    const int expectedLine[] = {0, 3, 4, 7, 8, 11, 12, 15};
    for (int k = 0; k < h / 2; ++k) EXPECT_EQ(out.Cb(k, 5), expectedLine[k] * 10) << "chroma row " << k;
}

TEST(PackedYuv, ModesOneAndThreeNeverReadTheOddLines) {
    constexpr int w = 64, h = 16;
    for (int mode : {1, 3})
        for (int ext : {0, 1}) {
            // Mode 3 makes h picture lines from one field of a frame twice as high, so its source
            // needs 2 * h lines; mode 1 needs h.
            const int lines = mode == 3 ? 2 * h : h;
            std::vector<std::uint8_t> src(2 * w * lines);
            for (int s = 0; s < lines; ++s)
                std::fill_n(src.begin() + s * 2 * w, 2 * w, static_cast<std::uint8_t>(s % 2 ? 255 : 0));
            SetProcessorExtFlag(ext);
            InputFrameGeometry g = PictureGeometry(kInputFormatUYVY, w, h, false);
            const InputConverter convert = SelectInputConverter(&g, mode, 0);
            PictureBuffer out(g, false);
            ASSERT_EQ(convert(src.data(), out.data(), &g), kConvertOk);
            for (int r = 0; r < h; ++r)
                for (int x = 0; x < w; ++x) ASSERT_EQ(out.Y(r, x), 0) << "mode " << mode << " line " << r;
            for (int r = 0; r < h / 2; ++r) ASSERT_EQ(out.Cb(r, 3), 0);
        }
}

TEST(PackedYuv, CyuvFirstLineIsTheBottomLine) {
    constexpr int w = 32, h = 24;  // not a multiple of 16
    std::vector<std::uint8_t> src(2 * w * h, 50);
    // The first line gets 200 in all its bytes, chroma included, so the chroma check below can use
    // the same marker as the luma checks.
    std::fill_n(src.begin(), 2 * w, 200);  // first line in memory
    for (int mode : {0, 1}) {
        InputFrameGeometry g = PictureGeometry(kInputFormatCYUV, w, h, false);
        SetProcessorExtFlag(0);
        SetConverterFrameMode(0);
        const InputConverter convert = SelectInputConverter(&g, mode, 0);
        PictureBuffer out(g, false);
        ASSERT_EQ(convert(src.data(), out.data(), &g), kConvertOk);
        EXPECT_EQ(out.Y(h - 1, 0), 200) << "mode " << mode;
        // In mode 0 this is the second line in memory, 50. In mode 1 it is interpolated between
        // the bottom line and the one two above it: (200 + 50) / 2 = 125, which is exact and so
        // does not depend on the kind of average.
        EXPECT_EQ(out.Y(h - 2, 0), mode == 0 ? 50 : 125) << "mode " << mode;
        EXPECT_EQ(out.Cb(h / 2 - 1, 0), 200) << "bottom chroma row from the first line, mode " << mode;
        EXPECT_EQ(out.Y(0, 0), 50);
    }
}

TEST(Planar, I420AndYv12WithTheSameBytesGiveTheSamePicture) {
    constexpr int w = 64, h = 32;
    for (int mode : {0, 1, 2, 3}) {
        // SourceLines gives the number of lines the mode needs for h picture lines, and 3 / 2 adds
        // the two quarter-size chroma planes.
        const auto bytes = RandomBytes(static_cast<std::size_t>(SourceLines(mode, h, false)) * w * 3 / 2, 17 + mode);
        InputFrameGeometry gi = PictureGeometry(kInputFormatI420, w, h, false);
        InputFrameGeometry gy = PictureGeometry(kInputFormatYV12, w, h, false);
        PictureBuffer a(gi, false), b(gy, false);
        SelectInputConverter(&gi, mode, 0)(bytes.data(), a.data(), &gi);
        SelectInputConverter(&gy, mode, 0)(bytes.data(), b.data(), &gy);
        // The two formats store their chroma planes in opposite order, yet the raw output must
        // match. With random bytes this shows that a plane's place in memory, not the format code,
        // decides where it ends up in the output.
        EXPECT_EQ(a.bytes, b.bytes) << "mode " << mode;
    }
}

TEST(Yvu9, VSampleFillsItsBlockOfCrSamples) {
    constexpr int w = 64, h = 32;
    // Repeats across x down, per mode: 2 x 2, 2 x 2, 2 x 4, 2 x 1.
    const int down[] = {2, 2, 4, 1};
    // A V sample covers 4 x 4 luma samples and an output sample 2 x 2, hence two rows in modes 0
    // and 1. Mode 2 starts from half as many source lines, which doubles this to 4, and mode 3
    // from twice as many, which halves it to 1.
    for (int mode = 0; mode < 4; ++mode) {
        const int lines = SourceLines(mode, h, false);
        std::vector<std::uint8_t> src(PlanarSourceBytes(true, w, lines), 0);
        // YVU9 stores V straight after the w * lines luma bytes. It is the only nonzero byte, so
        // Cr samples outside the block, or Cb samples, would reveal a misplaced repeat or swapped
        // planes.
        src[static_cast<std::size_t>(w) * lines] = 200;  // top-left V sample
        InputFrameGeometry g = PictureGeometry(kInputFormatYVU9, w, h, false);
        PictureBuffer out(g, false);
        ASSERT_EQ(SelectInputConverter(&g, mode, 0)(src.data(), out.data(), &g), kConvertOk);
        for (int r = 0; r < h / 2; ++r)
            for (int x = 0; x < w / 2; ++x) {
                const bool inBlock = x < 2 && r < down[mode];
                ASSERT_EQ(out.Cr(r, x), inBlock ? 200 : 0) << "mode " << mode << " row " << r << " x " << x;
                ASSERT_EQ(out.Cb(r, x), 0);
            }
    }
}

}  // namespace
}  // namespace zv::convert::test
