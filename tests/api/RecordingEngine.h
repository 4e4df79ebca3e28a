// A stand-in MPEG-1/2 engine for the API tests: every qdn_ call is traced
// with its arguments and copies of its records, and answers with scripted
// results and scripted output bytes. Tests reach its state through
// rec_State() after loading the same file the library loads.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "api/EngineInterface.h"

struct RecordingState {
    // "qdn_Name a b ..." for every call, in order.
    std::vector<std::string> trace;

    // Scripted results by function name; the front value is used and popped
    // while more than one remains. Functions without a script answer 0
    // (handles: a fixed non-null value).
    std::map<std::string, std::deque<std::int32_t>> results;

    // Records the engine answers Get calls with.
    EngineVideoParams defaultVideo {};
    EngineBitrateParams defaultBitrate {};
    EngineInterlaceParams defaultInterlace {};
    std::int32_t audioInputBlockSize = 4608;

    // Copies of the records as the front passed them to the Set calls.
    std::vector<EngineVideoParams> setVideo;
    std::vector<EngineParamsRequest> setRequest;
    std::vector<EngineVideoParams> setRequestVideo;
    std::vector<EngineBitrateParams> setRequestBitrate;
    std::vector<EngineInterlaceParams> setRequestInterlace;
    std::vector<EngineBitrateParams> setBitrate;
    std::vector<EngineInterlaceParams> setInterlace;
    std::vector<EngineAudioParams> setAudio;
    // What qdn_GetVideoParametersEx writes back on its second call (the
    // read-back after a successful Set); empty means "leave as passed".
    bool rewriteOnReadBack = false;
    EngineVideoParams readBackVideo {};
    EngineBitrateParams readBackBitrate {};

    // Output produced by the engine's encode calls, through the registered
    // output callbacks: bytes per video frame, per audio block, at the end.
    std::int32_t videoBytesPerFrame = 0;
    std::int32_t audioBytesPerBlock = 0;
    std::int32_t videoBytesAtEnd = 0;
    std::uint8_t outputByte = 0x5A;  // fill value of scripted output

    // Registered callbacks.
    QdnInputFrameFn inputFrameFn = nullptr;
    void* inputFrameUser = nullptr;
    QdnOutputFn videoOutputFn = nullptr;
    void* videoOutputUser = nullptr;
    QdnOutputFn audioOutputFn = nullptr;
    void* audioOutputUser = nullptr;
    QdnMultiplexOutputFn multiplexOutputFn = nullptr;
    void* multiplexOutputUser = nullptr;
    std::int32_t lastInputFrameResult = 0;
    std::vector<std::uint8_t> picture;  // the picture buffer handed to the input callback

    // Multiplexer entry points: bytes received by stream, and whether they are
    // forwarded to the multiplex output callback (size in bits).
    std::int64_t muxVideoBytes = 0;
    std::int64_t muxAudioBytes = 0;
    bool muxForwards = true;
    void* lastAudioMuxUser = reinterpret_cast<void*>(1);
    std::vector<std::uint8_t> audioEncoded;  // every block passed to qdn_EncodeAudioFrame
};

extern "C" {
typedef RecordingState* (*rec_State_fn)(void);
}
