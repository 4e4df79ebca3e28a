// DV codec library: decodes one DV25 ("dvsd") DIF frame at a time with
// libavcodec's DV decoder and writes the picture in one of the four layouts
// the encoder front reads, chosen when the decoder is opened:
//
//   mode 2 (4:2:0), full width: Y 720 x H, then U and V, each 360 x H/2
//   mode 2 (4:2:0), half width: Y 360 x H, then U and V, each 180 x H/2
//   mode 3 (4:2:2), full width: packed Y0 U Y1 V, H lines of 1,440 bytes
//   mode 3 (4:2:2), half width: Y 360 x H, then U and V, each 180 x H
//
// Planes follow one another without padding. Whatever chroma form the frame
// was coded in (4:1:1 for 525/60, 4:2:0 for 625/50), it is resampled to the
// opened form: box averages where the grid shrinks, repetition where it grows.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#define DV_CODEC_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr std::int32_t kMode420 = 2;
constexpr std::int32_t kMode422 = 3;

constexpr int kFullWidth = 720;
constexpr int kHalfWidth = 360;
constexpr int kLines525 = 480;
constexpr int kLines625 = 576;
constexpr std::size_t kFrameBytes525 = 120'000;
constexpr std::size_t kFrameBytes625 = 144'000;

// DVCodecDecompress results; the output is written only on kDecodeOk.
constexpr std::int32_t kDecodeOk = 0;
constexpr std::int32_t kDecodeBadArgument = -1;
constexpr std::int32_t kDecodeWrongSystem = -2;
constexpr std::int32_t kDecodeFailed = -3;

struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

struct PlaneView {
    const std::uint8_t* data;
    int stride;
    int width;
    int height;
};

// One output plane as the layout lays it: rows of width bytes, back to back.
struct PlaneTarget {
    std::uint8_t* data;
    int width;
    int height;
};

struct OutputLayout {
    int lumaWidth;
    int chromaWidth;
    int chromaHeight;
    bool packed;  // YUY2 instead of three planes
};

struct DVDecoder {
    OutputLayout layout {};
    int lines = 0;
    std::size_t frameBytes = 0;
    std::unique_ptr<AVCodecContext, CodecContextFree> codec;
    std::unique_ptr<AVPacket, PacketFree> packet;
    std::unique_ptr<AVFrame, FrameFree> frame;
    std::vector<std::uint8_t> input;       // one frame plus the decoder's read-ahead padding
    std::vector<std::uint8_t> chromaU;     // scratch planes for the packed layout
    std::vector<std::uint8_t> chromaV;
};

OutputLayout LayoutFor(std::int32_t mode, bool halfWidth, int lines) {
    const int lumaWidth = halfWidth ? kHalfWidth : kFullWidth;
    const int chromaHeight = mode == kMode420 ? lines / 2 : lines;
    return {lumaWidth, lumaWidth / 2, chromaHeight, mode == kMode422 && !halfWidth};
}

// The header DIF block's DSF bit tells 625/50 (1) from 525/60 (0). Its ID
// carries fixed reserved bits and block number 0, which a frame of zeros or
// of noise lacks: those are no DV.
bool FrameMatchesSystem(const std::uint8_t* frame, int lines) {
    const bool headerSection = (frame[0] >> 5) == 0 && (frame[0] & 0x10) != 0 && (frame[1] & 0x07) == 0x07 &&
                               frame[2] == 0;
    const bool is625 = (frame[3] & 0x80) != 0;
    return headerSection && is625 == (lines == kLines625);
}

// Scales by whole ratios only: each output sample is the rounded mean of the
// box of source samples it covers (one sample when the grid grows).
void ScalePlane(const PlaneView& src, const PlaneTarget& dst) {
    for (int y = 0; y < dst.height; ++y) {
        const int y0 = y * src.height / dst.height;
        const int y1 = std::max(y0 + 1, (y + 1) * src.height / dst.height);
        std::uint8_t* out = dst.data + static_cast<std::size_t>(y) * dst.width;
        for (int x = 0; x < dst.width; ++x) {
            const int x0 = x * src.width / dst.width;
            const int x1 = std::max(x0 + 1, (x + 1) * src.width / dst.width);
            unsigned sum = 0;
            for (int sy = y0; sy < y1; ++sy) {
                const std::uint8_t* row = src.data + static_cast<std::ptrdiff_t>(sy) * src.stride;
                for (int sx = x0; sx < x1; ++sx) sum += row[sx];
            }
            const unsigned count = static_cast<unsigned>((y1 - y0) * (x1 - x0));
            out[x] = static_cast<std::uint8_t>((sum + count / 2) / count);
        }
    }
}

bool WholeRatio(int a, int b) { return a > 0 && b > 0 && (a % b == 0 || b % a == 0); }

// The decoded picture must be 8-bit planar YUV of the opened system's size,
// with a chroma grid the output grid is a whole ratio of.
bool DecodedPictureFits(const DVDecoder& d, const AVFrame& f) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f.format));
    if (desc == nullptr || desc->nb_components != 3 || (desc->flags & AV_PIX_FMT_FLAG_RGB) ||
        !(desc->flags & AV_PIX_FMT_FLAG_PLANAR) || desc->comp[0].depth != 8)
        return false;
    if (f.width != kFullWidth || f.height != d.lines) return false;
    const int cw = AV_CEIL_RSHIFT(f.width, desc->log2_chroma_w);
    const int ch = AV_CEIL_RSHIFT(f.height, desc->log2_chroma_h);
    return WholeRatio(cw, d.layout.chromaWidth) && WholeRatio(ch, d.layout.chromaHeight);
}

PlaneView PlaneOf(const AVFrame& f, int index) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f.format));
    const int w = index == 0 ? f.width : AV_CEIL_RSHIFT(f.width, desc->log2_chroma_w);
    const int h = index == 0 ? f.height : AV_CEIL_RSHIFT(f.height, desc->log2_chroma_h);
    return {f.data[index], f.linesize[index], w, h};
}

void WritePlanar(const DVDecoder& d, const AVFrame& f, std::uint8_t* out) {
    const OutputLayout& l = d.layout;
    const std::size_t lumaBytes = static_cast<std::size_t>(l.lumaWidth) * d.lines;
    const std::size_t chromaBytes = static_cast<std::size_t>(l.chromaWidth) * l.chromaHeight;
    ScalePlane(PlaneOf(f, 0), {out, l.lumaWidth, d.lines});
    ScalePlane(PlaneOf(f, 1), {out + lumaBytes, l.chromaWidth, l.chromaHeight});
    ScalePlane(PlaneOf(f, 2), {out + lumaBytes + chromaBytes, l.chromaWidth, l.chromaHeight});
}

void WritePackedYUY2(DVDecoder& d, const AVFrame& f, std::uint8_t* out) {
    const OutputLayout& l = d.layout;
    ScalePlane(PlaneOf(f, 1), {d.chromaU.data(), l.chromaWidth, l.chromaHeight});
    ScalePlane(PlaneOf(f, 2), {d.chromaV.data(), l.chromaWidth, l.chromaHeight});
    const PlaneView luma = PlaneOf(f, 0);
    for (int y = 0; y < d.lines; ++y) {
        const std::uint8_t* yRow = luma.data + static_cast<std::ptrdiff_t>(y) * luma.stride;
        const std::uint8_t* uRow = d.chromaU.data() + static_cast<std::size_t>(y) * l.chromaWidth;
        const std::uint8_t* vRow = d.chromaV.data() + static_cast<std::size_t>(y) * l.chromaWidth;
        std::uint8_t* o = out + static_cast<std::size_t>(y) * l.lumaWidth * 2;
        for (int x = 0; x < l.chromaWidth; ++x) {
            o[4 * x + 0] = yRow[2 * x];
            o[4 * x + 1] = uRow[x];
            o[4 * x + 2] = yRow[2 * x + 1];
            o[4 * x + 3] = vRow[x];
        }
    }
}

std::unique_ptr<DVDecoder> CreateDecoder(std::int32_t mode, bool ntsc, bool halfWidth) {
    const AVCodec* dv = avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
    if (dv == nullptr) return nullptr;
    auto d = std::unique_ptr<DVDecoder>(new (std::nothrow) DVDecoder);
    if (!d) return nullptr;
    d->lines = ntsc ? kLines525 : kLines625;
    d->frameBytes = ntsc ? kFrameBytes525 : kFrameBytes625;
    d->layout = LayoutFor(mode, halfWidth, d->lines);
    d->codec.reset(avcodec_alloc_context3(dv));
    d->packet.reset(av_packet_alloc());
    d->frame.reset(av_frame_alloc());
    if (!d->codec || !d->packet || !d->frame) return nullptr;
    // One frame in, one picture out, on the caller's thread.
    d->codec->thread_count = 1;
    if (avcodec_open2(d->codec.get(), dv, nullptr) < 0) return nullptr;
    try {
        d->input.assign(d->frameBytes + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        if (d->layout.packed) {
            const std::size_t chroma = static_cast<std::size_t>(d->layout.chromaWidth) * d->layout.chromaHeight;
            d->chromaU.resize(chroma);
            d->chromaV.resize(chroma);
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return d;
}

std::int32_t Decompress(DVDecoder& d, const std::uint8_t* compressed, std::uint8_t* output) {
    if (!FrameMatchesSystem(compressed, d.lines)) return kDecodeWrongSystem;
    std::memcpy(d.input.data(), compressed, d.frameBytes);
    av_packet_unref(d.packet.get());
    d.packet->data = d.input.data();
    d.packet->size = static_cast<int>(d.frameBytes);
    if (avcodec_send_packet(d.codec.get(), d.packet.get()) < 0) return kDecodeFailed;
    av_frame_unref(d.frame.get());
    if (avcodec_receive_frame(d.codec.get(), d.frame.get()) < 0) return kDecodeFailed;
    const AVFrame& f = *d.frame;
    if (!DecodedPictureFits(d, f)) return kDecodeFailed;
    if (d.layout.packed)
        WritePackedYUY2(d, f, output);
    else
        WritePlanar(d, f, output);
    return kDecodeOk;
}

}  // namespace

// mode 2 decodes for 4:2:0 output, 3 for 4:2:2; ntsc selects 525/60 frames
// (120,000 bytes, 480 lines) over 625/50 (144,000 bytes, 576 lines); halfWidth
// halves the picture to 360 samples a line. Null on bad arguments or failure.
DV_CODEC_EXPORT void* DVCodecOpen(std::int32_t mode, std::int32_t ntsc, std::int32_t halfWidth) {
    if (mode != kMode420 && mode != kMode422) return nullptr;
    return CreateDecoder(mode, ntsc != 0, halfWidth != 0).release();
}

// Reads exactly one frame of the opened system from compressed and writes the
// picture to output in the opened layout. Nothing is written on failure.
DV_CODEC_EXPORT std::int32_t DVCodecDecompress(void* handle, const void* compressed, void* output) {
    if (handle == nullptr || compressed == nullptr || output == nullptr) return kDecodeBadArgument;
    return Decompress(*static_cast<DVDecoder*>(handle), static_cast<const std::uint8_t*>(compressed),
                      static_cast<std::uint8_t*>(output));
}

DV_CODEC_EXPORT void DVCodecClose(void* handle) {
    std::unique_ptr<DVDecoder> owned(static_cast<DVDecoder*>(handle));
}
