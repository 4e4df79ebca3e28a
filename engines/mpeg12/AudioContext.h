// One audio encoding job: MPEG-1 Layer II (MPEG-2 Layer II at the half
// sample rates) over libavcodec's mp2 encoder for mono and stereo and its
// libtwolame encoder for joint stereo and dual channel.
//
// EngineAudioParams as this engine reads them: mode 0 mono, 1 stereo,
// 2 joint stereo, 3 dual channel; bitrate_index 1 to 14 of the Layer II
// table of the sample rate's MPEG version; 8, 16, 24 or 32 bits per
// sample (8 unsigned, the others signed, little-endian, interleaved).
#pragma once

#include "api/EngineInterface.h"
#include "engines/mpeg12/Ffmpeg.h"
#include "engines/mpeg12/Handoff.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace zv::mpeg12 {

// Faults of qdn_SetAudioParameters (answered as -n).
enum AudioFault : std::int32_t {
    kAudioFaultMode = 1,
    kAudioFaultBitrateIndex,
    kAudioFaultBits,
    kAudioFaultChannels,
    kAudioFaultSampleRate,
    kAudioFaultModeBitrate,  // the bit rate is not allowed with the mode
    kAudioFaultBusy,
    kAudioFaultNoContext,
};

const char* AudioFaultText(std::int32_t fault);
const char* AudioModeName(std::int32_t mode);

inline constexpr std::int32_t kSamplesPerLayer2Frame = 1152;

// Layer II bit rate of an index at a sample rate in bits per second; 0 for
// an index outside 1..14 or a sample rate MPEG audio does not have.
std::int32_t Layer2BitRate(std::int32_t index, std::int32_t sampleRate);
// 0 when the engine can encode the parameters, else the fault number.
std::int32_t CheckAudioParams(const EngineAudioParams& params);

// Results of the audio calls.
enum AudioResult : std::int32_t {
    kAudioOk = 0,
    kAudioBadData = -2,
    kAudioEncodeFailed = -4,
    kAudioNotBegun = -5,
    kAudioBeginNoContext = ZV_ERROR_AUDIO_CONTEXT,
    kAudioBeginNoParams = ZV_ERROR_AUDIO_BLOCK_SIZE,
};

class AudioContext {
public:
    AudioContext();
    ~AudioContext();
    AudioContext(const AudioContext&) = delete;
    AudioContext& operator=(const AudioContext&) = delete;

    std::int32_t SetParameters(const EngineAudioParams& params);
    const EngineAudioParams* Parameters() const { return paramsSet_ ? &params_ : nullptr; }
    void SetOutput(QdnOutputFn fn, void* user) { outputFn_ = fn, outputUser_ = user; }
    void SetErrorCallback(ZvErrorCallback fn, void* user) { errorFn_ = fn, errorUser_ = user; }
    // Forgets every callback, so what follows calls nobody.
    void Abandon() { outputFn_ = nullptr, errorFn_ = nullptr; }

    // Bytes of PCM that make one coded frame; 0 before the parameters are set.
    std::int32_t InputBlockBytes() const;
    std::int32_t Begin();
    std::int32_t Encode(const void* data, std::int32_t bytes);
    std::int32_t End();
    bool Encoding() const { return encoder_ != nullptr; }
    std::int64_t BitsDelivered() const { return bitsDelivered_; }

private:
    bool OpenEncoder();
    void AppendSamples(const std::uint8_t* data, std::size_t samples);
    std::int32_t EncodeBufferedFrames(bool final);
    std::int32_t Send(const AVFrame* frame);
    void Deliver(const AVPacket& packet);
    std::int32_t Fail(std::int32_t result);

    EngineAudioParams params_{};
    bool paramsSet_ = false;
    QdnOutputFn outputFn_ = nullptr;
    void* outputUser_ = nullptr;
    ZvErrorCallback errorFn_ = nullptr;
    void* errorUser_ = nullptr;

    CodecContextPtr encoder_;
    std::shared_ptr<const StreamInfo> stream_;
    FramePtr frame_;
    std::vector<std::int16_t> pending_;  // interleaved samples not yet coded
    std::int64_t nextPts_ = 0;
    std::int64_t bitsDelivered_ = 0;
};

}  // namespace zv::mpeg12
