// MPEG-4 Visual encoder over the codec library's MPEG-4 Part 2 encoder.
//
// No B pictures are coded, so every frame handed in comes out as one VOP in
// the same call and nothing is held back at close.
#include <cmath>
#include <cstdint>
#include <numeric>
#include <deque>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/opt.h>
}

#include "engines/zarv4e/Zarv4E_testing.h"
#include "engines/zarv4e/codec_support.h"
#include "engines/zarv4e/video_input.h"
#include "platform/SliceThreads.h"

extern "C" {
#include <libavutil/cpu.h>
}

struct MP4VideoEncoder {
    AVCodecContext* codec = nullptr;
    AVFrame* picture = nullptr;
    AVPacket* packet = nullptr;
    // Input pictures laid out as the codec lays out its own (see PictureLayout).
    AVBufferPool* picturePool = nullptr;
    int linesize[3] = {0, 0, 0};
    zarv4e::PictureConverter converter;
    AVRational frameRate{0, 1};
    int64_t lastPts = INT64_MIN;
    // Times (ms) of the frames handed to the codec, by pts, until their VOP comes out.
    std::deque<std::pair<int64_t, uint64_t>> pendingTimes;
    bool constantQuality = false;
    int32_t quantScale = 0;
    int32_t speed = 0;
    std::vector<uint8_t> header;
    std::vector<uint8_t> output;
    std::vector<VopRecord> vops;

    MP4VideoEncoder() = default;
    MP4VideoEncoder(const MP4VideoEncoder&) = delete;
    MP4VideoEncoder& operator=(const MP4VideoEncoder&) = delete;
    ~MP4VideoEncoder() {
        avcodec_free_context(&codec);
        av_frame_free(&picture);
        av_packet_free(&packet);
        av_buffer_pool_uninit(&picturePool);
    }
};

namespace zarv4e {
namespace {

constexpr int32_t kMaxCodedSize = 4096;
constexpr int32_t kMinQuant = 1;
constexpr int32_t kMaxQuant = 31;

// Sample aspect ratios of the MPEG-4 aspect_ratio_info codes 1 to 5.
constexpr AVRational kPixelAspect[] = {{1, 1}, {12, 11}, {10, 11}, {16, 11}, {40, 33}};

AVRational PixelAspect(int32_t code) {
    if (code >= 1 && code <= 5) return kPixelAspect[code - 1];
    return {1, 1};
}

// The frame rate as an exact fraction; the NTSC family is recognised from its
// usual decimal forms (29.97, 23.976, 59.94).
AVRational FrameRateFraction(double fps) {
    for (int base : {24, 30, 60}) {
        const double ntsc = base * 1000.0 / 1001.0;
        if (std::fabs(fps - ntsc) < 0.005) return {base * 1000, 1001};
    }
    return av_d2q(fps, 65535);
}

bool ValidQuant(int32_t q) { return q >= kMinQuant && q <= kMaxQuant; }

// The codec's motion_est choice: EPZS (the other, none, codes larger
// residuals and costs more than it saves).
constexpr int64_t kMotionSearchEpzs = 1;

// Search effort by speed, slowest first; each row serves the speeds from its
// own up to the next row's. Speed 0 (and below) is the codec's default, the
// row of speed 10, which is also its cheapest search: faster speeds stay
// there. The codec reads these settings picture by picture, so a change
// applies from the next picture.
struct SearchEffort {
    int32_t lowestSpeed;
    int32_t mbDecision;
    int64_t motionSearch;
    int32_t diamondSize;
    int32_t compare;  // motion and sub-pel comparison
};
constexpr SearchEffort kSearchEfforts[] = {
    {1, FF_MB_DECISION_RD, kMotionSearchEpzs, 2, FF_CMP_SATD},
    {5, FF_MB_DECISION_BITS, kMotionSearchEpzs, 2, FF_CMP_SAD},
    {10, FF_MB_DECISION_SIMPLE, kMotionSearchEpzs, 0, FF_CMP_SAD},
};
constexpr int32_t kDefaultEffortSpeed = 10;

const SearchEffort& EffortForSpeed(int32_t speed) {
    if (speed <= 0) speed = kDefaultEffortSpeed;
    const SearchEffort* chosen = &kSearchEfforts[0];
    for (const SearchEffort& e : kSearchEfforts)
        if (speed >= e.lowestSpeed) chosen = &e;
    return *chosen;
}

int16_t ApplySpeed(MP4VideoEncoder& encoder, int32_t speed) {
    const SearchEffort& e = EffortForSpeed(speed);
    AVCodecContext* codec = encoder.codec;
    codec->mb_decision = e.mbDecision;
    codec->dia_size = e.diamondSize;
    codec->me_cmp = codec->me_sub_cmp = e.compare;
    if (av_opt_set_int(codec->priv_data, "motion_est", e.motionSearch, 0) < 0) return ZARV4E_CODEC_FAILED;
    encoder.speed = speed;
    return ZARV4E_OK;
}

// libavcodec's MPEG encoders take a picture as it is only when its line
// sizes are those of their own pictures (which carry a 16-pixel edge on each
// side); any other picture is first copied into one of theirs. Their
// pictures are separately mapped blocks, each plane at one page offset, and
// with line sizes of a power of two (2048 at 1920 wide) every row of a
// block falls in the same few first-level cache sets as the rows of the
// reference picture: the motion search then runs a fifth slower at 1080
// lines. The engine therefore hands in pictures of the codec's line sizes
// (the codec's own buffer allocator tells them) whose planes start half a
// row period away from a page boundary, between the reference rows.
constexpr int kCodecPictureEdge = 16;
constexpr std::size_t kPage = 4096;

// Where a plane starts past a page boundary: half the spacing of its rows'
// page offsets.
std::size_t PlaneSkew(int linesize) {
    const auto stride = static_cast<std::size_t>(linesize);
    const std::size_t spacing = std::gcd(stride, kPage);
    return spacing / 2;
}

std::size_t RoundUpToPage(std::size_t bytes) { return (bytes + kPage - 1) & ~(kPage - 1); }

std::size_t PlaneRows(int plane, int height) { return static_cast<std::size_t>(plane == 0 ? height : (height + 1) / 2); }

// The codec's own line sizes; should its allocator not tell them, plain
// aligned ones (the codec then copies each picture, as it always did).
void TakeCodecLinesizes(AVCodecContext* codec, MP4VideoEncoder& encoder) {
    AVFrame* probe = av_frame_alloc();
    bool ok = probe != nullptr;
    if (ok) {
        probe->format = codec->pix_fmt;
        probe->width = codec->width + 2 * kCodecPictureEdge;
        probe->height = codec->height + 2 * kCodecPictureEdge;
        ok = avcodec_default_get_buffer2(codec, probe, 0) == 0;
        for (int i = 0; ok && i < 3; ++i) encoder.linesize[i] = probe->linesize[i];
        av_frame_free(&probe);
    }
    const int chromaWidth = (codec->width + 1) / 2;
    if (!ok || encoder.linesize[0] < codec->width || encoder.linesize[1] < chromaWidth ||
        encoder.linesize[2] < chromaWidth) {
        encoder.linesize[0] = FFALIGN(codec->width, 64);
        encoder.linesize[1] = encoder.linesize[2] = FFALIGN(chromaWidth, 64);
    }
}

bool PictureLayout(AVCodecContext* codec, MP4VideoEncoder& encoder) {
    TakeCodecLinesizes(codec, encoder);
    // Each plane from a page boundary of its own, plus a page to find the first.
    std::size_t bytes = kPage;
    for (int i = 0; i < 3; ++i)
        bytes += RoundUpToPage(PlaneSkew(encoder.linesize[i]) +
                               static_cast<std::size_t>(encoder.linesize[i]) * PlaneRows(i, codec->height));
    encoder.picturePool = av_buffer_pool_init(bytes + AV_INPUT_BUFFER_PADDING_SIZE, av_buffer_alloc);
    return encoder.picturePool != nullptr;
}

// A fresh pool picture in the frame.
bool AttachPicture(MP4VideoEncoder& encoder, int width, int height) {
    AVFrame* picture = encoder.picture;
    av_frame_unref(picture);
    picture->buf[0] = av_buffer_pool_get(encoder.picturePool);
    if (!picture->buf[0]) return false;
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = width;
    picture->height = height;
    const auto start = reinterpret_cast<std::uintptr_t>(picture->buf[0]->data);
    std::uintptr_t page = (start + kPage - 1) & ~static_cast<std::uintptr_t>(kPage - 1);
    for (int i = 0; i < 3; ++i) {
        const std::size_t skew = PlaneSkew(encoder.linesize[i]);
        picture->data[i] = picture->buf[0]->data + (page + skew - start);
        picture->linesize[i] = encoder.linesize[i];
        page += RoundUpToPage(skew + static_cast<std::size_t>(encoder.linesize[i]) * PlaneRows(i, height));
    }
    return true;
}

int16_t ConfigureRateControl(AVCodecContext* codec, const MP4VideoParams& p, MP4VideoEncoder& encoder) {
    if (p.bit_rate_mode == MP4_BIT_RATE_VARIABLE && p.vbr_mode == MP4_VBR_AVERAGE) {
        if (p.vbr_average_bit_rate <= 0) return ZARV4E_BAD_ARGUMENT;
        codec->bit_rate = p.vbr_average_bit_rate;
        codec->rc_max_rate = std::max<int64_t>(p.bit_rate, p.vbr_average_bit_rate);
        codec->rc_buffer_size = static_cast<int>(std::min<int64_t>(codec->rc_max_rate, INT32_MAX));
        codec->bit_rate_tolerance = static_cast<int>(std::min<int64_t>(codec->bit_rate, INT32_MAX));
        return ZARV4E_OK;
    }
    if (p.bit_rate_mode == MP4_BIT_RATE_VARIABLE) {
        // Constant quality: every picture at the quantiser in force.
        if (!ValidQuant(p.vbr_quant_scale)) return ZARV4E_BAD_ARGUMENT;
        encoder.constantQuality = true;
        encoder.quantScale = p.vbr_quant_scale;
        codec->flags |= AV_CODEC_FLAG_QSCALE;
        codec->global_quality = FF_QP2LAMBDA * p.vbr_quant_scale;
        return ZARV4E_OK;
    }
    if (p.bit_rate <= 0) return ZARV4E_BAD_ARGUMENT;
    codec->bit_rate = p.bit_rate;
    codec->rc_max_rate = p.bit_rate;
    codec->rc_buffer_size = p.bit_rate;
    codec->bit_rate_tolerance = p.bit_rate;
    return ZARV4E_OK;
}

int16_t OpenEncoder(const MP4VideoParams& p, MP4VideoEncoder& encoder) {
    if (p.tag != MP4_VIDEO_PARAMS_TAG) return ZARV4E_BAD_ARGUMENT;
    const InputFormatInfo* format = FindInputFormat(p.input_format);
    if (!format) return ZARV4E_BAD_ARGUMENT;
    if (p.width <= 0 || p.height <= 0 || p.width > kMaxCodedSize || p.height > kMaxCodedSize ||
        p.width % 2 != 0 || p.height % 2 != 0)
        return ZARV4E_BAD_ARGUMENT;
    const int32_t sourceWidth = p.source_width > 0 ? p.source_width : p.width;
    const int32_t sourceHeight = p.source_height > 0 ? p.source_height : p.height;
    if (sourceWidth > p.width || sourceHeight > p.height) return ZARV4E_BAD_ARGUMENT;
    if (!(p.frame_rate > 0.0 && p.frame_rate <= 1000.0)) return ZARV4E_BAD_ARGUMENT;
    if (p.frames_in_group < 0) return ZARV4E_BAD_ARGUMENT;

    int16_t status = encoder.converter.Open(*format, sourceWidth, sourceHeight, p.black_level);
    if (status < 0) return status;

    const AVCodec* mpeg4 = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!mpeg4) return ZARV4E_CODEC_FAILED;
    encoder.codec = avcodec_alloc_context3(mpeg4);
    encoder.picture = av_frame_alloc();
    encoder.packet = av_packet_alloc();
    if (!encoder.codec || !encoder.picture || !encoder.packet) return ZARV4E_NO_MEMORY;

    AVCodecContext* codec = encoder.codec;
    QuietCodecMessages(codec);
    codec->width = p.width;
    codec->height = p.height;
    codec->pix_fmt = AV_PIX_FMT_YUV420P;
    codec->sample_aspect_ratio = PixelAspect(p.pixel_aspect_ratio);
    encoder.frameRate = FrameRateFraction(p.frame_rate);
    codec->framerate = encoder.frameRate;
    // Rate control takes the frame rate from the time base.
    codec->time_base = av_inv_q(encoder.frameRate);
    codec->gop_size = p.frames_in_group > 0 ? p.frames_in_group : 12;
    codec->max_b_frames = 0;
    // The codec's slice threads finish inside each encode call, so the caller
    // sees every result on its own thread; one processor codes alone, as before.
    codec->thread_count = zv::platform::SliceThreadCount(av_cpu_count(), p.height);
    codec->thread_type = FF_THREAD_SLICE;
    codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (p.advanced_pred_mode) codec->flags |= AV_CODEC_FLAG_4MV;
    if (p.p_search_range > 0) codec->me_range = p.p_search_range;
    codec->profile = FF_PROFILE_MPEG4_SIMPLE;
    if (p.level >= 1 && p.level <= 8) codec->level = p.level;
    status = ApplySpeed(encoder, p.me_performance);
    if (status < 0) return status;
    status = ConfigureRateControl(codec, p, encoder);
    if (status < 0) return status;

    if (avcodec_open2(codec, mpeg4, nullptr) < 0) return ZARV4E_CODEC_FAILED;
    if (codec->extradata_size <= 0 || !codec->extradata) return ZARV4E_CODEC_FAILED;
    encoder.header.assign(codec->extradata, codec->extradata + codec->extradata_size);

    if (!PictureLayout(codec, encoder) || !AttachPicture(encoder, p.width, p.height)) return ZARV4E_NO_MEMORY;
    return ZARV4E_OK;
}

int64_t PtsForTime(const MP4VideoEncoder& encoder, uint64_t timeMs) {
    const double frames = static_cast<double>(timeMs) * encoder.frameRate.num / (encoder.frameRate.den * 1000.0);
    return std::llround(frames);
}

uint64_t TakePendingTime(MP4VideoEncoder& encoder, int64_t pts) {
    for (auto it = encoder.pendingTimes.begin(); it != encoder.pendingTimes.end(); ++it) {
        if (it->first == pts) {
            const uint64_t ms = it->second;
            encoder.pendingTimes.erase(it);
            return ms;
        }
    }
    if (encoder.pendingTimes.empty()) return 0;
    const uint64_t ms = encoder.pendingTimes.front().second;
    encoder.pendingTimes.pop_front();
    return ms;
}

// Appends every packet the codec has ready to the output block.
int16_t CollectPackets(MP4VideoEncoder& encoder) {
    for (;;) {
        const int r = avcodec_receive_packet(encoder.codec, encoder.packet);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return ZARV4E_OK;
        if (r < 0) return ZARV4E_CODEC_FAILED;
        VopRecord vop{};
        vop.offset = static_cast<uint32_t>(encoder.output.size());
        vop.non_sync = (encoder.packet->flags & AV_PKT_FLAG_KEY) ? 0u : 1u;
        vop.composition_time = vop.decoding_time = TakePendingTime(encoder, encoder.packet->pts);
        encoder.output.insert(encoder.output.end(), encoder.packet->data,
                              encoder.packet->data + encoder.packet->size);
        encoder.vops.push_back(vop);
        av_packet_unref(encoder.packet);
    }
}

}  // namespace
}  // namespace zarv4e

using namespace zarv4e;

ZARV4E_API MP4VideoEncHandle MP4VideoEnc_OpenVOL(const MP4VideoParams* params, uint8_t** header,
                                                 int32_t* headerLength, int16_t* status) {
    int16_t result = ZARV4E_BAD_ARGUMENT;
    MP4VideoEncHandle handle = nullptr;
    if (header) *header = nullptr;
    if (headerLength) *headerLength = 0;
    if (params && header && headerLength) {
        result = Guarded<int16_t>(ZARV4E_NO_MEMORY, [&]() -> int16_t {
            auto encoder = std::make_unique<MP4VideoEncoder>();
            const int16_t s = OpenEncoder(*params, *encoder);
            if (s < 0) return s;
            *header = encoder->header.data();
            *headerLength = static_cast<int32_t>(encoder->header.size());
            handle = encoder.release();
            return ZARV4E_OK;
        });
    }
    if (status) *status = result;
    return handle;
}

ZARV4E_API int16_t MP4VideoEnc_EncodeVOP(MP4VideoEncHandle encoder, uint64_t timeMs, const uint8_t* frame,
                                         int32_t frameBytes, int32_t /*reserved*/, uint8_t** output,
                                         int32_t* outputLength, int32_t* vopCount, VopRecord** vops) {
    if (!encoder) return ZARV4E_NOT_OPEN;
    if (!frame || !output || !outputLength || !vopCount || !vops || frameBytes < 0) return ZARV4E_BAD_ARGUMENT;
    *output = nullptr;
    *outputLength = 0;
    *vopCount = 0;
    *vops = nullptr;
    if (frameBytes > 0 && frameBytes < encoder->converter.FrameBytes()) return ZARV4E_FRAME_TOO_SHORT;

    return Guarded<int16_t>(ZARV4E_NO_MEMORY, [&]() -> int16_t {
        encoder->output.clear();
        encoder->vops.clear();
        // The codec may still hold the last picture it took as it was.
        if (!av_frame_is_writable(encoder->picture) &&
            !AttachPicture(*encoder, encoder->picture->width, encoder->picture->height))
            return ZARV4E_NO_MEMORY;
        int16_t s = encoder->converter.Convert(frame, encoder->picture);
        if (s < 0) return s;

        int64_t pts = PtsForTime(*encoder, timeMs);
        if (pts <= encoder->lastPts) pts = encoder->lastPts + 1;
        encoder->lastPts = pts;
        encoder->picture->pts = pts;
        encoder->picture->quality = encoder->constantQuality ? FF_QP2LAMBDA * encoder->quantScale : 0;
        encoder->picture->pict_type = AV_PICTURE_TYPE_NONE;
        encoder->pendingTimes.emplace_back(pts, timeMs);
        if (avcodec_send_frame(encoder->codec, encoder->picture) < 0) {
            encoder->pendingTimes.pop_back();
            return ZARV4E_CODEC_FAILED;
        }
        s = CollectPackets(*encoder);
        if (s < 0) return s;

        *output = encoder->output.data();
        *outputLength = static_cast<int32_t>(encoder->output.size());
        *vopCount = static_cast<int32_t>(encoder->vops.size());
        *vops = encoder->vops.empty() ? nullptr : encoder->vops.data();
        return ZARV4E_OK;
    });
}

ZARV4E_API int16_t MP4VideoEnc_CloseVOL(MP4VideoEncHandle encoder) {
    if (!encoder) return ZARV4E_NOT_OPEN;
    delete encoder;
    return ZARV4E_OK;
}

ZARV4E_API int16_t MP4VideoEnc_SetCompressionSpeed(MP4VideoEncHandle encoder, int32_t speed) {
    if (!encoder) return ZARV4E_NOT_OPEN;
    return ApplySpeed(*encoder, speed);
}

ZARV4E_API int16_t zv4e_test_VideoSearchEffort(MP4VideoEncHandle encoder, int32_t effort[5]) {
    if (!encoder || !effort) return ZARV4E_NOT_OPEN;
    const AVCodecContext* codec = encoder->codec;
    int64_t motionSearch = -1;
    if (av_opt_get_int(codec->priv_data, "motion_est", 0, &motionSearch) < 0) return ZARV4E_CODEC_FAILED;
    effort[0] = codec->mb_decision;
    effort[1] = static_cast<int32_t>(motionSearch);
    effort[2] = codec->dia_size;
    effort[3] = codec->me_cmp;
    effort[4] = codec->me_sub_cmp;
    return ZARV4E_OK;
}

ZARV4E_API int16_t MP4VideoEnc_SetQuantScale(MP4VideoEncHandle encoder, int32_t scale) {
    if (!encoder) return ZARV4E_NOT_OPEN;
    if (!ValidQuant(scale)) return ZARV4E_BAD_ARGUMENT;
    encoder->quantScale = scale;
    return ZARV4E_OK;
}
