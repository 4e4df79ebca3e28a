/*
 * Wraps libavcodec's MPEG-1 and MPEG-2 encoders in an engine context that takes parameter records,
 * codes pictures and hands out stream bytes by callback. Records are taken before Begin, which
 * opens the encoder; pictures then pass through EncodeFrame, EncodePicture and Send, and the
 * packets that come back go through TakePacket. One packet is held back so that the sequence end
 * code can join the last one. nextPts_ counts pictures across encoder restarts, and GOP position,
 * time codes and scene-change reports all build on it. CompleteSequence and End flush what the
 * encoder still holds.
 */
#include "engines/mpeg12/VideoContext.h"

#include "platform/SliceThreads.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/cpu.h>
}

namespace zv::mpeg12 {
namespace {

constexpr std::uint8_t kSequenceHeaderCode = 0xB3;
constexpr std::uint8_t kGopHeaderCode = 0xB8;
constexpr std::uint8_t kSequenceEndCode[] = {0x00, 0x00, 0x01, 0xB7};
// The sequence header, its extensions and the GOP header lead an I picture's
// packet; nothing further into the packet is searched for them.
constexpr std::size_t kHeaderSearchBytes = 2048;
// A drop of more pictures than this repeats only the first ones and leaves
// a gap in the timestamps for the rest, so a wild count cannot stall a call.
constexpr std::int32_t kMaxRepeatsPerDrop = 300;
constexpr std::int32_t kKnownInsertFlags =
    kInsertSequenceHeader | kInsertNewSequence | kInsertIPicture | kInsertClosedGop;

// Returns the offset of the code's first zero byte, or -1. The i + 3 < end test keeps all four
// compared bytes inside the data, and a packet under four bytes gives -1.
std::ptrdiff_t FindStartCode(const std::uint8_t* data, std::size_t size, std::uint8_t code,
                             std::size_t from) {
    const std::size_t end = std::min(size, kHeaderSearchBytes);
    for (std::size_t i = from; i + 3 < end; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == code)
            return static_cast<std::ptrdiff_t>(i);
    return -1;
}

bool StartsGop(const AVPacket& packet) {
    return (packet.flags & AV_PKT_FLAG_KEY) &&
           FindStartCode(packet.data, static_cast<std::size_t>(packet.size), kGopHeaderCode, 0) >= 0;
}

// Whether libavcodec can stuff the pictures up to a constant rate itself.
// It places stuffing in its packet, which holds some tens of bytes a
// macroblock; at rates far beyond what the picture size needs the engine
// pads the pictures instead (see PadToConstantRate).
bool StuffingFits(const AVCodecContext& c) {
    // A 720x576 picture has 45 * 36 = 1620 macroblocks, giving a limit of 111680 bytes; with the
    // 1.5 margin that is about 74450 bytes a picture, or 14.9 Mbit/s at 25 pictures per second.
    const std::int64_t macroblocks =
        static_cast<std::int64_t>((c.width + 15) / 16) * ((c.height + 15) / 16);
    const double pictureBytes = static_cast<double>(c.bit_rate) * av_q2d(c.time_base) / 8.0;
    return pictureBytes * 1.5 < static_cast<double>(macroblocks * 64 + 8000);
}

void SetOption(AVCodecContext& c, const char* name, std::int64_t value) {
    // Options the codec does not have (MPEG-1 lacks the MPEG-2 ones) are skipped.
    av_opt_set_int(c.priv_data, name, value, 0);
}

}  // namespace

VideoContext::VideoContext() : settings_(DefaultVideoSettings()) { QuietFfmpegLog(); }

// End still flushes and delivers through the output callback, so the callback's user data must
// outlive the context unless Abandon came first.
VideoContext::~VideoContext() { End(); }

// ---- parameters -------------------------------------------------------------

std::int32_t VideoContext::TakeVideoRecord(const EngineVideoParams& video) {
    if (begun_) return kFaultBusy;
    if (const std::int32_t fault = CheckVideoRecord(video)) return fault;
    settings_.video = video;
    // The chroma word is overwritten with the format this engine codes, 2 for 4:2:2 or 1 for
    // 4:2:0, whatever the caller asked.
    settings_.video.w[EV_CHROMA_FORMAT] = kChroma422 ? 2 : 1;
    return 0;
}

std::int32_t VideoContext::TakeRateRecord(const EngineBitrateParams& rate) {
    if (begun_) return kFaultBusy;
    if (const std::int32_t fault = CheckRateRecord(rate)) return fault;
    settings_.rate = rate;
    return 0;
}

std::int32_t VideoContext::TakeInterlaceRecord(const EngineInterlaceParams& interlace) {
    if (begun_) return kFaultBusy;
    if (const std::int32_t fault = CheckInterlaceRecord(interlace)) return fault;
    settings_.interlace = interlace;
    return 0;
}

VideoContext::RequestFaults VideoContext::TakeRequest(const EngineParamsRequest& request) {
    RequestFaults faults;
    if (begun_) {
        faults.video = kFaultBusy;
        return faults;
    }
    // Everything is checked before anything is taken, so a refused request
    // leaves the earlier parameters in force.
    VideoSettings next = settings_;
    // A null record pointer keeps the earlier record, yet that record is checked again together
    // with the new ones.
    if (request.video) next.video = *request.video;
    if (request.bitrate) next.rate = *request.bitrate;
    if (request.interlace) next.interlace = *request.interlace;
    // The chain stops at the first fault, so one fault is returned at a time; rate record faults
    // go to faults.rate, the rest to faults.video. The last test spans two records: a constant
    // rate needs a positive bit rate.
    if (const std::int32_t fault = CheckVideoRecord(next.video)) faults.video = fault;
    else if (const std::int32_t interlaceFault = CheckInterlaceRecord(next.interlace))
        faults.video = interlaceFault;
    else if (!KnownApplicationType(request.application_type))
        faults.video = kFaultApplicationType;
    else if (const std::int32_t rateFault = CheckRateRecord(next.rate)) faults.rate = rateFault;
    else if (next.ConstantRate() && next.video.w[EV_BIT_RATE] <= 0)
        faults.video = kFaultBitRate;
    if (faults.video || faults.rate) return faults;

    next.video.w[EV_CHROMA_FORMAT] = kChroma422 ? 2 : 1;
    next.flags = request.video_flags;
    next.filterMode = request.filter_mode;
    next.filterScale = request.filter_scale;
    next.sequenceDisplayExt = request.flags_sequence_display_ext;
    next.displayWidth = request.display_horizontal_size;
    next.displayHeight = request.display_vertical_size;
    next.applicationType = request.application_type;
    next.simpleBitrate = request.simple_bitrate_parameters;
    next.propertyHint = request.source_video_property_hint;
    next.engineHint = request.engine_hint;
    settings_ = next;
    return faults;
}

void VideoContext::FillRequest(const VideoSettings& s, EngineParamsRequest& request) {
    if (request.video) *request.video = s.video;
    if (request.bitrate) *request.bitrate = s.rate;
    if (request.interlace) *request.interlace = s.interlace;
    request.video_flags = s.flags;
    request.filter_mode = s.filterMode;
    request.filter_scale = s.filterScale;
    request.flags_sequence_display_ext = s.sequenceDisplayExt;
    request.display_horizontal_size = s.displayWidth;
    request.display_vertical_size = s.displayHeight;
    request.application_type = s.applicationType;
    request.simple_bitrate_parameters = s.simpleBitrate;
    request.source_video_property_hint = s.propertyHint;
    request.engine_hint = s.engineHint;
}

bool VideoContext::SetApplicationType(std::int32_t type) {
    if (begun_ || !KnownApplicationType(type)) return false;
    settings_.applicationType = type;
    return true;
}

// ---- encoder set-up ---------------------------------------------------------

void VideoContext::ApplyRateControl(AVCodecContext& c) const {
    const VideoSettings& s = settings_;
    const std::int64_t vbv = s.VbvBufferBits();
    c.rc_buffer_size = static_cast<int>(vbv);
    if (s.ConstantRate()) {
        c.bit_rate = c.rc_max_rate = s.video.w[EV_BIT_RATE];
        // With the minimum equal to the maximum, libavcodec stuffs small pictures itself.
        // Otherwise rc_min_rate stays 0, which OpenEncoder reads as the sign to pad here.
        if (StuffingFits(c)) c.rc_min_rate = c.bit_rate;
    } else if (s.FixedQuantiser()) {
        c.flags |= AV_CODEC_FLAG_QSCALE;
        // Quality is in lambda units, FF_QP2LAMBDA (118) for each quantiser step: a scale of 4
        // gives 472.
        c.global_quality = quantScale_ * FF_QP2LAMBDA;
        c.bit_rate = c.rc_max_rate = s.PeakRate();
    } else {
        c.bit_rate = static_cast<std::int64_t>(averageRate_);
        c.rc_max_rate = s.PeakRate();
        if (s.rate.vbr_mode == 2) c.rc_min_rate = static_cast<std::int64_t>(s.rate.vbr_minimum_average);
        if (quantScale_ > 0) c.qmin = quantScale_;
    }
    if (s.applicationType == kAppImx) {
        // IMX: the decoder's buffer starts full and every picture may use all of it.
        c.rc_initial_buffer_occupancy = static_cast<int>(vbv);
        c.rc_max_available_vbv_use = 1.0f;
        c.rc_min_vbv_overflow_use = 1.0f;
        // Comes after the branches above because it replaces any floor they set from quantScale_.
        c.qmin = 1;
    }
}

void VideoContext::ApplyPrivateOptions(AVCodecContext& c) const {
    const VideoSettings& s = settings_;
    const bool imx = s.applicationType == kAppImx;
    // libavcodec cannot close GOPs and place I pictures at cuts together.
    const bool sceneCuts = (s.flags & kFlagSceneChange) != 0 && s.closedGopCount == 0;
    // The GOP structure of the records, with no extra I pictures at cuts.
    if (!sceneCuts) SetOption(c, "sc_threshold", 1000000000);
    // lmin is the lambda form of the qmin floor set in ApplyRateControl; the two move together, as
    // in SetQuantScale.
    if (quantScale_ > 0 && !s.ConstantRate() && !s.FixedQuantiser())
        SetOption(c, "lmin", static_cast<std::int64_t>(quantScale_) * FF_QP2LAMBDA);
    if (imx) SetOption(c, "lmin", FF_QP2LAMBDA);
    // A restarted encoder carries the GOP time codes on from the last picture.
    if (nextPts_ > 0) SetOption(c, "timecode_frame_start", nextPts_);
    if (s.Mpeg1()) return;
    SetOption(c, "intra_vlc", imx || (s.flags & kFlagIntraVlc) ? 1 : 0);
    SetOption(c, "non_linear_quant", s.flags & kFlagNonLinearQuant ? 1 : 0);
    // libavcodec refuses non-linear quantisers with a qmax above 28, so its default of 31 has to
    // come down before the encoder is opened.
    if (s.flags & kFlagNonLinearQuant) c.qmax = std::min(c.qmax, 28);
    SetOption(c, "alternate_scan", s.flags & kFlagAlternateScan ? 1 : 0);
    SetOption(c, "video_format", s.video.w[EV_VIDEO_FORMAT]);
    // 0 leaves the display extension to the colour description; 1 always; 2 never.
    SetOption(c, "seq_disp_ext", s.sequenceDisplayExt == 1 ? 1 : s.sequenceDisplayExt == 2 ? 0 : -1);
    if (s.applicationType == kAppSvcd) SetOption(c, "scan_offset", 1);
}

// Opens an encoder for the current settings in a local pointer and replaces encoder_ and stream_
// once every step has succeeded. Begin and Restart both use it; nextPts_ carries the picture count
// over a restart.
bool VideoContext::OpenEncoder() {
    const VideoSettings& s = settings_;
    const std::int32_t* w = s.video.w;
    const AVCodec* codec =
        avcodec_find_encoder(s.Mpeg1() ? AV_CODEC_ID_MPEG1VIDEO : AV_CODEC_ID_MPEG2VIDEO);
    if (!codec) return false;
    CodecContextPtr c(avcodec_alloc_context3(codec));
    if (!c) return false;
    const AVRational rate = *FrameRateOfCode(w[EV_FRAME_RATE_CODE]);
    c->width = w[EV_WIDTH];
    c->height = w[EV_HEIGHT];
    c->pix_fmt = format_;
    c->framerate = rate;
    // One tick is one picture: 30000/1001 pictures per second gives 1001/30000, so timestamps are
    // plain picture numbers.
    c->time_base = av_inv_q(rate);
    c->gop_size = w[EV_FRAMES_IN_GROUP];
    c->max_b_frames = w[EV_FRAMES_IN_SUBGROUP] - 1;
    c->sample_aspect_ratio = SampleAspectOfCode(s.Mpeg1(), w[EV_PIXEL_ASPECT_RATIO], c->width,
                                                c->height).value_or(AVRational{1, 1});
    // libavcodec's slice threads finish inside each encode call, so every
    // callback stays on the caller's thread; one processor codes alone, as before.
    c->thread_count = platform::SliceThreadCount(av_cpu_count(), c->height);
    c->thread_type = FF_THREAD_SLICE;
    if (s.closedGopCount != 0) c->flags |= AV_CODEC_FLAG_CLOSED_GOP;
    if (w[EV_COLOUR_PRIMARIES] || w[EV_COLOUR_TRANSFER] || w[EV_COLOUR_MATRIX]) {
        c->color_primaries = static_cast<AVColorPrimaries>(w[EV_COLOUR_PRIMARIES]);
        c->color_trc = static_cast<AVColorTransferCharacteristic>(w[EV_COLOUR_TRANSFER]);
        c->colorspace = static_cast<AVColorSpace>(w[EV_COLOUR_MATRIX]);
    }
    // The search words lie side by side from EV_SEARCH_PX to EV_SEARCH_BY; the + 1 includes the
    // last. libavcodec has a single range, so the largest is taken, and 0 keeps its default.
    const int searchRange = *std::max_element(w + EV_SEARCH_PX, w + EV_SEARCH_BY + 1);
    if (searchRange > 0) c->me_range = searchRange;
    c->mb_decision = s.performance >= 2   ? FF_MB_DECISION_RD
                     : s.performance == 1 ? FF_MB_DECISION_BITS
                                          : FF_MB_DECISION_SIMPLE;
    if (s.Interlaced()) {
        if (s.interlace.interlace_mode & 1) c->flags |= AV_CODEC_FLAG_INTERLACED_DCT;
        if (s.interlace.interlace_mode & 4) c->flags |= AV_CODEC_FLAG_INTERLACED_ME;
        c->field_order = s.TopFieldFirst() ? AV_FIELD_TT : AV_FIELD_BB;
    }
    if (!s.Mpeg1()) {
        if (kChroma422) {
            // The 4:2:2 profile, at Main level while the picture and rate fit it.
            const bool main = c->width <= 720 && c->height <= 608 && s.PeakRate() <= 50000000;
            c->profile = FF_PROFILE_MPEG2_422;
            c->level = main ? 5 : 2;
        } else {
            c->profile = w[EV_PROFILE];
            c->level = w[EV_LEVEL];
        }
        // libavcodec counts from 0 for 8 bits, so 10 bits gives 2.
        c->intra_dc_precision = s.IntraDcBits() - 8;
    }
    // StuffingFits, called from here, reads the size and time base, so those must be set already;
    // both calls must precede avcodec_open2, which reads the fields.
    ApplyRateControl(*c);
    ApplyPrivateOptions(*c);
    if (avcodec_open2(c.get(), codec, nullptr) < 0) return false;
    padToRate_ = s.ConstantRate() && c->rc_min_rate == 0;
    auto stream = DescribeEncoder(*c);
    if (!stream) return false;
    encoder_ = std::move(c);
    stream_ = std::move(stream);
    PublishedStream(StreamKind::Video) = stream_;
    encoderStart_ = nextPts_;
    drained_ = false;
    return true;
}

std::int32_t VideoContext::Begin() {
    if (begun_) return kBeginOk;
    const VideoSettings& s = settings_;
    // Records taken one at a time are not compared with each other, so a constant rate without a
    // bit rate is caught here.
    if (CheckVideoRecord(s.video) || CheckRateRecord(s.rate) ||
        (s.ConstantRate() && s.video.w[EV_BIT_RATE] <= 0))
        return Fail(kBeginFailed);
    layout_ = PictureLayout::For(s.video.w[EV_WIDTH], s.video.w[EV_HEIGHT], kChroma422,
                                 s.video.w[EV_YV12_INPUT] == 1);
    format_ = kChroma422 ? AV_PIX_FMT_YUV422P : AV_PIX_FMT_YUV420P;
    pool_.reset(av_buffer_pool_init(layout_.TotalBytes() + AV_INPUT_BUFFER_PADDING_SIZE,
                                    av_buffer_allocz));
    quantScale_ = s.ConstantRate() ? 0 : s.rate.vbr_quant_scale;
    averageRate_ = static_cast<double>(s.AverageRate());
    frameLimit_ = s.video.w[EV_FRAME_COUNT];
    nextPts_ = framesCoded_ = encoderStart_ = 0;
    gopIndex_ = lastKeyPts_ = -1;
    dropped_ = bitsDelivered_ = 0;
    restartAtGop_ = restartNow_ = forceIPicture_ = keepNextHeader_ = false;
    // As the rate control assumes: IMX starts with a full buffer, others 3/4.
    vbvFullness_ = static_cast<double>(s.VbvBufferBits()) * (s.applicationType == kAppImx ? 1.0 : 0.75);
    lastPictureBits_ = 0;
    timeBase_ = av_inv_q(*FrameRateOfCode(s.video.w[EV_FRAME_RATE_CODE]));
    if (!pool_ || !OpenEncoder()) {
        encoder_.reset();
        pool_.reset();
        return Fail(kBeginFailed);
    }
    begun_ = true;
    return kBeginOk;
}

bool VideoContext::Restart() {
    // The old encoder is flushed first, so its delayed pictures leave before any from the new one.
    if (encoder_ && !drained_ && Send(nullptr) != kEncodeOk) return false;
    encoder_.reset();
    restartAtGop_ = restartNow_ = false;
    if (!OpenEncoder()) return false;
    // Set after the flush, since a GOP start among the flushed packets would clear it; the new
    // encoder's first sequence header is then kept.
    keepNextHeader_ = true;
    return true;
}

// ---- pictures -----------------------------------------------------------------

FramePtr VideoContext::NewPicture() {
    FramePtr picture = NewFrame();
    AVBufferRef* buffer = pool_ ? av_buffer_pool_get(pool_.get()) : nullptr;
    if (!picture || !buffer) {
        av_buffer_unref(&buffer);
        return nullptr;
    }
    AttachPlanes(*picture, buffer, layout_, format_);
    return picture;
}

std::int32_t VideoContext::EncodeFrame(const void* frame, const void* info) {
    if (!begun_) return Fail(kEncodeNotBegun);
    // Tested before the arguments, so calls after the last picture get this result without the
    // error callback.
    if (framesCoded_ >= frameLimit_) return kEncodeSequenceComplete;
    if (frame == nullptr || info == nullptr) return Fail(kEncodeBadFrame);
    FramePtr picture = NewPicture();
    if (!picture) return Fail(kEncodeFailed);
    const auto* source = static_cast<const std::uint8_t*>(frame);
    // info is either one of two marker pointers or a bitmap header. For a marker, the input
    // callback fills the picture buffer directly and the marker must match the engine's chroma
    // format; otherwise BGR is converted here.
    if (info == QDN_PICTURE_420 || info == QDN_PICTURE_422) {
        if ((info == QDN_PICTURE_422) != kChroma422) return Fail(kEncodeBadFrame);
        if (!inputFn_ || inputFn_(source, picture->buf[0]->data, inputUser_) != 0)
            return Fail(kEncodeInputFailed);
    } else if (!ReadBgrPicture(source, *static_cast<const ZvBitmapInfoHeader*>(info), layout_,
                               *picture)) {
        return Fail(kEncodeBadFrame);
    }
    return EncodePicture(std::move(picture));
}

std::int64_t VideoContext::GopAnchor() const { return std::max(encoderStart_, lastKeyPts_); }

std::int32_t VideoContext::EncodePicture(FramePtr picture) {
    const std::int64_t gop = settings_.video.w[EV_FRAMES_IN_GROUP];
    const bool atGop = (nextPts_ - GopAnchor()) % gop == 0;
    // Comes before the timestamp is given, because the new encoder takes nextPts_ as its start.
    // drained_ is set once CompleteSequence has flushed the encoder, which then takes no more
    // pictures.
    if ((drained_ || restartNow_ || (restartAtGop_ && atGop)) && !Restart())
        return Fail(kEncodeFailed);
    picture->pts = nextPts_++;
    picture->pict_type = AV_PICTURE_TYPE_NONE;
    if (forceIPicture_) {
        picture->pict_type = AV_PICTURE_TYPE_I;
        forcedPts_.insert(picture->pts);
        forceIPicture_ = false;
    }
    if (settings_.FixedQuantiser()) picture->quality = quantScale_ * FF_QP2LAMBDA;
    picture->interlaced_frame = settings_.Interlaced() ? 1 : 0;
    picture->top_field_first = settings_.Interlaced() && settings_.TopFieldFirst() ? 1 : 0;
    // A clone shares the pixel buffer by reference; DropFrames sends it again.
    lastPicture_.reset(av_frame_clone(picture.get()));
    if (Send(picture.get()) != kEncodeOk) return Fail(kEncodeFailed);
    ++framesCoded_;
    return framesCoded_ >= frameLimit_ ? kEncodeSequenceComplete : kEncodeOk;
}

std::int32_t VideoContext::DropFrames(std::int32_t count) {
    if (!begun_) return Fail(kEncodeNotBegun);
    if (count < 0) return Fail(kEncodeBadFrame);
    dropped_ += count;
    // The stream keeps its timing: the last picture is shown again in place
    // of each dropped one; before the first picture there is nothing to
    // repeat and the timestamps leave a gap.
    std::int32_t i = 0;
    // Short of the frame limit, dropping 1000 pictures codes 300 repeats and moves nextPts_ on by
    // another 700; without an earlier picture the whole count is a gap.
    for (; i < count && i < kMaxRepeatsPerDrop && lastPicture_ && framesCoded_ < frameLimit_; ++i) {
        FramePtr repeat(av_frame_clone(lastPicture_.get()));
        if (!repeat) {
            // The time of the picture passes even when it cannot be repeated.
            ++nextPts_;
            continue;
        }
        if (const std::int32_t r = EncodePicture(std::move(repeat)); r < 0) return r;
    }
    // The rest is a gap in the timestamps, counted at once.
    if (i < count && framesCoded_ < frameLimit_) nextPts_ += count - i;
    return kEncodeOk;
}

std::int32_t VideoContext::Send(const AVFrame* picture) {
    if (avcodec_send_frame(encoder_.get(), picture) < 0) return kEncodeFailed;
    // Every ready packet is taken before returning, so the encoder can accept the next picture. A
    // null picture starts the flush, which ends in AVERROR_EOF.
    for (;;) {
        PacketPtr packet = NewPacket();
        if (!packet) return kEncodeFailed;
        const int r = avcodec_receive_packet(encoder_.get(), packet.get());
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
        if (r < 0) return kEncodeFailed;
        TakePacket(std::move(packet));
    }
    if (!picture) drained_ = true;
    return kEncodeOk;
}

// ---- packets ------------------------------------------------------------------

void VideoContext::TakePacket(PacketPtr packet) {
    // Looked up before trimming, while the buffer is tracked after it, so that the count uses the
    // size that is delivered.
    const bool gopStart = StartsGop(*packet);
    if (gopStart) ++gopIndex_;
    DropRepeatedSequenceHeader(packet, gopStart);
    ReportSceneChange(*packet);

    TrackVbv(packet);
    if (held_) Deliver(*held_);
    held_ = std::move(packet);
}

void VideoContext::TrackVbv(PacketPtr& packet) {
    // The decoder's buffer as the picture leaves it and the next picture's
    // worth of the peak rate arrives; a constant rate may not overflow it.
    const VideoSettings& s = settings_;
    const double buffer = static_cast<double>(s.VbvBufferBits());
    const double inflow = static_cast<double>(s.PeakRate()) * av_q2d(timeBase_);
    double next = vbvFullness_ - packet->size * 8.0 + inflow;
    // With a buffer of 1000000 bits and next at 1000100, (100 + 7) / 8 gives 13 bytes, which
    // brings next to 999996.
    if (padToRate_ && next > buffer) {
        PadToConstantRate(packet, static_cast<int>((next - buffer + 7.0) / 8.0));
        next = vbvFullness_ - packet->size * 8.0 + inflow;
    }
    lastPictureBits_ = packet->size * 8;
    // A full buffer takes no more, so the rest of the inflow is cut off.
    vbvFullness_ = std::min(buffer, next);
}

void VideoContext::PadToConstantRate(PacketPtr& packet, int bytes) {
    // Zero bytes may stand before any start code, so they end the picture.
    PacketPtr padded = NewPacket();
    // Without memory the packet goes out unpadded.
    if (!padded || av_new_packet(padded.get(), packet->size + bytes) < 0) return;
    std::memcpy(padded->data, packet->data, static_cast<std::size_t>(packet->size));
    std::memset(padded->data + packet->size, 0, static_cast<std::size_t>(bytes));
    av_packet_copy_props(padded.get(), packet.get());
    packet = std::move(padded);
}

void VideoContext::DropRepeatedSequenceHeader(PacketPtr& packet, bool gopStart) {
    if (!gopStart) return;
    const std::int32_t mode = settings_.sequenceHeaderMode;
    // Kept for the first GOP, for one that was asked for, and for each mode-th GOP: 2 keeps 0, 2
    // and 4, while 0 keeps the first alone.
    const bool keep = gopIndex_ == 0 || keepNextHeader_ || (mode > 0 && gopIndex_ % mode == 0);
    keepNextHeader_ = false;
    if (keep) return;
    const auto size = static_cast<std::size_t>(packet->size);
    const std::ptrdiff_t header = FindStartCode(packet->data, size, kSequenceHeaderCode, 0);
    if (header < 0) return;
    // The cut runs from the sequence header to the GOP header, so the extensions between them go
    // too. With the headers at 0 and 140, a packet of 10000 bytes shrinks to 9860.
    const std::ptrdiff_t gop =
        FindStartCode(packet->data, size, kGopHeaderCode, static_cast<std::size_t>(header) + 4);
    if (gop < 0) return;
    PacketPtr trimmed = NewPacket();
    if (!trimmed || av_new_packet(trimmed.get(), packet->size - static_cast<int>(gop - header)) < 0)
        return;
    std::memcpy(trimmed->data, packet->data, static_cast<std::size_t>(header));
    std::memcpy(trimmed->data + header, packet->data + gop, size - static_cast<std::size_t>(gop));
    av_packet_copy_props(trimmed.get(), packet.get());
    packet = std::move(trimmed);
}

void VideoContext::ReportSceneChange(const AVPacket& packet) {
    if (!(packet.flags & AV_PKT_FLAG_KEY)) return;
    const bool forced = forcedPts_.erase(packet.pts) > 0;
    const std::int64_t gop = settings_.video.w[EV_FRAMES_IN_GROUP];
    // libavcodec counts a GOP from the last I picture, whatever put it there.
    const bool cadence = lastKeyPts_ < encoderStart_ || packet.pts - GopAnchor() >= gop;
    if (packet.pts > lastKeyPts_) lastKeyPts_ = packet.pts;
    if (sceneFn_ && (settings_.flags & kFlagSceneChange) && !forced && !cadence)
        sceneFn_(static_cast<std::int32_t>(packet.pts), sceneUser_);
}

void VideoContext::Deliver(const AVPacket& packet) {
    bitsDelivered_ += static_cast<std::int64_t>(packet.size) * 8;
    if (!outputFn_) return;
    // Stays alive during the callback, so that a receiver running inside it can find the packet
    // and stream behind the bytes.
    ScopedHandoff handoff(StreamKind::Video, packet, timeBase_, stream_);
    outputFn_(packet.data, packet.size, outputUser_);
}

void VideoContext::FinishSequence() {
    // Flushing may bring out more packets; the last remains in held_. A second call finds held_
    // empty and adds no second end code.
    if (encoder_ && !drained_) Send(nullptr);
    if (!held_) return;
    PacketPtr last = NewPacket();
    if (last && av_new_packet(last.get(), held_->size + 4) == 0) {
        std::memcpy(last->data, held_->data, static_cast<std::size_t>(held_->size));
        std::memcpy(last->data + held_->size, kSequenceEndCode, sizeof kSequenceEndCode);
        av_packet_copy_props(last.get(), held_.get());
        Deliver(*last);
    } else {
        Deliver(*held_);
    }
    held_.reset();
}

std::int32_t VideoContext::CompleteSequence() {
    if (!begun_) return Fail(kEncodeNotBegun);
    // The context stays begun; the next picture finds drained_ set and starts a new sequence.
    FinishSequence();
    return kEncodeOk;
}

std::int32_t VideoContext::End() {
    if (!begun_) return kEncodeOk;
    FinishSequence();
    encoder_.reset();
    lastPicture_.reset();
    pool_.reset();
    // Another context may have published its own stream since, so the slot is cleared just when it
    // is still this one's.
    if (PublishedStream(StreamKind::Video) == stream_) PublishedStream(StreamKind::Video).reset();
    stream_.reset();
    forcedPts_.clear();
    begun_ = false;
    return kEncodeOk;
}

void VideoContext::Abandon() {
    inputFn_ = nullptr;
    outputFn_ = nullptr;
    errorFn_ = nullptr;
    sceneFn_ = nullptr;
}

std::int32_t VideoContext::Fail(std::int32_t result) {
    if (errorFn_) errorFn_(result, errorUser_);
    return result;
}

// ---- adjustments --------------------------------------------------------------

std::int32_t VideoContext::SetQuantScale(std::int32_t scale) {
    if (scale < 1 || scale > 31 || settings_.ConstantRate()) return -1;
    quantScale_ = scale;
    // With a fixed quantiser the encoder is left alone here, since EncodePicture reads quantScale_
    // for each picture.
    if (encoder_ && !settings_.FixedQuantiser()) {
        // The rate control reads its lower bound afresh for every picture.
        encoder_->qmin = scale;
        SetOption(*encoder_, "lmin", static_cast<std::int64_t>(scale) * FF_QP2LAMBDA);
    }
    return 0;
}

std::int32_t VideoContext::SetAverageRate(double bitsPerSecond) {
    const VideoSettings& s = settings_;
    // Written as a negation so that NaN is refused too.
    if (s.ConstantRate() || s.FixedQuantiser() || !(bitsPerSecond > 0.0)) return -1;
    double low = 1.0, high = static_cast<double>(s.PeakRate());
    if (s.rate.vbr_mode == 2) {
        low = s.rate.vbr_minimum_average;
        high = s.rate.vbr_maximum_average;
    }
    averageRate_ = std::clamp(bitsPerSecond, low, high);
    // The rate control takes its target once, so the encoder starts anew at
    // the next GOP, where an I picture stands anyway.
    if (begun_) restartAtGop_ = true;
    return 0;
}

std::int32_t VideoContext::InsertIPicture(std::int32_t flags) {
    if (!begun_ || (flags & ~kKnownInsertFlags)) return -1;
    if (flags & (kInsertClosedGop | kInsertNewSequence)) restartNow_ = true;
    else forceIPicture_ = true;
    if (flags & kInsertSequenceHeader) keepNextHeader_ = true;
    return 0;
}

VbvStatus VideoContext::Vbv() const {
    VbvStatus status{};
    status.bufferBits = static_cast<std::int32_t>(settings_.VbvBufferBits());
    // The fullness follows packets that have come out, while picturesCoded counts pictures
    // accepted, so the two can differ by the encoder's delay.
    status.fullnessBits = static_cast<std::int32_t>(vbvFullness_);
    status.picturesCoded = static_cast<std::int32_t>(framesCoded_);
    status.lastPictureBits = lastPictureBits_;
    status.averageRate = static_cast<std::int32_t>(begun_ ? averageRate_ : settings_.AverageRate());
    return status;
}

}  // namespace zv::mpeg12
