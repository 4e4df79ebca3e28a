// DV input on the front side, over a fake DV codec library: loading, binding
// and opening the library for a job, and the DV converters' three roads into
// the engine's planes.
#include "api/DVInput.h"
#include "api/ParamsLog.h"
#include "api/convert/DVConvert.h"
#include "api/convert/InputConverter.h"
#include "tests/dv/DVTestSupport.h"
#include "tests/dv/FakeDVPicture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace dvtest;
using zv::convert::InputFrameGeometry;
using zv::platform::LibraryHandle;

namespace {

// The fake decoder's samples run from 0 to 250 and can equal this value, so the tests compare
// exact positions and do not search for it.
constexpr std::uint8_t kUnwritten = 0xEE;

// The geometry the open derives for a dvsd header (planes follow one another,
// each rounded up to whole 16 x 16 blocks).
InputFrameGeometry DVGeometry(int width, int height, int chroma422) {
    InputFrameGeometry g;
    // Adding 15 and clearing the low four bits rounds up: 351 becomes 352 and 360 becomes 368,
    // while 720, 480 and 576 stay as they are.
    const int w16 = (width + 15) & ~15, h16 = (height + 15) & ~15;
    g.width = width;
    g.height = height;
    g.pixels = width * height;
    g.InputFormatCode = zv::convert::kInputFormatDV;
    g.yOffset = 0;
    g.uOffset = w16 * h16;
    // For 720 x 576, U starts at 414,720. V follows at 518,400 in 4:2:0, where a chroma plane is a
    // quarter of luma, and at 622,080 in 4:2:2, where it is half.
    g.vOffset = g.uOffset + (chroma422 ? g.uOffset / 2 : g.uOffset / 4);
    return g;
}

// Luma, then two chroma planes of equal size.
std::size_t EngineBufferBytes(const InputFrameGeometry& g) {
    // The distance from U to V is the size of one chroma plane, so adding it to the V offset gives
    // the end: 518,400 + 103,680 = 622,080 for 720 x 576 in 4:2:0.
    return std::size_t(g.vOffset) + std::size_t(g.vOffset - g.uOffset);
}

fakedv::Form FormOf(int width, int height, int chroma422) {
    // Gives mode, ntsc and halfWidth as the library should be opened: 352 x 576 in 4:2:2 becomes
    // {3, 0, 1}. Just meant for 480 or 576 lines.
    return {chroma422 ? 3 : 2, height == 576 ? 0 : 1, width < 480 ? 1 : 0};
}

// Keeps its own reference to the fake library, so that the calls it records
// outlive each load and unload by the front.
class FakeDVLibrary : public ::testing::Test {
protected:
    void SetUp() override { Probe(FAKE_DV_FOLDER); }
    void TearDown() override {
        // Closes a job the test left open. Tests that stopped their job, or never got one, arrive
        // here with a null module_.
        zv::StopDVInput(&module_);
        zv::platform::FreeLibraryFile(probe_);
    }

    // Replaces the held reference, so a test can switch to another build of the fake. The folder
    // must end in a slash, because the file name is appended directly.
    void Probe(const std::string& folder) {
        zv::platform::FreeLibraryFile(probe_);
        probe_ = zv::platform::LoadLibraryFile((folder + zv::kDVCodecFileName).c_str());
        ASSERT_NE(probe_, nullptr);
        using RecordFn = const fakedv::Record* (*)();
        auto fn = reinterpret_cast<RecordFn>(zv::platform::GetLibraryFunction(probe_, "FakeDVRecordOf"));
        ASSERT_NE(fn, nullptr);
        // Points at the library's own static record and is valid while probe_ keeps the library
        // loaded. Tests that expect absolute counts rely on a fresh load starting them at zero.
        record_ = fn();
    }

    ZvError Start(const InputFrameGeometry& g, int chroma422, const char* folder = FAKE_DV_FOLDER) {
        return zv::StartDVInput(folder, g, chroma422, &module_);
    }

    LibraryHandle probe_ = nullptr;
    // Set by StartDVInput and cleared by StopDVInput or a failed start; the tests read it to see
    // whether the front holds the library.
    LibraryHandle module_ = nullptr;
    const fakedv::Record* record_ = nullptr;
};

// ---- Loading and opening ---------------------------------------------------

TEST_F(FakeDVLibrary, OpensTheDecoderForTheJobsChromaFormAndSize) {
    struct Case {
        int width, height, chroma422;
        fakedv::Form expected;
    };
    const Case cases[] = {
        {720, 576, 0, {2, 0, 0}},
        {720, 480, 1, {3, 1, 0}},
        {352, 480, 0, {2, 1, 1}},
        {360, 576, 1, {3, 0, 1}},
    };
    // The counts run on over the cases, because probe_ keeps the library and its record loaded
    // across each stop.
    int opens = 0, closes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        ASSERT_EQ(Start(DVGeometry(c.width, c.height, c.chroma422), c.chroma422), ZV_OK);
        EXPECT_NE(module_, nullptr);
        EXPECT_EQ(record_->openCalls, ++opens);
        EXPECT_EQ(record_->lastOpen.mode, c.expected.mode);
        EXPECT_EQ(record_->lastOpen.ntsc, c.expected.ntsc);
        EXPECT_EQ(record_->lastOpen.halfWidth, c.expected.halfWidth);
        zv::StopDVInput(&module_);
        EXPECT_EQ(module_, nullptr);
        // Stopping must close the decoder before it lets the library go, and exactly once per job.
        EXPECT_EQ(record_->closeCalls, ++closes);
    }
}

TEST_F(FakeDVLibrary, MissingLibraryFailsTheStartWithItsLogLine) {
    TempDir emptyFolder, logFolder;
    const fs::path before = fs::current_path();
    // The log is expected in the current directory, so the test moves into a private folder. It
    // moves back before that folder is deleted.
    fs::current_path(logFolder.path());
    zv::SetParamsLogSwitch(1);
    const std::string folder = emptyFolder.path().string() + "/";
    const ZvError r = Start(DVGeometry(720, 576, 0), 0, folder.c_str());
    zv::SetParamsLogSwitch(0);
    fs::current_path(before);
    EXPECT_EQ(r, -5);
    EXPECT_EQ(module_, nullptr);
    const Bytes log = ReadBytes(logFolder / zv::kParamsLogFileName);
    // The whole file is compared, so a second line or other text in the log would fail the test
    // too.
    EXPECT_EQ(std::string(log.begin(), log.end()), "Error: Failed to dynamically load DV codec.\n");
}

TEST_F(FakeDVLibrary, FailedOpenUnloadsAndLeavesNoDecoder) {
    ::setenv("FAKE_DV_OPEN_FAILS", "1", 1);
    const InputFrameGeometry g = DVGeometry(720, 480, 0);
    EXPECT_EQ(Start(g, 0), -5);
    ::unsetenv("FAKE_DV_OPEN_FAILS");
    EXPECT_EQ(module_, nullptr);
    // The fake counts the call before it fails, so 1 shows that the open was tried. The close
    // count stays 0, as there was no handle to close.
    EXPECT_EQ(record_->openCalls, 1);
    EXPECT_EQ(record_->closeCalls, 0);
    // Both buffers are real and of full size, so the -1 below must come from the missing decoder
    // and not from a null argument.
    Bytes frame(120'000), picture(EngineBufferBytes(g));
    EXPECT_EQ(zv::convert::ConvertDVTo420(frame.data(), picture.data(), const_cast<InputFrameGeometry*>(&g)), -1);
    EXPECT_EQ(record_->decompressCalls, 0);
}

TEST_F(FakeDVLibrary, LibraryWithoutDecompressIsNotOpened) {
    // Moves record_ to the library under test; the record of the normal fake would show 0 opens
    // whatever happened.
    Probe(FAKE_DV_NODECOMPRESS_FOLDER);
    EXPECT_EQ(Start(DVGeometry(720, 576, 0), 0, FAKE_DV_NODECOMPRESS_FOLDER), -5);
    EXPECT_EQ(module_, nullptr);
    // The start must notice the missing function before it opens a decoder, not after.
    EXPECT_EQ(record_->openCalls, 0);
}

TEST(DVPictureSize, OnlyWholeFramesOrHalfWidthPicturesOfTheTwoSystems) {
    struct Case {
        int width, height;
        ZvError expected;
    };
    // Expected to pass are width 720 and widths 1 to 360, with 480 or 576 lines. 0, 361 and 719
    // lie just outside those widths, and 1440 and 1152 show that multiples are refused as well.
    const Case cases[] = {
        {720, 480, 0},     {720, 576, 0},     {360, 480, 0},     {352, 576, 0},
        {1, 480, 0},       {0, 480, -603},    {-16, 480, -603},  {361, 480, -603},
        {480, 576, -603},  {719, 576, -603},  {1440, 480, -603}, {720, 500, -603},
        {352, 288, -603},  {720, 0, -603},    {720, -576, -603}, {352, 1152, -603},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zv::CheckDVPictureSize(c.width, c.height), c.expected) << c.width << "x" << c.height;
}

// ---- Converters ----------------------------------------------------------------

class DVConverters : public FakeDVLibrary {
protected:
    // Starts a DV job of this size and runs its converter on one frame.
    Bytes ConvertOneFrame(int width, int height, int chroma422, int mode, std::int32_t* result) {
        // Kept in the member because tests need the plane offsets afterwards. The job is still
        // open on return, so a test that converts again has to stop it first.
        geometry_ = DVGeometry(width, height, chroma422);
        EXPECT_EQ(Start(geometry_, chroma422), ZV_OK);
        const zv::convert::InputConverter conv = zv::convert::SelectInputConverter(&geometry_, mode, chroma422);
        // The chroma form alone decides between the two converters; the mode is handled inside
        // them.
        EXPECT_EQ(conv, chroma422 ? &zv::convert::ConvertDVTo422 : &zv::convert::ConvertDVTo420);
        Bytes picture(EngineBufferBytes(geometry_) + 4096, kUnwritten);
        // The fill does not matter, as the fake decoder never reads the compressed frame.
        Bytes frame(height == 576 ? 144'000 : 120'000, 0x55);
        *result = conv ? conv(frame.data(), picture.data(), &geometry_) : -100;
        // Compares addresses: a copy of the frame made on the way would fail this check even with
        // the same content.
        EXPECT_EQ(record_->lastCompressed, conv ? frame.data() : nullptr) << "the caller's frame goes to the decoder";
        return picture;
    }

    // The fake decoder's picture for the open job.
    Bytes Decoded(int width, int height, int chroma422) const {
        // Built from FormOf and not from the recorded open, so a decoder opened in the wrong form
        // gives a picture that differs from this one.
        const fakedv::Form form = FormOf(width, height, chroma422);
        Bytes b(fakedv::PictureBytes(form));
        fakedv::FillPicture(form, b.data());
        return b;
    }

    InputFrameGeometry geometry_;
};

TEST_F(DVConverters, FullWidthModeZeroDecodesStraightIntoThePlanes) {
    std::int32_t r = -100;
    const Bytes picture = ConvertOneFrame(720, 576, 0, 0, &r);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(record_->decompressCalls, 1);
    const Bytes decoded = Decoded(720, 576, 0);
    // 720, 480 and 576 are multiples of 16, so rounding adds nothing and the engine's planes lie
    // just as the decoder writes them: 622,080 bytes without a gap.
    ASSERT_EQ(decoded.size(), std::size_t(720 * 576 * 3 / 2));
    EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), picture.begin()));
    // The guard area past the planes must be untouched.
    for (std::size_t i = decoded.size(); i < picture.size(); ++i) ASSERT_EQ(picture[i], kUnwritten) << i;
}

TEST_F(DVConverters, FullWidthModeOneDeinterlacesTheDecodedPicture) {
    for (int ext : {0, 1}) {
        SCOPED_TRACE(ext ? "extended" : "plain");
        // This flag is global and selects the line converter, so it has to be set before the
        // conversion.
        zv::convert::SetProcessorExtFlag(ext);
        std::int32_t r = -100;
        const Bytes picture = ConvertOneFrame(720, 480, 0, 1, &r);
        ASSERT_EQ(r, 0);
        const zv::convert::InputConverter expected =
            ext ? &zv::convert::ConvertPlanarTo420M1Ext : &zv::convert::ConvertPlanarTo420M1;
        ASSERT_EQ(zv::convert::DvLineConverter(), expected);
        Bytes decoded = Decoded(720, 480, 0);
        Bytes reference(picture.size(), kUnwritten);
        // The reference is the same line converter run on the fake's picture. Both buffers start
        // with the same fill, so bytes the converter leaves alone compare equal.
        ASSERT_EQ(expected(decoded.data(), reference.data(), &geometry_), 0);
        EXPECT_EQ(picture, reference);
        zv::StopDVInput(&module_);
    }
    // Puts the global flag back for the tests that follow.
    zv::convert::SetProcessorExtFlag(0);
}

TEST_F(DVConverters, FullWidthFourTwoTwoUnpacksTheDecodedYUY2) {
    std::int32_t r = -100;
    const Bytes picture = ConvertOneFrame(720, 480, 1, 0, &r);
    ASSERT_EQ(r, 0);
    Bytes decoded = Decoded(720, 480, 1);
    Bytes reference(picture.size(), kUnwritten);
    // Comparing with the unpacker alone would not show a swap of U and V inside it, so single
    // samples are checked as well.
    ASSERT_EQ(zv::convert::ConvertYUY2To422Ext(decoded.data(), reference.data(), &geometry_), 0);
    EXPECT_EQ(picture, reference);
    // The unpacked planes are the decoder's samples, U from the first chroma.
    EXPECT_EQ(picture[5], fakedv::Sample(fakedv::kLuma, 0, 5));
    // Row 1, column 7 at a chroma stride of 360. The expected sample is (7 + 131 + 59) % 251 =
    // 197.
    EXPECT_EQ(picture[geometry_.uOffset + 360 + 7], fakedv::Sample(fakedv::kFirstChroma, 1, 7));
    // The last chroma row, 479, shows that V is filled down to its end.
    EXPECT_EQ(picture[geometry_.vOffset + 360 * 479 + 3], fakedv::Sample(fakedv::kSecondChroma, 479, 3));
}

struct CentredCase {
    int width;
    int height;
    int chroma422;
    int mode;
    // Width 200 rounds up to 208 and starts at (360 - 208) / 2 = 76. Width 360 rounds up to 368,
    // more than the decoder has, so 360 columns are copied from column 0 into a stride of 368.
    int lumaColumns;  // copied per line
    int firstLumaColumn;  // of the decoded 360
    int stride;  // width rounded up to 16
};

// W rounded up to 16 columns from the middle of the decoded 360, or all 360
// when that is wider; chroma at half the column and the stride.
const CentredCase kCentred[] = {
    {352, 480, 0, 0, 352, 4, 352},
    {352, 576, 1, 0, 352, 4, 352},
    {360, 480, 0, 0, 360, 0, 368},
    {360, 576, 1, 0, 360, 0, 368},
    {200, 576, 0, 0, 208, 76, 208},
    {2, 480, 1, 0, 16, 172, 16},
    {351, 480, 0, 0, 352, 4, 352},  // odd widths: whole 16-column groups from the middle
    {359, 576, 1, 0, 360, 0, 368},
    {352, 480, 0, 1, 352, 4, 352},  // mode 1: the narrow path does not deinterlace
};

TEST_F(DVConverters, HalfWidthPicturesAreCopiedCentred) {
    for (const CentredCase& c : kCentred) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.chroma422 ? " 4:2:2" : " 4:2:0") +
                     " mode " + std::to_string(c.mode));
        std::int32_t r = -100;
        const Bytes picture = ConvertOneFrame(c.width, c.height, c.chroma422, c.mode, &r);
        ASSERT_EQ(r, 0);
        // Walks the full stride and not just the copied columns: with a stride of 368, columns 360
        // to 367 must still hold the fill.
        for (int row = 0; row < c.height; ++row)
            for (int x = 0; x < c.stride; ++x) {
                const std::uint8_t got = picture[std::size_t(row) * c.stride + x];
                const std::uint8_t want =
                    x < c.lumaColumns ? fakedv::Sample(fakedv::kLuma, row, c.firstLumaColumn + x) : kUnwritten;
                // Fatal, so that a shifted picture stops at its first wrong sample and does not
                // report each one.
                ASSERT_EQ(got, want) << "luma row " << row << " column " << x;
            }
        const int chromaRows = c.chroma422 ? c.height : c.height / 2;
        // Half of everything in luma: for width 200 the chroma stride is 104 and the first column
        // 38; for 360 the stride is 184 with 180 columns copied.
        const int cstride = c.stride / 2;
        for (auto [plane, offset] : {std::pair{fakedv::kFirstChroma, geometry_.uOffset},
                                     std::pair{fakedv::kSecondChroma, geometry_.vOffset}})
            for (int row = 0; row < chromaRows; ++row)
                for (int x = 0; x < cstride; ++x) {
                    const std::uint8_t got = picture[std::size_t(offset) + std::size_t(row) * cstride + x];
                    const std::uint8_t want =
                        x < c.lumaColumns / 2 ? fakedv::Sample(plane, row, c.firstLumaColumn / 2 + x) : kUnwritten;
                    ASSERT_EQ(got, want) << "chroma plane " << plane << " row " << row << " column " << x;
                }
        // Nothing beyond the last chroma row.
        const std::size_t end = std::size_t(geometry_.vOffset) + std::size_t(chromaRows) * cstride;
        // The planes end exactly at EngineBufferBytes here, so this loop covers the 4096 guard
        // bytes.
        for (std::size_t i = end; i < picture.size(); ++i) ASSERT_EQ(picture[i], kUnwritten) << i;
        zv::StopDVInput(&module_);
    }
}

TEST_F(DVConverters, NullPointersGiveMinusOneAndNoDecode) {
    InputFrameGeometry g = DVGeometry(720, 576, 0);
    // With a matching job open, the null pointer is what each refusal below has to come from.
    ASSERT_EQ(Start(g, 0), ZV_OK);
    Bytes frame(144'000), picture(EngineBufferBytes(g));
    for (auto conv : {&zv::convert::ConvertDVTo420, &zv::convert::ConvertDVTo422}) {
        EXPECT_EQ(conv(nullptr, picture.data(), &g), -1);
        EXPECT_EQ(conv(frame.data(), nullptr, &g), -1);
        EXPECT_EQ(conv(frame.data(), picture.data(), nullptr), -1);
    }
    EXPECT_EQ(record_->decompressCalls, 0);
}

TEST_F(DVConverters, PictureTheDecoderWasNotOpenedForIsRefused) {
    // Opened for 720 x 576 in 4:2:0: a 480-line or 4:2:2 or narrow picture
    // would be read or written in the wrong layout.
    InputFrameGeometry opened = DVGeometry(720, 576, 0);
    ASSERT_EQ(Start(opened, 0), ZV_OK);
    // Large enough for a full 4:2:2 picture, so a converter that wrongly went ahead would change
    // the buffer and not run past it.
    Bytes frame(144'000), picture(720 * 576 * 2 + 4096, kUnwritten);
    const Bytes untouched = picture;
    InputFrameGeometry fewerLines = DVGeometry(720, 480, 0), narrow = DVGeometry(352, 576, 0);
    InputFrameGeometry overlapping = opened;
    // With U and V at the same offset the U plane has no room, though the size still matches the
    // open decoder.
    overlapping.vOffset = overlapping.uOffset;
    EXPECT_EQ(zv::convert::ConvertDVTo420(frame.data(), picture.data(), &fewerLines), -1);
    EXPECT_EQ(zv::convert::ConvertDVTo420(frame.data(), picture.data(), &narrow), -1);
    EXPECT_EQ(zv::convert::ConvertDVTo420(frame.data(), picture.data(), &overlapping), -1);
    EXPECT_EQ(zv::convert::ConvertDVTo422(frame.data(), picture.data(), &opened), -1);
    EXPECT_EQ(record_->decompressCalls, 0);
    EXPECT_EQ(picture, untouched);
    // After the close no decoder is left to call.
    zv::StopDVInput(&module_);
    // The same geometry matched the decoder before the stop, so just the closed decoder can
    // explain the refusal.
    EXPECT_EQ(zv::convert::ConvertDVTo420(frame.data(), picture.data(), &opened), -1);
    EXPECT_EQ(record_->decompressCalls, 0);
}

}  // namespace
