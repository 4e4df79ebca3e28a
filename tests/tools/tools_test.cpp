// zarvel-encode end to end: fixtures made with ffmpeg, output judged by
// ffprobe and ffmpeg.
#include "tests/tools/ToolTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>

namespace zv::test {
namespace {

// atof gives 0 for text that is no number, so a stream without a duration fails the comparison in
// the test and throws nothing.
double StreamDuration(const std::string& file, const std::string& stream) {
    return std::atof(Probe(file, stream, "duration").c_str());
}

// ---- stream types ------------------------------------------------------------------

struct TypeCase {
    // The sample rate belongs to the type: in the list below types 2, 4 and 5 use 44,100 Hz, the
    // others 48,000 Hz.
    int mpegType, width, height, sampleRate;
    const char* codec;
};
// Found by GoogleTest through the namespace of TypeCase, so it has to stay in this one. Without it
// a failing case would be shown as raw bytes.
void PrintTo(const TypeCase& c, std::ostream* os) { *os << "mpeg_type " << c.mpegType; }

class ToolStreamTypes : public testing::TestWithParam<TypeCase> {};

TEST_P(ToolStreamTypes, VideoAndAudioDecodeCleanly) {
    const TypeCase& c = GetParam();
    TempFolder folder;
    const std::string video = MakeClip(folder, "clip.i420", c.width, c.height, 0.4, "yuv420p");
    const std::string audio = MakeTone(folder, "tone.wav", c.sampleRate, 0.4);
    const std::string out = folder.File("out.mpg");
    std::string messages;
    ASSERT_EQ(Encode("--output " + out + " --mpeg-type " + std::to_string(c.mpegType) + " --video " +
                         video + " --width " + std::to_string(c.width) + " --height " +
                         std::to_string(c.height) + " --fourcc I420 --audio " + audio,
                     &messages),
              0)
        << messages;
    EXPECT_EQ(DecodeErrors(out), "");
    EXPECT_EQ(Probe(out, "v", "codec_name"), c.codec);
    EXPECT_EQ(Probe(out, "v", "pix_fmt"), "yuv420p");
    // 0.4 s at 30000/1001 frames a second is 12 frames, and none may be lost at the start or the
    // end.
    EXPECT_EQ(CountFrames(out, "v"), 12);
    EXPECT_EQ(Probe(out, "a", "codec_name"), "mp2");
    // The audio is cut into frames of 1,152 samples, 24 to 26 ms at these rates, so its length
    // meets 0.4 s only roughly.
    EXPECT_NEAR(StreamDuration(out, "a"), 0.4, 0.05);
    // 0xBF is the start code of private stream 2, which carries the navigation packets. The
    // comparison works both ways: type 8 must have them and no other type in the list may.
    const bool navigation = CountStartCodes(ReadFile(out), 0xBF) > 0;
    EXPECT_EQ(navigation, c.mpegType == 8);
}

// Type 6 is left out because it takes another chroma format and picture size; ImxIsIntraOnly422
// covers it with video alone.
INSTANTIATE_TEST_SUITE_P(Tool, ToolStreamTypes,
                         testing::Values(TypeCase{1, 352, 240, 48000, "mpeg1video"},
                                         TypeCase{2, 352, 240, 44100, "mpeg1video"},
                                         TypeCase{3, 352, 240, 48000, "mpeg2video"},
                                         TypeCase{4, 480, 480, 44100, "mpeg2video"},
                                         TypeCase{5, 352, 240, 44100, "mpeg1video"},
                                         TypeCase{8, 720, 480, 48000, "mpeg2video"}),
                         [](const testing::TestParamInfo<TypeCase>& info) {
                             // A test name may hold just letters, digits and underscores and must
                             // be unique, so the text of PrintTo, with its blank, would not do.
                             return "Type" + std::to_string(info.param.mpegType);
                         });

TEST(Tool, ImxIsIntraOnly422) {
    TempFolder folder;
    // Made as 4:2:2, so that the yuv422p expected below is carried through from the source and not
    // made up from 4:2:0.
    const std::string video = MakeClip(folder, "clip.uyvy", 720, 512, 0.2, "uyvy422");
    const std::string out = folder.File("imx.m2v");
    std::string messages;
    ASSERT_EQ(Encode("--output " + out + " --mpeg-type 6 --video " + video +
                         " --width 720 --height 512 --fourcc UYVY",
                     &messages),
              0)
        << messages;
    EXPECT_EQ(DecodeErrors(out), "");
    EXPECT_EQ(Probe(out, "v", "codec_name"), "mpeg2video");
    EXPECT_EQ(Probe(out, "v", "pix_fmt"), "yuv422p");
    EXPECT_EQ(CountFrames(out, "v"), 6);
    // A letter for each of the six pictures. A single P or B would mean that a picture depends on
    // another.
    EXPECT_EQ(PictureTypes(out), "IIIIII");
}

TEST(Tool, VideoOnlyIsAnElementaryStreamWithItsEndCode) {
    TempFolder folder;
    const std::string video = MakeClip(folder, "clip.yuy2", 352, 240, 0.5, "yuyv422");
    const std::string out = folder.File("out.m2v");
    ASSERT_EQ(Encode("--output " + out + " --video " + video + " --width 352 --height 240 --fourcc YUY2"), 0);
    const auto bytes = ReadFile(out);
    // Makes room for two separate codes of four bytes, so that the iterators below stay inside the
    // file and the first code cannot be taken for the last.
    ASSERT_GT(bytes.size(), 8u);
    // 00 00 01 B3 is the sequence header: the file starts with video and has no pack header before
    // it.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4),
              (std::vector<std::uint8_t>{0, 0, 1, 0xB3}));
    // 00 00 01 B7 is the sequence end code, which has to be the very last thing in the file.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - 4, bytes.end()),
              (std::vector<std::uint8_t>{0, 0, 1, 0xB7}));
    EXPECT_EQ(CountFrames(out, "v"), 15);
}

TEST(Tool, PictureMatchesTheSourceAtTheDefaultRate) {
    TempFolder folder;
    const std::string video = MakeClip(folder, "clip.yuv", 720, 480, 0.3, "yuv420p");
    const std::string out = folder.File("out.mpg");
    ASSERT_EQ(Encode("--output " + out + " --mpeg-type 3 --video " + video +
                     " --width 720 --height 480 --fourcc I420"),
              0);
    const auto source = ReadFile(video);
    const auto decoded = DecodeRaw(out, "yuv420p");
    const std::size_t frameBytes = 720 * 480 * 3 / 2;
    // The loop takes its frame count from the source and uses it to index the decoded bytes, so
    // the sizes must agree first. This also catches a lost or doubled frame.
    ASSERT_EQ(decoded.size(), source.size());
    // Each frame is measured by itself, so that one bad picture is not hidden in the average of
    // the good ones.
    for (std::size_t i = 0; i < source.size() / frameBytes; ++i)
        EXPECT_GE(LumaPsnr(source.data() + i * frameBytes, decoded.data() + i * frameBytes, 720, 480), 35.0)
            << "frame " << i;
}

// ---- every input FourCC ------------------------------------------------------------

struct FourccCase {
    const char* fourcc;
    // Passed as --bits in every case. The four RGB layouts share one FourCC and are told apart by
    // this alone.
    int bits;
    const char* pixelFormat;  // ffmpeg's name of the layout
    // Handed to MakeClip, which then stores the rows from the bottom up. The RGB layouts and cyuv
    // are given that way, and the tool must turn them upright.
    bool bottomUp;
    bool swapChroma;          // the FourCC holds V before U where ffmpeg's format holds U first
};
void PrintTo(const FourccCase& c, std::ostream* os) { *os << c.fourcc << " " << c.bits; }

class ToolFourccs : public testing::TestWithParam<FourccCase> {};

TEST_P(ToolFourccs, PictureArrivesUprightAndInColour) {
    const FourccCase& c = GetParam();
    TempFolder folder;
    // The same clip in the form the output is decoded to, and upright, so that it serves as the
    // measure for all the layouts.
    const std::string reference = MakeClip(folder, "ref.yuv", 352, 240, 0.1, "yuv420p");
    std::string video = MakeClip(folder, "clip.raw", 352, 240, 0.1, c.pixelFormat, c.bottomUp);
    if (c.swapChroma) {
        // ffmpeg writes Y, U, V; YV12 and YVU9 store Y, V, U.
        auto bytes = ReadFile(video);
        const std::size_t luma = 352 * 240;
        // YVU9 has one chroma sample for 4x4 pixels, 84,480 / 16 = 5,280 bytes a plane; YV12 has
        // one for 2x2, 21,120 bytes.
        const std::size_t chroma = std::string(c.fourcc) == "YVU9" ? luma / 16 : luma / 4;
        // Steps a whole frame at a time, 126,720 bytes for YV12, and stops before an incomplete
        // one. The two chroma planes are of equal size and lie side by side, so they can be
        // swapped in place.
        for (std::size_t f = 0; f + luma + 2 * chroma <= bytes.size(); f += luma + 2 * chroma)
            std::swap_ranges(bytes.begin() + f + luma, bytes.begin() + f + luma + chroma,
                             bytes.begin() + f + luma + chroma);
        WriteFile(video, bytes);
    }
    const std::string out = folder.File("out.m2v");
    std::string messages;
    ASSERT_EQ(Encode("--output " + out + " --video " + video + " --width 352 --height 240 --fourcc " +
                         c.fourcc + " --bits " + std::to_string(c.bits),
                     &messages),
              0)
        << messages;
    const auto source = ReadFile(reference);
    const auto decoded = DecodeRaw(out, "yuv420p");
    ASSERT_EQ(decoded.size(), source.size());
    const std::size_t luma = 352 * 240;
    // Compares the first frame. A picture left upside down or with its bytes in the wrong order
    // falls far below 30 dB, while the loss from converting and encoding does not. Swapped chroma
    // would pass here, so the Cb plane gets a check of its own.
    EXPECT_GE(LumaPsnr(source.data(), decoded.data(), 352, 240), 30.0);
    // The chroma planes in the right order: Cb against Cb.
    EXPECT_GE(LumaPsnr(source.data() + luma, decoded.data() + luma, 176, 120), 28.0);
}

INSTANTIATE_TEST_SUITE_P(
    Tool, ToolFourccs,
    testing::Values(FourccCase{"RGB", 24, "bgr24", true, false}, FourccCase{"RGB", 32, "bgra", true, false},
                    FourccCase{"RGB", 16, "rgb565le", true, false}, FourccCase{"RGB", 15, "rgb555le", true, false},
                    FourccCase{"YUY2", 24, "yuyv422", false, false}, FourccCase{"YVYU", 24, "yvyu422", false, false},
                    FourccCase{"UYVY", 24, "uyvy422", false, false}, FourccCase{"cyuv", 24, "uyvy422", true, false},
                    FourccCase{"I420", 24, "yuv420p", false, false}, FourccCase{"IYUV", 24, "yuv420p", false, false},
                    FourccCase{"YV12", 24, "yuv420p", false, true}, FourccCase{"YVU9", 24, "yuv410p", false, true}),
    [](const testing::TestParamInfo<FourccCase>& info) {
        // The depth has to be part of the name: without it the four RGB cases would all be called
        // the same, and test names must be unique.
        return std::string(info.param.fourcc) + std::to_string(info.param.bits);
    });

// 15- and 16-bit RGB keep the caller's picture size, a height that is not a
// whole number of macroblocks included, on the plain open (the library's own
// converter) and on the extended one (the tool fills the planes).
TEST(Tool, Rgb16KeepsThePictureSize) {
    // 482 lines are 30 macroblocks and 2 lines. The encoder has to code 31 rows, 496 lines, and
    // the stream must still say 482.
    struct Case {
        int bits;
        const char* pixelFormat;
        // Added straight after the bit depth on the command line, so an option here needs its
        // leading blank.
        const char* open;
    } cases[] = {{15, "rgb555le", ""}, {16, "rgb565le", ""}, {16, "rgb565le", " --ex"}};
    for (const Case& c : cases) {
        // Puts the depth and the way of opening into the failure messages, which would otherwise
        // look alike for all three cases.
        SCOPED_TRACE(testing::Message() << c.bits << c.open);
        TempFolder folder;
        const std::string reference = MakeClip(folder, "ref.yuv", 720, 482, 0.1, "yuv420p");
        const std::string video = MakeClip(folder, "clip.raw", 720, 482, 0.1, c.pixelFormat, true);
        const std::string out = folder.File("out.m2v");
        std::string messages;
        ASSERT_EQ(Encode("--output " + out + " --video " + video + " --width 720 --height 482 --fourcc RGB --bits " +
                             std::to_string(c.bits) + c.open,
                         &messages),
                  0)
            << messages;
        EXPECT_EQ(Probe(out, "v", "width"), "720");
        EXPECT_EQ(Probe(out, "v", "height"), "482");
        const auto source = ReadFile(reference);
        const auto decoded = DecodeRaw(out, "yuv420p");
        // A decoder that gave out the padding lines as well would return more bytes than the
        // source holds.
        ASSERT_EQ(decoded.size(), source.size());
        EXPECT_GE(LumaPsnr(source.data(), decoded.data(), 720, 482), 30.0);
    }
}

TEST(Tool, DvFramesAreDecodedAndEncoded) {
    TempFolder folder;
    const std::string dv = folder.File("clip.dv");
    RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x480:rate=30000/1001:duration=0.2 "
        "-pix_fmt yuv411p -c:v dvvideo -f rawvideo '" + dv + "'");
    const std::string out = folder.File("out.m2v");
    std::string messages;
    ASSERT_EQ(Encode("--output " + out + " --video " + dv + " --width 720 --height 480 --fourcc dvsd", &messages), 0)
        << messages;
    // 0.2 s of DV are six frames, so each one was decoded and encoded.
    EXPECT_EQ(CountFrames(out, "v"), 6);
    EXPECT_EQ(DecodeErrors(out), "");
}

// ---- options --------------------------------------------------------------------

TEST(Tool, ElementaryWithAudioWritesTwoStreams) {
    TempFolder folder;
    const std::string video = MakeClip(folder, "clip.i420", 352, 240, 0.5, "yuv420p");
    // The last argument asks for one channel, which the audio stream must keep.
    const std::string audio = MakeTone(folder, "tone.wav", 48000, 0.5, 1);
    const std::string out = folder.File("out.m2v");
    ASSERT_EQ(Encode("--output " + out + " --elementary --video " + video +
                     " --width 352 --height 240 --fourcc I420 --audio " + audio),
              0);
    EXPECT_EQ(Probe(out, "v", "codec_name"), "mpeg2video");
    // --output names the video alone; the audio goes beside it under the same name, with the
    // extension mp2.
    const std::string mp2 = folder.File("out.mp2");
    EXPECT_EQ(Probe(mp2, "a", "codec_name"), "mp2");
    EXPECT_EQ(Probe(mp2, "a", "channels"), "1");
    // The length is worked out from the frames, 1,152 samples in each: half a second is 24,000
    // samples or 20.8 frames, and 21 frames come to 0.504 s.
    EXPECT_NEAR(CountFrames(mp2, "a") * 1152.0 / 48000, 0.5, 0.05);
}

TEST(Tool, FramesAndRateOptions) {
    TempFolder folder;
    // 0.6 s at 25 frames a second are 15 frames, well over the seven asked for, so the count below
    // shows that --frames stopped the job and not the end of the file.
    const std::string video = MakeClip(folder, "clip.i420", 352, 288, 0.6, "yuv420p", false, "25");
    const std::string out = folder.File("out.m2v");
    ASSERT_EQ(Encode("--output " + out + " --video " + video +
                     " --width 352 --height 288 --fourcc I420 --fps 25 --frames 7 --bitrate 800000"),
              0);
    EXPECT_EQ(CountFrames(out, "v"), 7);
    EXPECT_EQ(Probe(out, "v", "r_frame_rate"), "25/1");
}

TEST(Tool, AudioOnlyIsAnMp2Stream) {
    TempFolder folder;
    const std::string audio = MakeTone(folder, "tone.wav", 44100, 1.0);
    const std::string out = folder.File("out.mp2");
    ASSERT_EQ(Encode("--output " + out + " --audio " + audio), 0);
    EXPECT_EQ(Probe(out, "a", "codec_name"), "mp2");
    // 44,100 Hz has to come through as it is; a stream converted to another rate would decode
    // without errors too.
    EXPECT_EQ(Probe(out, "a", "sample_rate"), "44100");
    EXPECT_EQ(DecodeErrors(out), "");
}

TEST(Tool, BadInputGivesClearErrors) {
    TempFolder folder;
    const std::string video = MakeClip(folder, "clip.i420", 352, 240, 0.1, "yuv420p");
    {
        const std::string cut = folder.File("cut.i420");
        auto bytes = ReadFile(video);
        // Three frames of 126,720 bytes are 380,160; without the last 100 bytes the file is no
        // longer a multiple of a frame.
        bytes.resize(bytes.size() - 100);
        WriteFile(cut, bytes);
        // Three bytes are too few even for the 12-byte RIFF header with which a WAV file begins,
        // so the reader has to cope with an early end.
        WriteFile(folder.File("notwav.wav"), {1, 2, 3});
    }
    const std::string empty = folder.File("empty");
    RunCommand("mkdir '" + empty + "'");
    const struct {
        std::string arguments;
        // 2 stands for what the tool finds wrong in its arguments or inputs, 1 for a failure that
        // carries a ZvError. Here the missing engine is the one case of the second kind.
        int status;
        const char* message;
    } cases[] = {
        {"--video " + folder.File("cut.i420") + " --width 352 --height 240 --fourcc I420", 2,
         "is not a whole number of 352x240 I420 frames"},
        {"--video " + video + " --width 352 --height 240 --fourcc ABCD", 2, "unknown FourCC 'ABCD'"},
        {"--video " + folder.File("missing.raw") + " --width 352 --height 240 --fourcc I420", 2,
         "cannot read the video file"},
        {"--video " + video + " --width 352 --height 240 --fourcc I420 --fps 12", 2, "--fps takes"},
        {"--audio " + folder.File("notwav.wav"), 2, "is not a WAV file"},
        {"--video " + video + " --width 352 --height 240 --fourcc I420 --frames 9", 2,
         "holds 3 frames, fewer than --frames 9"},
        {"--video " + video + " --width 352 --height 240 --fourcc I420 --engine-dir " + empty, 1,
         "ZvError -4 (no engine library could be loaded)"},
        {"--video " + video + " --width 352 --height 240", 2, "--video needs --width, --height and --fourcc"},
    };
    for (const auto& c : cases) {
        std::string messages;
        EXPECT_EQ(Encode("--output " + folder.File("out.mpg") + " " + c.arguments, &messages), c.status)
            << c.arguments;
        // The text is searched for and not compared whole, so that the rest of the message can
        // change without breaking the test.
        EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
    }
}

// A failed open names what it could not use: the output file with the
// system's reason, or the engine folder and the library that would not load.
TEST(Tool, FailuresNameWhatFailed) {
    TempFolder folder;
    const std::string video = MakeClip(folder, "clip.i420", 352, 240, 0.1, "yuv420p");
    const std::string dv = folder.File("clip.dv");
    RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x480:rate=30000/1001:duration=0.1"
               " -pix_fmt yuv411p -c:v dvvideo -f rawvideo '" + dv + "'");
    // ZARVEL_BUILD_DIR must be set for this test: getenv gives null for a missing variable, and no
    // string can be made from that.
    const std::string engines = std::string(std::getenv("ZARVEL_BUILD_DIR")) + "/lib/zarvel/engines";
    const std::string empty = folder.File("empty"), broken = folder.File("broken"), noDv = folder.File("nodv");
    // The junk is five bytes, which is why the loader calls the library too short. The pattern
    // Z*.dll stands outside the quotes so that the shell expands it, and it passes over
    // DEDoro.dll: that leaves a folder with engines but no DV codec.
    RunCommand("mkdir '" + empty + "' '" + broken + "' '" + noDv + "' && echo junk > '" + broken +
               "/ZarvP2.dll' && ln -s '" + engines + "'/Z*.dll '" + noDv + "/'");
    const std::string i420 = " --video " + video + " --width 352 --height 240 --fourcc I420";
    // An output that can be written, so the cases using it get as far as the engines. The others
    // bring their own --output, which is why it is not added in the loop.
    const std::string out = " --output " + folder.File("out.mpg");
    const struct {
        std::string arguments;
        int status;
        // A string and not a literal, because the expected text holds paths inside the temporary
        // folder.
        std::string message;
    } cases[] = {
        {" --output " + folder.File("no/such/out.mpg") + i420, 2,
         "cannot write the output file " + folder.File("no/such/out.mpg") + ": folder " + folder.File("no/such") +
             ": No such file or directory"},
        {" --output " + empty + i420, 2, "cannot write the output file " + empty + ": Is a directory"},
        {" --output " + folder.File("missing/") + i420, 2,
         "cannot write the output file " + folder.File("missing/") + ": folder " + folder.File("missing") +
             ": No such file or directory"},
        {out + i420 + " --engine-dir " + folder.File("nothing"), 1,
         "ZvError -1 (the engine folder or the output file cannot be used, or a write failed): engine folder " +
             folder.File("nothing") + ": No such file or directory"},
        {out + i420 + " --engine-dir " + empty, 1,
         "ZvError -4 (no engine library could be loaded): folder " + empty +
             " holds no MPEG-1/2 engine library (Zarv*.dll, ZvPro*.dll)"},
        {out + i420 + " --engine-dir " + broken, 1,
         "ZvError -4 (no engine library could be loaded): " + broken + "/ZarvP2.dll: file too short"},
        {out + " --video " + dv + " --width 720 --height 480 --fourcc dvsd --engine-dir " + noDv, 1,
         "ZvError -5 (the DV codec library is missing or failed to open): folder " + noDv +
             " holds no DV codec library (DEDoro.dll)"},
    };
    for (const auto& c : cases) {
        std::string messages;
        EXPECT_EQ(Encode(c.arguments, &messages), c.status) << c.arguments;
        EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
    }
}

TEST(Tool, EngineRefusalNamesTheZvError) {
    TempFolder folder;
    // 360 pixels is no multiple of 16: the library refuses the picture format.
    const std::string video = MakeClip(folder, "clip.yuy2", 360, 240, 0.1, "yuyv422");
    std::string messages;
    // The file is a whole number of YUY2 frames, 172,800 bytes each, so it passes the tool's own
    // check of the input and the refusal comes from the library: status 1 and not 2.
    EXPECT_EQ(Encode("--output " + folder.File("out.mpg") + " --video " + video +
                         " --width 360 --height 240 --fourcc YUY2",
                     &messages),
              1);
    EXPECT_NE(messages.find("ZvError -603 (the picture format or size is refused)"), std::string::npos)
        << messages;
}

}  // namespace
}  // namespace zv::test
