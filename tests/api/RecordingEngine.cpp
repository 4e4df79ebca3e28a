// Exports every engine function by name (bar those a build leaves out to
// test binding) and records what the front does with them.
#include "tests/api/RecordingEngine.h"

#include <cstdio>
#include <cstring>

namespace {
// The one record that all engine functions here write to and take their settings from. Nothing in
// this code clears it, so lists and counters grow until the test side resets them.
RecordingState g_state;

// Adds one line per call: the name, then each argument after a space, such as "mux.video 1000". A
// search for the bare name therefore finds only calls that are traced without arguments.
void Trace(const char* name, std::initializer_list<long long> args = {}) {
    std::string line = name;
    for (long long a : args) line += " " + std::to_string(a);
    g_state.trace.push_back(line);
}

// Gives the answer a test has queued under this name, or the fallback if there is none. Answers
// are used up in order, but the last one stays: {0, 1} gives 0, 1, 1, 1 and so on, and a single
// value holds for every call.
std::int32_t Result(const char* name, std::int32_t fallback = 0) {
    auto it = g_state.results.find(name);
    if (it == g_state.results.end() || it->second.empty()) return fallback;
    const std::int32_t value = it->second.front();
    if (it->second.size() > 1) it->second.pop_front();
    return value;
}

// Succeeds unless a test queues 0 under the name, which gives a null handle. The value is only a
// mark to recognise in the trace and must never be dereferenced.
QdnHandle Handle(const char* name, std::uintptr_t value) {
    return Result(name, 1) != 0 ? reinterpret_cast<QdnHandle>(value) : nullptr;
}

// Sends the whole amount in one call, however large. The buffer is gone when this returns, so the
// receiver has to copy what it wants to keep. The receiver's answer is ignored: a refusal does not
// change what the engine function returns.
void Emit(QdnOutputFn fn, void* user, std::int32_t bytes) {
    if (fn == nullptr || bytes <= 0) return;
    std::vector<std::uint8_t> data(static_cast<std::size_t>(bytes), g_state.outputByte);
    fn(data.data(), bytes, user);
}

// The bytes are traced and counted before anything else, so refused ones are included. The output
// callback takes its size in bits, so 1000 bytes are passed on as 8000; the size is widened first
// so that the product cannot overflow 32 bits. What that callback answers is dropped, and the
// result comes only from the queue.
std::int32_t MuxVideo(const std::uint8_t* data, std::int32_t bytes, void* user) {
    (void)user;
    Trace("mux.video", {bytes});
    g_state.muxVideoBytes += bytes;
    if (g_state.muxForwards && g_state.multiplexOutputFn != nullptr)
        g_state.multiplexOutputFn(data, static_cast<std::int64_t>(bytes) * 8, g_state.multiplexOutputUser);
    return Result("mux.video");
}

// Works as MuxVideo does, but also keeps the user pointer, so that a test can check what the front
// passes for audio.
std::int32_t MuxAudio(const std::uint8_t* data, std::int32_t bytes, void* user) {
    g_state.lastAudioMuxUser = user;
    Trace("mux.audio", {bytes});
    g_state.muxAudioBytes += bytes;
    if (g_state.muxForwards && g_state.multiplexOutputFn != nullptr)
        g_state.multiplexOutputFn(data, static_cast<std::int64_t>(bytes) * 8, g_state.multiplexOutputUser);
    return Result("mux.audio");
}

// Reduces a pointer to 1 or 0, because real addresses change from run to run and could not be
// compared in a trace.
long long P(const void* p) { return p != nullptr ? 1 : 0; }
}  // namespace

// C linkage keeps the names unmangled, so that the functions can be found by their plain names.
#define EXPORT extern "C" QDN_ENGINE_EXPORT

// Gives a test the very object that the engine functions write to, so it can set answers before a
// call and read the records after it.
EXPORT RecordingState* rec_State(void) { return &g_state; }

// ---- Contexts ----------------------------------------------------------------------------
EXPORT QdnHandle qdn_CreateVideoContext(void) { Trace("qdn_CreateVideoContext"); return Handle("qdn_CreateVideoContext", 0x1001); }
EXPORT QdnHandle qdn_CreateAudioContext(void) { Trace("qdn_CreateAudioContext"); return Handle("qdn_CreateAudioContext", 0x2002); }
// Traces the handle's value, here 4097 for the 0x1001 given at creation, so a test can see that
// the right context is deleted. Audio's 0x2002 shows as 8194.
EXPORT int32_t qdn_DeleteVideoContext(QdnHandle h) { Trace("qdn_DeleteVideoContext", {static_cast<long long>(reinterpret_cast<std::uintptr_t>(h))}); return 0; }
EXPORT int32_t qdn_DeleteAudioContext(QdnHandle h) { Trace("qdn_DeleteAudioContext", {static_cast<long long>(reinterpret_cast<std::uintptr_t>(h))}); return 0; }

// ---- Set-up --------------------------------------------------------------------------------
EXPORT int32_t qdn_GetVideoParameters(EngineVideoParams* p) { Trace("qdn_GetVideoParameters"); *p = g_state.defaultVideo; return 0; }
// Keeps a copy of each call's values, also when the queued answer is a failure.
EXPORT int32_t qdn_SetVideoParameters(EngineVideoParams* p) { Trace("qdn_SetVideoParameters"); g_state.setVideo.push_back(*p); return Result("qdn_SetVideoParameters"); }
// Behaves in two ways, depending on whether parameters have been set through the matching Ex call.
// Before that it fills in the defaults. Afterwards it counts as a read-back: the caller's values
// stay as they are, or, if the test asks for it, video and bitrate are replaced as an engine that
// corrects its input would do. Interlace is not touched in a read-back.
EXPORT int32_t qdn_GetVideoParametersEx(EngineParamsRequest* r) {
    Trace("qdn_GetVideoParametersEx", {r->tag[0], r->tag[1], r->tag[2], r->tag[3]});
    const bool readBack = !g_state.setRequest.empty();
    if (!readBack) {
        *r->video = g_state.defaultVideo;
        *r->bitrate = g_state.defaultBitrate;
        *r->interlace = g_state.defaultInterlace;
    } else if (g_state.rewriteOnReadBack) {
        *r->video = g_state.readBackVideo;
        *r->bitrate = g_state.readBackBitrate;
    }
    return 0;
}
// The request holds pointers to the caller's records, so a copy of it alone would not preserve
// their contents. Each record is therefore copied into its own list. The four lists grow together,
// so the same index in each belongs to the same call.
EXPORT int32_t qdn_SetVideoParametersEx(EngineParamsRequest* r) {
    Trace("qdn_SetVideoParametersEx");
    g_state.setRequest.push_back(*r);
    g_state.setRequestVideo.push_back(*r->video);
    g_state.setRequestBitrate.push_back(*r->bitrate);
    g_state.setRequestInterlace.push_back(*r->interlace);
    return Result("qdn_SetVideoParametersEx");
}
EXPORT int32_t qdn_GetBitrateControlParam(EngineBitrateParams* p) { Trace("qdn_GetBitrateControlParam"); *p = g_state.defaultBitrate; return 0; }
EXPORT int32_t qdn_SetBitrateControlParam(EngineBitrateParams* p) { Trace("qdn_SetBitrateControlParam"); g_state.setBitrate.push_back(*p); return Result("qdn_SetBitrateControlParam"); }
#ifndef REC_OMIT_OPTIONAL
// This and the setter below are absent when REC_OMIT_OPTIONAL is defined, so the front can be
// tested against an engine that lacks them.
EXPORT int32_t qdn_GetInterlacedFormatParam(EngineInterlaceParams* p) { Trace("qdn_GetInterlacedFormatParam"); *p = g_state.defaultInterlace; return 0; }
EXPORT int32_t qdn_SetInterlacedFormatParam(EngineInterlaceParams* p) { Trace("qdn_SetInterlacedFormatParam", {p->interlaced, p->interlace_mode}); g_state.setInterlace.push_back(*p); return Result("qdn_SetInterlacedFormatParam"); }
#endif
EXPORT int32_t qdn_SetParametersConstrainsMode(int32_t m) { Trace("qdn_SetParametersConstrainsMode", {m}); return 0; }
EXPORT int32_t qdn_GetParametersConstrainsMode(void) { Trace("qdn_GetParametersConstrainsMode"); return Result("qdn_GetParametersConstrainsMode"); }
EXPORT int32_t qdn_SetClosedGOPmode(int32_t n) { Trace("qdn_SetClosedGOPmode", {n}); return 0; }
EXPORT int32_t qdn_SetSequenceHeaderMode(int32_t n) { Trace("qdn_SetSequenceHeaderMode", {n}); return 0; }

// ---- Callbacks ------------------------------------------------------------------------------
EXPORT int32_t qdn_SetInputFrameCB(QdnInputFrameFn fn, void* user) {
    Trace("qdn_SetInputFrameCB", {P(reinterpret_cast<const void*>(fn)), P(user)});
    g_state.inputFrameFn = fn;
    g_state.inputFrameUser = user;
    return 0;
}
// The pointer kept here is used by the frame call and the end call, so bytes emitted before it is
// set, or after it is set to null, go nowhere.
EXPORT int32_t qdn_SetVideoOutputCB(QdnOutputFn fn, void* user) { Trace("qdn_SetVideoOutputCB"); g_state.videoOutputFn = fn; g_state.videoOutputUser = user; return 0; }
EXPORT int32_t qdn_SetAudioOutputCB(QdnOutputFn fn, void* user) { Trace("qdn_SetAudioOutputCB"); g_state.audioOutputFn = fn; g_state.audioOutputUser = user; return 0; }
// The three callbacks from here on are not kept, so they are never called. A test can check only
// that they were registered and how the front takes a failure.
EXPORT int32_t qdn_SetVideoErrorCB(ZvErrorCallback, void*) { Trace("qdn_SetVideoErrorCB"); return Result("qdn_SetVideoErrorCB"); }
EXPORT int32_t qdn_SetAudioErrorCB(ZvErrorCallback, void*) { Trace("qdn_SetAudioErrorCB"); return Result("qdn_SetAudioErrorCB"); }
EXPORT int32_t qdn_SetSceneChangedCallback(ZvSceneChangedCallback, void*) { Trace("qdn_SetSceneChangedCallback"); return Result("qdn_SetSceneChangedCallback"); }

// ---- Video ------------------------------------------------------------------------------------
EXPORT int32_t qdn_BeginVideoEncode(void) { Trace("qdn_BeginVideoEncode"); return Result("qdn_BeginVideoEncode"); }
// The second argument is either a real pointer or one of the marks -2 and -3. The marks are traced
// as they are and everything else as 1. With a mark, the picture is fetched through the input
// callback before any output is made, and its result is kept for the test.
EXPORT int32_t qdn_EncodeVideoFrame(const void* frame, const void* info, int32_t zero) {
    const auto tag = reinterpret_cast<std::intptr_t>(info);
    Trace("qdn_EncodeVideoFrame", {P(frame), tag == -2 || tag == -3 ? tag : 1, zero});
    if ((tag == -2 || tag == -3) && g_state.inputFrameFn != nullptr) {
        // Takes the size from the latest parameters set by the Ex call, then from the plain call,
        // and only then from the defaults.
        const EngineVideoParams& v = g_state.setRequestVideo.empty() ? (g_state.setVideo.empty() ? g_state.defaultVideo : g_state.setVideo.back()) : g_state.setRequestVideo.back();
        // Rounds up to a multiple of 16, so 720 stays 720 and 1080 becomes 1088. Zero and negative
        // sizes give 0.
        const std::size_t w16 = (static_cast<std::size_t>(v.w[EV_WIDTH] > 0 ? v.w[EV_WIDTH] : 0) + 15) & ~std::size_t {15};
        const std::size_t h16 = (static_cast<std::size_t>(v.w[EV_HEIGHT] > 0 ? v.w[EV_HEIGHT] : 0) + 15) & ~std::size_t {15};
        // Two bytes per pixel and 64 spare ones, cleared for each frame so that nothing from the
        // last picture remains.
        g_state.picture.assign(w16 * h16 * 2 + 64, 0);
        g_state.lastInputFrameResult =
            g_state.inputFrameFn(static_cast<const std::uint8_t*>(frame), g_state.picture.data(), g_state.inputFrameUser);
    }
    const std::int32_t r = Result("qdn_EncodeVideoFrame");
    // A negative answer means that the frame failed, and it makes no bytes. Answers of 0 and above
    // do, so a test can queue 1 and still get output.
    if (r >= 0) Emit(g_state.videoOutputFn, g_state.videoOutputUser, g_state.videoBytesPerFrame);
    return r;
}
EXPORT int32_t qdn_DropVideoFrames(int32_t n) { Trace("qdn_DropVideoFrames", {n}); return 0; }
EXPORT int32_t qdn_CompleteVideoSequence(int32_t how) { Trace("qdn_CompleteVideoSequence", {how}); return 0; }
// These bytes come after the last frame, so they reach the front while it is closing.
EXPORT int32_t qdn_EndVideoEncode(void) {
    Trace("qdn_EndVideoEncode");
    Emit(g_state.videoOutputFn, g_state.videoOutputUser, g_state.videoBytesAtEnd);
    return 0;
}

// ---- Adjustments ------------------------------------------------------------------------------
EXPORT int32_t qdn_SetVideoEncodePerformance(int32_t s) { Trace("qdn_SetVideoEncodePerformance", {s}); return 0; }
EXPORT int32_t qdn_SetCurrentQuantizationScale(int32_t s) { Trace("qdn_SetCurrentQuantizationScale", {s}); return 0; }
// The fraction is cut off in the trace, so 1500.7 is recorded as 1500.
EXPORT int32_t qdn_SetCurrentAverageBitrate(double b) { Trace("qdn_SetCurrentAverageBitrate", {static_cast<long long>(b)}); return 0; }
// Writes exactly 4 bytes, all the same, so the value reads 0x11111111 in either byte order. The
// version call below does this with 0x22.
EXPORT int32_t qdn_GetVBVBufferStatus(void* out) { Trace("qdn_GetVBVBufferStatus"); std::memset(out, 0x11, 4); return 0; }
EXPORT int32_t qdn_GetDLLversionNumberEx(void* out) { Trace("qdn_GetDLLversionNumberEx"); std::memset(out, 0x22, 4); return Result("qdn_GetDLLversionNumberEx"); }
#ifndef REC_OMIT_OPTIONAL
EXPORT int32_t qdn_videoInsertIpicture(int32_t flags) { Trace("qdn_videoInsertIpicture", {flags}); return Result("qdn_videoInsertIpicture"); }
#endif

// ---- Audio ---------------------------------------------------------------------------------------
EXPORT int32_t qdn_SetAudioParameters(EngineAudioParams* p) {
    Trace("qdn_SetAudioParameters", {p->mode, p->bitrate_index, p->bits_per_sample, p->channels, p->samples_per_second});
    g_state.setAudio.push_back(*p);
    return Result("qdn_SetAudioParameters");
}
EXPORT int32_t qdn_BeginAudioEncode(void) { Trace("qdn_BeginAudioEncode"); return Result("qdn_BeginAudioEncode"); }
EXPORT int32_t qdn_GetSizeOfAudioInputBlock(void) { Trace("qdn_GetSizeOfAudioInputBlock"); return g_state.audioInputBlockSize; }
// Collects all input in one list, so a test can compare it with what it sent however the front cut
// it into blocks. The output is the same fixed amount for each call, whatever the input size.
EXPORT int32_t qdn_EncodeAudioFrame(const void* data, int32_t bytes, int32_t zero) {
    Trace("qdn_EncodeAudioFrame", {bytes, zero});
    const auto* p = static_cast<const std::uint8_t*>(data);
    g_state.audioEncoded.insert(g_state.audioEncoded.end(), p, p + bytes);
    Emit(g_state.audioOutputFn, g_state.audioOutputUser, g_state.audioBytesPerBlock);
    return 0;
}
EXPORT int32_t qdn_EndAudioEncode(void) { Trace("qdn_EndAudioEncode"); return 0; }

// ---- Multiplex ------------------------------------------------------------------------------------
EXPORT QdnHandle qdn_CreateMultiplexContext(void) { Trace("qdn_CreateMultiplexContext"); return Handle("qdn_CreateMultiplexContext", 0x3003); }
EXPORT int32_t qdn_SetCurrentMultiplexContext(QdnHandle h) { Trace("qdn_SetCurrentMultiplexContext", {P(h)}); return 0; }
EXPORT int32_t qdn_BeginMultiplex(void) { Trace("qdn_BeginMultiplex"); return 0; }
// The callback is stored even when the queued answer refuses it, so a test of a refusal still
// leaves it in the record.
EXPORT int32_t qdn_AddMultiplexOutputCB(QdnMultiplexOutputFn fn, void* user) {
    Trace("qdn_AddMultiplexOutputCB");
    g_state.multiplexOutputFn = fn;
    g_state.multiplexOutputUser = user;
    return Result("qdn_AddMultiplexOutputCB");
}
EXPORT int32_t qdn_SetMultiplexParameter(int32_t id, int32_t value) { Trace("qdn_SetMultiplexParameter", {id, value}); return 0; }
// The front gets the function itself and sends its encoded video straight to it; audio has its own
// in the next function.
EXPORT QdnOutputFn qdn_GetVideoMultiplexFn(void) { Trace("qdn_GetVideoMultiplexFn"); return &MuxVideo; }
EXPORT QdnOutputFn qdn_GetAudioMultiplexFn(void) { Trace("qdn_GetAudioMultiplexFn"); return &MuxAudio; }
EXPORT int32_t qdn_EndMultiplex(void) { Trace("qdn_EndMultiplex"); return 0; }
EXPORT int32_t qdn_DeleteMultiplexContext(QdnHandle h) { Trace("qdn_DeleteMultiplexContext", {P(h)}); return 0; }

// ---- Validation ------------------------------------------------------------------------------------
EXPORT int32_t qdn_ValidateVideoParams(ValidationReport* r) { Trace("qdn_ValidateVideoParams"); r->words[0] = 0x7654; return Result("qdn_ValidateVideoParams"); }
// The video check marks word 0 and this one word 7276, so a test can tell which of them filled a
// report. The report must have at least 7277 words.
EXPORT int32_t qdn_ValidateAudioParams(ValidationReport* r) { Trace("qdn_ValidateAudioParams"); r->words[7276] = 0x4567; return Result("qdn_ValidateAudioParams"); }

// ---- Bound, never called ----------------------------------------------------------------------------
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define REC_UNCALLED(result, name, params) \
    EXPORT result name params {            \
        Trace(#name);                      \
        return result {};                  \
    }
// Makes one stub for each entry in the list. A stub records its name and returns an empty value of
// its result type, so a call the front should not make shows up in the trace.
QDN_ENGINE_UNCALLED_FUNCTIONS(REC_UNCALLED)
