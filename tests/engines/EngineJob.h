// One encoding job on an engine, set up and closed in the order the front
// uses: video parameters through the extended request, the input and output
// callbacks, audio parameters, then the multiplexer with its parameters
// after qdn_BeginMultiplex; at the close the video ends and its context
// goes before the audio drains and the multiplex ends.
#pragma once

#include "tests/engines/EngineHarness.h"

#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <vector>

namespace zv::test {

// The stream settings the front derives from an mpeg_type.
struct StreamType {
    int mpegType;
    bool mpeg1;
    int applicationType;
    int multiplexKind;
};
StreamType StreamTypeOf(int mpegType);

struct JobSpec {
    int mpegType = 3;
    int width = 352, height = 240;
    int frameRateCode = 4;
    int bitRate = 0;  // 0: the engine's default
    bool audio = false;
    bool multiplex = false;
    int audioMode = 1, audioBitrateIndex = 10, sampleRate = 48000;
    int sequenceHeaderMode = 1, closedGopCount = 0;
    bool chroma422 = false;  // pictures for a 4:2:2 engine (IMX always)
    // Last word on the records before they are set.
    std::function<void(EngineParamsRequest&)> adjust;
};

class EngineJob {
public:
    EngineJob(Engine& engine, JobSpec spec);
    ~EngineJob();

    // Results of the set-up calls, in order; 0 each when the job opened.
    std::int32_t Open();
    // Encodes pictures [first, first + count) of the pattern; the first
    // nonzero engine result, else 0.
    std::int32_t EncodeFrames(int first, int count);
    // Feeds the audio of `seconds` of a tone in engine-sized blocks.
    std::int32_t EncodeAudio(double seconds);
    void Close();

    const std::vector<std::uint8_t>& Video() const { return video_; }
    const std::vector<std::uint8_t>& Audio() const { return audio_; }
    const std::vector<std::uint8_t>& Multiplexed() const { return multiplexed_; }
    const std::vector<int>& VideoPacketSizes() const { return videoPackets_; }
    // What the multiplexer's video entry point answered for each packet.
    const std::vector<int>& VideoMultiplexResults() const { return videoMuxResults_; }
    std::int64_t MultiplexBits() const { return multiplexBits_; }
    std::int32_t AudioBlockBytes() const { return audioBlockBytes_; }
    Pattern& PicturePattern() { return pattern_; }
    // The threads the job's input and output callbacks ran on.
    std::set<std::thread::id> CallbackThreads();
    void NoteCallbackThread();
    Engine& Api() { return engine_; }

private:
    static std::int32_t FillPicture(const std::uint8_t* frame, std::uint8_t* picture, void* user);
    static std::int32_t VideoOut(const std::uint8_t* data, std::int32_t bytes, void* user);
    static std::int32_t AudioOut(const std::uint8_t* data, std::int32_t bytes, void* user);
    static std::int32_t MultiplexOut(const std::uint8_t* data, std::int64_t bits, void* user);

    Engine& engine_;
    JobSpec spec_;
    Pattern pattern_;
    QdnHandle videoContext_ = nullptr, audioContext_ = nullptr, multiplexContext_ = nullptr;
    QdnOutputFn videoMux_ = nullptr, audioMux_ = nullptr;
    std::vector<std::uint8_t> video_, audio_, multiplexed_;
    std::vector<int> videoPackets_, videoMuxResults_;
    std::int64_t multiplexBits_ = 0;
    std::int32_t audioBlockBytes_ = 0;
    std::int64_t audioSamplesSent_ = 0;
    bool closed_ = false;
    std::mutex threadsLock_;
    std::set<std::thread::id> callbackThreads_;
};

}  // namespace zv::test
