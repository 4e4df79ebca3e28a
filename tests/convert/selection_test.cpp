// The mode rule, the cells of the selection table that give no converter,
// the DV line converter slot, the recorded geometry, the direction weights,
// the FourCC catalogue and the geometries the selection refuses.
#include <gtest/gtest.h>

#include "ConvertTestSupport.h"

namespace zv::convert::test {
namespace {

// ---- Mode rule -----------------------------------------------------------------

// The geometry height SetInputFormat derives for YUV input.
int GeometryHeight(int code, int width, int height, bool hD1) {
    // RGB and DV keep their own height even with hD1 set, so their table rows expect 576 and 480
    // back unchanged.
    if (!hD1 || code == kInputFormatRGB || code == kInputFormatDV) return height;
    // Both comparisons are strict and both must hold: 720x576 becomes 288, while 352x480 passes
    // this line and the next and keeps 480. The division truncates, so 577 gives 288, the same as
    // 576.
    if (height > 288 && width > 352) return height / 2;
    // Width plays no part in doubling: 352x288 gives 576 and 176x144 gives 288. A height of
    // exactly 288 is doubled, 289 is not.
    if (height <= 288) return height * 2;
    return height;
}

// One row of the mode table. geometryHeight is the value expected from the helper above, and that
// same value is then passed to ConverterModeFor, so a row checks the derived height first and the
// mode second.
struct ModeCase {
    int code, width, height;
    bool hD1, deinterlace;
    int geometryHeight, mode;
};

TEST(ModeRule, FollowsTheSourceSizeAndSwitches) {
    const ModeCase cases[] = {
        {kInputFormatYUY2, 352, 288, true, false, 576, 2},   // doubled: line doubling
        {kInputFormatUYVY, 720, 576, true, true, 288, 3},    // halved and deinterlaced: first field
        {kInputFormatYUY2, 720, 480, false, true, 480, 1},
        {kInputFormatYUY2, 720, 480, false, false, 480, 0},
        {kInputFormatRGB, 720, 576, true, true, 576, 2},
        {kInputFormatI420, 176, 144, true, false, 288, 1},   // 144 lines or fewer
        {kInputFormatI420, 176, 144, false, true, 144, 0},
        {kInputFormatYV12, 352, 240, true, true, 480, 2},    // 145 to 288 lines
        {kInputFormatYUY2, 352, 480, true, false, 480, 1},   // narrow, taller than 288
        {kInputFormatYUY2, 352, 480, true, true, 480, 2},
        {kInputFormatYUY2, 352, 480, false, true, 480, 1},
        {kInputFormatYUY2, 720, 577, true, false, 288, 2},   // 289 to 577, wide
        {kInputFormatYUY2, 720, 578, true, false, 289, 1},   // more than 577, wide
        {kInputFormatYUY2, 720, 578, true, true, 289, 2},
        {kInputFormatDV, 720, 480, true, true, 480, 2},
        {kInputFormatDV, 720, 576, false, true, 576, 1},
    };
    for (const ModeCase& c : cases) {
        // The height has to be right before the mode means anything, because it is an argument of
        // the mode rule. That is why the height check is an ASSERT, which ends the test, and the
        // mode check an EXPECT, which lets the remaining rows run.
        const int gh = GeometryHeight(c.code, c.width, c.height, c.hD1);
        ASSERT_EQ(gh, c.geometryHeight) << c.width << "x" << c.height;
        EXPECT_EQ(ConverterModeFor(c.hD1, c.deinterlace, c.height, c.code, gh), c.mode)
            << "code " << c.code << " " << c.width << "x" << c.height << " hD1 " << c.hD1 << " deint "
            << c.deinterlace;
    }
    // biHeight is compared signed: a top-down RGB header never deinterlaces.
    EXPECT_EQ(ConverterModeFor(0, 1, -480, kInputFormatRGB, 480), 0);
}

// ---- Selection ------------------------------------------------------------------

InputConverter Select(int code, int mode, bool chroma422, int bits = 0, int frameMode = 0, int ext = 0,
                      int width = 64, int height = 32) {
    // The three setters change state that outlives the call, so each is written on every call,
    // defaults included. Without that, an ext flag or bit depth left by an earlier case could
    // change which converter comes back. The geometry is local, so callers judge only the returned
    // pointer and the slots they read afterwards.
    SetProcessorExtFlag(ext);
    SetConverterFrameMode(frameMode);
    SetInputBitDepth(bits);
    InputFrameGeometry g = PictureGeometry(code, width, height, chroma422);
    return SelectInputConverter(&g, mode, chroma422 ? 1 : 0);
}

struct NoConverterCase {
    const char* what;
    int code, mode;
    bool chroma422;
    int bits;
};

TEST(Selection, CellsWithoutConverterGiveNull) {
    // The 64x32 default size is accepted in the other tests, for YUY2 in 4:2:0 and 4:2:2 as well
    // as for YVU9, I420 and DV. A null here therefore comes from the code, mode, chroma layout or
    // bit depth of the row. Both ext values are tried, since neither may open one of these cells.
    const NoConverterCase cases[] = {
        {"RGB 24 mode 2", kInputFormatRGB, 2, false, 24},  {"RGB 32 mode 3", kInputFormatRGB, 3, false, 32},
        {"RGB 16 bits", kInputFormatRGB, 0, false, 16},    {"RGB 15 bits 4:2:2", kInputFormatRGB, 0, true, 15},
        {"RGB 8 bits", kInputFormatRGB, 1, false, 8},      {"DV mode 2", kInputFormatDV, 2, false, 0},
        {"DV mode 3", kInputFormatDV, 3, false, 0},        {"YVU9 4:2:2", kInputFormatYVU9, 0, true, 0},
        {"I420 4:2:2", kInputFormatI420, 0, true, 0},      {"YV12 4:2:2", kInputFormatYV12, 1, true, 0},
        {"cyuv 4:2:2", kInputFormatCYUV, 0, true, 0},      {"mode 4", kInputFormatYUY2, 4, false, 0},
        {"mode -1", kInputFormatUYVY, -1, false, 0},       {"mode 5 in 4:2:2", kInputFormatYUY2, 5, true, 0},
        {"code 0", kInputFormatNone, 0, false, 0},         {"code 9", 9, 0, false, 0},
        {"code 101", 101, 0, false, 32},
    };
    for (const NoConverterCase& c : cases)
        for (int ext : {0, 1}) EXPECT_EQ(Select(c.code, c.mode, c.chroma422, c.bits, 0, ext), nullptr) << c.what;
}

TEST(Selection, FrameModeMattersOnlyInModeZeroAndNotForPlanarOrYvu9) {
    // The fifth argument, 1, turns the frame mode on in each call, while ext stays 0, so the
    // expected names carry no Ext suffix. YUY2 and RGB are checked in mode 1, the others in mode
    // 0, YUY2 there only in 4:2:2.
    EXPECT_EQ(Select(kInputFormatYUY2, 1, false, 0, 1), ConvertYUY2To420M1);
    EXPECT_EQ(Select(kInputFormatRGB, 1, false, 24, 1), ConvertRGB24To420M1);
    EXPECT_EQ(Select(kInputFormatYVU9, 0, false, 0, 1), ConvertYVU9To420M0);
    EXPECT_EQ(Select(kInputFormatI420, 0, false, 0, 1), ConvertPlanarTo420M0);
    EXPECT_EQ(Select(kInputFormatYUY2, 0, true, 0, 1), ConvertYUY2To422);
    EXPECT_EQ(Select(kInputFormatDV, 0, false, 0, 1), ConvertDVTo420);
}

TEST(Selection, DvLineConverterIsFilledOnlyForDvInModeOne) {
    // The returned converter is the same for both ext values; the difference shows only in the
    // slot, which is why the slot is read straight after each selection.
    EXPECT_EQ(Select(kInputFormatDV, 1, false, 0, 0, 0), ConvertDVTo420);
    EXPECT_EQ(DvLineConverter(), ConvertPlanarTo420M1);
    EXPECT_EQ(Select(kInputFormatDV, 1, false, 0, 0, 1), ConvertDVTo420);
    EXPECT_EQ(DvLineConverter(), ConvertPlanarTo420M1Ext);
    // Any later selection clears it, even one that finds nothing.
    EXPECT_EQ(Select(kInputFormatDV, 0, false), ConvertDVTo420);
    EXPECT_EQ(DvLineConverter(), nullptr);
    // The result is ignored because the call only refills the slot. If the slot were still empty
    // from the check above, the null after the refused mode 2 would not show that a failed
    // selection clears it.
    Select(kInputFormatDV, 1, false);
    EXPECT_EQ(Select(kInputFormatDV, 2, false), nullptr);
    EXPECT_EQ(DvLineConverter(), nullptr);
    Select(kInputFormatDV, 1, false);
    EXPECT_EQ(Select(kInputFormatYUY2, 1, false), ConvertYUY2To420M1);
    EXPECT_EQ(DvLineConverter(), nullptr);
    // DV in mode 3 has a converter in 4:2:2, though the same mode gives null in 4:2:0, and it
    // leaves the line converter slot empty.
    EXPECT_EQ(Select(kInputFormatDV, 3, true), ConvertDVTo422);
    EXPECT_EQ(DvLineConverter(), nullptr);
}

TEST(Selection, ExtendedFlagStaysWithTheProcess) {
    // Select is not used here because it rewrites the flag on each call. The flag is set once, and
    // the second selection must still find it.
    SetProcessorExtFlag(1);
    SetConverterFrameMode(0);
    InputFrameGeometry g = PictureGeometry(kInputFormatYUY2, 64, 32, false);
    EXPECT_EQ(SelectInputConverter(&g, 1, 0), ConvertYUY2To420M1Ext);
    EXPECT_EQ(ProcessorExtFlag(), 1);
    EXPECT_EQ(SelectInputConverter(&g, 1, 0), ConvertYUY2To420M1Ext);
}

TEST(Selection, RecordsTheGeometryWithItsDerivedCounts) {
    SetProcessorExtFlag(0);
    InputFrameGeometry g = PictureGeometry(kInputFormatUYVY, 720, 480, false);
    ASSERT_NE(SelectInputConverter(&g, 0, 0), nullptr);
    // The expected figures follow from 720x480. The luma plane takes 345600 bytes, U starts right
    // after it, and V starts 360 * 240 = 86400 bytes later, at 432000. The groups are 720 / 8 = 90
    // and 720 / 4 = 180, and a packed line takes two bytes a pixel, 1440.
    const ConverterGeometryRecord& r = ConverterGeometry();
    EXPECT_EQ(r.width, 720);
    EXPECT_EQ(r.height, 480);
    EXPECT_EQ(r.pixels, 720 * 480);
    EXPECT_EQ(r.InputFormatCode, kInputFormatUYVY);
    EXPECT_EQ(r.uOffset, 720 * 480);
    EXPECT_EQ(r.vOffset, 720 * 480 * 5 / 4);
    EXPECT_EQ(r.chromaRows, 240);
    EXPECT_EQ(r.groups8, 90);
    EXPECT_EQ(r.groups4, 180);
    EXPECT_EQ(r.halfWidth, 360);
    EXPECT_EQ(r.packedLineBytes, 1440);
    // 4:2:2 keeps one chroma row per picture line, so the same size now records 480 rows instead
    // of 240.
    InputFrameGeometry g422 = PictureGeometry(kInputFormatUYVY, 720, 480, true);
    ASSERT_NE(SelectInputConverter(&g422, 0, 1), nullptr);
    EXPECT_EQ(ConverterGeometry().chromaRows, 480);
}

// Geometries no converter can take without reading outside the caller's
// frame or writing outside the engine's planes.
struct RefusedCase {
    const char* what;
    int code, mode;
    bool chroma422;
    int width, height, sourceHeight;
};

TEST(Selection, RefusesGeometriesItCannotConvertSafely) {
    // Several rows miss a limit narrowly: 360 is 22 * 16 + 8, 36 divides by 4 but not by 8, and
    // mode 3 needs 64 source lines for 32 picture lines but gets 63.
    const RefusedCase cases[] = {
        {"width not a multiple of 16", kInputFormatYUY2, 0, false, 360, 32, 0},
        {"width 0", kInputFormatYUY2, 0, false, 0, 32, 0},
        {"odd height", kInputFormatI420, 0, false, 64, 31, 0},
        {"height below 2", kInputFormatUYVY, 0, false, 64, 0, 0},
        {"YVU9 height not a multiple of 4", kInputFormatYVU9, 0, false, 64, 30, 0},
        {"YVU9 doubling, height not a multiple of 8", kInputFormatYVU9, 2, false, 64, 36, 18},
        {"planar doubling, height not a multiple of 4", kInputFormatI420, 2, false, 64, 34, 17},
        {"mode 1 on a doubled short source", kInputFormatYUY2, 1, false, 64, 288, 144},
        {"mode 3 on a source under two fields", kInputFormatUYVY, 3, false, 64, 32, 63},
        {"4:2:2 on a doubled source", kInputFormatYUY2, 0, true, 64, 480, 240},
    };
    SetProcessorExtFlag(0);
    SetConverterFrameMode(0);
    for (const RefusedCase& c : cases) {
        InputFrameGeometry g = PictureGeometry(c.code, c.width, c.height, c.chroma422);
        // This replaces the value PictureGeometry filled in, so it has to come after that call.
        // Rows that turn on width or height alone pass 0.
        g.sourceHeight = c.sourceHeight;
        EXPECT_EQ(SelectInputConverter(&g, c.mode, c.chroma422 ? 1 : 0), nullptr) << c.what;
    }
    InputFrameGeometry overlap = PictureGeometry(kInputFormatYUY2, 64, 32, false);
    // A 4:2:0 chroma plane of a 64x32 picture holds 32 * 16 = 512 bytes, so a V plane starting 10
    // bytes after U would share 502 of them.
    overlap.vOffset = overlap.uOffset + 10;
    EXPECT_EQ(SelectInputConverter(&overlap, 0, 0), nullptr) << "overlapping chroma planes";
    InputFrameGeometry narrow = PictureGeometry(kInputFormatUYVY, 64, 32, false);
    narrow.sourceWidth = 48;
    EXPECT_EQ(SelectInputConverter(&narrow, 0, 0), nullptr) << "frame narrower than the picture";
    EXPECT_EQ(SelectInputConverter(nullptr, 0, 0), nullptr);
    // The same sources with enough lines are accepted.
    InputFrameGeometry fits = PictureGeometry(kInputFormatYUY2, 64, 576, false);
    // Mode 2 makes two picture lines from one source line, so 288 lines are enough for 576. The
    // exact converter can be named because ext and frame mode were set to 0 at the top of the
    // test.
    fits.sourceHeight = 288;
    EXPECT_EQ(SelectInputConverter(&fits, 2, 0), ConvertYUY2To420M2);
}

TEST(DirectionWeights, HoldTheTwentyFiveWeightsSymmetrically) {
    Select(kInputFormatYUY2, 1, false);
    const std::uint32_t expected[] = {55, 56, 60, 66, 73, 80, 86, 91, 94, 96, 98, 99, 99};
    // Thirteen values cover -12 to 12, which makes 25 weights with 0 counted once. The loop reads
    // k = 0 twice, which does no harm.
    for (int k = 0; k <= 12; ++k) {
        EXPECT_EQ(DirectionWeight(k), expected[k]) << "k " << k;
        EXPECT_EQ(DirectionWeight(-k), expected[k]) << "k " << -k;
    }
    EXPECT_EQ(kDirectionWeightCount, 25);
}

// ---- FourCC catalogue -------------------------------------------------------------

constexpr std::uint32_t Fcc(const char (&t)[5]) {
    // The first letter lands in the lowest byte, so "YUY2" gives 0x32595559. Going through
    // unsigned char keeps a letter above 127 from being sign-extended into the higher bytes. The
    // parameter type accepts only arrays of five chars, four letters and the terminator, so a
    // literal of another length does not compile.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(t[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(t[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(t[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(t[3])) << 24;
}

TEST(FormatCatalogue, MapsCompressionsToFormatCodes) {
    // Matching is case-sensitive: "YUY2" has a code but "yuy2" has none, while "cyuv" is accepted
    // in lower case. An unlisted value must map to kInputFormatNone, not to RGB, which only
    // compression 0 selects here.
    const struct {
        std::uint32_t compression;
        std::int32_t code;
    } cases[] = {
        {0, kInputFormatRGB},         {Fcc("YUY2"), kInputFormatYUY2}, {Fcc("VYUY"), kInputFormatYUY2},
        {Fcc("YVYU"), kInputFormatYVYU}, {Fcc("UYVY"), kInputFormatUYVY}, {Fcc("YVU9"), kInputFormatYVU9},
        {Fcc("I420"), kInputFormatI420}, {Fcc("IYUV"), kInputFormatI420}, {Fcc("YV12"), kInputFormatYV12},
        {Fcc("cyuv"), kInputFormatCYUV}, {Fcc("dvsd"), kInputFormatDV},
        // Packed 4:1:1 is refused, not read as planar 4:2:0.
        {Fcc("Y41P"), kInputFormatNone}, {Fcc("Y411"), kInputFormatNone},
        {Fcc("NV12"), kInputFormatNone}, {Fcc("yuy2"), kInputFormatNone}, {3, kInputFormatNone},
    };
    for (const auto& c : cases) EXPECT_EQ(InputFormatCodeForCompression(c.compression), c.code) << std::hex << c.compression;
}

}  // namespace
}  // namespace zv::convert::test
