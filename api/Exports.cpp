// The 22 exported functions: thin wrappers over the encoder context.
#include <new>

#include "api/ParamsLog.h"
#include "api/ZarvelContext.h"

using namespace zv;

extern "C" {

ZarvelContext* ZarvelCreateContext(void) {
    // The logging switch is set first, so that it already applies to what the processor test below
    // may log.
    SetParamsLogSwitch(static_cast<std::int32_t>(ReadRegistryDWORD(kSettingParamsLog, 0)));
    // The codecs' diagnostics are the library's to log, not the application's standard error.
    platform::RouteCodecDiagnostics(nullptr, &LogCodecDiagnostic);
    // Null has two causes, an undefined processor class or a failed allocation, and the caller
    // cannot tell them apart by the result.
    if (GetProcessorClass() == kClassUndefined) return nullptr;
    return new (std::nothrow) ZarvelContext();
}

// Null is accepted, since deleting a null pointer does nothing.
void ZarvelDeleteContext(ZarvelContext* ctx) { delete ctx; }

ZvError SetZarvelEncoderPath(ZarvelContext* ctx, const char* folder) {
    if (ctx == nullptr) return ZV_ERROR_NOT_OPEN;
    return ctx->SetEncoderPath(folder);
}

ZvError OpenZarvelEncoder(ZarvelContext* ctx, ZvParams* zp, QdnParams* qp) {
    if (ctx == nullptr) return ZV_ERROR_NOT_OPEN;
    if (zp == nullptr || qp == nullptr) return ZV_ERROR_FAILED;
    if (ZvError r = ctx->Open(zp, qp); r != ZV_OK) return r;
    // The outcome of the validators does not stop the open; it can be fetched later through
    // ValidateVideoParams and ValidateAudioParams. They run after Open has succeeded and before
    // encoding starts.
    ctx->RunValidators();
    return ctx->StartEncoding();
}

ZvError OpenZarvelEncoderEx(ZarvelContext* ctx, ZvParams* zp, QdnParamsEx* qp) {
    if (ctx == nullptr) return ZV_ERROR_NOT_OPEN;
    if (zp == nullptr || qp == nullptr) return ZV_ERROR_FAILED;
    // A refused open of a running context must leave that job alone.
    const bool wasOpen = ctx->isOpen != 0;
    ZvError r = ctx->OpenEx(zp, qp);
    // An mpeg_type of 7 skips the validators but still goes on to StartEncoding.
    if (r == ZV_OK && qp->mpeg_type != 7) ctx->RunValidators();
    if (r == ZV_OK) r = ctx->StartEncoding();
    // Cleans up after a failure in either OpenEx or StartEncoding, but only if the context was not
    // open on entry. The flag was read before OpenEx, so it describes the earlier job and not this
    // attempt.
    if (r != ZV_OK && !wasOpen) ctx->ReleaseMPEG4Outputs();
    return r;
}

ZvError CloseZarvelEncoder(ZarvelContext* ctx) {
    if (ctx == nullptr) return ZV_ERROR_NOT_OPEN;
    return ctx->Close();
}

ZvError CompressVideoFrame(ZarvelContext* ctx, const void* frame, std::int32_t dropCount, std::int32_t* lead) {
    if (ctx == nullptr) return ZV_ERROR_NOT_OPEN;
    return ctx->CompressVideoFrame(frame, dropCount, lead);
}

ZvError CompressAudioFrame(ZarvelContext* ctx, const AudioBlock* block, std::int32_t* lead) {
    if (ctx == nullptr) return ZV_ERROR_NOT_OPEN;
    return ctx->CompressAudioFrame(block, lead);
}

// Takes no context because it works on the process-wide video and audio contexts. Encoding is
// ended before each context is deleted, and clearing the pointers makes a second call skip both
// blocks.
void CloseAllZarvelDevices(void) {
    ProcessState& process = Process();
    if (process.videoContext != nullptr) {
        eng::qdn_EndVideoEncode();
        eng::qdn_DeleteVideoContext(process.videoContext);
        process.videoContext = nullptr;
    }
    if (process.audioContext != nullptr) {
        eng::qdn_EndAudioEncode();
        eng::qdn_DeleteAudioContext(process.audioContext);
        process.audioContext = nullptr;
    }
    process.engineOwner = nullptr;
}

ZvError GetZarvelParamsEx(ZarvelContext* ctx, QdnParamsEx* out) {
    if (ctx == nullptr) return ZV_ERROR_NOT_OPEN;
    if (out == nullptr) return ZV_ERROR_FAILED;
    ctx->GetParamsEx(out);
    return ZV_OK;
}

ZvError GetVBVStatus(ZarvelContext* ctx, void* out) {
    if (ctx == nullptr) return ZV_ERROR_NOT_OPEN;
    // The mode is tested before the open state, so an MPEG-4 context gets ZV_ERROR_NOT_AVAILABLE
    // even while it is closed.
    if (ctx->mpeg4Mode != 0) return ZV_ERROR_NOT_AVAILABLE;
    if (ctx->isOpen == 0) return ZV_ERROR_NOT_OPEN;
    if (out == nullptr) return ZV_ERROR_FAILED;
    eng::qdn_GetVBVBufferStatus(out);
    return ZV_OK;
}

ZvError GetDLLVersionNumberEx(ZarvelContext* ctx, void* out) {
    if (ctx == nullptr) return ZV_ERROR_NOT_OPEN;
    if (ctx->mpeg4Mode != 0) return ZV_ERROR_NOT_AVAILABLE;
    if (ctx->isOpen == 0) return ZV_ERROR_NOT_OPEN;
    if (out == nullptr) return ZV_ERROR_FAILED;
    // The engine's own result goes back to the caller; if the loaded engine lacks this export,
    // that is -1.
    return eng::qdn_GetDLLversionNumberEx(out);
}

ZvError InsertIPicture(ZarvelContext* ctx, std::int32_t flags) {
    if (ctx == nullptr) return ZV_ERROR_NOT_OPEN;
    return ctx->InsertIPicture(flags);
}

void SetInputFrameCallback(ZarvelContext* ctx, ZvInputFrameCallback callback, void* userData) {
    if (ctx == nullptr) return;
    // In MPEG-4 mode the call clears both the callback and its user data instead of storing them.
    // There is no return value, so the caller is not told.
    const bool mpeg4 = ctx->mpeg4Mode != 0;
    ctx->inputFrameCB = mpeg4 ? nullptr : callback;
    ctx->inputFrameUserData = mpeg4 ? nullptr : userData;
}

ZvError SetSceneChangedCallback(ZarvelContext* ctx, ZvSceneChangedCallback callback, void* userData) {
    if (ctx == nullptr) return ZV_ERROR_NOT_OPEN;
    if (ctx->mpeg4Mode != 0) return ZV_ERROR_NOT_AVAILABLE;
    // The registration goes to the process-wide engine slot and names no context. Until an engine
    // has been loaded the slot is null and the result is -1.
    return eng::qdn_SetSceneChangedCallback(callback, userData);
}

ZvError SetVideoErrorCB(ZarvelContext* ctx, ZvErrorCallback callback, void* userData) {
    if (ctx == nullptr) return ZV_ERROR_NOT_OPEN;
    if (ctx->mpeg4Mode != 0) return ZV_ERROR_NOT_AVAILABLE;
    // The front reports DV frames that do not decode through it too.
    ctx->videoErrorCB = callback;
    ctx->videoErrorUserData = userData;
    // A failure here does not undo the two assignments above: with no engine loaded the result is
    // -1, but the context keeps the callback for its own reports.
    return eng::qdn_SetVideoErrorCB(callback, userData);
}

ZvError SetAudioErrorCB(ZarvelContext* ctx, ZvErrorCallback callback, void* userData) {
    if (ctx == nullptr) return ZV_ERROR_NOT_OPEN;
    if (ctx->mpeg4Mode != 0) return ZV_ERROR_NOT_AVAILABLE;
    return eng::qdn_SetAudioErrorCB(callback, userData);
}

ZvError ValidateVideoParams(ZarvelContext* ctx, ValidationReport* out) {
    if (ctx == nullptr) return ZV_ERROR_NOT_OPEN;
    if (ctx->mpeg4Mode != 0) return ZV_ERROR_NOT_AVAILABLE;
    // A null out is allowed and asks for the result alone. The report is copied from the
    // process-wide state, while the returned result belongs to this context.
    if (out != nullptr) *out = Process().videoReport;
    return ctx->videoValidationResult;
}

ZvError ValidateAudioParams(ZarvelContext* ctx, ValidationReport* out) {
    if (ctx == nullptr) return ZV_ERROR_NOT_OPEN;
    if (ctx->mpeg4Mode != 0) return ZV_ERROR_NOT_AVAILABLE;
    // Same split as for video: the report comes from the process state and the result from the
    // context.
    if (out != nullptr) *out = Process().audioReport;
    return ctx->audioValidationResult;
}

ZvError SetCompressionSpeed(ZarvelContext* ctx, std::int32_t speed) {
    if (ctx == nullptr) return ZV_ERROR_NOT_OPEN;
    // Only a null context is refused at this level; neither the value nor the open state is tested
    // here, so the answer is the context method's. The two setters below work the same way.
    return ctx->SetCompressionSpeed(speed);
}

ZvError SetQuantScale(ZarvelContext* ctx, std::int32_t scale) {
    if (ctx == nullptr) return ZV_ERROR_NOT_OPEN;
    return ctx->SetQuantScale(scale);
}

ZvError SetAverageBitRate(ZarvelContext* ctx, std::int32_t bitRate) {
    if (ctx == nullptr) return ZV_ERROR_NOT_OPEN;
    return ctx->SetAverageBitRate(bitRate);
}

}  // extern "C"
