// Every format x mode x variant: the selection picks the converter, and the
// converter writes, sample for sample, what the format's rules say: which
// source samples reach which output sample, which average the interpolated
// lines take, which lines the refinement may touch, and nothing outside the
// picture's own rows. The portable and the SSE2 kernels must agree byte for
// byte.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ConvertTestSupport.h"

namespace zv::convert::test {
namespace {

constexpr int kWidth = 128;
constexpr int kHeight = 24;  // not a multiple of 16: the planes have spare rows

enum class Family { Packed, Planar, Yvu9, Rgb24, Rgb32 };

using RefinedFn = RefinedLines (*)(int h);
// Returns the empty default range, so each luma sample of the picture must match exactly.
RefinedLines NoLines(int) { return {}; }
RefinedLines PackedM1(int h) { return {3, h - 5}; }
RefinedLines CyuvM1(int h) { return {6, h - 2}; }
RefinedLines PlanarM1(int h) { return {5, h - 5}; }
// Starts later than the other packed formats: at 24 lines it covers 7 to 19.
RefinedLines Yuy2M2(int h) { return {7, h - 5}; }
RefinedLines RgbM1(int h) { return {3, h - 3}; }

struct ConverterCase {
    const char* name;
    Family family;
    std::int32_t code;
    // From 0 to 3; decides the height of the source and how picture lines are made from it. It has
    // no effect on 4:2:2 output.
    int mode;
    bool frameMode;
    // Given to SetProcessorExtFlag before the selection. Formats without a variant of their own
    // for a mode must ignore it.
    bool ext;
    bool chroma422;
    // Used twice: the selection must return exactly this function, and the tests then call it
    // directly.
    InputConverter expected;
    Average average;
    // A function of the height rather than a fixed range, because the frame mode tests run the
    // same case at another height.
    RefinedFn refined;
};

void PrintTo(const ConverterCase& c, std::ostream* os) { *os << c.name; }

// One-letter names keep each row of the table short.
constexpr Average P = Average::Plain;
constexpr Average R = Average::Rounded;
constexpr Average B = Average::Biased;
constexpr bool k420 = false, k422 = true;

// Several rows set a flag that must make no difference: YVYU_M0 runs with ext on and YVYU_M3 with
// frame mode on, and both still expect the ordinary converter. A new row needs its average and
// refined lines to fit the converter it names, or the sample test fails.
const ConverterCase kCases[] = {
    // YUY2
    {"YUY2_M0", Family::Packed, kInputFormatYUY2, 0, false, false, k420, ConvertYUY2To420M0, P, NoLines},
    {"YUY2_M0_Ext", Family::Packed, kInputFormatYUY2, 0, false, true, k420, ConvertYUY2To420M0Ext, P, NoLines},
    {"YUY2_M0_FrameMode", Family::Packed, kInputFormatYUY2, 0, true, false, k420, ConvertYUY2To420M0FrameMode, P, NoLines},
    {"YUY2_M0_FrameMode_Ext", Family::Packed, kInputFormatYUY2, 0, true, true, k420, ConvertYUY2To420M0FrameModeExt, P,
     NoLines},
    {"YUY2_M1", Family::Packed, kInputFormatYUY2, 1, false, false, k420, ConvertYUY2To420M1, P, NoLines},
    {"YUY2_M1_Ext", Family::Packed, kInputFormatYUY2, 1, false, true, k420, ConvertYUY2To420M1Ext, R, PackedM1},
    {"YUY2_M2", Family::Packed, kInputFormatYUY2, 2, false, false, k420, ConvertYUY2To420M2, P, NoLines},
    {"YUY2_M2_Ext", Family::Packed, kInputFormatYUY2, 2, false, true, k420, ConvertYUY2To420M2Ext, R, Yuy2M2},
    {"YUY2_M3", Family::Packed, kInputFormatYUY2, 3, false, false, k420, ConvertYUY2To420M3, P, NoLines},
    {"YUY2_M3_Ext", Family::Packed, kInputFormatYUY2, 3, false, true, k420, ConvertYUY2To420M3Ext, P, NoLines},
    {"YUY2_422", Family::Packed, kInputFormatYUY2, 0, false, false, k422, ConvertYUY2To422, P, NoLines},
    {"YUY2_422_Ext", Family::Packed, kInputFormatYUY2, 2, true, true, k422, ConvertYUY2To422Ext, P, NoLines},
    // YVYU
    {"YVYU_M0", Family::Packed, kInputFormatYVYU, 0, false, true, k420, ConvertYVYUTo420M0, P, NoLines},
    {"YVYU_M0_FrameMode", Family::Packed, kInputFormatYVYU, 0, true, false, k420, ConvertYVYUTo420M0FrameMode, P, NoLines},
    {"YVYU_M1", Family::Packed, kInputFormatYVYU, 1, false, false, k420, ConvertYVYUTo420M1, P, NoLines},
    {"YVYU_M1_Ext", Family::Packed, kInputFormatYVYU, 1, false, true, k420, ConvertYVYUTo420M1Ext, R, PackedM1},
    {"YVYU_M2_Ext", Family::Packed, kInputFormatYVYU, 2, false, true, k420, ConvertYVYUTo420M2, P, NoLines},
    {"YVYU_M3", Family::Packed, kInputFormatYVYU, 3, true, true, k420, ConvertYVYUTo420M3, P, NoLines},
    {"YVYU_422", Family::Packed, kInputFormatYVYU, 1, false, true, k422, ConvertYVYUTo422, P, NoLines},
    // UYVY
    {"UYVY_M0", Family::Packed, kInputFormatUYVY, 0, false, false, k420, ConvertUYVYTo420M0, P, NoLines},
    {"UYVY_M0_FrameMode", Family::Packed, kInputFormatUYVY, 0, true, true, k420, ConvertUYVYTo420M0FrameMode, P, NoLines},
    {"UYVY_M1", Family::Packed, kInputFormatUYVY, 1, false, false, k420, ConvertUYVYTo420M1, P, NoLines},
    {"UYVY_M1_Ext", Family::Packed, kInputFormatUYVY, 1, false, true, k420, ConvertUYVYTo420M1Ext, R, PackedM1},
    {"UYVY_M2", Family::Packed, kInputFormatUYVY, 2, false, false, k420, ConvertUYVYTo420M2, P, NoLines},
    {"UYVY_M3", Family::Packed, kInputFormatUYVY, 3, false, false, k420, ConvertUYVYTo420M3, P, NoLines},
    {"UYVY_422", Family::Packed, kInputFormatUYVY, 0, false, false, k422, ConvertUYVYTo422, P, NoLines},
    // cyuv: bottom line first
    {"CYUV_M0", Family::Packed, kInputFormatCYUV, 0, false, true, k420, ConvertCYUVTo420M0, P, NoLines},
    {"CYUV_M0_FrameMode", Family::Packed, kInputFormatCYUV, 0, true, false, k420, ConvertCYUVTo420M0FrameMode, P, NoLines},
    {"CYUV_M1", Family::Packed, kInputFormatCYUV, 1, false, false, k420, ConvertCYUVTo420M1, P, NoLines},
    {"CYUV_M1_Ext", Family::Packed, kInputFormatCYUV, 1, false, true, k420, ConvertCYUVTo420M1Ext, R, CyuvM1},
    {"CYUV_M2", Family::Packed, kInputFormatCYUV, 2, false, true, k420, ConvertCYUVTo420M2, P, NoLines},
    {"CYUV_M3", Family::Packed, kInputFormatCYUV, 3, false, false, k420, ConvertCYUVTo420M3, P, NoLines},
    // YVU9: frameMode does not matter
    {"YVU9_M0", Family::Yvu9, kInputFormatYVU9, 0, false, false, k420, ConvertYVU9To420M0, P, NoLines},
    {"YVU9_M0_FrameMode", Family::Yvu9, kInputFormatYVU9, 0, true, true, k420, ConvertYVU9To420M0, P, NoLines},
    {"YVU9_M1", Family::Yvu9, kInputFormatYVU9, 1, false, false, k420, ConvertYVU9To420M1, P, NoLines},
    {"YVU9_M1_Ext", Family::Yvu9, kInputFormatYVU9, 1, false, true, k420, ConvertYVU9To420M1Ext, R, PlanarM1},
    {"YVU9_M2_Ext", Family::Yvu9, kInputFormatYVU9, 2, false, true, k420, ConvertYVU9To420M2, P, NoLines},
    {"YVU9_M3", Family::Yvu9, kInputFormatYVU9, 3, false, false, k420, ConvertYVU9To420M3, P, NoLines},
    // I420 / IYUV and YV12 share the planar converters
    {"I420_M0", Family::Planar, kInputFormatI420, 0, false, false, k420, ConvertPlanarTo420M0, P, NoLines},
    {"I420_M0_FrameMode", Family::Planar, kInputFormatI420, 0, true, true, k420, ConvertPlanarTo420M0, P, NoLines},
    {"I420_M1", Family::Planar, kInputFormatI420, 1, false, false, k420, ConvertPlanarTo420M1, P, NoLines},
    {"I420_M1_Ext", Family::Planar, kInputFormatI420, 1, false, true, k420, ConvertPlanarTo420M1Ext, R, PlanarM1},
    {"I420_M2", Family::Planar, kInputFormatI420, 2, false, true, k420, ConvertPlanarTo420M2, P, NoLines},
    {"I420_M3", Family::Planar, kInputFormatI420, 3, false, false, k420, ConvertPlanarTo420M3, P, NoLines},
    {"YV12_M0", Family::Planar, kInputFormatYV12, 0, false, false, k420, ConvertPlanarTo420M0, P, NoLines},
    {"YV12_M1_Ext", Family::Planar, kInputFormatYV12, 1, true, true, k420, ConvertPlanarTo420M1Ext, R, PlanarM1},
    {"YV12_M2", Family::Planar, kInputFormatYV12, 2, false, false, k420, ConvertPlanarTo420M2, P, NoLines},
    {"YV12_M3", Family::Planar, kInputFormatYV12, 3, false, false, k420, ConvertPlanarTo420M3, P, NoLines},
    // RGB, by bit depth
    {"RGB24_M0", Family::Rgb24, kInputFormatRGB, 0, false, true, k420, ConvertRGB24To420M0, P, NoLines},
    {"RGB24_M0_FrameMode", Family::Rgb24, kInputFormatRGB, 0, true, false, k420, ConvertRGB24To420M0FrameMode, P, NoLines},
    {"RGB24_M1", Family::Rgb24, kInputFormatRGB, 1, false, false, k420, ConvertRGB24To420M1, B, RgbM1},
    {"RGB24_M1_Ext", Family::Rgb24, kInputFormatRGB, 1, false, true, k420, ConvertRGB24To420M1Ext, R, RgbM1},
    {"RGB24_422", Family::Rgb24, kInputFormatRGB, 2, false, false, k422, ConvertRGB24To422, P, NoLines},
    {"RGB32_M0", Family::Rgb32, kInputFormatRGB, 0, false, false, k420, ConvertRGB32To420M0, P, NoLines},
    {"RGB32_M0_FrameMode", Family::Rgb32, kInputFormatRGB, 0, true, true, k420, ConvertRGB32To420M0FrameMode, P, NoLines},
    {"RGB32_M1", Family::Rgb32, kInputFormatRGB, 1, false, false, k420, ConvertRGB32To420M1, B, RgbM1},
    {"RGB32_M1_Ext", Family::Rgb32, kInputFormatRGB, 1, true, true, k420, ConvertRGB32To420M1Ext, R, RgbM1},
    {"RGB32_422", Family::Rgb32, kInputFormatRGB, 0, true, true, k422, ConvertRGB32To422, P, NoLines},
};

struct Fixture {
    // In the memory layout the converter reads, including bottom-up lines and line padding for
    // RGB.
    std::vector<std::uint8_t> source;
    Expected expected;
};

// Builds the random source and computes its expected picture independently of the converter. Equal
// arguments give equal data.
Fixture MakeFixture(const ConverterCase& c, int w, int h, std::uint32_t seed) {
    const int lines = SourceLines(c.mode, h, c.chroma422);
    switch (c.family) {
    case Family::Packed: {
        auto src = RandomBytes(static_cast<std::size_t>(2 * w) * lines, seed);
        // Computed while src still holds the bytes; the move into the fixture has to come after
        // it.
        Expected e = ExpectedPacked({c.code, c.mode, c.frameMode, c.chroma422, c.average}, src, w, h);
        return {std::move(src), std::move(e)};
    }
    case Family::Planar:
    case Family::Yvu9: {
        const bool yvu9 = c.family == Family::Yvu9;
        auto src = RandomBytes(PlanarSourceBytes(yvu9, w, lines), seed);
        Expected e = ExpectedPlanar({yvu9, c.mode, c.average}, src, w, h);
        return {std::move(src), std::move(e)};
    }
    case Family::Rgb24:
    case Family::Rgb32: {
        // The RGB rows of the table use modes that read as many lines as the picture has, or 4:2:2
        // output, so the height is h and not the computed line count.
        const auto bgr = RandomBytes(static_cast<std::size_t>(3) * w * h, seed);
        // The order of the tests matters: 4:2:2 wins over the mode, and mode 1 wins over frame
        // mode. RGB32_M1_Ext sets frame mode and still has to follow the deinterlacing rule.
        RgbRows rows = c.chroma422 ? RgbRows::Chroma422
                       : c.mode == 1 ? RgbRows::Deinterlace
                       : c.frameMode ? RgbRows::FrameMode
                                     : RgbRows::Direct;
        // Black level 16 must be the level given to BuildColorTables in Select, or each RGB sample
        // would be compared on another scale.
        return {MakeDib(bgr, w, h, c.family == Family::Rgb24 ? 3 : 4), ExpectedRgb(rows, c.average, bgr, w, h, 16)};
    }
    }
    // Satisfies the compiler for a value outside the enumeration; the families above all return
    // earlier.
    return {{}, Expected(0, 0, 0)};
}

class ConverterTable : public ::testing::TestWithParam<ConverterCase> {
public:
    // Sets all the state the selection depends on before it asks for a converter. Those settings
    // live outside the geometry and outlast the call, so each test must pass through here rather
    // than inherit what the previous case left.
    InputConverter Select(const ConverterCase& c, InputFrameGeometry& g) {
        SetProcessorExtFlag(c.ext ? 1 : 0);
        SetConverterFrameMode(c.frameMode ? 1 : 0);
        // Only RGB is told apart by bit depth; the other formats pass 0.
        SetInputBitDepth(c.family == Family::Rgb24 ? 24 : c.family == Family::Rgb32 ? 32 : 0);
        BuildColorTables(16);
        // Stored in the caller's geometry, which is passed on to the converter later, so Select
        // has to run before Run on the same geometry.
        g.sourceHeight = SourceLines(c.mode, g.height, c.chroma422);
        return SelectInputConverter(&g, c.mode, c.chroma422 ? 1 : 0);
    }

    // Converts into a fresh buffer filled with kUntouched, so that two runs can be compared byte
    // for byte, unwritten bytes included.
    PictureBuffer Run(const ConverterCase& c, InputFrameGeometry& g, const std::vector<std::uint8_t>& src,
                      KernelSet set) {
        SetKernelSet(set);
        PictureBuffer out(g, c.chroma422);
        // EXPECT is used because ASSERT returns without a value and cannot stand in a function
        // that returns a buffer.
        EXPECT_EQ(c.expected(src.data(), out.data(), &g), kConvertOk);
        // Puts the best set back, so that a test which does not choose a set is not left with the
        // one used here.
        SetKernelSet(BestKernelSet());
        return out;
    }
};

// Declared ahead because both test bodies below use it. It takes the fixture as an argument, as a
// free function has no access to Select and Run otherwise.
void ExpectSampleForSample(ConverterTable& t, const ConverterCase& c, int height);

TEST_P(ConverterTable, SelectsAndConvertsSampleForSample) { ExpectSampleForSample(*this, GetParam(), kHeight); }

// Frame mode takes its chroma from lines 4j and 4j + 3: a height of 4j + 2
// ends on a line 4j of its own, so every 4:2:0 height of line pairs is served.
class FrameModeConverter : public ConverterTable {};

TEST_P(FrameModeConverter, ServesHeightsOfOddLinePairs) { ExpectSampleForSample(*this, GetParam(), kHeight - 2); }

void ExpectSampleForSample(ConverterTable& t, const ConverterCase& c, int height) {
    InputFrameGeometry g = PictureGeometry(c.code, kWidth, height, c.chroma422);
    // Without the right converter the remaining checks would mean nothing, so the function stops
    // here.
    ASSERT_EQ(t.Select(c, g), c.expected);
    const Fixture f = MakeFixture(c, kWidth, height, 1234);
    // The sample rules are checked on the portable kernels; the vector kernels are tied to them by
    // the byte comparison further down.
    const PictureBuffer out = t.Run(c, g, f.source, KernelSet::Portable);
    const RefinedLines refined = c.refined(height);
    // A copy is needed because the accessors of Expected hand out writable references and cannot
    // be called on the const fixture.
    Expected e = f.expected;
    for (int r = 0; r < height; ++r)
        for (int x = 0; x < kWidth; ++x) {
            // Skips only the samples the refinement may alter. On the same line samples 0 to 17
            // and 109 to 127 must still equal the average.
            if (refined.Holds(r) && x >= kRefineLeft && x <= RefineRight(kWidth)) continue;
            ASSERT_EQ(out.Y(r, x), e.Y(r, x)) << "luma line " << r << " sample " << x;
        }
    for (int r = 0; r < out.ChromaRows(); ++r)
        for (int x = 0; x < kWidth / 2; ++x) {
            ASSERT_EQ(out.Cb(r, x), e.Cb(r, x)) << "Cb row " << r << " sample " << x;
            ASSERT_EQ(out.Cr(r, x), e.Cr(r, x)) << "Cr row " << r << " sample " << x;
        }
    // Every refined line of random content moves somewhere off the average.
    for (int r = 0; r < height; ++r) {
        if (!refined.Holds(r)) continue;
        bool changed = false;
        // One differing sample is enough. Without this check a converter that never refined would
        // pass, since the loop above skips these samples.
        for (int x = kRefineLeft; x <= RefineRight(kWidth); ++x) changed = changed || out.Y(r, x) != e.Y(r, x);
        EXPECT_TRUE(changed) << "line " << r << " was not refined";
    }
}

TEST_P(ConverterTable, WritesOnlyThePicturesOwnRows) {
    const ConverterCase& c = GetParam();
    InputFrameGeometry g = PictureGeometry(c.code, kWidth, kHeight, c.chroma422);
    ASSERT_EQ(Select(c, g), c.expected);
    const Fixture f = MakeFixture(c, kWidth, kHeight, 99);
    const PictureBuffer out = Run(c, g, f.source, KernelSet::Sse2);
    // Plane sizes at the true picture height: 3072 luma bytes and 768 per 4:2:0 chroma plane,
    // where the buffer reserves 4096 and 1024.
    const std::size_t luma = static_cast<std::size_t>(kWidth) * kHeight;
    const std::size_t chroma = static_cast<std::size_t>(kWidth / 2) * out.ChromaRows();
    for (std::size_t i = 0; i < out.bytes.size(); ++i) {
        // In 4:2:0 the bytes 3072 to 4095, 4864 to 5119 and 5888 to 6143 lie outside the planes
        // and must keep their fill.
        const bool inPlane = i < luma || (i >= static_cast<std::size_t>(g.uOffset) && i < g.uOffset + chroma) ||
                             (i >= static_cast<std::size_t>(g.vOffset) && i < g.vOffset + chroma);
        if (!inPlane) {
            ASSERT_EQ(out.bytes[i], kUntouched) << "byte " << i << " outside the picture";
        }
    }
}

TEST_P(ConverterTable, VectorKernelsWriteThePortableBytes) {
    const ConverterCase& c = GetParam();
    for (KernelSet set : {KernelSet::Sse2, KernelSet::Avx2}) {
        // Sets this build or processor cannot run are passed over, so the test may compare fewer
        // sets on some machines.
        if (!HasKernelSet(set)) continue;
        // All three are multiples of 16, but only 64 is a multiple of 32. A kernel working on 32
        // bytes at a time has 16 luma samples left over at 80 and 720.
        for (int width : {64, 80, 720}) {
            InputFrameGeometry g = PictureGeometry(c.code, width, 32, c.chroma422);
            ASSERT_EQ(Select(c, g), c.expected);
            const Fixture f = MakeFixture(c, width, 32, 7 + width);
            const PictureBuffer portable = Run(c, g, f.source, KernelSet::Portable);
            const PictureBuffer vector = Run(c, g, f.source, set);
            // Compares the whole buffers, so it also covers the refined samples, which the sample
            // test leaves out, and the spare bytes after each plane.
            ASSERT_EQ(portable.bytes, vector.bytes) << "set " << static_cast<int>(set) << " width " << width;
        }
    }
}

TEST_P(ConverterTable, NullSourceOrDestinationWritesNothing) {
    const ConverterCase& c = GetParam();
    InputFrameGeometry g = PictureGeometry(c.code, kWidth, kHeight, c.chroma422);
    ASSERT_EQ(Select(c, g), c.expected);
    const Fixture f = MakeFixture(c, kWidth, kHeight, 5);
    PictureBuffer out(g, c.chroma422);
    // A valid destination with no source is the case that could leave marks in the buffer, which
    // the last check then looks for.
    EXPECT_EQ(c.expected(nullptr, out.data(), &g), kConvertNullPointer);
    EXPECT_EQ(c.expected(f.source.data(), nullptr, &g), kConvertNullPointer);
    EXPECT_EQ(out.bytes, std::vector<std::uint8_t>(out.bytes.size(), kUntouched));
}

INSTANTIATE_TEST_SUITE_P(AllConverters, ConverterTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ConverterCase>& info) { return std::string(info.param.name); });

// YVU9's chroma rows cover four lines whatever the frame mode: it keeps its own step.
std::vector<ConverterCase> FrameModeCases() {
    std::vector<ConverterCase> cases;
    // Keeps the 4:2:0 cases of mode 0 that set frame mode. YVYU_M3 drops out for its mode and
    // YUY2_422_Ext for its output format, while I420_M0_FrameMode stays although its converter is
    // the same with and without the flag.
    for (const ConverterCase& c : kCases)
        if (c.frameMode && c.mode == 0 && !c.chroma422 && c.family != Family::Yvu9) cases.push_back(c);
    return cases;
}
// Tests written for the base fixture are not repeated for the derived one, so this suite runs the
// odd line pair test alone.
INSTANTIATE_TEST_SUITE_P(FrameMode, FrameModeConverter, ::testing::ValuesIn(FrameModeCases()),
                         [](const ::testing::TestParamInfo<ConverterCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zv::convert::test
