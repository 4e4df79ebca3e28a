// MPEG-4 jobs through the exported functions and through the encoding tool:
// MP4 files and raw elementary streams, checked with ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "MP4Sink/SceneSourceComponent.h"
#include "tests/mp4/Mp4Boxes.h"
#include "tests/mp4/TestSupport.h"
#include "tests/ProcessorPinning.h"
#include "zarvel/zarvel.h"

namespace {

using mp4test::Bytes;

constexpr int kWidth = 176, kHeight = 144;
constexpr int kRate = 44100;
constexpr int kAudioBytesPerFrame = kRate * 4 / 25;  // stereo 16-bit, one video frame at 25 fps

Bytes Frame(int n) {
    Bytes f(static_cast<std::size_t>(kWidth) * kHeight * 2);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t* p = &f[(static_cast<std::size_t>(y) * kWidth + x) * 2];
            p[0] = static_cast<std::uint8_t>(16 + (x + 2 * y + 3 * n) % 200);
            p[1] = static_cast<std::uint8_t>(128 + ((x & 1) ? 30 : -30));
        }
    return f;
}

Bytes Tone(int startSample, int bytes) {
    Bytes b(static_cast<std::size_t>(bytes));
    for (int i = 0; i < bytes / 4; ++i) {
        const auto v = static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * 440 * (startSample + i) / double(kRate)));
        for (int c = 0; c < 2; ++c) {
            b[(i * 2 + c) * 2] = static_cast<std::uint8_t>(v & 0xFF);
            b[(i * 2 + c) * 2 + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
        }
    }
    return b;
}

// One MPEG-4 job's records, with the streams asked for.
struct Job {
    ZvBitmapInfoHeader video{};
    ZvWaveFormatEx audio{};
    ZvParams zp{};
    QdnParamsEx qp{};
    std::string output;

    Job(const std::string& file, bool withVideo, bool withAudio) : output(file) {
        video.biSize = 40;
        video.biWidth = kWidth;
        video.biHeight = kHeight;
        video.biPlanes = 1;
        video.biBitCount = 16;
        video.biCompression = ZV_FOURCC('Y', 'U', 'Y', '2');
        audio.wFormatTag = 1;
        audio.nChannels = 2;
        audio.nSamplesPerSec = kRate;
        audio.wBitsPerSample = 16;
        audio.nBlockAlign = 4;
        audio.nAvgBytesPerSec = kRate * 4;
        zp.pVideoInputHeader = &video;
        zp.pAudioInputFormat = &audio;
        zp.bVideoEncode = withVideo;
        zp.bAudioEncode = withAudio;
        zp.outputFileName = output.c_str();
        qp.mpeg_type = 7;
        qp.frames_in_group = 12;
        qp.frames_in_subgroup = 1;
        qp.bit_rate = 300000;
        qp.me_performance = 10;
        qp.level = 1;
        qp.pixel_aspect_ratio = 1;
        qp.audio_mode = 1;
        qp.audio_bitrate_index = 128;
        qp.bit_rate_mode = 1;
        qp.vbr_mode = 1;
        qp.vbr_quant_scale = 6;
        qp.maxPx = qp.maxPy = qp.maxBx = qp.maxBy = 32;
        qp.nUnrestrictedME = 1;
        qp.nAdvancedPredMode = 1;
        qp.fMP4FrameRate = 25.0f;
    }
};

class Mpeg4Api : public ::testing::Test {
protected:
    void SetUp() override {
        if (!mp4test::HaveTool("ffprobe") || !mp4test::HaveTool("ffmpeg")) GTEST_SKIP() << "ffprobe/ffmpeg missing";
        // No settings file of the user's decides for the tests.
        settings = tmp.File("settings.conf");
        setenv("ZARVEL_SETTINGS", settings.c_str(), 1);
        ctx = ZarvelCreateContext();
        ASSERT_NE(ctx, nullptr);
    }
    void TearDown() override {
        if (ctx) ZarvelDeleteContext(ctx);
        unsetenv("ZARVEL_SETTINGS");
    }
    // Feeds frames (with one video frame's worth of audio each) and closes.
    void Run(Job& job, int frames) {
        ASSERT_EQ(OpenZarvelEncoderEx(ctx, &job.zp, &job.qp), ZV_OK);
        for (int i = 0; i < frames; ++i) {
            std::int32_t lead = 0;
            if (job.zp.bAudioEncode) {
                const Bytes pcm = Tone(i * kAudioBytesPerFrame / 4, kAudioBytesPerFrame);
                const AudioBlock block{pcm.data(), 0, static_cast<std::int32_t>(pcm.size())};
                ASSERT_EQ(CompressAudioFrame(ctx, &block, &lead), ZV_OK);
            }
            if (job.zp.bVideoEncode) {
                const Bytes frame = Frame(i);
                ASSERT_EQ(CompressVideoFrame(ctx, frame.data(), 0, &lead), ZV_OK);
            }
        }
        ASSERT_EQ(CloseZarvelEncoder(ctx), ZV_OK);
    }
    std::map<std::string, std::string> Stream(const std::string& file, const std::string& type,
                                              const std::string& options = "") {
        for (auto& s : mp4test::ProbeStreams(file, options + " -count_frames"))
            if (s["codec_type"] == type) return s;
        return {};
    }
    void ExpectDecodes(const std::string& file, const std::string& inputOptions = "") {
        bool ok = false;
        EXPECT_EQ(mp4test::DecodeErrors(file, &ok, inputOptions), "") << file;
        EXPECT_TRUE(ok) << file;
    }

    mp4test::PrivateTempFolder tmp;
    std::string settings;
    ZarvelContext* ctx = nullptr;
};

TEST_F(Mpeg4Api, TwoStreamJobWritesAnMp4File) {
    // Files of others in the temporary folder, one with the spool's extension.
    std::ofstream(tmp.File("notes.mp4")) << "not a spool file";
    std::ofstream(tmp.File("other.txt")) << "left alone";
    Job job(tmp.File("job.mp4"), true, true);
    Run(job, 25);
    const std::string& file = job.output;

    auto video = Stream(file, "video");
    EXPECT_EQ(video["codec_name"], "mpeg4");
    EXPECT_EQ(video["width"], "176");
    EXPECT_EQ(video["height"], "144");
    EXPECT_EQ(video["nb_read_frames"], "25");
    auto audio = Stream(file, "audio");
    EXPECT_EQ(audio["codec_name"], "aac");
    EXPECT_EQ(audio["sample_rate"], "44100");
    EXPECT_EQ(audio["channels"], "2");
    // One second of PCM (the last partial block padded): about 1 s of audio.
    EXPECT_NEAR(std::atof(audio["duration"].c_str()), 1.0, 0.05);
    int data = 0;
    for (auto& s : mp4test::ProbeStreams(file)) data += s["codec_type"] == "data";
    EXPECT_EQ(data, 2);
    ExpectDecodes(file);

    const Bytes bytes = mp4test::ReadFile(file);
    EXPECT_EQ(mp4test::IodsEsIds(bytes), (std::vector<std::uint32_t>{2, 1}));  // scene, then object descriptors
    const auto tracks = mp4test::Tracks(bytes);
    const mp4test::Track* od = mp4test::TrackWithHandler(tracks, "odsm");
    ASSERT_TRUE(od);
    ASSERT_EQ(od->sampleSizes.size(), 1u);
    const Bytes update = mp4test::Sample(bytes, *od, 0);
    // ObjectDescriptorUpdate { OD 5 { ES 5 ... }, OD 6 { ES 6 ... } }.
    ASSERT_GE(update.size(), 10u);
    EXPECT_EQ(update[0], 0x01);
    std::uint8_t tag;
    std::uint32_t size;
    std::size_t at = mp4test::DescriptorHeader(update, 0, &tag, &size);
    std::vector<std::uint32_t> odIds, esIds;
    while (at < update.size()) {
        std::uint32_t odSize;
        const std::size_t body = mp4test::DescriptorHeader(update, at, &tag, &odSize);
        odIds.push_back((update[body] << 2) | (update[body + 1] >> 6));
        std::uint32_t esSize;
        const std::size_t es = mp4test::DescriptorHeader(update, body + 2, &tag, &esSize);
        EXPECT_EQ(tag, 3);
        esIds.push_back((update[es] << 8) | update[es + 1]);
        at = body + odSize;
    }
    EXPECT_EQ(odIds, (std::vector<std::uint32_t>{5, 6}));
    EXPECT_EQ(esIds, (std::vector<std::uint32_t>{5, 6}));

    // The spool files are gone; the other files are as they were.
    EXPECT_EQ(tmp.Names(), (std::set<std::string>{"job.mp4", "notes.mp4", "other.txt"}));
    EXPECT_EQ(mp4test::ReadFile(tmp.File("notes.mp4")), (Bytes{'n', 'o', 't', ' ', 'a', ' ', 's', 'p', 'o', 'o', 'l',
                                                              ' ', 'f', 'i', 'l', 'e'}));
    EXPECT_EQ(mp4test::ReadFile(tmp.File("other.txt")).size(), 10u);
}

TEST_F(Mpeg4Api, FrameTimesCountDroppedFrames) {
    Job job(tmp.File("drops.mp4"), true, false);
    ASSERT_EQ(OpenZarvelEncoderEx(ctx, &job.zp, &job.qp), ZV_OK);
    std::int32_t lead = 0;
    for (int i = 0; i < 3; ++i) {
        const Bytes frame = Frame(i);
        ASSERT_EQ(CompressVideoFrame(ctx, frame.data(), i == 2 ? 2 : 0, &lead), ZV_OK);
    }
    ASSERT_EQ(CloseZarvelEncoder(ctx), ZV_OK);
    // Frames at 0, 40 and (2 + 2) x 40 = 160 ms; the last sample lasts 1.
    const Bytes bytes = mp4test::ReadFile(job.output);
    EXPECT_EQ(mp4test::TrackWithHandler(mp4test::Tracks(bytes), "vide")->sampleDurations,
              (std::vector<std::uint32_t>{40, 120, 1}));
}

TEST_F(Mpeg4Api, AudioOnlySceneNamesTheAudioObject) {
    Job job(tmp.File("audio.mp4"), false, true);
    Run(job, 10);
    const Bytes bytes = mp4test::ReadFile(job.output);
    const auto tracks = mp4test::Tracks(bytes);
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_EQ(mp4test::TrackWithHandler(tracks, "soun")->id, 5u);
    std::uint8_t expected[SceneSourceComponent::kBuiltInSceneBytes];
    const std::int32_t n = BuildSceneAccessUnit(0, 5, expected);
    EXPECT_EQ(mp4test::Sample(bytes, *mp4test::TrackWithHandler(tracks, "sdsm"), 0), Bytes(expected, expected + n));
    EXPECT_EQ(Stream(job.output, "audio")["codec_name"], "aac");
    ExpectDecodes(job.output);
}

TEST_F(Mpeg4Api, ElementaryStreamsByRecord) {
    Job video(tmp.File("video.m4v"), true, false);
    video.zp.bMPEG4AsES = 1;
    Run(video, 10);
    auto v = Stream(video.output, "video", "-f m4v");
    EXPECT_EQ(v["codec_name"], "mpeg4");
    EXPECT_EQ(v["width"], "176");
    EXPECT_EQ(v["nb_read_frames"], "10");
    ExpectDecodes(video.output, "-f m4v");

    Job audio(tmp.File("audio.aac"), false, true);
    audio.zp.bMPEG4AsES = 1;
    Run(audio, 10);
    EXPECT_EQ(Stream(audio.output, "audio")["codec_name"], "aac");
    ExpectDecodes(audio.output);

    // Both streams still make an MP4 file.
    Job both(tmp.File("both.mp4"), true, true);
    both.zp.bMPEG4AsES = 1;
    Run(both, 5);
    EXPECT_EQ(mp4test::Tracks(mp4test::ReadFile(both.output)).size(), 4u);
}

TEST_F(Mpeg4Api, ElementaryStreamsBySetting) {
    std::ofstream(settings) << "DoMPEG4Elementary=1\n";
    Job video(tmp.File("video.m4v"), true, false);
    Run(video, 5);
    EXPECT_EQ(video.zp.bMPEG4AsES, 1);
    EXPECT_EQ(Stream(video.output, "video", "-f m4v")["nb_read_frames"], "5");
    ExpectDecodes(video.output, "-f m4v");

    Job both(tmp.File("both.mp4"), true, true);
    Run(both, 5);
    EXPECT_EQ(both.zp.bMPEG4AsES, 1);
    EXPECT_EQ(Stream(both.output, "video")["nb_read_frames"], "5");
    EXPECT_EQ(mp4test::Tracks(mp4test::ReadFile(both.output)).size(), 4u);
}

TEST_F(Mpeg4Api, FrameLimitClosesTheJob) {
    Job job(tmp.File("limit.mp4"), true, true);
    job.qp.nFrames = 3;
    ASSERT_EQ(OpenZarvelEncoderEx(ctx, &job.zp, &job.qp), ZV_OK);
    const Bytes frame = Frame(0);
    const Bytes pcm = Tone(0, kAudioBytesPerFrame);
    const AudioBlock block{pcm.data(), 0, static_cast<std::int32_t>(pcm.size())};
    std::int32_t lead = 0;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(CompressAudioFrame(ctx, &block, &lead), ZV_OK);
        EXPECT_EQ(CompressVideoFrame(ctx, frame.data(), 0, &lead), ZV_OK);
    }
    EXPECT_EQ(CompressVideoFrame(ctx, frame.data(), 0, &lead), ZV_SEQUENCE_COMPLETE);
    EXPECT_EQ(CompressVideoFrame(ctx, frame.data(), 0, &lead), ZV_ERROR_NOT_OPEN);
    EXPECT_EQ(CloseZarvelEncoder(ctx), ZV_ERROR_NOT_OPEN);
    EXPECT_EQ(Stream(job.output, "video")["nb_read_frames"], "3");
    EXPECT_EQ(tmp.Names(), (std::set<std::string>{"limit.mp4"}));
}

// A job whose last frame cannot be written still ends at its limit; the
// failure is the call's result, and nothing more is coded.
TEST_F(Mpeg4Api, FrameLimitClosesTheJobAfterAFailedLastFrame) {
    Job job("/dev/full", true, false);
    job.zp.bMPEG4AsES = 1;
    job.qp.nFrames = 1;
    job.qp.bit_rate = 5000000;  // a picture larger than the file's buffer
    ASSERT_EQ(OpenZarvelEncoderEx(ctx, &job.zp, &job.qp), ZV_OK);
    Bytes noise(static_cast<std::size_t>(kWidth) * kHeight * 2);
    std::uint32_t seed = 1;
    for (std::uint8_t& b : noise) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    std::int32_t lead = 0;
    EXPECT_EQ(CompressVideoFrame(ctx, noise.data(), 0, &lead), ZV_ERROR_FAILED);  // the file refused it
    EXPECT_EQ(CompressVideoFrame(ctx, noise.data(), 0, &lead), ZV_ERROR_NOT_OPEN);
    EXPECT_EQ(CloseZarvelEncoder(ctx), ZV_ERROR_NOT_OPEN);
}

// The parameter log of an MPEG-4 open: the flags with bMPEG4AsES, the members
// that map the MPEG-4 records, and the audio input.
TEST_F(Mpeg4Api, OpenLogsTheMpeg4Members) {
    ASSERT_TRUE(zv::test::PinToProcessors(1));
    std::ofstream(settings) << "Params Log=1\n";
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(tmp.Path());
    ZarvelContext* logged = ZarvelCreateContext();
    ASSERT_NE(logged, nullptr);
    Job job(tmp.File("logged.mp4"), true, true);
    job.qp.audio_frequency = 44100;
    job.qp.vbr_maximum_bit_rate = 900000;
    job.qp.vbr_average_bit_rate = 700000;
    job.qp.maxPx = 16;
    job.qp.maxBy = 8;
    job.qp.fMP4FrameRate = 29.97f;
    EXPECT_EQ(OpenZarvelEncoderEx(logged, &job.zp, &job.qp), ZV_OK);
    EXPECT_EQ(CloseZarvelEncoder(logged), ZV_OK);
    ZarvelDeleteContext(logged);
    std::filesystem::current_path(previous);

    std::vector<std::string> lines;
    std::ifstream log(tmp.File("ZvParams.log"));
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    const std::vector<std::string> mapping = {
        " ",
        " ",
        "**********QDN PARAMS EX STRUCT**********",
        "frames_in_group*           =12",
        "frames_in_subgroup*        =1",
        "mpeg_type*                 =7",
        "bit_rate*                  =300000",
        "me_performance*            =10",
        "level*                     =1",
        "audio_mode*                =1",
        "audio_bitrate_index*       =128",
        "audio_frequency*           =44100",
        "pixel_aspect_ratio*        =1",
        "bit_rate_mode*             =1",
        "vbr_mode*                  =1",
        "vbr_quant_scale*           =6",
        "vbr_maximum_bit_rate*      =900000",
        "vbr_average_bit_rate*      =700000",
        "maxPx*                     =16",
        "maxPy*                     =32",
        "maxBx*                     =32",
        "maxBy*                     =8",
        "nUnrestrictedME*           =1",
        "nAdvancedPredMode*         =1",
        "fMP4FrameRate*             =29.970",
        " ",
        "* Denotes members that map MPEG-4 parameters.",
        "Encoder Threads            =1",
        "",
        "",
        "********** Audio Input Format **********",
        "Samples Per Second     =44100",
        "Number Channels        =2",
        "Bits Per Sample        =16",
        "",
    };
    const auto header = std::find(lines.begin(), lines.end(), mapping[2]);
    ASSERT_NE(header, lines.end());
    ASSERT_GE(header - lines.begin(), 2);
    ASSERT_GE(lines.end() - header, static_cast<std::ptrdiff_t>(mapping.size() - 2));
    EXPECT_EQ(std::vector<std::string>(header - 2, header - 2 + static_cast<std::ptrdiff_t>(mapping.size())), mapping);
    const auto flags = std::find(lines.begin(), lines.end(), "bAudioEncode       =1");
    ASSERT_NE(flags, lines.end());
    ASSERT_NE(flags + 1, lines.end());
    EXPECT_EQ(flags[1], "bMPEG4AsES         =0");
    EXPECT_EQ(lines.front().rfind("Processor Type = ", 0), 0u) << lines.front();
}

TEST_F(Mpeg4Api, OpenRefusesUnusableRecords) {
    struct Case {
        const char* what;
        void (*change)(Job&);
        ZvError expected;
    } cases[] = {
        {"zero frame rate", [](Job& j) { j.qp.fMP4FrameRate = 0.0f; }, ZV_ERROR_PICTURE_FORMAT},
        {"negative frame rate", [](Job& j) { j.qp.fMP4FrameRate = -25.0f; }, ZV_ERROR_PICTURE_FORMAT},
        {"negative height", [](Job& j) { j.video.biHeight = -kHeight; }, ZV_ERROR_PICTURE_FORMAT},
        {"zero width", [](Job& j) { j.video.biWidth = 0; }, ZV_ERROR_PICTURE_FORMAT},
        {"sides whose product overflows",
         [](Job& j) {
             j.video.biWidth = 0x7fff0000;
             j.video.biHeight = 0x7fff0000;
         },
         ZV_ERROR_PICTURE_FORMAT},
        {"unknown format", [](Job& j) { j.video.biCompression = ZV_FOURCC('A', 'B', 'C', 'D'); }, ZV_ERROR_PICTURE_FORMAT},
        {"RGB of 16 bits", [](Job& j) { j.video.biCompression = ZV_BI_RGB; }, ZV_ERROR_PICTURE_FORMAT},
        {"audio_mode 2", [](Job& j) { j.qp.audio_mode = 2; }, ZV_ERROR_MPEG4_AUDIO_MODE},
        {"mono mode for stereo PCM", [](Job& j) { j.qp.audio_mode = 0; }, ZV_ERROR_MPEG4_AUDIO_MODE},
        {"constant bit rate of 0", [](Job& j) { j.qp.bit_rate = 0; }, ZV_ERROR_BITRATE_PARAMS_BASE - 1},
        {"average bit rate of 0",
         [](Job& j) {
             j.qp.bit_rate_mode = 2;
             j.qp.vbr_mode = 2;
             j.qp.vbr_maximum_bit_rate = 500000;
             j.qp.vbr_average_bit_rate = 0;
         },
         ZV_ERROR_BITRATE_PARAMS_BASE - 1},
    };
    for (const Case& c : cases) {
        Job job(tmp.File("refused.mp4"), true, true);
        c.change(job);
        EXPECT_EQ(OpenZarvelEncoderEx(ctx, &job.zp, &job.qp), c.expected) << c.what;
        const Bytes frame = Frame(0);
        std::int32_t lead = 0;
        EXPECT_EQ(CompressVideoFrame(ctx, frame.data(), 0, &lead), ZV_ERROR_NOT_OPEN) << c.what;
    }
}

// An MPEG-1/2 job and an MP4 job are never open together, whichever comes first.
TEST_F(Mpeg4Api, MpegAndMp4JobsRefuseEachOther) {
    ZarvelContext* other = ZarvelCreateContext();
    ASSERT_NE(other, nullptr);
    Job mp4(tmp.File("job.mp4"), true, false);
    Job mpeg2(tmp.File("job.m2v"), true, false);
    mpeg2.qp.mpeg_type = 3;
    mpeg2.qp.frame_rate_code = 3;
    mpeg2.qp.bit_rate = 1000000;
    mpeg2.qp.profile = 4;
    mpeg2.qp.level = 8;
    mpeg2.qp.pixel_aspect_ratio = 2;
    mpeg2.qp.bit_rate_mode = 0;
    ASSERT_EQ(OpenZarvelEncoderEx(ctx, &mp4.zp, &mp4.qp), ZV_OK);
    EXPECT_EQ(OpenZarvelEncoderEx(other, &mpeg2.zp, &mpeg2.qp), ZV_ERROR_NOT_AVAILABLE);
    EXPECT_FALSE(std::filesystem::exists(mpeg2.output));
    ASSERT_EQ(CloseZarvelEncoder(ctx), ZV_OK);
    ASSERT_EQ(OpenZarvelEncoderEx(other, &mpeg2.zp, &mpeg2.qp), ZV_OK);
    EXPECT_EQ(OpenZarvelEncoderEx(ctx, &mp4.zp, &mp4.qp), ZV_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(CloseZarvelEncoder(other), ZV_OK);
    ZarvelDeleteContext(other);
}

// Without a temporary folder the spool files cannot be made: the open says so.
TEST_F(Mpeg4Api, AMissingTemporaryFolderIsNamed) {
    setenv("TMPDIR", tmp.File("missing").c_str(), 1);
    Job job(tmp.File("job.mp4"), true, true);
    EXPECT_EQ(OpenZarvelEncoderEx(ctx, &job.zp, &job.qp), ZV_ERROR_TEMP_FOLDER);
    setenv("TMPDIR", tmp.Path().c_str(), 1);
    EXPECT_FALSE(std::filesystem::exists(job.output));
}

// A job that fails, at its start or at its close, leaves no spool file behind.
TEST_F(Mpeg4Api, SpoolFilesGoOnEveryFailure) {
    auto spoolFiles = [&] {
        int n = 0;
        for (const std::string& name : tmp.Names()) n += name.rfind("zvtmp-", 0) == 0;
        return n;
    };
    Job unmade(tmp.File("no/such/folder/job.mp4"), true, true);
    EXPECT_EQ(OpenZarvelEncoderEx(ctx, &unmade.zp, &unmade.qp), ZV_ERROR_FAILED);
    EXPECT_EQ(spoolFiles(), 0);
    Job full("/dev/full", true, true);
    ASSERT_EQ(OpenZarvelEncoderEx(ctx, &full.zp, &full.qp), ZV_OK);
    EXPECT_GT(spoolFiles(), 0);
    const Bytes frame = Frame(0);
    std::int32_t lead = 0;
    ASSERT_EQ(CompressVideoFrame(ctx, frame.data(), 0, &lead), ZV_OK);
    EXPECT_EQ(CloseZarvelEncoder(ctx), ZV_ERROR_FAILED);  // the movie could not be written
    EXPECT_EQ(spoolFiles(), 0);
}

// The codes of a job run in a child whose files may not grow past limit bytes,
// with SIGXFSZ at its default action; -1000 - the signal when one ended it.
std::vector<ZvError> RunUnderFileSizeLimit(std::int64_t limit, const std::function<std::vector<ZvError>()>& job) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        std::signal(SIGXFSZ, SIG_DFL);
        const rlimit fsize{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        ::setrlimit(RLIMIT_FSIZE, &fsize);
        const std::vector<ZvError> codes = job();
        [[maybe_unused]] const ssize_t n = ::write(fds[1], codes.data(), codes.size() * sizeof(ZvError));
        ::_exit(0);
    }
    ::close(fds[1]);
    std::vector<ZvError> codes;
    ZvError code = 0;
    while (::read(fds[0], &code, sizeof code) == static_cast<ssize_t>(sizeof code)) codes.push_back(code);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) codes.push_back(-1000 - WTERMSIG(status));
    return codes;
}

// Elementary streams and the spool files of an MP4 job meet the file-size
// limit as -6, and the process lives.
TEST_F(Mpeg4Api, TheFileSizeLimitIsMinusSixOnEveryMpeg4Road) {
    const struct {
        const char* name;
        bool video, audio, elementary;
    } cases[] = {{"video stream", true, false, true}, {"audio stream", false, true, true}, {"MP4 file", true, true, false}};
    for (const auto& c : cases) {
        Job job(tmp.File("limited.out"), c.video, c.audio);
        job.zp.bMPEG4AsES = c.elementary;
        job.qp.bit_rate = 5000000;
        job.qp.audio_bitrate_index = 320;
        const std::vector<ZvError> codes = RunUnderFileSizeLimit(20000, [&] {
            std::vector<ZvError> got;
            if (OpenZarvelEncoderEx(ctx, &job.zp, &job.qp) != ZV_OK) return got;
            ZvError last = ZV_OK;
            for (int i = 0; i < 100 && last == ZV_OK; ++i) {
                std::int32_t lead = 0;
                if (c.audio) {
                    const Bytes pcm = Tone(i * kAudioBytesPerFrame / 4, kAudioBytesPerFrame);
                    const AudioBlock block{pcm.data(), 0, static_cast<std::int32_t>(pcm.size())};
                    last = CompressAudioFrame(ctx, &block, &lead);
                }
                if (c.video && last == ZV_OK) {
                    const Bytes frame = Frame(i);
                    last = CompressVideoFrame(ctx, frame.data(), 0, &lead);
                }
            }
            got.push_back(last);
            got.push_back(CloseZarvelEncoder(ctx));
            return got;
        });
        EXPECT_EQ(codes, (std::vector<ZvError>{ZV_ERROR_FILE_SIZE_LIMIT, ZV_ERROR_FILE_SIZE_LIMIT})) << c.name;
    }
}

// A movie the caller's multiplex callback refuses fails the close as the session's failure.
TEST_F(Mpeg4Api, ARefusedMovieFailsTheClose) {
    Job job(tmp.File("unused.mp4"), true, false);
    job.zp.outputFileName = nullptr;
    job.zp.multiplexOutputCB = [](const std::uint8_t*, std::int32_t, void*) -> std::int32_t { return -1; };
    ASSERT_EQ(OpenZarvelEncoderEx(ctx, &job.zp, &job.qp), ZV_OK);
    const Bytes frame = Frame(0);
    std::int32_t lead = 0;
    ASSERT_EQ(CompressVideoFrame(ctx, frame.data(), 0, &lead), ZV_OK);
    EXPECT_EQ(CloseZarvelEncoder(ctx), ZV_ERROR_MP4_SESSION);
}

// A refused elementary-stream start leaves an earlier file of the name whole.
TEST_F(Mpeg4Api, ARefusedElementaryStartLeavesAnEarlierFile) {
    Job job(tmp.File("earlier.m4v"), true, false);
    job.zp.bMPEG4AsES = 1;
    job.qp.frames_in_group = -1;  // the encoder refuses it
    std::ofstream(job.output) << "earlier";
    EXPECT_EQ(OpenZarvelEncoderEx(ctx, &job.zp, &job.qp), ZV_ERROR_VIDEO_CONTEXT);
    const Bytes kept = mp4test::ReadFile(job.output);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "earlier");
}

TEST_F(Mpeg4Api, AdjustmentsOfAnMpeg4Job) {
    Job job(tmp.File("adjust.mp4"), true, false);
    ASSERT_EQ(OpenZarvelEncoderEx(ctx, &job.zp, &job.qp), ZV_OK);
    EXPECT_EQ(SetCompressionSpeed(ctx, 5), ZV_OK);
    EXPECT_EQ(SetQuantScale(ctx, 8), ZV_OK);
    EXPECT_EQ(SetAverageBitRate(ctx, 100000), ZV_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(InsertIPicture(ctx, 1), ZV_ERROR_NOT_AVAILABLE);
    ASSERT_EQ(CloseZarvelEncoder(ctx), ZV_OK);
}

// The sizes of one stream's packets in file order, as ffprobe reads them.
std::vector<std::string> PacketSizes(const std::string& file, const char* stream) {
    std::vector<std::string> sizes;
    std::istringstream lines(mp4test::Run("ffprobe -v error -select_streams " + std::string(stream) +
                                          " -show_entries packet=size -of csv=p=0 '" + file + "'"));
    for (std::string line; std::getline(lines, line);) sizes.push_back(line);
    return sizes;
}

// A speed change reaches the running encoders: the video from the next
// picture on, the audio from its next frame, and the file stays whole.
TEST_F(Mpeg4Api, SpeedChangeOnARunningJobChangesTheCodingFromThere) {
    constexpr int kFrames = 12, kChange = 6;
    auto encode = [&](const std::string& name, std::int32_t speed) {
        Job job(tmp.File(name), true, true);
        job.qp.me_performance = 1;  // the hardest search
        EXPECT_EQ(OpenZarvelEncoderEx(ctx, &job.zp, &job.qp), ZV_OK);
        for (int i = 0; i < kFrames; ++i) {
            if (i == kChange) {
                EXPECT_EQ(SetCompressionSpeed(ctx, speed), ZV_OK);
            }
            std::int32_t lead = 0;
            const Bytes pcm = Tone(i * kAudioBytesPerFrame / 4, kAudioBytesPerFrame);
            const AudioBlock block{pcm.data(), 0, static_cast<std::int32_t>(pcm.size())};
            EXPECT_EQ(CompressAudioFrame(ctx, &block, &lead), ZV_OK);
            const Bytes frame = Frame(9 * i);  // moves 27 pixels a picture
            EXPECT_EQ(CompressVideoFrame(ctx, frame.data(), 0, &lead), ZV_OK);
        }
        EXPECT_EQ(CloseZarvelEncoder(ctx), ZV_OK);
        return job.output;
    };
    const std::string steady = encode("steady.mp4", 1);
    const std::string fast = encode("fast.mp4", 20);
    ExpectDecodes(fast);
    const auto steadyVideo = PacketSizes(steady, "v"), fastVideo = PacketSizes(fast, "v");
    ASSERT_EQ(steadyVideo.size(), std::size_t(kFrames));
    ASSERT_EQ(fastVideo.size(), std::size_t(kFrames));
    for (int i = 0; i < kChange; ++i) EXPECT_EQ(fastVideo[i], steadyVideo[i]) << "picture " << i;
    EXPECT_NE(std::vector(fastVideo.begin() + kChange, fastVideo.end()),
              std::vector(steadyVideo.begin() + kChange, steadyVideo.end()));
    const auto steadyAudio = PacketSizes(steady, "a"), fastAudio = PacketSizes(fast, "a");
    ASSERT_EQ(fastAudio.size(), steadyAudio.size());
    EXPECT_NE(fastAudio, steadyAudio);
    EXPECT_EQ(fastAudio.front(), steadyAudio.front());
}

// ---- The encoding tool -------------------------------------------------------------

class Mpeg4Tool : public Mpeg4Api {
protected:
    void SetUp() override {
        Mpeg4Api::SetUp();
        if (IsSkipped()) return;
        const char* build = std::getenv("ZARVEL_BUILD_DIR");
        tool = std::string(build ? build : "build") + "/bin/zarvel-encode";
        ASSERT_TRUE(std::ifstream(tool)) << "no " << tool;
        // Two seconds of clip and tone, made by ffmpeg like the demo does.
        clip = tmp.File("clip.yuy2");
        tone = tmp.File("tone.wav");
        mp4test::Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=176x144:rate=25:duration=2 "
                     "-pix_fmt yuyv422 -f rawvideo '" + clip + "'");
        mp4test::Run("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 "
                     "-ac 2 -c:a pcm_s16le '" + tone + "'");
    }
    int Encode(const std::string& args) {
        int status = 0;
        mp4test::Run("'" + tool + "' " + args + " >/dev/null 2>&1", &status);
        return status;
    }
    std::string tool, clip, tone;
};

TEST_F(Mpeg4Tool, HelpNamesTheMpeg4Type) {
    EXPECT_NE(mp4test::Run("'" + tool + "' --help 2>&1").find("mpeg-type 7"), std::string::npos);
}

TEST_F(Mpeg4Tool, WritesAnMp4File) {
    const std::string out = tmp.File("tool.mp4");
    ASSERT_EQ(Encode("--output '" + out + "' --mpeg-type 7 --video '" + clip +
                     "' --width 176 --height 144 --fourcc YUY2 --fps 25 --audio '" + tone + "'"),
              0);
    EXPECT_EQ(Stream(out, "video")["nb_read_frames"], "50");
    EXPECT_EQ(Stream(out, "audio")["codec_name"], "aac");
    ExpectDecodes(out);
}

TEST_F(Mpeg4Tool, ElementarySwitchWithOneStream) {
    const std::string out = tmp.File("tool.m4v");
    ASSERT_EQ(Encode("--output '" + out + "' --mpeg-type 7 --elementary --video '" + clip +
                     "' --width 176 --height 144 --fourcc YUY2 --fps 25"),
              0);
    EXPECT_EQ(Stream(out, "video", "-f m4v")["nb_read_frames"], "50");
    ExpectDecodes(out, "-f m4v");
}

}  // namespace
