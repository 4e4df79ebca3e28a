// The MP4 encoding session over the engine library's encoders: whole movies
// checked with ffprobe and ffmpeg, and the session's refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <vector>

#include "MP4Sink/MP4EncoderComponents.h"
#include "MP4Sink/MP4EncodingSession.h"
#include "tests/mp4/Mp4Boxes.h"
#include "tests/mp4/TestSupport.h"

namespace {

using mp4test::Bytes;

// The parameters and the frame generator share these sides, so the size announced to the encoder
// always matches the bytes fed to it.
constexpr int kWidth = 176, kHeight = 144;

MP4VideoParams SmallVideo() {
    MP4VideoParams p{};
    p.tag = MP4_VIDEO_PARAMS_TAG;
    p.me_performance = 10;
    p.input_format = MP4_INPUT_YUY2;
    p.level = 1;
    p.width = kWidth;
    p.height = kHeight;
    p.pixel_aspect_ratio = 1;
    // A group of 12 puts sync samples at pictures 1 and 13 of a 20-frame movie, which the decoding
    // test checks.
    p.frames_in_group = 12;
    p.frames_in_subgroup = 1;
    p.frames_in_group_copy = 12;
    p.unrestricted_mv = 1;
    p.p_search_range = 32;
    p.b_search_range = 32;
    p.bit_rate_mode = 1;
    p.vbr_mode = 1;
    p.bit_rate = 256000;
    p.vbr_average_bit_rate = 256000;
    p.frame_rate = 25.0;
    p.vbr_quant_scale = 6;
    return p;
}

MP4AudioParams StereoAudio() {
    MP4AudioParams p{};
    p.object_type = MP4_AUDIO_OBJECT_AAC_LC;
    // With this index the rate is taken from sample_rate, here 44100.
    p.frequency_index = MP4_AUDIO_EXPLICIT_RATE;
    p.sample_rate = 44100;
    p.bits_per_sample = 16;
    p.channel_config = 2;
    p.bit_rate = 128000;
    return p;
}

// A moving YUY2 ramp.
Bytes Frame(int n) {
    Bytes f(static_cast<std::size_t>(kWidth) * kHeight * 2);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t* p = &f[(static_cast<std::size_t>(y) * kWidth + x) * 2];
            // Luma stays within 16 to 215. Each frame adds 4 to the sum, so the ramp moves 4
            // pixels to the left per picture and gives the encoder real motion.
            p[0] = static_cast<std::uint8_t>(16 + (x + y + 4 * n) % 200);
            // In YUY2 the second byte is U on even pixels and V on odd ones, so chroma is a
            // constant 108 and 148.
            p[1] = static_cast<std::uint8_t>(128 + ((x & 1) ? 20 : -20));
        }
    return f;
}

// 4,096 bytes of a 440 Hz stereo tone, 16-bit, starting at sample start.
Bytes Tone(int start) {
    Bytes b(4096);
    for (int i = 0; i < 1024; ++i) {
        // The phase depends on start + i, so blocks made with start = 1024 * b join into one
        // unbroken tone.
        const auto v = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * (start + i) / 44100.0));
        for (int c = 0; c < 2; ++c) {
            // Samples are stored low byte first, with the same value in both channels: 1024 x 2 x
            // 2 = 4096 bytes.
            b[(i * 2 + c) * 2] = static_cast<std::uint8_t>(v & 0xFF);
            b[(i * 2 + c) * 2 + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
        }
    }
    return b;
}

std::int16_t Collect(const std::uint8_t* bytes, std::int32_t n, void* context) {
    // The context must be a Bytes object that outlives the writing; each call appends to it, and
    // returning 0 accepts the bytes.
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), bytes, bytes + n);
    return 0;
}

Status Feed(MP4EncodingSession& session, Bytes bytes, std::int32_t type, std::uint64_t ms) {
    MediaBuffer* buffer = new MediaBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()), 1);
    // This reference is held across CompressFrame and given back after it, so the buffer cannot
    // vanish during the call whatever the session does with its own references.
    buffer->AddRef();
    buffer->SetLength(static_cast<std::int32_t>(bytes.size()));
    // The same value serves as composition and decoding time, since these streams carry no
    // reordered pictures.
    buffer->SetTimes(ms, ms);
    const FrameRequest request{buffer, type};
    const Status s = session.CompressFrame(&request);
    buffer->Release();
    return s;
}

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, so only the tests on this fixture
        // depend on the tools.
        if (!mp4test::HaveTool("ffprobe") || !mp4test::HaveTool("ffmpeg")) GTEST_SKIP() << "ffprobe/ffmpeg missing";
    }
    std::string Encode(const MP4VideoParams* video, const MP4AudioParams* audio, int frames, int blocks) {
        MP4EncodingSession session;
        EXPECT_EQ(session.Open(nullptr, video, audio), status::kOk);
        Bytes movie;
        // The session keeps a plain pointer to movie, so movie must stay alive until Close has
        // returned.
        EXPECT_EQ(session.SetWriteCallback(&Collect, &movie), 0);
        // One video frame and one audio block go in per pass until both counts are used up. With
        // 20 frames and 40 blocks, the last 20 passes feed audio alone. A null record or a count
        // of 0 leaves that stream out.
        for (int i = 0, b = 0; i < std::max(frames, blocks); ++i) {
            if (video && i < frames) {
                // 25 frames per second make 40 ms per frame.
                EXPECT_EQ(Feed(session, Frame(i), kFrameRequestVideo, i * 40u), status::kOk);
            }
            if (audio && b < blocks) {
                // Every block carries time 0, which leaves the encoder to derive the frame times
                // from the amount of PCM consumed.
                EXPECT_EQ(Feed(session, Tone(1024 * b), kFrameRequestAudio, 0), status::kOk);
                ++b;
            }
        }
        EXPECT_TRUE(Succeeded(session.Flush()));
        EXPECT_EQ(session.Close(), status::kOk);
        EXPECT_EQ(session.Sink(), nullptr);
        const std::string name = tmp.File("session.mp4");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // ffprobe opens it.
        std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(movie.data()),
                                                    static_cast<std::streamsize>(movie.size()));
        return name;
    }
    mp4test::PrivateTempFolder tmp;
};

TEST_F(SessionTest, VideoAndAudioMovieDecodes) {
    const MP4VideoParams video = SmallVideo();
    const MP4AudioParams audio = StereoAudio();
    const std::string name = Encode(&video, &audio, 20, 40);
    // With -count_frames ffprobe decodes the streams and reports nb_read_frames, so the counts
    // below are of frames actually decoded, not numbers taken from the header.
    auto streams = mp4test::ProbeStreams(name, "-count_frames");
    ASSERT_EQ(streams.size(), 4u);
    int data = 0;
    for (auto& s : streams) {
        if (s["codec_type"] == "video") {
            EXPECT_EQ(s["codec_name"], "mpeg4");
            EXPECT_EQ(s["width"], "176");
            EXPECT_EQ(s["height"], "144");
            EXPECT_EQ(s["nb_read_frames"], "20");
        } else if (s["codec_type"] == "audio") {
            EXPECT_EQ(s["codec_name"], "aac");
            EXPECT_EQ(s["sample_rate"], "44100");
            EXPECT_EQ(s["channels"], "2");
            EXPECT_EQ(s["nb_read_frames"], "40");
        } else {
            EXPECT_EQ(s["codec_type"], "data");
            ++data;
        }
    }
    // Besides video and audio, the movie holds an object-descriptor track and a scene track, which
    // ffprobe lists as data.
    EXPECT_EQ(data, 2);
    // Starts as false, so the check passes only if the decoding run reports success itself; an
    // empty error text alone would not do.
    bool ok = false;
    EXPECT_EQ(mp4test::DecodeErrors(name, &ok), "");
    EXPECT_TRUE(ok);
    // The first picture is the only sync sample of a 12-picture group... and the 13th.
    const auto tracks = mp4test::Tracks(mp4test::ReadFile(name));
    EXPECT_EQ(mp4test::TrackWithHandler(tracks, "vide")->syncSamples, (std::vector<std::uint32_t>{1, 13}));
}

TEST_F(SessionTest, AudioOnlyFlushGivesEveryFrame) {
    const MP4AudioParams audio = StereoAudio();
    const std::string name = Encode(nullptr, &audio, 0, 10);
    auto streams = mp4test::ProbeStreams(name, "-count_frames");
    ASSERT_EQ(streams.size(), 3u);
    for (auto& s : streams)
        if (s["codec_type"] == "audio") {
            // Ten blocks of exactly one frame give ten frames. The encoder works with a delay, so
            // without the flush the last ones would be missing.
            EXPECT_EQ(s["nb_read_frames"], "10");
        }
    const auto tracks = mp4test::Tracks(mp4test::ReadFile(name));
    // Ids for media start at 5, and with no video the audio track takes that one.
    EXPECT_EQ(mp4test::TrackWithHandler(tracks, "soun")->id, 5u);
}

// Each coded frame keeps the time of the PCM it codes through the encoder's
// delay: the bytes consumed before it at 176.4 bytes per ms, truncated, or the
// block's own time for a block of exactly one frame with nothing staged.
TEST_F(SessionTest, AudioFramesKeepTheTimesOfTheirPcm) {
    struct Case {
        const char* what;
        // Milliseconds given with each block of 4,096 bytes. A time of 0 means that the block has
        // none of its own.
        std::vector<std::uint64_t> blockTimes;
        // A frame lasts until the nearest later time in the track, wherever that frame stands, and
        // the latest one gets 1. In the first case the times are 0, 23, 46, 69, 92 and 116, hence
        // a 24 before the final 1. In the second they are 0, 100, 300, 350 and 92: the first frame
        // ends at 92, not 100, and the last one runs 8 ms to 100.
        std::vector<std::uint32_t> durations;
    } cases[] = {
        {"times from the bytes consumed", {0, 0, 0, 0, 0, 0}, {23, 23, 23, 23, 24, 1}},
        // The last block's own time is 0, so it takes 4 x 4,096 / 176.4 = 92.
        {"blocks with their own times", {0, 100, 300, 350, 0}, {92, 200, 50, 1, 8}},
    };
    for (const Case& c : cases) {
        const MP4AudioParams audio = StereoAudio();
        MP4EncodingSession session;
        ASSERT_EQ(session.Open(nullptr, nullptr, &audio), status::kOk);
        Bytes movie;
        session.SetWriteCallback(&Collect, &movie);
        // One block per frame, each joining the tone of the one before. No video is fed, so the
        // audio track alone sets the timing.
        for (std::size_t b = 0; b < c.blockTimes.size(); ++b)
            ASSERT_EQ(Feed(session, Tone(1024 * static_cast<int>(b)), kFrameRequestAudio, c.blockTimes[b]), status::kOk);
        ASSERT_EQ(session.Flush(), status::kOk);
        ASSERT_EQ(session.Close(), status::kOk);
        const auto tracks = mp4test::Tracks(movie);
        const mp4test::Track* soun = mp4test::TrackWithHandler(tracks, "soun");
        ASSERT_TRUE(soun) << c.what;
        EXPECT_EQ(soun->sampleDurations, c.durations) << c.what;
        EXPECT_EQ(soun->syncSamples, std::vector<std::uint32_t>{}) << c.what;  // every frame a sync sample
    }
}

TEST(SessionRefusals, WrongRequestsAndStates) {
    mp4test::PrivateTempFolder tmp;
    MP4EncodingSession never;
    EXPECT_EQ(never.Close(), status::kWrongState);
    EXPECT_EQ(never.Flush(), status::kWrongState);
    // An open without any stream is refused and leaves the session unopened, as the null sink
    // shows.
    EXPECT_EQ(never.Open(nullptr, nullptr, nullptr), status::kWrongState);
    EXPECT_EQ(never.Sink(), nullptr);

    MP4EncodingSession session;
    const MP4AudioParams audio = StereoAudio();
    // An audio-only session gives the refusals below their cause: there is no video to take a
    // frame or a quant scale, and 7 is neither request type.
    ASSERT_EQ(session.Open(nullptr, nullptr, &audio), status::kOk);
    EXPECT_EQ(Feed(session, Frame(0), kFrameRequestVideo, 0), status::kWrongState);
    EXPECT_EQ(Feed(session, Tone(0), 7, 0), status::kWrongState);
    EXPECT_EQ(session.CompressFrame(nullptr), status::kWrongState);
    EXPECT_EQ(session.SetQuantScale(4), status::kWrongState);  // no video
}

TEST(EncoderComponents, HeaderLongerThanTheBufferIsRefused) {
    RefPtr<MP4VideoEncoderComponent> video;
    {
        MP4VideoEncoderComponent* made = nullptr;
        ASSERT_EQ(CreateCodec(&made), status::kOk);
        // Handing the raw pointer to a RefPtr at once means that a failing assertion further down
        // can return without leaking the component.
        video = RefPtr<MP4VideoEncoderComponent>::Adopt(made);
    }
    MP4VideoParams params = SmallVideo();
    RefPtr<Buffer> config = MakeRef<Buffer>(reinterpret_cast<std::uint8_t*>(&params), 672);
    // The length must be that of the whole video record, 168 words of 4 bytes.
    config->SetLength(672);
    ASSERT_EQ(video->Open(config.get()), status::kOk);
    std::uint8_t area[1024];
    RefPtr<Buffer> big = MakeRef<Buffer>(area, 1024);
    std::int32_t format = -1;
    ASSERT_EQ(video->GetDecoderInfo(big.get(), &format), status::kOk);
    EXPECT_EQ(format, 0);
    // Proves that the 4-byte buffer used next is really too small for this header.
    ASSERT_GT(big->Length(), 4);
    RefPtr<Buffer> tiny = MakeRef<Buffer>(area, 4);
    // Here a short buffer is an error, unlike for the scene source, which reports success with a
    // length of 0.
    EXPECT_EQ(video->GetDecoderInfo(tiny.get(), &format), status::kWrongState);

    // 96 bytes is the size of the audio record, so the component must reject a configuration by
    // its length before using any of it.
    config->SetLength(96);
    RefPtr<MP4VideoEncoderComponent> other = MakeRef<MP4VideoEncoderComponent>();
    EXPECT_EQ(other->Open(config.get()), status::kBadArgument);
    // The failed open leaves the component closed, so settings are still refused.
    EXPECT_EQ(other->SetQuantScale(4), status::kWrongState);
}

TEST(EncoderComponents, AudioStagingTakesEveryChannelCount) {
    // Eight channels of 24-bit PCM: a 24,576-byte frame, far above two-channel sizes.
    MP4AudioParams params = StereoAudio();
    // In MPEG-4 channel configuration 7 means eight channels, so a frame takes 1024 samples x 3
    // bytes x 8 = 24576 bytes.
    params.channel_config = 7;
    params.bits_per_sample = 24;
    params.bit_rate = 320000;
    RefPtr<MP4AudioEncoderComponent> audio = MakeRef<MP4AudioEncoderComponent>();
    RefPtr<Buffer> config = MakeRef<Buffer>(reinterpret_cast<std::uint8_t*>(&params), 96);
    config->SetLength(96);
    ASSERT_EQ(audio->Open(config.get()), status::kOk);
    EXPECT_EQ(audio->FrameBytes(), 1024 * 3 * 8);

    // One and a half frames: one is encoded, half a frame stays staged.
    Bytes pcm(static_cast<std::size_t>(audio->FrameBytes()) * 3 / 2, 0);
    RefPtr<MediaBuffer> block = MakeRef<MediaBuffer>(pcm.data(), static_cast<std::int32_t>(pcm.size()), 1);
    block->SetLength(static_cast<std::int32_t>(pcm.size()));
    EXPECT_TRUE(Succeeded(audio->Process(block.get())));
    // Of 36864 bytes one frame uses 24576, and 12288 wait for more PCM. Closing with that
    // remainder still succeeds.
    EXPECT_EQ(audio->PendingBytes(), audio->FrameBytes() / 2);
    EXPECT_EQ(audio->Close(), status::kOk);
}

TEST(EncoderComponents, AudioComponentRefusedAtOpenTakesNoPcm) {
    // A frame of 0 bytes is refused; PCM handed over afterwards is ignored, not looped over.
    MP4AudioParams params = StereoAudio();
    // Zero bits per sample make the frame size 0, and a loop that takes one frame at a time from
    // the input would never get any further.
    params.bits_per_sample = 0;
    RefPtr<MP4AudioEncoderComponent> audio = MakeRef<MP4AudioEncoderComponent>();
    RefPtr<Buffer> config = MakeRef<Buffer>(reinterpret_cast<std::uint8_t*>(&params), 96);
    config->SetLength(96);
    EXPECT_TRUE(Failed(audio->Open(config.get())));
    Bytes pcm = Tone(0);
    RefPtr<MediaBuffer> block = MakeRef<MediaBuffer>(pcm.data(), static_cast<std::int32_t>(pcm.size()), 1);
    block->SetLength(static_cast<std::int32_t>(pcm.size()));
    // The component reports success although it takes nothing, so a caller has to notice the
    // failure at Open.
    EXPECT_EQ(audio->Process(block.get()), status::kOk);
    EXPECT_EQ(audio->PendingBytes(), 0);
}

}  // namespace
