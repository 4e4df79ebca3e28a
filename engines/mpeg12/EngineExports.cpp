// The engine library's exported functions: thin wrappers that find the
// current context of their kind and hand the call to it.
//
// Out records of the queries (this engine's own layouts):
//   qdn_GetVBVBufferStatus: five 32-bit words, see VbvStatus
//   qdn_GetDLLversionNumberEx: four 32-bit words: major, minor, build,
//     chroma format (420 or 422)
//   qdn_GetVideoBitCount, qdn_GetAudioBitCount: one 64-bit count of the
//     bits handed to the output callback
#include "api/EngineInterface.h"
#include "engines/mpeg12/AudioContext.h"
#include "engines/mpeg12/ContextList.h"
#include "engines/mpeg12/Multiplexer.h"
#include "engines/mpeg12/Validation.h"
#include "engines/mpeg12/VideoContext.h"

#include <cstring>

extern "C" {
// Each entry of QDN_ENGINE_FUNCTIONS becomes a prototype with C linkage. The definitions below
// take that linkage from the matching prototype; if a parameter list differs, the definition
// becomes a separate C++ overload and the exported name stays undefined.
#define QDN_DECLARE_EXPORT(result, name, params) QDN_ENGINE_EXPORT result name params;
QDN_ENGINE_FUNCTIONS(QDN_DECLARE_EXPORT)
#undef QDN_DECLARE_EXPORT
}

namespace {

using namespace zv::mpeg12;

constexpr std::int32_t kOk = 0;
// Also the answer for a missing context, a null record or a refused handle; -1 alone does not tell
// these apart.
constexpr std::int32_t kNotSupported = -1;
// The Ex setter packs two fault ranges into one result: video fault 7 gives -1000 - 7 = -1007,
// rate fault 7 gives -2007. They stay apart while video fault numbers are below 1000.
constexpr std::int32_t kVideoExBase = -1000;
constexpr std::int32_t kRateExBase = -2000;
constexpr std::int32_t kVersionMajor = 1, kVersionMinor = 0, kVersionBuild = 1;

// Contexts still alive at exit end in their destructors and touch the
// handoff slots, so the slots are made first and therefore outlive them.
template <class Context>
ContextList<Context>& ListOf() {
    // Function-local statics are destroyed in the reverse order of their construction, so this
    // initializer has to finish before list is built. It runs once per Context type; later runs
    // find the slots already made.
    static const bool slotsFirst = [] {
        for (StreamKind kind : {StreamKind::Video, StreamKind::Audio}) {
            Handoff(kind);
            PublishedStream(kind);
        }
        return true;
    }();
    (void)slotsFirst;
    static ContextList<Context> list;
    return list;
}

ContextList<VideoContext>& Videos() { return ListOf<VideoContext>(); }
ContextList<AudioContext>& Audios() { return ListOf<AudioContext>(); }
ContextList<MultiplexContext>& Multiplexes() { return ListOf<MultiplexContext>(); }

// Looked up afresh on each use and null when no context is current, so calls through it are
// guarded by a test.
VideoContext* Video() { return Videos().Current(); }
AudioContext* Audio() { return Audios().Current(); }
MultiplexContext* Multiplex() { return Multiplexes().Current(); }

std::int32_t Result(bool ok) { return ok ? kOk : kNotSupported; }

// The data pointer must reach Write unchanged, because it is matched by address and size against
// the packet in the video handoff slot. The bytes of a copied buffer would not match and would be
// held back for a later video packet.
std::int32_t VideoMultiplexEntry(const std::uint8_t* data, std::int32_t bytes, void*) {
    MultiplexContext* mux = Multiplex();
    return mux ? mux->Write(StreamKind::Video, data, bytes) : kMuxRefused;
}

std::int32_t AudioMultiplexEntry(const std::uint8_t* data, std::int32_t bytes, void*) {
    MultiplexContext* mux = Multiplex();
    return mux ? mux->Write(StreamKind::Audio, data, bytes) : kMuxRefused;
}

}  // namespace

// ---- contexts ------------------------------------------------------------------

QdnHandle qdn_CreateVideoContext(void) { return Videos().Create(); }
QdnHandle qdn_CreateAudioContext(void) { return Audios().Create(); }
std::int32_t qdn_DeleteVideoContext(QdnHandle context) { return Result(Videos().Delete(context)); }
std::int32_t qdn_DeleteAudioContext(QdnHandle context) { return Result(Audios().Delete(context)); }
QdnHandle qdn_GetCurrentVideoContext(void) { return Video(); }
// Exports that take no handle act on the context chosen here, so a caller with several must select
// the right one before its other calls.
std::int32_t qdn_SetCurrentVideoContext(QdnHandle context) { return Result(Videos().SetCurrent(context)); }
QdnHandle qdn_GetCurrentAudioContext(void) { return Audio(); }
std::int32_t qdn_SetCurrentAudioContext(QdnHandle context) { return Result(Audios().SetCurrent(context)); }

// ---- video set-up ----------------------------------------------------------------

std::int32_t qdn_GetVideoParameters(EngineVideoParams* params) {
    // Without a context the defaults are handed out and the call still succeeds, so a starting
    // record can be read before one is created.
    if (!params) return kNotSupported;
    *params = Video() ? Video()->Settings().video : DefaultVideoSettings().video;
    return kOk;
}

std::int32_t qdn_SetVideoParameters(EngineVideoParams* params) {
    if (!params || !Video()) return -kFaultNoContext;
    // The fault number is negated for the caller; 0 stays 0, which equals kOk.
    return -Video()->TakeVideoRecord(*params);
}

std::int32_t qdn_GetVideoParametersEx(EngineParamsRequest* request) {
    if (!request) return kNotSupported;
    VideoContext::FillRequest(Video() ? Video()->Settings() : DefaultVideoSettings(), *request);
    return kOk;
}

std::int32_t qdn_SetVideoParametersEx(EngineParamsRequest* request) {
    if (!request || !Video()) return kVideoExBase - kFaultNoContext;
    const VideoContext::RequestFaults faults = Video()->TakeRequest(*request);
    // The video fault wins: when both are set, the rate fault goes unreported until a call has no
    // video fault.
    if (faults.video) return kVideoExBase - faults.video;
    if (faults.rate) return kRateExBase - faults.rate;
    return kOk;
}

std::int32_t qdn_GetBitrateControlParam(EngineBitrateParams* params) {
    if (!params) return kNotSupported;
    *params = Video() ? Video()->Settings().rate : DefaultVideoSettings().rate;
    return kOk;
}

std::int32_t qdn_SetBitrateControlParam(EngineBitrateParams* params) {
    if (!params || !Video()) return -kFaultRateMode;
    return -Video()->TakeRateRecord(*params);
}

std::int32_t qdn_GetInterlacedFormatParam(EngineInterlaceParams* params) {
    if (!params) return kNotSupported;
    *params = Video() ? Video()->Settings().interlace : DefaultVideoSettings().interlace;
    return kOk;
}

std::int32_t qdn_SetInterlacedFormatParam(EngineInterlaceParams* params) {
    if (!params || !Video()) return -kFaultNoContext;
    return -Video()->TakeInterlaceRecord(*params);
}

std::int32_t qdn_SetParametersConstrainsMode(std::int32_t mode) {
    return Result(Video() && Video()->SetApplicationType(mode));
}

std::int32_t qdn_GetParametersConstrainsMode(void) {
    return Video() ? Video()->Settings().applicationType : kAppGeneric;
}

std::int32_t qdn_SetClosedGOPmode(std::int32_t count) {
    if (!Video() || count < 0) return kNotSupported;
    Video()->SetClosedGopCount(count);
    return kOk;
}

std::int32_t qdn_SetSequenceHeaderMode(std::int32_t mode) {
    if (!Video() || mode < 0) return kNotSupported;
    Video()->SetSequenceHeaderMode(mode);
    return kOk;
}

// ---- callbacks -------------------------------------------------------------------

std::int32_t qdn_SetInputFrameCB(QdnInputFrameFn fn, void* user) {
    if (!Video()) return kNotSupported;
    // Callback and user pointer go to the context that is current now; choosing another context
    // later does not carry them over.
    Video()->SetInputFrame(fn, user);
    return kOk;
}

std::int32_t qdn_SetVideoOutputCB(QdnOutputFn fn, void* user) {
    if (!Video()) return kNotSupported;
    // To multiplex, pass the function from qdn_GetVideoMultiplexFn, or one that forwards the same
    // data pointer to it before returning, since the handoff slot is filled only while the
    // callback runs.
    Video()->SetOutput(fn, user);
    return kOk;
}

std::int32_t qdn_SetAudioOutputCB(QdnOutputFn fn, void* user) {
    if (!Audio()) return kNotSupported;
    Audio()->SetOutput(fn, user);
    return kOk;
}

std::int32_t qdn_SetVideoErrorCB(ZvErrorCallback fn, void* user) {
    if (!Video()) return kNotSupported;
    Video()->SetErrorCallback(fn, user);
    return kOk;
}

std::int32_t qdn_SetAudioErrorCB(ZvErrorCallback fn, void* user) {
    if (!Audio()) return kNotSupported;
    Audio()->SetErrorCallback(fn, user);
    return kOk;
}

std::int32_t qdn_SetSceneChangedCallback(ZvSceneChangedCallback fn, void* user) {
    if (!Video()) return kNotSupported;
    Video()->SetSceneChanged(fn, user);
    return kOk;
}

// ---- video encoding --------------------------------------------------------------

std::int32_t qdn_BeginVideoEncode(void) { return Video() ? Video()->Begin() : kBeginNoContext; }

// The last argument is ignored. The context's own result is passed on unchanged.
std::int32_t qdn_EncodeVideoFrame(const void* frame, const void* info, std::int32_t) {
    return Video() ? Video()->EncodeFrame(frame, info) : kEncodeNotBegun;
}

std::int32_t qdn_DropVideoFrames(std::int32_t count) {
    return Video() ? Video()->DropFrames(count) : kEncodeNotBegun;
}

std::int32_t qdn_CompleteVideoSequence(std::int32_t) {
    return Video() ? Video()->CompleteSequence() : kEncodeNotBegun;
}

std::int32_t qdn_EndVideoEncode(void) { return Video() ? Video()->End() : kEncodeNotBegun; }

// ---- adjustments -----------------------------------------------------------------

std::int32_t qdn_SetVideoEncodePerformance(std::int32_t speed) {
    // Takes effect when the encoder next starts.
    if (!Video()) return kNotSupported;
    Video()->SetPerformance(speed);
    return kOk;
}

std::int32_t qdn_SetCurrentQuantizationScale(std::int32_t scale) {
    return Video() ? Video()->SetQuantScale(scale) : kNotSupported;
}

std::int32_t qdn_SetCurrentAverageBitrate(double bitRate) {
    return Video() ? Video()->SetAverageRate(bitRate) : kNotSupported;
}

std::int32_t qdn_GetVBVBufferStatus(void* out) {
    if (!out || !Video()) return kNotSupported;
    const VbvStatus status = Video()->Vbv();
    // Copied as raw bytes because out is untyped and need not be aligned for VbvStatus. The caller
    // must provide room for five 32-bit words, 20 bytes.
    std::memcpy(out, &status, sizeof status);
    return kOk;
}

std::int32_t qdn_GetDLLversionNumberEx(void* out) {
    if (!out) return kNotSupported;
    const std::int32_t version[4] = {kVersionMajor, kVersionMinor, kVersionBuild,
                                     kChroma422 ? 422 : 420};
    std::memcpy(out, version, sizeof version);
    return kOk;
}

// Major 1 and minor 0 give 1 * 100 + 0 = 100. The build number is left out, and a minor of 100 or
// more would run into the major.
std::int32_t qdn_GetDLLversionNumber(void) { return kVersionMajor * 100 + kVersionMinor; }

std::int32_t qdn_videoInsertIpicture(std::int32_t flags) {
    return Video() ? Video()->InsertIPicture(flags) : kNotSupported;
}

std::int32_t qdn_GetNumberOfDropedFrames(void) {
    return Video() ? static_cast<std::int32_t>(Video()->DroppedFrames()) : 0;
}

std::int32_t qdn_GetVideoBitCount(void* out) {
    if (!out || !Video()) return kNotSupported;
    // The 64-bit local fixes the size of the copy at 8 bytes; a 32-bit variable at the caller
    // would be overrun.
    const std::int64_t bits = Video()->BitsDelivered();
    std::memcpy(out, &bits, sizeof bits);
    return kOk;
}

// ---- audio -----------------------------------------------------------------------

std::int32_t qdn_SetAudioParameters(EngineAudioParams* params) {
    if (!params || !Audio()) return -kAudioFaultNoContext;
    // Returned as it comes, without the negation the video record setters apply, so SetParameters
    // must supply the final sign itself.
    return Audio()->SetParameters(*params);
}

std::int32_t qdn_GetAudioParameters(EngineAudioParams* params) {
    // Parameters can be null even with a context, and there is no fallback to defaults as in the
    // video getters. The caller's record is then left untouched.
    const EngineAudioParams* taken = Audio() ? Audio()->Parameters() : nullptr;
    if (!params || !taken) return kNotSupported;
    *params = *taken;
    return kOk;
}

std::int32_t qdn_CalculateAudioBitRate(EngineAudioParams* params) {
    if (!params) return kNotSupported;
    // Depends only on the record, so no context is needed. A result of zero or less becomes -1,
    // which leaves positive returns to mean a rate.
    const std::int32_t rate = Layer2BitRate(params->bitrate_index, params->samples_per_second);
    return rate > 0 ? rate : kNotSupported;
}

std::int32_t qdn_BeginAudioEncode(void) { return Audio() ? Audio()->Begin() : kAudioBeginNoContext; }

std::int32_t qdn_GetSizeOfAudioInputBlock(void) { return Audio() ? Audio()->InputBlockBytes() : 0; }

std::int32_t qdn_EncodeAudioFrame(const void* data, std::int32_t bytes, std::int32_t) {
    return Audio() ? Audio()->Encode(data, bytes) : kAudioNotBegun;
}

std::int32_t qdn_EndAudioEncode(void) { return Audio() ? Audio()->End() : kAudioNotBegun; }

std::int32_t qdn_GetAudioBitCount(void* out) {
    if (!out || !Audio()) return kNotSupported;
    const std::int64_t bits = Audio()->BitsDelivered();
    std::memcpy(out, &bits, sizeof bits);
    return kOk;
}

// ---- multiplex -------------------------------------------------------------------

QdnHandle qdn_CreateMultiplexContext(void) { return Multiplexes().Create(); }

std::int32_t qdn_SetCurrentMultiplexContext(QdnHandle context) {
    return Result(Multiplexes().SetCurrent(context));
}

QdnHandle qdn_GetCurrentMultiplexContext(void) { return Multiplex(); }

// Beginning again while a multiplex is running changes nothing and succeeds; after an end it
// starts a new one with fresh tracks.
std::int32_t qdn_BeginMultiplex(void) { return Multiplex() ? Multiplex()->Begin() : kMuxRefused; }

std::int32_t qdn_AddMultiplexOutputCB(QdnMultiplexOutputFn fn, void* user) {
    // The context keeps a single output: a second call replaces the first, and a null fn is
    // refused.
    return Multiplex() ? Multiplex()->AddOutput(fn, user) : kMuxRefused;
}

std::int32_t qdn_RemoveMultiplexOutputCB(QdnMultiplexOutputFn fn, void* user) {
    return Multiplex() ? Multiplex()->RemoveOutput(fn, user) : kMuxRefused;
}

std::int32_t qdn_SetMultiplexParameter(std::int32_t id, std::int32_t value) {
    // Refused between End and the next Begin. The stream kind is also fixed once the first packet
    // has opened the muxer, so set it before encoding starts; other ids are stored without a
    // check.
    return Multiplex() ? Multiplex()->SetParameter(id, value) : kMuxRefused;
}

std::int32_t qdn_GetMultiplexParameter(std::int32_t id, std::int32_t* value) {
    // Only ids with a stored value can be read. A new context has just the stream kind; another id
    // is refused until it has been set.
    return Multiplex() ? Multiplex()->GetParameter(id, value) : kMuxRefused;
}

std::int32_t qdn_SetMultiplexErrorCB(ZvErrorCallback fn, void* user) {
    if (!Multiplex()) return kMuxRefused;
    // Called with kMuxRefused when opening, writing or ending fails, but not when a call is
    // refused for its state or arguments.
    Multiplex()->SetErrorCallback(fn, user);
    return kOk;
}

// The pointer is not tied to a context: the entry looks up the current multiplex whenever it is
// called, so it may be fetched before one exists.
QdnOutputFn qdn_GetVideoMultiplexFn(void) { return &VideoMultiplexEntry; }
QdnOutputFn qdn_GetAudioMultiplexFn(void) { return &AudioMultiplexEntry; }

// Leftover bytes, the trailer and, where the kind has one, the end code go through the output
// callback inside this call, so the output must stay registered until it returns. A second call is
// refused.
std::int32_t qdn_EndMultiplex(void) { return Multiplex() ? Multiplex()->End() : kMuxRefused; }

std::int32_t qdn_DeleteMultiplexContext(QdnHandle context) {
    // A multiplex begun but not ended is ended by its destructor, which can call the output and
    // error callbacks; their user data must still be alive here.
    return Result(Multiplexes().Delete(context));
}

// ---- validation ------------------------------------------------------------------

std::int32_t qdn_ValidateVideoParams(ValidationReport* report) { return ValidateVideo(Video(), report); }

std::int32_t qdn_ValidateAudioParams(ValidationReport* report) {
    // Either context pointer may be null; that case is left to ValidateAudio and not decided here.
    return ValidateAudio(Audio(), Video(), report);
}

// ---- what this engine does not offer ---------------------------------------------

std::int32_t qdn_SetFrameEncodedNotifyCB(void*, void*) { return kNotSupported; }
// These entries keep their names in the export list defined. Arguments are ignored and nothing is
// stored, so a callback passed here is never called.
std::int32_t qdn_SetBufferReleasedNotifyCB(void*, void*) { return kNotSupported; }
std::int32_t qdn_SetOutputBitBuffer(void*, std::int32_t) { return kNotSupported; }
std::int32_t qdn_LoadParametersFromFile(const char*) { return kNotSupported; }
std::int32_t qdn_SaveParametersToFile(const char*) { return kNotSupported; }
std::int32_t qdn_GetInputVideoFileName(char*, std::int32_t) { return kNotSupported; }
std::int32_t qdn_GetOutputVideoFileName(char*, std::int32_t) { return kNotSupported; }
std::int32_t qdn_SetInputVideoFileName(const char*) { return kNotSupported; }
std::int32_t qdn_SetOutputVideoFileName(const char*) { return kNotSupported; }
std::int32_t qdn_GetInputPicture(void*) { return kNotSupported; }
std::int32_t qdn_GetOutputPicture(void*) { return kNotSupported; }
std::int32_t qdn_GetPictureQuality(void*) { return kNotSupported; }
std::int32_t qdn_GetMultithreadParams(void*) { return kNotSupported; }
std::int32_t qdn_SetMultithreadParams(void*) { return kNotSupported; }
std::int32_t qdn_SetMaxEncodedFramesOneTime(std::int32_t) { return kNotSupported; }
std::int32_t qdn_GetInputVideoBufferStatus(void*) { return kNotSupported; }
std::int32_t qdn_GetInputAudioFileName(char*, std::int32_t) { return kNotSupported; }
std::int32_t qdn_GetOutputAudioFileName(char*, std::int32_t) { return kNotSupported; }
std::int32_t qdn_SetInputAudioFileName(const char*) { return kNotSupported; }
std::int32_t qdn_SetOutputAudioFileName(const char*) { return kNotSupported; }
std::int32_t qdn_SetMultiplexPrivateStreamAUParameters(void*) { return kNotSupported; }
std::int32_t qdn_MultiplexFiles(void*) { return kNotSupported; }
std::int32_t qdn_GetProjectDescriptionString(char*, std::int32_t) { return kNotSupported; }
std::int32_t qdn_SetProjectDescriptionString(const char*) { return kNotSupported; }
std::int32_t qdn_SetWarningCB(ZvErrorCallback, void*) { return kNotSupported; }
std::int32_t qdn_SetSkipFramesMode(std::int32_t) { return kNotSupported; }
std::int32_t qdn_SetVBVStatFileName(const char*) { return kNotSupported; }
std::int32_t qdn_SetVideoPropertHints(void*) { return kNotSupported; }
// Unlike the other stubs this one writes: 40 characters and a terminating null, 41 bytes in all,
// over the report's words. A null report is skipped, and the result is -1 either way.
std::int32_t qdn_ValidateMultiplexParams(ValidationReport* report) {
    if (report) std::strcpy(reinterpret_cast<char*>(report->words), "Multiplex parameters are not validated.\n");
    return kNotSupported;
}
