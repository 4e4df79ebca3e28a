// DV files encoded end to end: raw DV made by ffmpeg's DV encoder goes
// through zarvel-encode --fourcc dvsd, and the MPEG-2 it writes must decode
// to the DV's own picture.
#include "tests/dv/DVTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace dvtest;

namespace {

// Without the variable the path is empty, and the tool and library are then looked for relative to
// the current directory.
fs::path BuildDir() {
    const char* dir = std::getenv("ZARVEL_BUILD_DIR");
    return dir != nullptr ? fs::path(dir) : fs::path();
}

fs::path EncoderTool() { return BuildDir() / "bin" / "zarvel-encode"; }

// Asserted first by both tests, so an incomplete build is reported as such and not as a failed
// encode.
bool ToolsBuilt() {
    return fs::exists(EncoderTool()) && fs::exists(BuildDir() / "lib" / "libZarvel.so");
}

struct EncodeCase {
    const char* label;
    DVSystem system;
    int width;
    const char* fps;
    int mpegType;  // 3 MPEG-2 program stream (4:2:0), 6 IMX (4:2:2)
    // ffmpeg's decode brought to the encoded picture: a narrow job takes the
    // middle of the half-width picture
    const char* referenceFilter;
    // Compared columns when not all: ffmpeg crops 4:2:0 pictures to even widths.
    int comparedWidth = 0;
};

// The crops start at column 4 because (360 - 352) / 2 = 4. Width 351 starts there too, but
// compares 350 columns.
const EncodeCase kCases[] = {
    {"ntsc", kNtsc, 720, "29.97", 3, ""},
    {"pal", kPal, 720, "25", 3, ""},
    {"ntsc_half_width", kNtsc, 352, "29.97", 3, "scale=360:480:flags=area,crop=352:480:4:0"},
    {"pal_odd_width", kPal, 351, "25", 3, "scale=360:576:flags=area,crop=350:576:4:0", 350},
    {"pal_422", kPal, 720, "25", 6, ""},
};

constexpr int kFrames = 12;
// MPEG-2 is lossy, so the pictures are compared by PSNR; 30 dB is a mean squared error of about
// 65.
constexpr double kMinPsnr = 30.0;

// The tool's output and errors go to a log beside the output file, named with ".log" added. Both
// tests read it back under that name.
std::string EncodeCommand(const fs::path& dv, const fs::path& out, int width, int height, const char* fps,
                          int mpegType = 3) {
    return Quote(EncoderTool()) + " --output " + Quote(out) + " --mpeg-type " + std::to_string(mpegType) +
           " --video " + Quote(dv) +
           " --width " + std::to_string(width) + " --height " + std::to_string(height) +
           " --fourcc dvsd --fps " + fps + " > " + Quote(out.string() + ".log") + " 2>&1";
}

TEST(DVEncode, MpegTwoDecodesToTheDVsOwnPicture) {
    ASSERT_TRUE(ToolsBuilt()) << "zarvel-encode or libZarvel missing from the build";
    for (const EncodeCase& c : kCases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const fs::path dv = MakeDVClip(dir, c.system, kFrames);
        // file_size throws when the file is missing, so a failed clip ends the test here.
        ASSERT_EQ(fs::file_size(dv), kFrames * c.system.frameBytes);
        const fs::path mpg = dir / "out.mpg";
        if (!RunCommand(EncodeCommand(dv, mpg, c.width, c.system.lines, c.fps, c.mpegType))) {
            const Bytes log = ReadBytes(mpg.string() + ".log");
            FAIL() << std::string(log.begin(), log.end());
        }

        const bool chroma422 = c.mpegType == 6;
        const std::string pixFmt = chroma422 ? "yuv422p" : "yuv420p";
        const fs::path probe = dir / "probe.txt";
        ASSERT_TRUE(RunCommand("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,pix_fmt,width,height"
                               " -of csv=p=0 " + Quote(mpg) + " > " + Quote(probe)));
        const Bytes probed = ReadBytes(probe);
        const std::string stream =
            "mpeg2video," + std::to_string(c.width) + "," + std::to_string(c.system.lines) + "," + pixFmt;
        // rfind from position 0 is a prefix test, which leaves the trailing newline out of
        // account. ffprobe prints the fields in its own order, not the requested one, hence width
        // and height before the pixel format.
        EXPECT_EQ(std::string(probed.begin(), probed.end()).rfind(stream, 0), 0u)
            << std::string(probed.begin(), probed.end());
        const fs::path decoded = dir / "decoded.yuv";
        // For the 351-wide case the encoded picture is cropped to its first 350 columns, which
        // correspond to columns 4 to 353 of the half-width reference.
        const int compared = c.comparedWidth ? c.comparedWidth : c.width;
        const std::string crop = c.comparedWidth ? " -vf crop=" + std::to_string(compared) + ":" +
                                                       std::to_string(c.system.lines) + ":0:0"
                                                 : "";
        ASSERT_TRUE(RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y -i " + Quote(mpg) + crop +
                               " -f rawvideo -pix_fmt " + pixFmt + " " + Quote(decoded)));
        const Bytes ours = ReadBytes(decoded);
        const Bytes reference = FfmpegDecode(dir, dv, c.referenceFilter, pixFmt);
        // Bytes per picture: 720 * 480 * 3 / 2 = 518,400 in 4:2:0 and 720 * 576 * 2 = 829,440 in
        // 4:2:2.
        const std::size_t picture = std::size_t(compared) * c.system.lines * (chroma422 ? 2 : 3) / (chroma422 ? 1 : 2);
        ASSERT_EQ(reference.size(), kFrames * picture);
        ASSERT_EQ(ours.size(), reference.size()) << "every DV frame is one picture";
        // Measured frame by frame, so that one bad or misplaced picture is not averaged away by
        // the good ones.
        for (int f = 0; f < kFrames; ++f) {
            const std::size_t at = f * picture;
            EXPECT_GE(Psnr(ours.data() + at, reference.data() + at, picture), kMinPsnr) << "frame " << f;
        }
    }
}

TEST(DVEncode, PictureSizeTheDecoderCannotFillIsRefused) {
    ASSERT_TRUE(ToolsBuilt()) << "zarvel-encode or libZarvel missing from the build";
    TempDir dir;
    const fs::path dv = MakeDVClip(dir, kNtsc, 2);
    // 480 columns are neither the full width nor within the half width, and 240 lines belong to
    // neither system.
    for (auto [width, height] : {std::pair{480, 480}, std::pair{720, 240}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const fs::path mpg = dir / "refused.mpg";
        EXPECT_FALSE(RunCommand(EncodeCommand(dv, mpg, width, height, "29.97")));
        const Bytes log = ReadBytes(mpg.string() + ".log");
        // A failed command alone could have other causes; the code in the log ties the failure to
        // the picture size. The shell truncates the log in each round, so it holds the current
        // run's text.
        EXPECT_NE(std::string(log.begin(), log.end()).find("-603"), std::string::npos)
            << std::string(log.begin(), log.end());
    }
}

}  // namespace
