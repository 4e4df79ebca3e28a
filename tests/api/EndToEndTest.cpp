// Whole jobs on the shipped MPEG-1/2 engines, checked with an independent
// decoder (ffprobe).
#include "tests/api/ApiTestSupport.h"

#include <cstdio>
#include <filesystem>

#include "platform/Platform.h"

namespace {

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
    for (int i = 0; i < 25; ++i) ASSERT_EQ(CompressVideoFrame(ctx_, Yuy2Frame(352, 288, i).data(), 0, nullptr), ZV_OK);
    ASSERT_EQ(CloseZarvelEncoder(ctx_), ZV_OK);
    EXPECT_EQ(Probe(job.output, "stream=codec_name,width,height"), "mpeg1video,352,288\n");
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

}  // namespace
