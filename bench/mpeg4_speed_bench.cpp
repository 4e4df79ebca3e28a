// What the MPEG-4 speed scale buys: CPU time of the engine library's video
// and audio encoders at each speed on the same input (a moving pattern and a
// tone mix), with the speed set on the running encoder as the API does.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engines/zarv4e/Zarv4E.h"

namespace {

// Both sides are multiples of 16, so a picture is 22 by 18 whole macroblocks, and 25 pictures make
// one second at the 25 Hz set below.
constexpr int kWidth = 352, kHeight = 288, kVideoFrames = 25;

// A fixed random texture (smoothed a little) seen through a moving window.
uint8_t Texture(int x, int y) {
    // Unsigned arithmetic lets the products wrap with defined results, and the final mask keeps
    // each value in 0..255.
    auto hash = [](int a, int b) {
        uint32_t h = static_cast<uint32_t>(a) * 73856093u ^ static_cast<uint32_t>(b) * 19349663u;
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        return static_cast<int>((h ^ (h >> 15)) & 0xFF);
    };
    // Halving the coordinates makes 2x2 blocks of equal value, and neighbouring blocks share two
    // of their four hashes, which smooths the noise. The sum is at most 4 * 255 = 1020, so the
    // quotient fits a byte.
    return static_cast<uint8_t>((hash(x / 2, y / 2) + hash(x / 2 + 1, y / 2) + hash(x / 2, y / 2 + 1) + hash(x / 2 + 1, y / 2 + 1)) / 4);
}

// The buffer holds 101376 luma bytes and two chroma planes of 25344 each. Only luma is written;
// chroma keeps the neutral 128.
std::vector<uint8_t> MovingI420(int i) {
    std::vector<uint8_t> f(kWidth * kHeight * 3 / 2, 128);
    // The window moves 7 right and 5 down per picture, so pixel (x, y) of picture i + 1 equals
    // pixel (x + 7, y + 5) of picture i wherever both lie inside the picture.
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            f[y * kWidth + x] = Texture(x + 7 * i, y + 5 * i);
    return f;
}

// The pictures are built before the timed loop. Each iteration opens and closes its own encoder,
// so none inherits state from the one before.
void VideoAtSpeed(benchmark::State& state) {
    std::vector<std::vector<uint8_t>> frames;
    for (int i = 0; i < kVideoFrames; ++i) frames.push_back(MovingI420(i));
    MP4VideoParams p{};
    p.tag = MP4_VIDEO_PARAMS_TAG;
    p.input_format = MP4_INPUT_I420;
    p.black_level = 16;
    p.width = p.source_width = kWidth;
    p.height = p.source_height = kHeight;
    p.pixel_aspect_ratio = 1;
    p.frames_in_group = 100;
    p.p_search_range = 32;
    p.bit_rate_mode = MP4_BIT_RATE_CONSTANT;
    p.bit_rate = 4000000;
    p.frame_rate = 25.0;
    for (auto _ : state) {
        uint8_t* header = nullptr;
        int32_t headerLength = 0;
        int16_t status = 0;
        MP4VideoEncHandle h = MP4VideoEnc_OpenVOL(&p, &header, &headerLength, &status);
        if (!h) {
            state.SkipWithError("open failed");
            return;
        }
        // The speed is set before the first picture, so all 25 are coded at the benchmark's
        // argument.
        MP4VideoEnc_SetCompressionSpeed(h, static_cast<int32_t>(state.range(0)));
        for (int i = 0; i < kVideoFrames; ++i) {
            uint8_t* data = nullptr;
            int32_t length = 0, count = 0;
            VopRecord* records = nullptr;
            // Times are in milliseconds: 40 per picture at 25 Hz, from 0 to 960.
            MP4VideoEnc_EncodeVOP(h, i * 40, frames[i].data(), 0, 0, &data, &length, &count, &records);
            benchmark::DoNotOptimize(length);
        }
        MP4VideoEnc_CloseVOL(h);
    }
}
BENCHMARK(VideoAtSpeed)->Arg(1)->Arg(5)->Arg(10)->Unit(benchmark::kMillisecond);

void AudioAtSpeed(benchmark::State& state) {
    constexpr int kFrames = 200;
    // One frame is 1024 samples of two channels at two bytes each, 4096 bytes.
    std::vector<uint8_t> pcm(1024 * 4);
    for (auto _ : state) {
        MP4AudioParams p{};
        p.object_type = MP4_AUDIO_OBJECT_AAC_LC;
        p.frequency_index = 3;  // 48 kHz
        p.bits_per_sample = 16;
        p.channel_config = 2;
        p.bit_rate = 128000;
        uint8_t header[2048];
        int32_t headerLength = 0;
        int16_t status = 0;
        MP4AudioEnc_Init();
        MP4AudioEncHandle h = MP4AudioEnc_Open(&p, header, sizeof header, &headerLength, 0, &status);
        if (!h) {
            state.SkipWithError("open failed");
            return;
        }
        MP4AudioEnc_SetCompressionSpeed(h, static_cast<int32_t>(state.range(0)));
        // The parameters start zeroed, so this size has to be read after the open call, which
        // receives their address.
        std::vector<uint8_t> out(p.max_frame_bytes);
        int token = 0, outWord = 0;
        for (int f = 0; f < kFrames; ++f) {
            for (int i = 0; i < 1024; ++i) {
                // The sample number runs on across frames, so the tones keep their phase at frame
                // edges.
                const int n = f * 1024 + i;
                // The second tone switches every 4000 samples: off for n = 0..3999, on for
                // 4000..7999. The peak of 9000 + 3000 stays within 16 bits.
                const auto v = static_cast<int16_t>(9000 * std::sin(n * 0.05) + 3000 * std::sin(n * 0.31) * ((n / 4000) % 2));
                for (int c = 0; c < 2; ++c) {
                    // Both channels get the same sample, interleaved and low byte first: i = 1, c
                    // = 1 fills bytes 6 and 7.
                    pcm[(i * 2 + c) * 2] = static_cast<uint8_t>(v & 0xFF);
                    pcm[(i * 2 + c) * 2 + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
                }
            }
            FrameTimeRecord* rec = nullptr;
            int32_t len = 0;
            MP4AudioEnc_CompressFrame(h, 0, pcm.data(), static_cast<int32_t>(pcm.size()),
                                      reinterpret_cast<FrameTimeRecord*>(&token), &outWord, out.data(),
                                      static_cast<int32_t>(out.size()), &rec, &len);
            benchmark::DoNotOptimize(len);
        }
        MP4AudioEnc_Close(h);
    }
}
BENCHMARK(AudioAtSpeed)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
