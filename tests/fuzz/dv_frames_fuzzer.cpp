// DV input: an NTSC or PAL DV job whose frames are the fuzzer's bytes, so the
// DV decoder and the converters behind it see damaged and foreign frames.
#include <cstdint>
#include <cstring>
#include <vector>

#include "zarvel/zarvel.h"

namespace {
// The first input byte picks the job: bit 0 chooses PAL or NTSC, bit 1 the half or full picture
// width. The bytes after it become at most three frames of one encoder context, taken through
// create, open, compress, close and delete in that order. A refused open skips to the delete, and
// the encoded output is dropped by a callback that returns 0.
int32_t Discard(const uint8_t*, int32_t, void*) { return 0; }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool pal = data[0] & 1;
    const bool half = data[0] & 2;
    const size_t frameBytes = pal ? 144000 : 120000;
    ZvBitmapInfoHeader video{};
    video.biSize = sizeof video;
    video.biWidth = half ? 352 : 720;
    video.biHeight = pal ? 576 : 480;
    video.biPlanes = 1;
    video.biBitCount = 24;
    video.biCompression = ZV_FOURCC('d', 'v', 's', 'd');
    ZvParams zp{};
    zp.pVideoInputHeader = &video;
    zp.videoOutputCB = Discard;
    zp.bVideoEncode = 1;
    QdnParamsEx qp{};
    qp.frames_in_group = 12;
    qp.frames_in_subgroup = 3;
    qp.mpeg_type = 3;
    qp.frame_rate_code = pal ? 3 : 4;
    qp.bit_rate = 4000000;
    qp.profile = 4;
    qp.level = 8;
    qp.pixel_aspect_ratio = 2;
    qp.video_format = pal ? 1 : 2;
    qp.maxPx = 64;
    qp.maxPy = 48;
    qp.maxBx = 48;
    qp.maxBy = 32;
    zp.zv_version = 1;

    ZarvelContext* ctx = ZarvelCreateContext();
    if (!ctx) return 0;
    if (OpenZarvelEncoderEx(ctx, &zp, &qp) == ZV_OK) {
        // One buffer serves all frames, so a short last piece overwrites only the front and keeps
        // the tail of the frame before it. With PAL, 150001 input bytes give one full frame, then
        // 6000 new bytes over its start.
        std::vector<uint8_t> frame(frameBytes, 0);
        const uint8_t* rest = data + 1;
        size_t left = size - 1;
        int32_t lead = 0;
        for (int i = 0; i < 3 && left > 0; ++i) {
            const size_t n = left < frameBytes ? left : frameBytes;
            std::memcpy(frame.data(), rest, n);
            rest += n;
            left -= n;
            if (CompressVideoFrame(ctx, frame.data(), 0, &lead) < 0) break;
        }
        CloseZarvelEncoder(ctx);
    }
    ZarvelDeleteContext(ctx);
    return 0;
}
