// AAC encoder over the codec library's AAC encoder.
//
// The codec starts with a priming frame that codes the samples before the
// first input; that frame is dropped, so n frames in give n frames out and
// the k-th coded frame is paired with the k-th time record handed in.
#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "engines/zarv4e/Zarv4E_testing.h"
#include "engines/zarv4e/codec_support.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace zarv4e {
namespace {

constexpr int32_t kSamplesPerFrame = 1024;
// Largest raw AAC frame per channel: 6144 bits.
constexpr int32_t kMaxFrameBytesPerChannel = 768;

// Sampling-frequency index table of ISO/IEC 14496-3 (indexes 0 to 12).
constexpr int32_t kSampleRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                    22050, 16000, 12000, 11025, 8000,  7350};
constexpr int32_t kSampleRateCount = static_cast<int32_t>(sizeof(kSampleRates) / sizeof(kSampleRates[0]));

int32_t FrequencyIndexOf(int32_t rate) {
    for (int32_t i = 0; i < kSampleRateCount; ++i)
        if (kSampleRates[i] == rate) return i;
    return -1;
}

// Channel layouts the codec codes with the standard channel configurations 1 to 7.
AVChannelLayout LayoutForConfiguration(int32_t configuration) {
    switch (configuration) {
        case 1: return AV_CHANNEL_LAYOUT_MONO;
        case 2: return AV_CHANNEL_LAYOUT_STEREO;
        case 3: return AV_CHANNEL_LAYOUT_SURROUND;
        case 4: return AV_CHANNEL_LAYOUT_4POINT0;
        case 5: return AV_CHANNEL_LAYOUT_5POINT0_BACK;
        case 6: return AV_CHANNEL_LAYOUT_5POINT1_BACK;
        default: return AV_CHANNEL_LAYOUT_7POINT1;
    }
}

float SampleValue(const uint8_t* p, int32_t bytesPerSample) {
    switch (bytesPerSample) {
        case 1: return (static_cast<int32_t>(p[0]) - 128) / 128.0f;
        case 2: return static_cast<int16_t>(p[0] | (p[1] << 8)) / 32768.0f;
        case 3: {
            const int32_t v = static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 8) | (static_cast<uint32_t>(p[1]) << 16) |
                                                   (static_cast<uint32_t>(p[2]) << 24)) >> 8;
            return v / 8388608.0f;
        }
        default: {
            const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                                   (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
            return static_cast<float>(v / 2147483648.0);
        }
    }
}

}  // namespace
}  // namespace zarv4e

struct MP4AudioEncoder {
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int32_t channels = 0;
    int32_t bytesPerSample = 0;
    int32_t frameBytes = 0;
    int32_t sampleRate = 0;
    int32_t channelConfig = 0;
    int64_t bitRate = 0;
    int64_t nextPts = 0;
    bool draining = false;
    int32_t speed = 0;
    // The codec picks its coder at open only: a speed that asks for another
    // coder hands over to a new codec at the next frame. The old one codes the
    // frames before the hand-over (it needs one more frame of input for the
    // last of them); the new one codes from codedFrom on. It is first given
    // the two frames before, so that its windows meet the old codec's as they
    // would in one stream; what it codes of them is dropped.
    AVCodecContext* retiring = nullptr;
    int64_t refusedCoder = 0;  // a coder whose codec would not open: not tried again
    AVFrame* recent[2] = {nullptr, nullptr};  // the last two frames handed in, oldest first
    int64_t codedFrom = 0;
    std::deque<std::vector<uint8_t>> heldForHandover;
    // Records of the frames handed in whose coded frame has not come out yet.
    std::deque<FrameTimeRecord*> records;
    // Coded frames ready to be handed out, one per call.
    std::deque<std::vector<uint8_t>> coded;

    MP4AudioEncoder() = default;
    MP4AudioEncoder(const MP4AudioEncoder&) = delete;
    MP4AudioEncoder& operator=(const MP4AudioEncoder&) = delete;
    ~MP4AudioEncoder() {
        avcodec_free_context(&codec);
        avcodec_free_context(&retiring);
        av_frame_free(&frame);
        av_frame_free(&recent[0]);
        av_frame_free(&recent[1]);
        av_packet_free(&packet);
    }
};

namespace zarv4e {
namespace {

// The codec's coders by speed: its default (two-loop search) up to speed 19,
// the fast one (a single search) from 20 on.
constexpr int32_t kFastCoderSpeed = 20;
constexpr int64_t kCoderTwoLoop = 1;
constexpr int64_t kCoderFast = 2;
int64_t CoderForSpeed(int32_t speed) { return speed >= kFastCoderSpeed ? kCoderFast : kCoderTwoLoop; }

int16_t OpenCodec(const MP4AudioEncoder& encoder, int64_t coder, AVCodecContext** out) {
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!aac) return ZARV4E_CODEC_FAILED;
    AVCodecContext* codec = avcodec_alloc_context3(aac);
    if (!codec) return ZARV4E_NO_MEMORY;
    QuietCodecMessages(codec);
    codec->sample_rate = encoder.sampleRate;
    codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    const AVChannelLayout layout = LayoutForConfiguration(encoder.channelConfig);
    int16_t status = ZARV4E_OK;
    if (av_channel_layout_copy(&codec->ch_layout, &layout) < 0) status = ZARV4E_NO_MEMORY;
    codec->bit_rate = encoder.bitRate;
    codec->profile = FF_PROFILE_AAC_LOW;
    codec->time_base = {1, encoder.sampleRate};
    codec->thread_count = 1;
    if (status == ZARV4E_OK && av_opt_set_int(codec->priv_data, "aac_coder", coder, 0) < 0)
        status = ZARV4E_CODEC_FAILED;
    if (status == ZARV4E_OK && avcodec_open2(codec, aac, nullptr) < 0) status = ZARV4E_CODEC_FAILED;
    if (status == ZARV4E_OK && codec->frame_size != kSamplesPerFrame) status = ZARV4E_CODEC_FAILED;
    if (status < 0) {
        avcodec_free_context(&codec);
        return status;
    }
    *out = codec;
    return ZARV4E_OK;
}

int16_t OpenEncoder(MP4AudioParams& p, MP4AudioEncoder& encoder, uint8_t* header, int32_t capacity,
                    int32_t* headerLength) {
    if (p.object_type != MP4_AUDIO_OBJECT_AAC_LC) return ZARV4E_BAD_ARGUMENT;
    int32_t rate = 0;
    if (p.frequency_index >= 0 && p.frequency_index < kSampleRateCount)
        rate = kSampleRates[p.frequency_index];
    else if (p.frequency_index == MP4_AUDIO_EXPLICIT_RATE)
        rate = p.sample_rate;
    else
        return ZARV4E_BAD_ARGUMENT;
    // Decoders refuse an explicit rate in the stream header: only table rates are coded.
    const int32_t frequencyIndex = FrequencyIndexOf(rate);
    if (frequencyIndex < 0) return ZARV4E_BAD_ARGUMENT;
    if (p.bits_per_sample != 8 && p.bits_per_sample != 16 && p.bits_per_sample != 24 && p.bits_per_sample != 32)
        return ZARV4E_BAD_ARGUMENT;
    if (p.channel_config < 1 || p.channel_config > 7) return ZARV4E_BAD_ARGUMENT;
    if (p.bit_rate <= 0) return ZARV4E_BAD_ARGUMENT;
    if (capacity < 2) return ZARV4E_BAD_ARGUMENT;

    encoder.channels = p.channel_config == 7 ? 8 : p.channel_config;
    encoder.bytesPerSample = p.bits_per_sample / 8;
    encoder.frameBytes = kSamplesPerFrame * encoder.bytesPerSample * encoder.channels;

    encoder.sampleRate = rate;
    encoder.channelConfig = p.channel_config;
    // At most the largest frame every frame.
    const int64_t maxBitRate = int64_t(kMaxFrameBytesPerChannel) * 8 * encoder.channels * rate / kSamplesPerFrame;
    encoder.bitRate = std::min<int64_t>(p.bit_rate, maxBitRate);
    encoder.frame = av_frame_alloc();
    encoder.packet = av_packet_alloc();
    encoder.recent[0] = av_frame_alloc();
    encoder.recent[1] = av_frame_alloc();
    if (!encoder.frame || !encoder.packet || !encoder.recent[0] || !encoder.recent[1]) return ZARV4E_NO_MEMORY;
    const int16_t opened = OpenCodec(encoder, CoderForSpeed(encoder.speed), &encoder.codec);
    if (opened < 0) return opened;
    AVCodecContext* codec = encoder.codec;
    // The raw frames must match the channel configuration of the header.
    if (codec->extradata_size < 2 || ((codec->extradata[1] >> 3) & 0x0F) != p.channel_config)
        return ZARV4E_CODEC_FAILED;

    encoder.frame->nb_samples = kSamplesPerFrame;
    encoder.frame->format = AV_SAMPLE_FMT_FLTP;
    encoder.frame->sample_rate = rate;
    if (av_channel_layout_copy(&encoder.frame->ch_layout, &codec->ch_layout) < 0) return ZARV4E_NO_MEMORY;
    if (av_frame_get_buffer(encoder.frame, 0) < 0) return ZARV4E_NO_MEMORY;

    // AudioSpecificConfig: object type (5 bits), frequency index (4),
    // channel configuration (4), three zero flags.
    const uint32_t config = (static_cast<uint32_t>(p.object_type) << 11) |
                            (static_cast<uint32_t>(frequencyIndex) << 7) |
                            (static_cast<uint32_t>(p.channel_config) << 3);
    header[0] = static_cast<uint8_t>(config >> 8);
    header[1] = static_cast<uint8_t>(config);
    *headerLength = 2;

    p.samples_per_frame = kSamplesPerFrame;
    p.max_frame_bytes = kMaxFrameBytesPerChannel * encoder.channels;
    return ZARV4E_OK;
}

// Moves every packet a codec has ready to the queue. The active codec's
// priming frame (which ends before its first input) is dropped; the retiring
// codec gives only the frames before the hand-over.
int16_t CollectPackets(MP4AudioEncoder& encoder, AVCodecContext* codec) {
    const bool retiring = codec == encoder.retiring;
    for (;;) {
        const int r = avcodec_receive_packet(codec, encoder.packet);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return ZARV4E_OK;
        if (r < 0) return ZARV4E_CODEC_FAILED;
        const AVPacket& packet = *encoder.packet;
        const bool timed = packet.pts != AV_NOPTS_VALUE;
        if (retiring) {
            if (!timed || packet.pts < encoder.codedFrom)
                encoder.coded.emplace_back(packet.data, packet.data + packet.size);
            const bool last = !timed || packet.pts + packet.duration >= encoder.codedFrom;
            av_packet_unref(encoder.packet);
            if (last) {
                avcodec_free_context(&encoder.retiring);
                for (auto& held : encoder.heldForHandover) encoder.coded.push_back(std::move(held));
                encoder.heldForHandover.clear();
                return ZARV4E_OK;
            }
            continue;
        }
        const bool priming = timed && packet.pts + packet.duration <= encoder.codedFrom;
        if (!priming) {
            auto& queue = encoder.retiring ? encoder.heldForHandover : encoder.coded;
            queue.emplace_back(packet.data, packet.data + packet.size);
        }
        av_packet_unref(encoder.packet);
    }
}

// A new codec for the coder the speed asks for, from the next frame on.
int16_t HandOverIfAsked(MP4AudioEncoder& encoder) {
    if (encoder.retiring || encoder.draining) return ZARV4E_OK;
    const int64_t wanted = CoderForSpeed(encoder.speed);
    int64_t current = 0;
    if (av_opt_get_int(encoder.codec->priv_data, "aac_coder", 0, &current) < 0) return ZARV4E_CODEC_FAILED;
    if (current == wanted || wanted == encoder.refusedCoder) return ZARV4E_OK;
    AVCodecContext* next = nullptr;
    // The speed is a wish: the stream goes on with the coder it has.
    if (OpenCodec(encoder, wanted, &next) < 0) {
        encoder.refusedCoder = wanted;
        return ZARV4E_OK;
    }
    if (encoder.nextPts == 0) {
        avcodec_free_context(&encoder.codec);
        encoder.codec = next;
        return ZARV4E_OK;
    }
    encoder.retiring = encoder.codec;
    encoder.codedFrom = encoder.nextPts;
    encoder.codec = next;
    for (AVFrame* earlier : encoder.recent) {
        if (!earlier->buf[0]) continue;
        if (avcodec_send_frame(next, earlier) < 0) return ZARV4E_CODEC_FAILED;
        if (const int16_t c = CollectPackets(encoder, next); c < 0) return c;
    }
    return ZARV4E_OK;
}

int16_t EncodePcm(MP4AudioEncoder& encoder, const uint8_t* pcm, int32_t bytes) {
    const int32_t sampleFrameBytes = encoder.bytesPerSample * encoder.channels;
    if (bytes <= 0 || bytes > encoder.frameBytes || bytes % sampleFrameBytes != 0) return ZARV4E_BAD_ARGUMENT;
    if (av_frame_make_writable(encoder.frame) < 0) return ZARV4E_NO_MEMORY;
    const int32_t samples = bytes / sampleFrameBytes;
    for (int32_t ch = 0; ch < encoder.channels; ++ch) {
        float* out = reinterpret_cast<float*>(encoder.frame->extended_data[ch]);
        const uint8_t* in = pcm + static_cast<ptrdiff_t>(ch) * encoder.bytesPerSample;
        for (int32_t i = 0; i < samples; ++i, in += sampleFrameBytes) out[i] = SampleValue(in, encoder.bytesPerSample);
        // A short last frame is filled up with silence.
        for (int32_t i = samples; i < kSamplesPerFrame; ++i) out[i] = 0.0f;
    }
    encoder.frame->pts = encoder.nextPts;
    encoder.nextPts += kSamplesPerFrame;
    if (encoder.retiring) {
        if (avcodec_send_frame(encoder.retiring, encoder.frame) < 0) return ZARV4E_CODEC_FAILED;
        if (const int16_t s = CollectPackets(encoder, encoder.retiring); s < 0) return s;
    }
    if (avcodec_send_frame(encoder.codec, encoder.frame) < 0) return ZARV4E_CODEC_FAILED;
    av_frame_unref(encoder.recent[0]);
    std::swap(encoder.recent[0], encoder.recent[1]);
    if (av_frame_ref(encoder.recent[1], encoder.frame) < 0) return ZARV4E_NO_MEMORY;
    return CollectPackets(encoder, encoder.codec);
}

int16_t Drain(MP4AudioEncoder& encoder, AVCodecContext* codec) {
    const int r = avcodec_send_frame(codec, nullptr);
    if (r < 0 && r != AVERROR_EOF) return ZARV4E_CODEC_FAILED;
    return CollectPackets(encoder, codec);
}

int16_t StartDrain(MP4AudioEncoder& encoder) {
    if (encoder.draining) return ZARV4E_OK;
    encoder.draining = true;
    if (encoder.retiring) {
        if (const int16_t s = Drain(encoder, encoder.retiring); s < 0) return s;
        // A codec that ended without reaching the hand-over gives what it had.
        avcodec_free_context(&encoder.retiring);
        for (auto& held : encoder.heldForHandover) encoder.coded.push_back(std::move(held));
        encoder.heldForHandover.clear();
    }
    return Drain(encoder, encoder.codec);
}

}  // namespace
}  // namespace zarv4e

using namespace zarv4e;

ZARV4E_API int16_t MP4AudioEnc_Init(void) { return ZARV4E_OK; }

ZARV4E_API MP4AudioEncHandle MP4AudioEnc_Open(MP4AudioParams* params, uint8_t* header, int32_t headerCapacity,
                                              int32_t* headerLength, int32_t /*reserved*/, int16_t* status) {
    int16_t result = ZARV4E_BAD_ARGUMENT;
    MP4AudioEncHandle handle = nullptr;
    if (headerLength) *headerLength = 0;
    if (params && header && headerLength) {
        result = Guarded<int16_t>(ZARV4E_NO_MEMORY, [&]() -> int16_t {
            auto encoder = std::make_unique<MP4AudioEncoder>();
            MP4AudioParams updated = *params;
            const int16_t s = OpenEncoder(updated, *encoder, header, headerCapacity, headerLength);
            if (s < 0) {
                *headerLength = 0;
                return s;
            }
            *params = updated;
            handle = encoder.release();
            return ZARV4E_OK;
        });
    }
    if (status) *status = result;
    return handle;
}

ZARV4E_API int16_t MP4AudioEnc_CompressFrame(MP4AudioEncHandle encoder, int32_t flush, const uint8_t* pcm,
                                             int32_t pcmBytes, FrameTimeRecord* record, int32_t* /*outWord*/,
                                             uint8_t* output, int32_t outputCapacity,
                                             FrameTimeRecord** outRecord, int32_t* outLength) {
    if (outRecord) *outRecord = nullptr;
    if (outLength) *outLength = 0;
    if (!encoder) return ZARV4E_NOT_OPEN;
    if (!outRecord || !outLength || (!output && outputCapacity > 0) || outputCapacity < 0)
        return ZARV4E_BAD_ARGUMENT;
    const bool hasPcm = pcm && pcmBytes > 0;
    if (!flush && (!hasPcm || !record)) return ZARV4E_BAD_ARGUMENT;
    if (hasPcm && !record) return ZARV4E_BAD_ARGUMENT;
    if (hasPcm && encoder->draining) return ZARV4E_BAD_ARGUMENT;

    return Guarded<int16_t>(ZARV4E_NO_MEMORY, [&]() -> int16_t {
        if (hasPcm) {
            if (const int16_t s = HandOverIfAsked(*encoder); s < 0) return s;
            const int16_t s = EncodePcm(*encoder, pcm, pcmBytes);
            if (s < 0) return s;
            encoder->records.push_back(record);
        }
        if (flush) {
            const int16_t s = StartDrain(*encoder);
            if (s < 0) return s;
        }
        // Every frame out has its record: frames in and out pair one to one.
        while (!encoder->coded.empty() && encoder->records.empty()) encoder->coded.pop_front();
        if (encoder->coded.empty()) return ZARV4E_OK;

        std::vector<uint8_t> frame = std::move(encoder->coded.front());
        encoder->coded.pop_front();
        FrameTimeRecord* frameRecord = encoder->records.front();
        encoder->records.pop_front();
        *outRecord = frameRecord;
        if (static_cast<int64_t>(frame.size()) > outputCapacity) return ZARV4E_OUTPUT_TOO_LARGE;
        if (!frame.empty()) std::memcpy(output, frame.data(), frame.size());
        *outLength = static_cast<int32_t>(frame.size());
        return ZARV4E_OK;
    });
}

ZARV4E_API int16_t MP4AudioEnc_Close(MP4AudioEncHandle encoder) {
    if (!encoder) return ZARV4E_NOT_OPEN;
    delete encoder;
    return ZARV4E_OK;
}

ZARV4E_API int16_t MP4AudioEnc_SetCompressionSpeed(MP4AudioEncHandle encoder, int32_t speed) {
    if (!encoder) return ZARV4E_NOT_OPEN;
    encoder->speed = speed;
    return ZARV4E_OK;
}

ZARV4E_API int32_t zv4e_test_AudioCoder(MP4AudioEncHandle encoder) {
    int64_t coder = -1;
    if (!encoder || av_opt_get_int(encoder->codec->priv_data, "aac_coder", 0, &coder) < 0) return -1;
    return static_cast<int32_t>(coder);
}
