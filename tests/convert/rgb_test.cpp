// RGB colour arithmetic at both ends of the black level, the 24-bit rows
// converted one pixel at a time, the 15/16-bit table and frame converter,
// and the callback road, where the picture is larger than the frame.
#include <gtest/gtest.h>

#include "ConvertTestSupport.h"

namespace zv::convert::test {
namespace {

struct Colour {
    std::uint8_t b, g, r;
};

// A picture of one colour through `convert`; returns (Y, Cb, Cr) of sample 0
// and checks that every sample agrees.
struct Ycc {
    int y, cb, cr;
};
Ycc ConvertUniform(InputConverter convert, int bpp, Colour colour, bool chroma422 = false) {
    constexpr int w = 64, h = 16;
    std::vector<std::uint8_t> bgr;
    for (int i = 0; i < w * h; ++i) bgr.insert(bgr.end(), {colour.b, colour.g, colour.r});
    const auto dib = MakeDib(bgr, w, h, bpp);
    InputFrameGeometry g = PictureGeometry(kInputFormatRGB, w, h, chroma422);
    PictureBuffer out(g, chroma422);
    EXPECT_EQ(convert(dib.data(), out.data(), &g), kConvertOk);
    const Ycc first{out.Y(0, 0), out.Cb(0, 0), out.Cr(0, 0)};
    // Lines the deinterlacers interpolate may differ (the biased average).
    for (int r = 0; r < h; r += 2)
        for (int x = 0; x < w; ++x) EXPECT_EQ(out.Y(r, x), first.y);
    for (int r = 0; r < out.ChromaRows(); ++r)
        for (int x = 0; x < w / 2; ++x) {
            EXPECT_EQ(out.Cb(r, x), first.cb);
            EXPECT_EQ(out.Cr(r, x), first.cr);
        }
    return first;
}

struct ColourCase {
    const char* what;
    int blackLevel;  // ZvParams::BlackLevel
    InputConverter convert;
    Colour colour;
    Ycc expected;
};

TEST(RgbColour, VectorsAtBothBlackLevels) {
    const Colour white{255, 255, 255}, black{0, 0, 0}, blue{255, 0, 0}, red{0, 0, 255};
    const ColourCase cases[] = {
        {"white, black 16", 0, ConvertRGB32To420M0, white, {234, 128, 128}},
        {"black, black 16", 0, ConvertRGB32To420M0, black, {16, 128, 128}},
        {"white, black 0", 16, ConvertRGB32To420M0, white, {254, 128, 128}},
        {"black, black 0", 16, ConvertRGB24To420M0, black, {0, 128, 128}},
        {"level outside 0..16 acts as 0", 17, ConvertRGB24To420M0, white, {234, 128, 128}},
        {"level -1 acts as 0", -1, ConvertRGB32To422, black, {16, 128, 128}},
        {"blue block", 0, ConvertRGB32To420M0, blue, {41, 240, 110}},
        {"red block", 0, ConvertRGB24To420M0, red, {81, 90, 239}},
        {"blue pair, frame mode", 0, ConvertRGB32To420M0FrameMode, blue, {41, 239, 109}},
        {"red pair, frame mode", 0, ConvertRGB24To420M0FrameMode, red, {81, 90, 239}},
        {"blue pair, deinterlace", 0, ConvertRGB32To420M1, blue, {41, 240, 110}},
        {"red pair, 4:2:2", 0, ConvertRGB24To422, red, {81, 90, 239}},
        {"blue, black 0: Cb clamped", 16, ConvertRGB32To420M0, blue, {29, 255, 107}},
        {"red, black 0: Cr clamped", 16, ConvertRGB24To420M1Ext, red, {76, 84, 255}},
    };
    for (const ColourCase& c : cases) {
        BuildColorTables(BlackFromBlackLevel(c.blackLevel));
        const bool c422 = c.convert == ConvertRGB24To422 || c.convert == ConvertRGB32To422;
        const int bpp = (c.convert == ConvertRGB24To420M0 || c.convert == ConvertRGB24To420M0FrameMode ||
                         c.convert == ConvertRGB24To420M1Ext || c.convert == ConvertRGB24To422)
                            ? 3
                            : 4;
        const Ycc got = ConvertUniform(c.convert, bpp, c.colour, c422);
        EXPECT_EQ(got.y, c.expected.y) << c.what;
        EXPECT_EQ(got.cb, c.expected.cb) << c.what;
        EXPECT_EQ(got.cr, c.expected.cr) << c.what;
    }
}

TEST(RgbColour, GreysGiveChromaExactly128InEveryConverter) {
    const InputConverter converters[] = {ConvertRGB24To420M0, ConvertRGB32To420M0, ConvertRGB24To420M0FrameMode,
                                         ConvertRGB32To420M0FrameMode, ConvertRGB24To420M1, ConvertRGB32To420M1,
                                         ConvertRGB24To420M1Ext, ConvertRGB32To420M1Ext, ConvertRGB24To422,
                                         ConvertRGB32To422};
    for (int black : {16, 0, 7})
        for (int i = 0; i < 10; ++i) {
            BuildColorTables(black);
            const int bpp = i % 2 == 0 ? 3 : 4;
            for (std::uint8_t v : {0, 1, 77, 128, 200, 255}) {
                const Ycc got = ConvertUniform(converters[i], bpp, {v, v, v}, i >= 8);
                EXPECT_EQ(got.cb, 128) << "grey " << int(v) << " converter " << i;
                EXPECT_EQ(got.cr, 128) << "grey " << int(v) << " converter " << i;
            }
        }
}

TEST(RgbColour, BlackLevelWord) {
    EXPECT_EQ(BlackFromBlackLevel(0), 16);
    EXPECT_EQ(BlackFromBlackLevel(16), 0);
    EXPECT_EQ(BlackFromBlackLevel(5), 11);
    EXPECT_EQ(BlackFromBlackLevel(17), 16);
    EXPECT_EQ(BlackFromBlackLevel(-3), 16);
}

// The two rows last in memory of a 24-bit frame leave their last pixel pair to
// the tables; they and every other row must match the 32-bit result.
TEST(Rgb24, EqualsThe32BitResultInEveryModeAndBlackLevel) {
    struct Pair {
        InputConverter rgb24, rgb32;
        bool chroma422;
    } pairs[] = {
        {ConvertRGB24To420M0, ConvertRGB32To420M0, false},
        {ConvertRGB24To420M0FrameMode, ConvertRGB32To420M0FrameMode, false},
        {ConvertRGB24To420M1, ConvertRGB32To420M1, false},
        {ConvertRGB24To420M1Ext, ConvertRGB32To420M1Ext, false},
        {ConvertRGB24To422, ConvertRGB32To422, true},
    };
    constexpr int w = 64, h = 32;
    const auto bgr = RandomBytes(3 * w * h, 42);
    for (int black : {16, 0, 9})
        for (KernelSet set : KernelSets()) {
            BuildColorTables(black);
            SetKernelSet(set);
            for (const Pair& p : pairs) {
                InputFrameGeometry g = PictureGeometry(kInputFormatRGB, w, h, p.chroma422);
                PictureBuffer a(g, p.chroma422), b(g, p.chroma422);
                const auto dib24 = MakeDib(bgr, w, h, 3), dib32 = MakeDib(bgr, w, h, 4);
                ASSERT_EQ(p.rgb24(dib24.data(), a.data(), &g), kConvertOk);
                ASSERT_EQ(p.rgb32(dib32.data(), b.data(), &g), kConvertOk);
                for (int r : {0, 1}) {
                    for (int x = 0; x < w; ++x) ASSERT_EQ(a.Y(r, x), b.Y(r, x)) << "row " << r;
                }
                ASSERT_EQ(a.bytes, b.bytes) << "black " << black;
            }
        }
}

// Each RGB row kernel of each set against the portable one, row by row: row
// widths that leave every mix of wide blocks, narrower blocks and single
// pairs, black levels whose chroma factors are even and odd, on noise (one
// row long enough to meet nearly every chroma difference) and on colours of
// only 0 and 255 (the chroma clamps). The rows carry the 4 bytes the vector
// forms may read beyond them.
TEST(RgbKernels, EverySetWritesThePortableBytes) {
    constexpr int kMaxWidth = 8194, kSpare = 32;
    const int widths[] = {2, 14, 16, 30, 32, 34, 48, 62, 64, 66, 96, 118, kMaxWidth};
    enum class Kernel { Pair420, PairChroma, FrameModePair, Luma };
    struct Output {
        std::vector<std::uint8_t> yTop, yBottom, cb, cr;
        Output()
            : yTop(kMaxWidth + kSpare, kUntouched), yBottom(yTop), cb(kMaxWidth / 2 + kSpare, kUntouched), cr(cb) {}
        bool operator==(const Output&) const = default;
    };
    auto run = [](const RgbKernels& k, Kernel kernel, const std::uint8_t* top, const std::uint8_t* bottom, int bpp,
                  int width) {
        Output o;
        switch (kernel) {
        case Kernel::Pair420:
            k.rowPair420(top, bottom, bpp, o.yTop.data(), o.yBottom.data(), o.cb.data(), o.cr.data(), width);
            break;
        case Kernel::PairChroma: k.rowPairChroma(top, bpp, o.yTop.data(), o.cb.data(), o.cr.data(), width, false); break;
        case Kernel::FrameModePair:
            k.rowPairChroma(top, bpp, o.yTop.data(), o.cb.data(), o.cr.data(), width, true);
            break;
        case Kernel::Luma: k.rowLuma(top, bpp, o.yTop.data(), width); break;
        }
        return o;
    };
    auto extremes = RandomBytes(8 * kMaxWidth + 8, 77);
    for (auto& b : extremes) b = b < 128 ? 0 : 255;
    const std::vector<std::uint8_t> sources[] = {RandomBytes(8 * kMaxWidth + 8, 76), extremes};
    for (int black : {16, 0, 3, 9}) {
        BuildColorTables(black);
        for (const auto& source : sources)
            for (int bpp : {3, 4})
                for (int width : widths)
                    for (Kernel kernel : {Kernel::Pair420, Kernel::PairChroma, Kernel::FrameModePair, Kernel::Luma}) {
                        const std::uint8_t* top = source.data();
                        const std::uint8_t* bottom = source.data() + 4 * kMaxWidth;
                        const Output portable = run(KernelsOf(KernelSet::Portable).rgb, kernel, top, bottom, bpp, width);
                        for (KernelSet set : KernelSets())
                            ASSERT_TRUE(run(KernelsOf(set).rgb, kernel, top, bottom, bpp, width) == portable)
                                << "set " << static_cast<int>(set) << " kernel " << static_cast<int>(kernel) << " bpp "
                                << bpp << " width " << width << " black " << black;
                    }
    }
    BuildColorTables(16);
}

TEST(Rgb, DeinterlaceNeverReadsOddImageRowsAndRepeatsTheLastLine) {
    constexpr int w = 64, h = 32;
    auto bgr = RandomBytes(3 * w * h, 3);
    InputFrameGeometry g = PictureGeometry(kInputFormatRGB, w, h, false);
    for (InputConverter convert : {ConvertRGB32To420M1, ConvertRGB32To420M1Ext}) {
        PictureBuffer a(g, false), b(g, false);
        convert(MakeDib(bgr, w, h, 4).data(), a.data(), &g);
        auto scribbled = bgr;
        for (int r = 1; r < h; r += 2)
            for (int i = 0; i < 3 * w; ++i) scribbled[(static_cast<std::size_t>(r) * w) * 3 + i] ^= 0xA5;
        convert(MakeDib(scribbled, w, h, 4).data(), b.data(), &g);
        EXPECT_EQ(a.bytes, b.bytes);
        for (int x = 0; x < w; ++x) EXPECT_EQ(a.Y(h - 1, x), a.Y(h - 2, x));
    }
}

TEST(Rgb, FourthByteOfA32BitPixelIsIgnored) {
    constexpr int w = 64, h = 16;
    const auto bgr = RandomBytes(3 * w * h, 8);
    InputFrameGeometry g = PictureGeometry(kInputFormatRGB, w, h, false);
    PictureBuffer a(g, false), b(g, false);
    ConvertRGB32To420M0(MakeDib(bgr, w, h, 4, 0x00).data(), a.data(), &g);
    ConvertRGB32To420M0(MakeDib(bgr, w, h, 4, 0xFF).data(), b.data(), &g);
    EXPECT_EQ(a.bytes, b.bytes);
}

// A top-down frame (negative source height) reads as the same picture.
TEST(Rgb, TopDownFrameReadsAsTheSamePicture) {
    constexpr int w = 64, h = 16;
    const auto bgr = RandomBytes(3 * w * h, 11);
    auto bottomUp = MakeDib(bgr, w, h, 3);
    std::vector<std::uint8_t> topDown(bottomUp.size());
    const int stride = 3 * w;
    for (int r = 0; r < h; ++r)
        std::copy_n(&bottomUp[static_cast<std::size_t>(h - 1 - r) * stride], stride, &topDown[static_cast<std::size_t>(r) * stride]);
    InputFrameGeometry g = PictureGeometry(kInputFormatRGB, w, h, false);
    PictureBuffer a(g, false), b(g, false);
    ConvertRGB24To420M0(bottomUp.data(), a.data(), &g);
    g.sourceHeight = -h;
    ConvertRGB24To420M0(topDown.data(), b.data(), &g);
    EXPECT_EQ(a.bytes, b.bytes);
}

// ---- 15/16-bit ------------------------------------------------------------------

// A 15/16-bit pixel takes the levels of the black level in force, as a
// 24-bit block of its widened colour does (the fields shifted up, their low
// bits zero): black 16 gives the studio range, black 0 the full range.
TEST(Rgb16, TableEntriesFollowTheBlackLevel) {
    struct Case {
        int black, swapRB, layout;
        std::uint16_t value;
        std::uint8_t r, g, b;  // the widened colour
        Ycc expected;
    } cases[] = {
        {16, 0, 2, 0xF800, 248, 0, 0, {79, 91, 236}},     // 5-6-5 red
        {16, 0, 1, 0x7C00, 248, 0, 0, {79, 91, 236}},     // 5-5-5 red
        {16, 1, 2, 0x001F, 248, 0, 0, {79, 91, 236}},     // blue field read as red
        {16, 0, 2, 0x07E0, 0, 252, 0, {143, 55, 36}},     // 5-6-5 green
        {16, 0, 2, 0x0000, 0, 0, 0, {16, 128, 128}},
        {16, 0, 1, 0x7FFF, 248, 248, 248, {228, 128, 128}},
        {0, 0, 1, 0x7FFF, 248, 248, 248, {247, 128, 128}},
        {0, 0, 2, 0x0000, 0, 0, 0, {0, 128, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "black " << c.black << " value " << std::hex << c.value);
        BuildColorTables(c.black);
        BuildRGB16Table(c.swapRB, c.layout);
        constexpr int w = 16, h = 2;
        std::vector<std::uint8_t> frame(2 * w * h);
        for (int i = 0; i < w * h; ++i) {
            frame[2 * i] = static_cast<std::uint8_t>(c.value & 0xFF);
            frame[2 * i + 1] = static_cast<std::uint8_t>(c.value >> 8);
        }
        InputFrameGeometry g = PictureGeometry(kInputFormatNone, w, h, false);
        PictureBuffer out(g, false);
        ASSERT_EQ(ConvertRGB16Frame(frame.data(), out.data(), &g), kConvertOk);
        EXPECT_EQ(out.Y(0, 0), c.expected.y);
        EXPECT_EQ(out.Cb(0, 0), c.expected.cb);
        EXPECT_EQ(out.Cr(0, 0), c.expected.cr);
        // The same colour in 24 bits gives the same bytes.
        std::vector<std::uint8_t> bgr;
        for (int i = 0; i < w * h; ++i) bgr.insert(bgr.end(), {c.b, c.g, c.r});
        const auto dib = MakeDib(bgr, w, h, 3);
        PictureBuffer out24(g, false);
        ASSERT_EQ(ConvertRGB24To420M0(dib.data(), out24.data(), &g), kConvertOk);
        EXPECT_EQ(out24.Y(0, 0), c.expected.y);
        EXPECT_EQ(out24.Cb(0, 0), c.expected.cb);
        EXPECT_EQ(out24.Cr(0, 0), c.expected.cr);
    }
    BuildColorTables(16);
}

// Rows bottom-up for a positive height, top-down for a negative one; chroma
// from the second pixel of each pair of the first row of each row pair.
TEST(Rgb16, FrameTakesChromaFromTheSecondPixelOfTheFirstRow) {
    BuildRGB16Table(0, 2);
    constexpr int w = 16, h = 4;
    // Image row r, column x holds the value (r << 11) | x (R = 8r, B = 8x).
    auto valueAt = [](int r, int x) { return static_cast<std::uint16_t>((r << 11) | x); };
    for (bool topDown : {false, true}) {
        std::vector<std::uint8_t> frame(2 * w * h);
        for (int r = 0; r < h; ++r)
            for (int x = 0; x < w; ++x) {
                const int memoryRow = topDown ? r : h - 1 - r;
                frame[2 * (memoryRow * w + x)] = static_cast<std::uint8_t>(valueAt(r, x) & 0xFF);
                frame[2 * (memoryRow * w + x) + 1] = static_cast<std::uint8_t>(valueAt(r, x) >> 8);
            }
        InputFrameGeometry g = PictureGeometry(kInputFormatNone, w, h, false);
        g.sourceHeight = topDown ? -h : h;
        PictureBuffer out(g, false), probe(g, false);
        ASSERT_EQ(ConvertRGB16Frame(frame.data(), out.data(), &g), kConvertOk);
        // A frame of one value gives that value's table entry.
        auto entryOf = [&](std::uint16_t v) {
            std::vector<std::uint8_t> one(2 * w * h);
            for (int i = 0; i < w * h; ++i) {
                one[2 * i] = static_cast<std::uint8_t>(v & 0xFF);
                one[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
            }
            InputFrameGeometry pg = PictureGeometry(kInputFormatNone, w, h, false);
            ConvertRGB16Frame(one.data(), probe.data(), &pg);
            return Ycc{probe.Y(0, 0), probe.Cb(0, 0), probe.Cr(0, 0)};
        };
        for (int r = 0; r < h; ++r)
            for (int x = 0; x < w; x += 5) EXPECT_EQ(out.Y(r, x), entryOf(valueAt(r, x)).y) << r << "," << x;
        for (int k = 0; k < h / 2; ++k)
            for (int c = 0; c < w / 2; c += 3) {
                const Ycc e = entryOf(valueAt(2 * k, 2 * c + 1));
                EXPECT_EQ(out.Cb(k, c), e.cb) << "top-down " << topDown << " row " << k << " sample " << c;
                EXPECT_EQ(out.Cr(k, c), e.cr) << "top-down " << topDown << " row " << k << " sample " << c;
            }
    }
}

// Every 16-bit value of every table build, in rows whose width leaves a
// tail, through each kernel set: the bytes of the portable table lookups.
TEST(Rgb16, EveryKernelSetWritesTheTableEntries) {
    // The second pixels of the pairs on the even rows take the values in
    // turn, so each is some row's chroma pixel; the others count through them.
    constexpr int w = 272, h = 2 * (65536 / (w / 2) + 1);
    std::vector<std::uint8_t> frame(2 * w * h);
    for (int i = 0; i < w * h; ++i) {
        const int row = i / w, x = i % w;
        const bool chromaPixel = row % 2 == 0 && x % 2 == 1;
        const int v = (chromaPixel ? (row / 2) * (w / 2) + x / 2 : i) & 0xFFFF;
        frame[2 * i] = static_cast<std::uint8_t>(v & 0xFF);
        frame[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    InputFrameGeometry g = PictureGeometry(kInputFormatNone, w, h, false);
    g.sourceHeight = -h;
    for (int layout : {1, 2})
        for (int swapRB : {0, 1}) {
            BuildRGB16Table(swapRB, layout);
            SetKernelSet(KernelSet::Portable);
            PictureBuffer portable(g, false);
            ASSERT_EQ(ConvertRGB16Frame(frame.data(), portable.data(), &g), kConvertOk);
            for (KernelSet set : KernelSets()) {
                SetKernelSet(set);
                PictureBuffer out(g, false);
                ASSERT_EQ(ConvertRGB16Frame(frame.data(), out.data(), &g), kConvertOk);
                ASSERT_EQ(out.bytes, portable.bytes) << "set " << static_cast<int>(set) << " layout " << layout
                                                     << " swap " << swapRB;
            }
        }
    SetKernelSet(BestKernelSet());
}

// One row through a set's 15/16-bit kernel, with guard bytes after each
// output; the row holds exactly its pixels, so a read past it is caught by
// the address sanitizer.
struct Rgb16RowOut {
    std::vector<std::uint8_t> y, cb, cr;
};
constexpr int kGuard = 64;
Rgb16RowOut RunRgb16Row(KernelSet set, const std::vector<std::uint16_t>& values, bool chroma) {
    const int width = static_cast<int>(values.size());
    std::vector<std::uint8_t> row(2 * values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        row[2 * i] = static_cast<std::uint8_t>(values[i] & 0xFF);
        row[2 * i + 1] = static_cast<std::uint8_t>(values[i] >> 8);
    }
    Rgb16RowOut out{std::vector<std::uint8_t>(width + kGuard, kUntouched),
                    std::vector<std::uint8_t>(width / 2 + kGuard, kUntouched),
                    std::vector<std::uint8_t>(width / 2 + kGuard, kUntouched)};
    KernelsOf(set).rgb16Row(row.data(), out.y.data(), chroma ? out.cb.data() : nullptr,
                            chroma ? out.cr.data() : nullptr, width);
    return out;
}

// The table's bytes for the row: luma of every pixel, chroma of each pair's
// second pixel, the guards untouched.
void ExpectTableEntries(const Rgb16RowOut& out, const std::vector<std::uint16_t>& values, bool chroma) {
    const Rgb16Tables& t = Rgb16();
    const std::size_t width = values.size();
    for (std::size_t x = 0; x < width; ++x) ASSERT_EQ(out.y[x], t.y[values[x]]) << "luma of " << values[x];
    for (std::size_t c = 0; c < width / 2; ++c) {
        const std::uint16_t v = values[2 * c + 1];
        ASSERT_EQ(out.cb[c], chroma ? t.cb[v] : kUntouched) << "Cb of " << v;
        ASSERT_EQ(out.cr[c], chroma ? t.cr[v] : kUntouched) << "Cr of " << v;
    }
    for (std::size_t i = width; i < out.y.size(); ++i) ASSERT_EQ(out.y[i], kUntouched) << "luma guard " << i;
    for (std::size_t i = width / 2; i < out.cb.size(); ++i) {
        ASSERT_EQ(out.cb[i], kUntouched) << "Cb guard " << i;
        ASSERT_EQ(out.cr[i], kUntouched) << "Cr guard " << i;
    }
}

// Every 16-bit value as a luma pixel and as a chroma pixel, in each layout,
// with and without swapRB, at every black level the tables take: each
// kernel set writes the table's entries.
TEST(Rgb16Row, EveryKernelSetWritesEveryEntryOfEveryTable) {
    std::vector<std::uint16_t> counting(65536), paired(65536);
    for (int i = 0; i < 65536; ++i) {
        counting[i] = static_cast<std::uint16_t>(i);
        paired[i] = static_cast<std::uint16_t>(i ^ 1);  // the even values at the odd places
    }
    for (int black = 0; black <= 16; ++black)
        for (int layout : {1, 2})
            for (int swapRB : {0, 1}) {
                SCOPED_TRACE(testing::Message() << "black " << black << " layout " << layout << " swap " << swapRB);
                BuildColorTables(black);
                BuildRGB16Table(swapRB, layout);
                for (KernelSet set : KernelSets()) {
                    SCOPED_TRACE(testing::Message() << "set " << static_cast<int>(set));
                    for (const auto* values : {&counting, &paired})
                        ASSERT_NO_FATAL_FAILURE(ExpectTableEntries(RunRgb16Row(set, *values, true), *values, true));
                }
            }
    BuildColorTables(16);
}

// Widths around the vector steps (16 and 32 pixels), odd ones included, with
// and without chroma: the tails keep to the row and write the table's bytes.
TEST(Rgb16Row, TailsAndOddWidthsWriteTheEntriesAndNothingBeyond) {
    const int widths[] = {1, 2, 3, 14, 15, 16, 17, 18, 30, 31, 32, 33, 34, 47, 48, 49, 63, 64, 65, 79, 97, 1920};
    BuildColorTables(9);
    for (int layout : {1, 2})
        for (int swapRB : {0, 1}) {
            BuildRGB16Table(swapRB, layout);
            for (int width : widths) {
                const auto bytes = RandomBytes(2 * static_cast<std::size_t>(width), 100 + width);
                std::vector<std::uint16_t> values(width);
                for (int x = 0; x < width; ++x) values[x] = static_cast<std::uint16_t>(bytes[2 * x] | (bytes[2 * x + 1] << 8));
                for (KernelSet set : KernelSets())
                    for (bool chroma : {true, false}) {
                        SCOPED_TRACE(testing::Message() << "layout " << layout << " swap " << swapRB << " width "
                                                        << width << " set " << static_cast<int>(set) << " chroma "
                                                        << chroma);
                        ASSERT_NO_FATAL_FAILURE(ExpectTableEntries(RunRgb16Row(set, values, chroma), values, chroma));
                    }
            }
        }
    BuildColorTables(16);
}

// The table follows the colour tables in force when it was built; a later
// rebuild of those leaves its entries, and every kernel set, as they were.
TEST(Rgb16Row, KernelsKeepTheColourStateTheTableWasBuiltWith) {
    BuildColorTables(16);
    BuildRGB16Table(0, 2);
    BuildColorTables(0);
    const std::uint16_t colours[] = {0x0000, 0xFFFF, 0xF800, 0x07E0, 0x001F, 0x8410, 0x7BEF, 0x1234};
    std::vector<std::uint16_t> values;  // 40 pixels: the vector steps and a tail
    for (int i = 0; i < 40; ++i) values.push_back(colours[i % 8]);
    EXPECT_EQ(Rgb16().y[0x0000], 16);   // black 16: studio black (black 0 gives 0)
    EXPECT_EQ(Rgb16().y[0xFFFF], 230);  // and 5-6-5 white, Yf 250 (black 0 gives 250)
    for (KernelSet set : KernelSets()) {
        SCOPED_TRACE(testing::Message() << "set " << static_cast<int>(set));
        ASSERT_NO_FATAL_FAILURE(ExpectTableEntries(RunRgb16Row(set, values, true), values, true));
    }
    BuildColorTables(16);
}

// ---- The callback road ---------------------------------------------------------------

// The picture is the frame rounded up to 16; the converter reads only the
// frame (its true width, height and stride) and repeats its last column and
// row into the margin. The frame buffers here are exactly the frame's size,
// so any read past them is caught by the address sanitizer.
TEST(RgbCallbackRoad, ReadsOnlyTheCallersFrame) {
    constexpr int fw = 50, fh = 30, pw = 64, ph = 32;
    BuildColorTables(16);
    const auto bgr = RandomBytes(3 * fw * fh, 21);
    // The padded picture the converter must produce, in image order.
    std::vector<std::uint8_t> padded(3 * pw * ph);
    for (int r = 0; r < ph; ++r)
        for (int x = 0; x < pw; ++x)
            for (int c = 0; c < 3; ++c)
                padded[(static_cast<std::size_t>(r) * pw + x) * 3 + c] =
                    bgr[(static_cast<std::size_t>(std::min(r, fh - 1)) * fw + std::min(x, fw - 1)) * 3 + c];
    const Expected direct = ExpectedRgb(RgbRows::Direct, Average::Plain, padded, pw, ph, 16);
    const Expected frameMode = ExpectedRgb(RgbRows::FrameMode, Average::Plain, padded, pw, ph, 16);
    for (KernelSet set : KernelSets()) {
        SetKernelSet(set);
        for (bool useFrameMode : {false, true}) {
            const auto dib = MakeDib(bgr, fw, fh, 4);  // exactly 50 x 30 x 4 bytes
            InputFrameGeometry g = PictureGeometry(kInputFormatNone, pw, ph, false);
            g.sourceWidth = fw;
            g.sourceHeight = fh;
            PictureBuffer out(g, false);
            const InputConverter convert = useFrameMode ? ConvertRGB32To420M0FrameMode : ConvertRGB32To420M0;
            ASSERT_EQ(convert(dib.data(), out.data(), &g), kConvertOk);
            Expected e = useFrameMode ? frameMode : direct;
            for (int r = 0; r < ph; ++r)
                for (int x = 0; x < pw; ++x) ASSERT_EQ(out.Y(r, x), e.Y(r, x)) << r << "," << x;
            for (int r = 0; r < ph / 2; ++r)
                for (int x = 0; x < pw / 2; ++x) {
                    ASSERT_EQ(out.Cb(r, x), e.Cb(r, x));
                    ASSERT_EQ(out.Cr(r, x), e.Cr(r, x));
                }
        }
    }
    // 15/16 bits, top-down, 2-byte rows of an odd width.
    BuildRGB16Table(0, 1);
    std::vector<std::uint8_t> frame16 = RandomBytes(2 * 37 * 9, 4);
    InputFrameGeometry g16 = PictureGeometry(kInputFormatNone, 48, 16, false);
    g16.sourceWidth = 37;
    g16.sourceHeight = -9;
    PictureBuffer out16(g16, false);
    ASSERT_EQ(ConvertRGB16Frame(frame16.data(), out16.data(), &g16), kConvertOk);
    for (int r = 9; r < 16; ++r)
        for (int x = 0; x < 48; ++x) EXPECT_EQ(out16.Y(r, x), out16.Y(8, std::min(x, 36))) << r << "," << x;
    // An explicit stride wider than the row is followed.
    std::vector<std::uint8_t> strided(static_cast<std::size_t>(4 * 64) * fh, 0);
    const auto dib = MakeDib(bgr, fw, fh, 4);
    for (int r = 0; r < fh; ++r) std::copy_n(&dib[static_cast<std::size_t>(r) * 4 * fw], 4 * fw, &strided[static_cast<std::size_t>(r) * 4 * 64]);
    InputFrameGeometry gs = PictureGeometry(kInputFormatNone, pw, ph, false);
    gs.sourceWidth = fw;
    gs.sourceHeight = fh;
    gs.sourceStride = 4 * 64;
    PictureBuffer outStrided(gs, false), outTight(gs, false);
    ConvertRGB32To420M0(strided.data(), outStrided.data(), &gs);
    gs.sourceStride = 0;
    ConvertRGB32To420M0(dib.data(), outTight.data(), &gs);
    EXPECT_EQ(outStrided.bytes, outTight.bytes);
}

TEST(RgbCallbackRoad, RefusesGeometryItCannotHonour) {
    std::vector<std::uint8_t> frame(64 * 32 * 4);
    InputFrameGeometry g = PictureGeometry(kInputFormatNone, 64, 32, false);
    PictureBuffer out(g, false);
    g.sourceStride = 100;  // shorter than a 64-pixel row
    EXPECT_EQ(ConvertRGB32To420M0(frame.data(), out.data(), &g), kConvertNullPointer);
    g = PictureGeometry(kInputFormatNone, 64, 31, false);  // odd 4:2:0 height
    EXPECT_EQ(ConvertRGB16Frame(frame.data(), out.data(), &g), kConvertNullPointer);
    EXPECT_EQ(ConvertRGB32To420M0(frame.data(), out.data(), nullptr), kConvertNullPointer);
    EXPECT_EQ(out.bytes, std::vector<std::uint8_t>(out.bytes.size(), kUntouched));
}

}  // namespace
}  // namespace zv::convert::test
