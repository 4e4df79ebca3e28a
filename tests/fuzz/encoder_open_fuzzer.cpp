// OpenZarvelEncoderEx with every field of its records taken from the input,
// then a few frames and audio blocks, then the close. Output goes to
// callbacks, never to a file.
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "FuzzInput.h"
#include "zarvel/zarvel.h"

namespace {

int32_t Discard(const uint8_t*, int32_t, void*) { return 0; }

// The input formats the library knows, so most cases reach past the format
// check; the raw word is used for the rest.
const uint32_t kFourCCs[] = {ZV_BI_RGB, ZV_FOURCC('Y', 'U', 'Y', '2'), ZV_FOURCC('U', 'Y', 'V', 'Y'),
                             ZV_FOURCC('Y', 'V', 'Y', 'U'), ZV_FOURCC('I', '4', '2', '0'),
                             ZV_FOURCC('Y', 'V', '1', '2'), ZV_FOURCC('I', 'Y', 'U', 'V'),
                             ZV_FOURCC('Y', 'V', 'U', '9'), ZV_FOURCC('d', 'v', 's', 'd')};

// Bytes a frame of the header's picture can take in any layout, or 0 when
// that is more than a caller would ever hand over (the API cannot know the
// frame's size; a caller always passes a whole frame).
size_t FrameBytes(const ZvBitmapInfoHeader& header) {
    const int64_t w = std::llabs(static_cast<int64_t>(header.biWidth));
    const int64_t h = std::llabs(static_cast<int64_t>(header.biHeight));
    if (w > 8192 || h > 8192) return 0;
    const int64_t bytes = std::max<int64_t>(w * h * 4, 144000) + 4096;
    return bytes > (64 << 20) ? 0 : static_cast<size_t>(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    ZvBitmapInfoHeader video{};
    in.Fill(&video, sizeof video);
    const uint8_t pick = in.Take<uint8_t>();
    if (pick < 2 * (sizeof kFourCCs / sizeof kFourCCs[0]))
        video.biCompression = kFourCCs[pick % (sizeof kFourCCs / sizeof kFourCCs[0])];
    ZvWaveFormatEx audio{};
    in.Fill(&audio, sizeof audio);

    ZvParams zp{};
    zp.pVideoInputHeader = in.Take<uint8_t>() & 1 ? &video : nullptr;
    zp.pAudioInputFormat = in.Take<uint8_t>() & 1 ? &audio : nullptr;
    const uint8_t outputs = in.Take<uint8_t>();
    zp.videoOutputCB = outputs & 1 ? Discard : nullptr;
    zp.audioOutputCB = outputs & 2 ? Discard : nullptr;
    zp.multiplexOutputCB = outputs & 4 ? Discard : nullptr;
    zp.bVideoEncode = in.Take<int32_t>();
    zp.bAudioEncode = in.Take<int32_t>();
    zp.zv_version = in.Take<int32_t>();
    zp.bDeinterlace = in.Take<int32_t>();
    zp.frameMode = in.Take<int32_t>();
    zp.bMPEG4AsES = in.Take<int32_t>();
    zp.BlackLevel = in.Take<int32_t>();
    QdnParamsEx qp{};
    in.Fill(&qp, sizeof qp);
    const uint8_t frames = in.Take<uint8_t>() % 4;
    const int32_t audioBytes = in.Take<uint16_t>() % 16384;

    ZarvelContext* ctx = ZarvelCreateContext();
    if (!ctx) return 0;
    if (OpenZarvelEncoderEx(ctx, &zp, &qp) == ZV_OK) {
        const size_t frameBytes = FrameBytes(video);
        std::vector<uint8_t> frame(frameBytes ? frameBytes : 1);
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = in.Left() ? in.Rest()[i % in.Left()] : 0;
        std::vector<uint8_t> pcm(static_cast<size_t>(audioBytes) + 1, 0x40);
        int32_t lead = 0;
        for (int i = 0; i < frames; ++i) {
            if (frameBytes && CompressVideoFrame(ctx, frame.data(), i == 2 ? 3 : 0, &lead) < 0) break;
            AudioBlock block{pcm.data(), 0, audioBytes};
            if (CompressAudioFrame(ctx, &block, &lead) < 0) break;
        }
        CloseZarvelEncoder(ctx);
    }
    ZarvelDeleteContext(ctx);
    return 0;
}
