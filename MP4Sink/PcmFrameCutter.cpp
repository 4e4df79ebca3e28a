/*
 * Turns an encoder's record into a frame size and a byte rate, then feeds PCM to the encode
 * callback one whole frame at a time. Open must succeed first: Cut does nothing without the
 * staging buffer. The consumed-byte count is the clock for frame times and carries on from one Cut
 * to the next, and only Open sets it back to zero.
 */
#include "MP4Sink/PcmFrameCutter.h"

#include <cstring>
#include <iterator>

#include "engines/zarv4e/Zarv4E_os.h"

namespace {

// Sampling-frequency index table of ISO/IEC 14496-3 (indexes 0 to 12).
constexpr std::int32_t kSamplingRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                           22050, 16000, 12000, 11025, 8000,  7350};
constexpr std::int32_t kExplicitRateIndex = 15;

std::int32_t SamplingRate(const MP4AudioParams& p) {
    if (p.frequency_index >= 0 && p.frequency_index < static_cast<std::int32_t>(std::size(kSamplingRates)))
        return kSamplingRates[p.frequency_index];
    if (p.frequency_index == kExplicitRateIndex) return p.sample_rate;
    return 0;  // 13 and 14 are reserved
}

// Configuration 7 is the one value that differs from its channel count. A result of 0 makes the
// frame size 0, which Open refuses.
std::int32_t ChannelCount(std::int32_t configuration) {
    if (configuration >= 1 && configuration <= 6) return configuration;
    if (configuration == 7) return 8;
    return 0;
}

}  // namespace

Status PcmFrameCutter::Open(const MP4AudioParams& params, std::int64_t maxFrameBytes) {
    const std::int32_t channels = ChannelCount(params.channel_config);
    const std::int32_t bytesPerSample = params.bits_per_sample / 8;
    const std::int32_t rate = SamplingRate(params);
    // For example 1024 samples of 2 bytes in 2 channels give 4096 bytes.
    const std::int64_t frameSize = static_cast<std::int64_t>(params.samples_per_frame) * bytesPerSample * channels;
    if (frameSize <= 0 || frameSize > maxFrameBytes || rate <= 0) return status::kBadArgument;
    _frameSize = static_cast<std::int32_t>(frameSize);
    os_mem_Free(_staging);
    _staging = static_cast<std::uint8_t*>(os_mem_Alloc(_frameSize));
    if (!_staging) return status::kNoMemory;
    // 16-bit stereo at 44100 Hz gives 176.4 bytes per millisecond, so after one frame of 4096
    // bytes ConsumedTime returns 23.
    _bytesPerMs = static_cast<double>(bytesPerSample) * rate * channels * 0.001;
    _bytesConsumed = 0.0;
    _pending = 0;
    return status::kOk;
}

void PcmFrameCutter::Release() {
    os_mem_Free(_staging);
    _staging = nullptr;
    _pending = 0;
}

std::uint64_t PcmFrameCutter::ConsumedTime() const {
    return static_cast<std::uint64_t>(_bytesConsumed / _bytesPerMs);
}

Status PcmFrameCutter::Cut(const std::uint8_t* pcm, std::int32_t length, std::uint64_t compositionTime,
                           const EncodeFrame& encode) {
    // Decided before the loop, while _pending still describes the state before this block. A
    // composition time of 0 counts as none given.
    const bool ownTime = _pending == 0 && length == _frameSize && compositionTime != 0;
    if (!_staging || length <= 0 || !pcm) return status::kOk;

    const std::uint8_t* at = pcm;
    std::int32_t remaining = length;
    while (remaining > 0) {
        // 64 bits: a block near the 32-bit limit must not wrap the sum.
        if (static_cast<std::int64_t>(_pending) + remaining < _frameSize) {
            std::memcpy(_staging + _pending, at, static_cast<std::size_t>(remaining));
            _pending += remaining;
            return status::kOk;
        }
        std::int32_t take = _frameSize;
        Status s;
        if (_pending > 0) {
            take = _frameSize - _pending;
            std::memcpy(_staging + _pending, at, static_cast<std::size_t>(take));
            s = encode(_staging, ConsumedTime());
        } else {
            s = encode(at, ownTime ? compositionTime : ConsumedTime());
        }
        if (Failed(s)) return s;
        at += take;
        remaining -= take;
        // Reached only after a successful encode, so a failed frame does not move the clock.
        _pending = 0;
        _bytesConsumed += _frameSize;
    }
    return status::kOk;
}
