/*
 * Validates audio settings, turns incoming PCM into 16-bit samples and codes them as Layer II
 * frames through libavcodec. Parameters must be set before Begin opens an encoder; Encode then
 * queues samples in pending_, and each full frame goes through Send, which passes finished packets
 * to Deliver and the output callback. End pads and flushes what is left, then returns the object
 * to its unopened state with the parameters kept. An open encoder_ is the sign that a job is
 * running.
 */
#include "engines/mpeg12/AudioContext.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace zv::mpeg12 {
namespace {

// Layer II bit rates in kbit/s by index 1..14.
constexpr std::array<std::int32_t, 14> kMpeg1Rates = {32,  48,  56,  64,  80,  96,  112,
                                                      128, 160, 192, 224, 256, 320, 384};
constexpr std::array<std::int32_t, 14> kMpeg2Rates = {8,  16, 24,  32,  40,  48,  56,
                                                      64, 80, 96, 112, 128, 144, 160};
constexpr std::int32_t kMpeg1SampleRates[] = {32000, 44100, 48000};
constexpr std::int32_t kMpeg2SampleRates[] = {16000, 22050, 24000};

// The encoders for a mode, in the order they are tried, with libtwolame's
// name of the mode.
struct ModeEntry {
    // Settings taken from the caller are matched against this number, so the table need not be
    // ordered by it.
    std::int32_t mode;
    const char* name;
    int channels;
    // A null slot is skipped by OpenEncoder, so a mode can name a single encoder.
    const char* encoders[2];
    const char* twolameMode;
};
constexpr ModeEntry kModes[] = {
    {0, "mono", 1, {"mp2", "libtwolame"}, "mono"},
    {1, "stereo", 2, {"mp2", "libtwolame"}, "stereo"},
    {2, "joint stereo", 2, {"libtwolame", nullptr}, "joint_stereo"},
    {3, "dual channel", 2, {"libtwolame", nullptr}, "dual_channel"},
};

const ModeEntry* FindMode(std::int32_t mode) {
    for (const ModeEntry& entry : kModes)
        if (entry.mode == mode) return &entry;
    return nullptr;
}

template <std::size_t N>
bool OneOf(const std::int32_t (&set)[N], std::int32_t value) {
    return std::find(std::begin(set), std::end(set), value) != std::end(set);
}

// Layer II in MPEG-1 allows only some rates with each mode.
bool Mpeg1ModeAllows(std::int32_t mode, std::int32_t kbps) {
    // In mono, indexes 11 to 14 (224 to 384 kbit/s) are refused. With two channels, indexes 1, 2,
    // 3 and 5 (32, 48, 56 and 80) are.
    if (mode == 0) return kbps <= 192;
    return kbps >= 64 && kbps != 80;
}

// Wider samples keep their top two bytes and lose the rest without rounding. Unsigned 8-bit input
// is recentred first: 0 becomes -32768, 128 becomes 0 and 255 becomes 32512.
std::int16_t SampleAt(const std::uint8_t* p, int bytes) {
    switch (bytes) {
    case 1: return static_cast<std::int16_t>((p[0] - 128) << 8);
    case 2: return static_cast<std::int16_t>(p[0] | (p[1] << 8));
    case 3: return static_cast<std::int16_t>(p[1] | (p[2] << 8));
    default: return static_cast<std::int16_t>(p[2] | (p[3] << 8));
    }
}

}  // namespace

// Takes the positive fault number; a result of SetParameters must be negated first, or it reads as
// unknown.
const char* AudioFaultText(std::int32_t fault) {
    switch (fault) {
    case kAudioFaultMode: return "audio mode not 0 to 3";
    case kAudioFaultBitrateIndex: return "bit rate index not 1 to 14";
    case kAudioFaultBits: return "bits per sample not 8, 16, 24 or 32";
    case kAudioFaultChannels: return "channel count does not match the mode";
    case kAudioFaultSampleRate: return "sample rate not one of MPEG audio's";
    case kAudioFaultModeBitrate: return "bit rate not allowed with the mode";
    case kAudioFaultBusy: return "parameters cannot change while encoding";
    case kAudioFaultNoContext: return "no audio context";
    default: return "unknown fault";
    }
}

const char* AudioModeName(std::int32_t mode) {
    const ModeEntry* entry = FindMode(mode);
    return entry ? entry->name : "unknown";
}

// The sample rate picks the table: index 8 gives 128000 at 48000 Hz but 64000 at 24000 Hz.
std::int32_t Layer2BitRate(std::int32_t index, std::int32_t sampleRate) {
    if (index < 1 || index > 14) return 0;
    if (OneOf(kMpeg1SampleRates, sampleRate)) return kMpeg1Rates[index - 1] * 1000;
    if (OneOf(kMpeg2SampleRates, sampleRate)) return kMpeg2Rates[index - 1] * 1000;
    return 0;
}

// Reports the first fault found. The index range has to be checked before the mode and bit rate
// test, which uses it to read kMpeg1Rates.
std::int32_t CheckAudioParams(const EngineAudioParams& p) {
    const ModeEntry* mode = FindMode(p.mode);
    if (!mode) return kAudioFaultMode;
    if (p.bitrate_index < 1 || p.bitrate_index > 14) return kAudioFaultBitrateIndex;
    if (p.bits_per_sample != 8 && p.bits_per_sample != 16 && p.bits_per_sample != 24 &&
        p.bits_per_sample != 32)
        return kAudioFaultBits;
    if (p.channels != mode->channels) return kAudioFaultChannels;
    const bool mpeg1 = OneOf(kMpeg1SampleRates, p.samples_per_second);
    if (!mpeg1 && !OneOf(kMpeg2SampleRates, p.samples_per_second)) return kAudioFaultSampleRate;
    if (mpeg1 && !Mpeg1ModeAllows(p.mode, kMpeg1Rates[p.bitrate_index - 1]))
        return kAudioFaultModeBitrate;
    return 0;
}

AudioContext::AudioContext() { QuietFfmpegLog(); }

// Ending here still flushes, so the callbacks can run during destruction unless Abandon was
// called.
AudioContext::~AudioContext() { End(); }

std::int32_t AudioContext::SetParameters(const EngineAudioParams& params) {
    // The queued samples and the open encoder depend on the current settings, so these stay fixed
    // until End.
    if (encoder_) return -kAudioFaultBusy;
    if (const std::int32_t fault = CheckAudioParams(params)) return -fault;
    params_ = params;
    paramsSet_ = true;
    return 0;
}

std::int32_t AudioContext::InputBlockBytes() const {
    if (!paramsSet_) return 0;
    // For 16-bit stereo this is 1152 * 2 * 2 = 4608 bytes.
    return kSamplesPerLayer2Frame * params_.channels * (params_.bits_per_sample / 8);
}

// Relies on params_ having passed CheckAudioParams, so the mode is always found. An encoder that
// is absent or will not open gives way to the next name; a failed allocation ends the search.
bool AudioContext::OpenEncoder() {
    const ModeEntry* mode = FindMode(params_.mode);
    for (const char* name : mode->encoders) {
        const AVCodec* codec = name ? avcodec_find_encoder_by_name(name) : nullptr;
        if (!codec) continue;
        CodecContextPtr c(avcodec_alloc_context3(codec));
        if (!c) return false;
        c->sample_fmt = AV_SAMPLE_FMT_S16;
        c->sample_rate = params_.samples_per_second;
        av_channel_layout_default(&c->ch_layout, mode->channels);
        c->bit_rate = Layer2BitRate(params_.bitrate_index, params_.samples_per_second);
        c->time_base = AVRational{1, params_.samples_per_second};
        c->thread_count = 1;
        if (std::strcmp(name, "libtwolame") == 0)
            av_opt_set(c->priv_data, "mode", mode->twolameMode, 0);
        if (avcodec_open2(c.get(), codec, nullptr) < 0) continue;
        // The encoder sets frame_size while opening. Another size would not fit the 1152-sample
        // frames EncodeBufferedFrames builds.
        if (c->frame_size != kSamplesPerLayer2Frame) continue;
        stream_ = DescribeEncoder(*c);
        if (!stream_) return false;
        encoder_ = std::move(c);
        return true;
    }
    return false;
}

std::int32_t AudioContext::Begin() {
    // A repeated call changes nothing and keeps the queued samples and timestamps.
    if (encoder_) return kAudioOk;
    if (!paramsSet_) return Fail(kAudioBeginNoParams);
    frame_ = NewFrame();
    if (!frame_ || !OpenEncoder()) {
        frame_.reset();
        return Fail(kAudioBeginNoContext);
    }
    PublishedStream(StreamKind::Audio) = stream_;
    pending_.clear();
    nextPts_ = 0;
    // Cleared here rather than in End, so the total stays readable after a job finishes.
    bitsDelivered_ = 0;
    return kAudioOk;
}

// Here samples counts single channel values, so one stereo moment is two.
void AudioContext::AppendSamples(const std::uint8_t* data, std::size_t samples) {
    const int bytes = params_.bits_per_sample / 8;
    const std::size_t start = pending_.size();
    pending_.resize(start + samples);
    if (bytes == 2) {
        std::memcpy(pending_.data() + start, data, samples * 2);
        return;
    }
    for (std::size_t i = 0; i < samples; ++i) pending_[start + i] = SampleAt(data + i * bytes, bytes);
}

std::int32_t AudioContext::Encode(const void* data, std::int32_t bytes) {
    if (!encoder_) return Fail(kAudioNotBegun);
    const std::int32_t sampleBytes = params_.bits_per_sample / 8;
    // Input must hold whole samples for all channels: 24-bit stereo comes in multiples of 6 bytes.
    // Zero bytes are accepted if the pointer is not null.
    if (data == nullptr || bytes < 0 || bytes % (sampleBytes * params_.channels) != 0)
        return Fail(kAudioBadData);
    AppendSamples(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(bytes / sampleBytes));
    return EncodeBufferedFrames(false);
}

// With 5000 stereo values queued, two frames of 2304 are coded and 392 values wait for the next
// call; when final, the queue grows to 6912 and yields three.
std::int32_t AudioContext::EncodeBufferedFrames(bool final) {
    const std::size_t frameSamples = static_cast<std::size_t>(kSamplesPerLayer2Frame) * params_.channels;
    // The last, short frame is completed with silence.
    if (final && pending_.size() % frameSamples != 0)
        pending_.resize((pending_.size() / frameSamples + 1) * frameSamples, 0);
    std::size_t used = 0;
    std::int32_t result = kAudioOk;
    while (pending_.size() - used >= frameSamples) {
        frame_->nb_samples = kSamplesPerLayer2Frame;
        frame_->format = AV_SAMPLE_FMT_S16;
        frame_->sample_rate = params_.samples_per_second;
        if (av_channel_layout_copy(&frame_->ch_layout, &encoder_->ch_layout) < 0 ||
            av_frame_get_buffer(frame_.get(), 0) < 0) {
            result = kAudioEncodeFailed;
            break;
        }
        std::memcpy(frame_->data[0], pending_.data() + used, frameSamples * sizeof(std::int16_t));
        // Timestamps count samples per channel, matching the 1/sample rate time base: 0, 1152,
        // 2304.
        frame_->pts = nextPts_;
        nextPts_ += kSamplesPerLayer2Frame;
        // Advanced before sending, so a frame the encoder rejects is dropped from the queue and
        // not sent again.
        used += frameSamples;
        result = Send(frame_.get());
        // Releases the buffer and clears the fields, which is why each pass sets them anew.
        av_frame_unref(frame_.get());
        if (result != kAudioOk) break;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
    return result == kAudioOk ? kAudioOk : Fail(result);
}

// Draining until EAGAIN leaves the encoder ready for another frame. A null frame starts the flush,
// which finishes with EOF.
std::int32_t AudioContext::Send(const AVFrame* frame) {
    if (avcodec_send_frame(encoder_.get(), frame) < 0) return kAudioEncodeFailed;
    for (;;) {
        PacketPtr packet = NewPacket();
        if (!packet) return kAudioEncodeFailed;
        const int r = avcodec_receive_packet(encoder_.get(), packet.get());
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
        if (r < 0) return kAudioEncodeFailed;
        Deliver(*packet);
    }
    return kAudioOk;
}

void AudioContext::Deliver(const AVPacket& packet) {
    // Bits are counted even when no output callback is set.
    bitsDelivered_ += static_cast<std::int64_t>(packet.size) * 8;
    if (!outputFn_) return;
    ScopedHandoff handoff(StreamKind::Audio, packet, encoder_->time_base, stream_);
    outputFn_(packet.data, packet.size, outputUser_);
}

std::int32_t AudioContext::End() {
    if (!encoder_) return kAudioOk;
    std::int32_t result = EncodeBufferedFrames(true);
    // The flush runs even if the last frames failed. It needs encoder_ alive, as Deliver reads its
    // time base.
    if (Send(nullptr) != kAudioOk) result = Fail(kAudioEncodeFailed);
    encoder_.reset();
    frame_.reset();
    pending_.clear();
    // Another context may have published its own stream since Begin; that one is left in place.
    if (PublishedStream(StreamKind::Audio) == stream_) PublishedStream(StreamKind::Audio).reset();
    stream_.reset();
    return result;
}

std::int32_t AudioContext::Fail(std::int32_t result) {
    if (errorFn_) errorFn_(result, errorUser_);
    return result;
}

}  // namespace zv::mpeg12
