// Whole jobs on the shipped MPEG-1/2 engines, checked with an independent
// decoder (ffprobe).
#include "tests/api/ApiTestSupport.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/Platform.h"
#include "tests/ProcessorPinning.h"

#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace {

// Runs ffprobe through the shell and returns its standard output. entries is pasted into the
// command unquoted, so it can carry further options such as -count_frames. Errors are discarded: a
// missing tool or unreadable file gives an empty or short text, which the callers' comparisons
// reject.
std::string Probe(const std::string& file, const char* entries) {
    const std::string command =
        std::string("ffprobe -v error -show_entries ") + entries + " -of csv=p=0 '" + file + "' 2>/dev/null";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
        pclose(pipe);
    }
    return out;
}

// Each pixel has a luma byte, then a chroma byte that is U at even x and V at odd x. Luma is a
// diagonal ramp from 16 to 215 that moves on by 4 per step of t: the top left pixel is 16 at t = 0
// and 56 at t = 10.
std::vector<std::uint8_t> Yuy2Frame(int width, int height, int t) {
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(width) * height * 2);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &frame[(static_cast<std::size_t>(y) * width + x) * 2];
            p[0] = static_cast<std::uint8_t>(16 + (x + y + 4 * t) % 200);
            p[1] = static_cast<std::uint8_t>(x % 2 == 0 ? 100 + t : 150);
        }
    return frame;
}

class EndToEndTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        ASSERT_TRUE(std::filesystem::exists(SHIPPED_ENGINE)) << "no shipped engine";
        // Held to the end of the process: the leak checker must still see the
        // engine's static data after the library lets go of it.
        static void* held = zv::platform::LoadLibraryFile(SHIPPED_ENGINE);
        (void)held;
        // Created directly because NewContext would install a recording engine and point the
        // context at it. Adding it to contexts_ leaves the deletion to TearDown.
        ctx_ = ZarvelCreateContext();
        ASSERT_NE(ctx_, nullptr);
        contexts_.push_back(ctx_);
        ASSERT_EQ(SetZarvelEncoderPath(ctx_, nullptr), ZV_OK);  // the installed engines folder
    }
    ZarvelContext* ctx_ = nullptr;
};

TEST_F(EndToEndTest, Mpeg1VideoFile) {
    Job job;
    job.zp.bAudioEncode = 0;
    job.SetOutput(Path("clip.m1v"));
    ASSERT_EQ(OpenZarvelEncoder(ctx_, &job.zp, &job.qp), ZV_OK) << ::testing::PrintToString(LogLines());
    // The temporary frame lives until the call returns, which is as long as the pointer may be
    // used.
    for (int i = 0; i < 25; ++i) ASSERT_EQ(CompressVideoFrame(ctx_, Yuy2Frame(352, 288, i).data(), 0, nullptr), ZV_OK);
    ASSERT_EQ(CloseZarvelEncoder(ctx_), ZV_OK);
    EXPECT_EQ(Probe(job.output, "stream=codec_name,width,height"), "mpeg1video,352,288\n");
    // The frames are decoded and counted, so a picture still held by the encoder at the close must
    // reach the file as well.
    EXPECT_EQ(Probe(job.output, "stream=nb_read_frames -count_frames"), "25\n");
}

TEST_F(EndToEndTest, Mpeg2ProgramStreamWithAudio) {
    Job job;
    job.qp.mpeg_type = 3;
    job.qp.bit_rate = 4000000;
    job.qp.profile = 4;
    job.qp.level = 8;
    job.SetOutput(Path("clip.mpg"));
    ASSERT_EQ(OpenZarvelEncoder(ctx_, &job.zp, &job.qp), ZV_OK);
    // 192000 bytes/s x 0.04 s = 7680 bytes, the length of one picture at 25 frames per second.
    // Audio and video so advance together, which is why the final lead must lie within one frame
    // of 0.
    std::vector<std::uint8_t> pcm(7680, 0);  // 40 ms of 48 kHz 16-bit stereo
    const AudioBlock block {pcm.data(), 0, static_cast<std::int32_t>(pcm.size())};
    std::int32_t lead = 0;
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(CompressAudioFrame(ctx_, &block, &lead), ZV_OK);
        ASSERT_EQ(CompressVideoFrame(ctx_, Yuy2Frame(352, 288, i).data(), 0, &lead), ZV_OK);
    }
    EXPECT_GE(lead, -1);
    EXPECT_LE(lead, 1);
    ASSERT_EQ(CloseZarvelEncoder(ctx_), ZV_OK);
    const std::string streams = Probe(job.output, "stream=codec_type,codec_name");
    EXPECT_NE(streams.find("mpeg2video,video"), std::string::npos) << streams;
    EXPECT_NE(streams.find("audio"), std::string::npos) << streams;
}

// Where each kind of callback ran, as the callbacks themselves saw it.
struct CallbackThreads {
    // Guards seen, because a callback on a wrong thread could run at the same time as another; the
    // test has to report that, not race on the map.
    std::mutex lock;
    std::map<std::string, std::set<std::thread::id>> seen;
    void Note(const char* kind) {
        std::lock_guard<std::mutex> hold(lock);
        seen[kind].insert(std::this_thread::get_id());
    }
};
// Global because the callbacks' user pointer is already taken by the name of the kind.
CallbackThreads g_threads;

std::int32_t NoteOutput(const std::uint8_t*, std::int32_t, void* kind) {
    g_threads.Note(static_cast<const char*>(kind));
    return 0;
}
std::int32_t NoteEvent(std::int32_t, void* kind) {
    g_threads.Note(static_cast<const char*>(kind));
    return 0;
}
// Writes a flat picture in 4:2:0 planes without row padding: for 352 x 288, 101376 luma bytes and
// 25344 bytes in each chroma plane. 128 is neutral chroma.
std::int32_t FillPlanes(std::uint8_t* y, std::uint8_t* u, std::uint8_t* v, std::int32_t width, std::int32_t height,
                        std::int32_t, void*) {
    g_threads.Note("input");
    std::memset(y, 80, static_cast<std::size_t>(width) * height);
    std::memset(u, 128, static_cast<std::size_t>(width) * height / 4);
    std::memset(v, 128, static_cast<std::size_t>(width) * height / 4);
    return 0;
}

// The engines code with slice threads, yet every callback runs on the thread
// that made the call, inside it: the input planes, the outputs, scene changes.
TEST_F(EndToEndTest, EveryCallbackRunsOnTheCallersThread) {
    // Pinned before the encoder opens, since the slice thread count follows the affinity: 4
    // processors ask for 5 threads, within the 18 macroblock rows of a 288-line picture. With one
    // processor there is one slice thread.
    ASSERT_TRUE(zv::test::PinToProcessors(std::min(4, zv::test::ProcessorsNow())));
    // Writable arrays, because the user pointers are plain void*; static, so they outlast the
    // context that holds them.
    static char video[] = "video", audio[] = "audio", scene[] = "scene";
    // The round without the input callback comes first, as the callback is not taken off the
    // shared context again.
    for (const bool ownPlanes : {false, true}) {
        // Drops the previous round's records, or its kinds could hide a callback that did not run
        // in this one.
        g_threads.seen.clear();
        Job job;
        job.zp.outputFileName = nullptr;
        job.zp.videoOutputCB = job.zp.audioOutputCB = &NoteOutput;
        job.zp.videoUserData = video;
        job.zp.audioUserData = audio;
        job.qx.mpeg_type = 3;
        job.qx.bit_rate = 4000000;
        job.qx.profile = 4;
        job.qx.level = 8;
        job.qx.flags_video_parameters1 = 0x800;  // scene cuts reported
        if (ownPlanes) SetInputFrameCallback(ctx_, &FillPlanes, nullptr);
        ASSERT_EQ(OpenZarvelEncoderEx(ctx_, &job.zp, &job.qx), ZV_OK) << ::testing::PrintToString(LogLines());
        ASSERT_EQ(SetSceneChangedCallback(ctx_, &NoteEvent, scene), ZV_OK);
        std::vector<std::uint8_t> pcm(7680, 0);
        const AudioBlock block {pcm.data(), 0, static_cast<std::int32_t>(pcm.size())};
        for (int i = 0; i < 40; ++i) {
            ASSERT_EQ(CompressAudioFrame(ctx_, &block, nullptr), ZV_OK);
            // A jump back to the first picture after 10 moving ones: a scene cut.
            const std::vector<std::uint8_t> frame = i < 10 ? Yuy2Frame(352, 288, i) : Yuy2Frame(352, 288, 0);
            ASSERT_EQ(CompressVideoFrame(ctx_, frame.data(), 0, nullptr), ZV_OK);
        }
        ASSERT_EQ(CloseZarvelEncoder(ctx_), ZV_OK);
        // The converter's own road shows in the scene cut it delivers; the
        // application's planes in its input callback.
        std::set<std::string> kinds {video, audio, scene};
        if (ownPlanes) kinds.insert("input");
        const std::set<std::thread::id> caller {std::this_thread::get_id()};
        std::set<std::string> seen;
        for (const auto& [kind, threads] : g_threads.seen) {
            seen.insert(kind);
            // Comparing whole sets catches a kind that ran on the caller's thread and on another
            // one too.
            EXPECT_EQ(threads, caller) << kind << (ownPlanes ? " (own planes)" : "");
        }
        // The loop checks only kinds that were seen; this comparison also fails when an expected
        // callback did not run.
        EXPECT_EQ(seen, kinds);
    }
}

}  // namespace
