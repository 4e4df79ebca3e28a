/*
 * Carries one encoding job from open to close. An open refuses while the engine is taken, loads a
 * library or prepares the MPEG-4 outputs, then copies the caller's flags and maps the parameters;
 * StartEncoding begins the streams and builds the queue, multiplexer, DV input and file they need.
 * Compress calls then feed frames and drain queued audio, and Close ends the streams, flushes and
 * releases. The engine contexts, their owner and the black level sit in the process state shared
 * by all contexts, so ownership is tested before those contexts are used or deleted.
 */
#include "api/ZarvelContext.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "api/DVInput.h"
#include "api/ParamsLog.h"

namespace zv {

namespace {
ProcessState g_process;

// Results without a case of their own, such as -1 or 2, become ZV_ERROR_ENCODE_FAILED, so an
// unknown positive value also counts as a failure.
ZvError EncodeResultCode(std::int32_t r) {
    switch (r) {
        case 0: return ZV_OK;
        case 1: return ZV_SEQUENCE_COMPLETE;
        case -2: return ZV_ERROR_ENCODE_M2;
        case -3: return ZV_ERROR_ENCODE_M3;
        case -4: return ZV_ERROR_ENCODE_M4;
        default: return ZV_ERROR_ENCODE_FAILED;
    }
}

// The wait is bounded: 20 tries of 10 ms, about 200 ms, after which the caller goes on even if the
// word is still set. A callback that never returns therefore cannot hang the close.
void WaitWhileSet(const std::atomic<std::int32_t>& word) {
    for (int i = 0; i < kCloseWaitTries && word.load() != 0; ++i) platform::SleepMs(kCloseWaitMs);
}

bool HasName(const char* name) { return name != nullptr && name[0] != '\0'; }
}  // namespace

ProcessState& Process() { return g_process; }

bool FrameRateForCode(std::int32_t code, FrameRate* rate) {
    // Indexed by code - 1, so code 4 gives 30000/1001. The fractions stay exact because
    // GetAudioVideoLead multiplies them by byte counts, where a rounded 29.97 would drift over a
    // long job.
    static constexpr FrameRate kRates[] = {{24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}};
    if (code < 1 || code > 5) return false;
    *rate = kRates[code - 1];
    return true;
}

}  // namespace zv

using namespace zv;

// ---- Construction -------------------------------------------------------------------

ZarvelContext::ZarvelContext() { convert::BuildColorTables(Process().blackLevel); }

ZarvelContext::~ZarvelContext() {
    // An open job is closed first, so its engine contexts end and its
    // buffered output reaches the file.
    if (isOpen != 0) Close();
    // Still needed after Close: a job that was opened but never started has isOpen 0, yet its
    // mapping may have left engine contexts behind. They must go before the library that supplies
    // the engine functions is released.
    DeleteEngineContexts();
    multiplexContext = nullptr;
    if (engineLibrary) engineLibrary->Release();
    engineLibrary.reset();
    audioQueue.reset();
    FreeRing();
}

ZvError ZarvelContext::SetEncoderPath(const char* folder) {
    // Cleared before any check, so a refused folder leaves the path empty rather than keeping the
    // earlier one.
    encoderFolder[0] = '\0';
    if (folder == nullptr) return ZV_OK;
    std::size_t length = std::strlen(folder);
    const bool addSeparator = length > 0 && folder[length - 1] != '/';
    // Counts the added separator and the terminator. With 260 bytes, a folder of 259 characters
    // fits if it already ends in '/', but one without the slash may have at most 258.
    if (length + (addSeparator ? 1 : 0) + 1 > kEncoderFolderBytes) return ZV_ERROR_FAILED;
    if (!platform::FolderCanBeEntered(folder)) return ZV_ERROR_FAILED;
    std::memcpy(encoderFolder, folder, length);
    if (addSeparator) encoderFolder[length++] = '/';
    encoderFolder[length] = '\0';
    return ZV_OK;
}

bool ZarvelContext::HoldsEngine() const { return Process().engineOwner == this; }

void ZarvelContext::DeleteEngineContexts() {
    ProcessState& process = Process();
    // Another object's job may own the contexts; without this test, destroying an idle
    // ZarvelContext would end that job's engine.
    if (process.engineOwner != this) return;
    if (process.videoContext != nullptr) eng::qdn_DeleteVideoContext(process.videoContext);
    if (process.audioContext != nullptr) eng::qdn_DeleteAudioContext(process.audioContext);
    // EngineBusy looks at these two handles, so one left set would make every later open answer
    // that the device is not available.
    process.videoContext = nullptr;
    process.audioContext = nullptr;
    process.engineOwner = nullptr;
}

// ---- Open -----------------------------------------------------------------------------

// Steps shared by both opens once the engine library (or the MPEG-4 road) is
// chosen: counters, the caller's flags, the flag log and the black level.
ZvError ZarvelContext::BeginOpen(ZvParams* zp, bool extended) {
    // GetAudioVideoLead works from these running totals; values left from an earlier job would
    // shift the lead reported for this one.
    audioBytesReceived = 0;
    audioFramesCovered = 0;
    framesEncoded = 0;
    droppedFrames = 0;
    staged = 0;
    ResetOutputRing();
    effectiveParams = QdnParamsEx {};
    lastEngineResult = 0;
    useInputHeader = 0;
    bitDepthRoad = false;
    frameRate = FrameRate {};
    audioBytesPerSecond = 0;
    channelReducer = ChannelReducer {};

    bAudioEncode = zp->bAudioEncode;
    bVideoEncode = zp->bVideoEncode;
    videoOutputCB = zp->videoOutputCB;
    videoUserData = zp->videoUserData;
    audioOutputCB = zp->audioOutputCB;
    audioUserData = zp->audioUserData;
    multiplexOutputCB = zp->multiplexOutputCB;
    multiplexUserData = zp->multiplexUserData;
    bDeinterlace = zp->bDeinterlace;
    frameMode = zp->frameMode;

    LogParamsText(" ");
    LogParamsText("**********ZV PARAMS Flags**********");
    LogParamsField("bVideoEncode", 19, zp->bVideoEncode);
    LogParamsField("bAudioEncode", 19, zp->bAudioEncode);
    // Reads mpeg4Mode, so the opens must set it before they call BeginOpen.
    if (extended && mpeg4Mode != 0) LogParamsField("bMPEG4AsES", 19, zp->bMPEG4AsES);
    LogParamsField("zv_version", 19, zp->zv_version);
    LogParamsField("bDeinterlace", 19, zp->bDeinterlace);
    LogParamsField("frameMode", 19, zp->frameMode);
    LogParamsField("BlackLevel", 19, zp->BlackLevel);

    // The level is stored before the tables are built from it. Because it stays in the process
    // state, a context constructed later rebuilds the tables for this same level instead of
    // putting back the default of 16.
    Process().blackLevel = convert::BlackFromBlackLevel(zp->BlackLevel);
    convert::BuildColorTables(Process().blackLevel);

    if (HasName(zp->outputFileName)) {
        LogParamsText("  ");
        LogParamsText("Output File=          ");
        LogParamsText(zp->outputFileName);
    } else {
        if (!extended) LogParamsText(" ");
        LogParamsText("No Output File Specified");
    }
    return ZV_OK;
}

namespace {
ZvError LoadEngine(ZarvelContext& ctx, std::int32_t zv_version) {
    // The old library is released before the new object is built, so the two are not held at the
    // same time. The choice below depends on chroma422, which the opens must settle before calling
    // here.
    if (ctx.engineLibrary) ctx.engineLibrary->Release();
    ctx.engineLibrary.reset(new (std::nothrow) EngineLibrary(ctx.encoderFolder));
    if (!ctx.engineLibrary) return ZV_ERROR_OUT_OF_MEMORY;
    if (ctx.engineLibrary->LoadForProcessor(zv_version, ctx.chroma422) == 0) {
        LogParamsText("Init Compression Failed to Load DLL");
        return ZV_ERROR_NO_ENGINE;
    }
    return ZV_OK;
}

// Two conditions are needed. The contexts show an engine job anywhere in the process, even one
// opened but not yet started, while isOpen also catches a running MPEG-4 job of this object, which
// need not hold engine contexts.
bool EngineBusy(const ZarvelContext& ctx) {
    return ctx.isOpen != 0 || Process().videoContext != nullptr || Process().audioContext != nullptr;
}

// One rule both ways: an MPEG-1/2 job and an MP4 job are never open together.
bool Mpeg4JobOpen() { return Process().mpeg4JobsOpen > 0; }
}  // namespace

ZvError ZarvelContext::Open(ZvParams* zp, QdnParams* qp) {
    if (EngineBusy(*this)) {
        LogParamsText("Init Compression Returning Device Not Available");
        return ZV_ERROR_NOT_AVAILABLE;
    }
    // Types 6 and 7 are accepted by OpenEx alone; here they are refused before anything of this
    // context has changed.
    if (qp->mpeg_type == 6 || qp->mpeg_type == 7 || Mpeg4JobOpen()) return ZV_ERROR_NOT_AVAILABLE;
    // A job of no stream would make nothing but an empty file.
    if (zp->bVideoEncode == 0 && zp->bAudioEncode == 0) return ZV_ERROR_NOT_OPEN;
    // Set ahead of LoadEngine, which passes chroma422 on, and cleared because an earlier OpenEx on
    // this object may have left either one at 1.
    chroma422 = 0;
    mpeg4Mode = 0;
    if (ZvError r = LoadEngine(*this, zp->zv_version); r != ZV_OK) return r;
    BeginOpen(zp, false);

    // A stream switched on without its input format cannot be mapped: it is
    // refused before the engine sees it.
    ZvError r = ZV_OK;
    if (bVideoEncode != 0 && zp->pVideoInputHeader == nullptr) r = ZV_ERROR_PICTURE_FORMAT;
    else if (bAudioEncode != 0 && zp->pAudioInputFormat == nullptr) r = ZV_ERROR_AUDIO_CONTEXT;
    // Audio is mapped only after video has succeeded, so the first error is the one returned.
    if (r == ZV_OK && bVideoEncode != 0) r = MapVideoParams(zp->pVideoInputHeader, qp);
    if (r == ZV_OK && bAudioEncode != 0) r = MapAudioParams(zp->pAudioInputFormat, qp);
    // A std::string must not be assigned a null pointer, so a missing name becomes the empty
    // string.
    outputFileName = zp->outputFileName != nullptr ? zp->outputFileName : "";
    // A failure in the audio mapping can come after the video mapping made its context; deleting
    // it here lets the next open get past EngineBusy.
    if (r != ZV_OK) DeleteEngineContexts();
    return r;
}

ZvError ZarvelContext::OpenEx(ZvParams* zp, QdnParamsEx* qp) {
    if (EngineBusy(*this)) {
        LogParamsText("Init Compression Returning Device Not Available");
        return ZV_ERROR_NOT_AVAILABLE;
    }
    // Type 7 loads no engine library. Its outputs are created before BeginOpen, so a failure there
    // returns with the counters and callbacks of the previous job unchanged.
    if (qp->mpeg_type == 7) {
        LogParamsString("Processor Type = %s", ProcessorClassLabel(GetProcessorClass()));
        mpeg4Mode = 1;
        chroma422 = 0;
        if (ZvError r = CreateMPEG4Outputs(zp); r != ZV_OK) return r;
        SetMPEG4Defaults();
        mpeg_type = 7;
    } else {
        if (Mpeg4JobOpen()) {
            LogParamsText("Init Compression Returning Device Not Available");
            return ZV_ERROR_NOT_AVAILABLE;
        }
        if (zp->bVideoEncode == 0 && zp->bAudioEncode == 0) return ZV_ERROR_NOT_OPEN;
        mpeg4Mode = 0;
        // Any nonzero chroma_format is reduced to 1; type 6 then forces 1 whatever the caller
        // asked. Both happen before LoadEngine, which needs the final value.
        chroma422 = qp->chroma_format != 0 ? 1 : 0;
        if (qp->mpeg_type == 6) {
            LogParamsText("IMX MPEG Type specified.");
            LogParamsText(" ");
            LogParamsText("Forcing Chroma Format to 4:2:2");
            LogParamsText(" ");
            chroma422 = 1;
        }
        if (ZvError r = LoadEngine(*this, zp->zv_version); r != ZV_OK) return r;
    }
    BeginOpen(zp, true);

    // A stream switched on without its input format cannot be mapped: it is
    // refused before the engine sees it.
    ZvError r = ZV_OK;
    if (bVideoEncode != 0 && zp->pVideoInputHeader == nullptr) r = ZV_ERROR_PICTURE_FORMAT;
    else if (bAudioEncode != 0 && zp->pAudioInputFormat == nullptr) r = ZV_ERROR_AUDIO_CONTEXT;
    if (r == ZV_OK && bVideoEncode != 0) r = MapVideoParamsEx(zp->pVideoInputHeader, qp);
    if (r == ZV_OK && bAudioEncode != 0) r = MapAudioParamsEx(zp->pAudioInputFormat, qp);
    outputFileName = zp->outputFileName != nullptr ? zp->outputFileName : "";
    if (r != ZV_OK) DeleteEngineContexts();
    return r;
}

void ZarvelContext::RunValidators() {
    ProcessState& process = Process();
    // Zeroed first, so a stream that is switched off reports 0 and an empty report rather than the
    // findings of an earlier validation.
    videoValidationResult = 0;
    audioValidationResult = 0;
    process.videoReport = ValidationReport {};
    process.audioReport = ValidationReport {};
    if (bVideoEncode != 0) videoValidationResult = eng::qdn_ValidateVideoParams(&process.videoReport);
    if (bAudioEncode != 0) audioValidationResult = eng::qdn_ValidateAudioParams(&process.audioReport);
}

// ---- Start ------------------------------------------------------------------------------

// Every stream needs somewhere to go: its own callback, the multiplexer (both
// streams, no stream callbacks) or the output file (no callbacks at all).
ZvError ZarvelContext::CheckDestinations() const {
    const bool anyCallback = videoOutputCB != nullptr || audioOutputCB != nullptr || multiplexOutputCB != nullptr;
    if (!anyCallback) return ZV_OK;
    // With only multiplexOutputCB set, a job of both streams passes, but a video-only job gets
    // ZV_ERROR_NO_DESTINATION. With both streams and only videoOutputCB, the audio has nowhere to
    // go and is refused too.
    const bool multiplexed =
        bVideoEncode != 0 && bAudioEncode != 0 && videoOutputCB == nullptr && audioOutputCB == nullptr;
    if (bVideoEncode != 0 && videoOutputCB == nullptr && !multiplexed) return ZV_ERROR_NO_DESTINATION;
    if (bAudioEncode != 0 && audioOutputCB == nullptr && !multiplexed) return ZV_ERROR_NO_DESTINATION;
    return ZV_OK;
}

// The two flags tell which encoders really began, so only those are ended. The DV input and the
// multiplexer stop before the encoders, and the engine contexts are deleted last, after nothing
// here uses them.
void ZarvelContext::UndoStart(bool videoBegun, bool audioBegun) {
    StopDVInput(&dvModule);
    EndMultiplexer();
    if (audioBegun) eng::qdn_EndAudioEncode();
    if (videoBegun) eng::qdn_EndVideoEncode();
    if (outputFile != platform::kInvalidFile) {
        platform::CloseFile(outputFile);
        outputFile = platform::kInvalidFile;
    }
    FreeRing();
    audioQueue.reset();
    staging.clear();
    staging.shrink_to_fit();
    DeleteEngineContexts();
    // StartEncoding had set a provisional failure. Clearing it lets a later compress call get as
    // far as the started test and answer ZV_ERROR_NOT_OPEN.
    writerError = ZV_OK;
    started = 0;
    isOpen = 0;
}

ZvError ZarvelContext::StartEncoding() {
    videoMultiplexFn = nullptr;
    audioMultiplexFn = nullptr;
    inProgress = 0;
    multiplexByteCount = 0;
    outputBusy = 0;
    lastEngineResult = 0;
    droppedFrames = 0;
    staged = 0;
    writerError = ZV_ERROR_FAILED;  // until the output is ready
    outputLost = false;
    if (mpeg4Mode != 0) return StartEncodingMPEG4();

    bool videoBegun = false, audioBegun = false;
    // Captures the flags by reference, so UndoStart sees how far the start had come at the moment
    // of failure, not their values here.
    auto fail = [&](ZvError r) {
        UndoStart(videoBegun, audioBegun);
        return r;
    };
    if (ZvError r = CheckDestinations(); r != ZV_OK) return fail(r);
    if (bVideoEncode != 0) {
        // A nonzero engine result is handed to the caller unchanged. videoBegun is still false at
        // that point, so the undo does not end an encode that never began.
        if (std::int32_t r = eng::qdn_BeginVideoEncode(); r != 0) return fail(r);
        videoBegun = true;
    }
    if (bAudioEncode != 0) {
        if (std::int32_t r = eng::qdn_BeginAudioEncode(); r != 0) return fail(r);
        audioBegun = true;
        audioBlockSize = GetAudioInputBlockSize();
        // A block has to fit the staging buffer of 524288 bytes, and a size of zero or less cannot
        // be queued. audioBegun is already true, so the undo ends the audio encode.
        if (audioBlockSize < 1 || audioBlockSize > kStagingBytes) return fail(ZV_ERROR_AUDIO_BLOCK_SIZE);
    }
    // Without any callback the output goes to the file. The ring is made now, since the
    // multiplexer and DV steps below can still fail, but the file itself is opened at the very
    // end.
    const bool toFile = videoOutputCB == nullptr && audioOutputCB == nullptr && multiplexOutputCB == nullptr;
    outputFile = platform::kInvalidFile;
    if (toFile) {
        if (ZvError r = AllocateOutputRing(); r != ZV_OK) return fail(r);
    }
    writerError = ZV_OK;
    if (bAudioEncode != 0) {
        std::int32_t error = 0;
        audioQueue.reset(new (std::nothrow)
                             AudioBlockQueue(kQueueBlocks, static_cast<std::uint32_t>(audioBlockSize), &error));
        if (!audioQueue || error != 0) return fail(ZV_ERROR_OUT_OF_MEMORY);
        // The vector reports lack of memory by throwing; the catch turns that into an error code
        // so that the undo runs and no exception leaves the start.
        try {
            staging.assign(static_cast<std::size_t>(kStagingBytes), 0);
        } catch (const std::bad_alloc&) {
            return fail(ZV_ERROR_OUT_OF_MEMORY);
        }
    }
    if (bVideoEncode != 0 && bAudioEncode != 0 && audioOutputCB == nullptr && videoOutputCB == nullptr) {
        if (ZvError r = SetupMultiplexer(); r != ZV_OK) return fail(r);
    }
    // DV frames are video: the geometry of an audio-only job is an earlier job's.
    if (bVideoEncode != 0 && geometry.InputFormatCode == convert::kInputFormatDV) {
        if (ZvError r = StartDVInput(encoderFolder, geometry, chroma422, &dvModule); r != ZV_OK) return fail(r);
    }
    dvFailuresReported = 0;
    dvUndecodable = false;
    // Last, so that a start that fails leaves an earlier file of that name whole.
    if (toFile) {
        if (ZvError r = OpenOutputFile(); r != ZV_OK) return fail(r);
    }
    // Set only when nothing can fail any more; Close refuses a job whose isOpen is 0, which is why
    // a failed start cleans up through UndoStart instead.
    started = 1;
    isOpen = 1;
    return ZV_OK;
}

// ---- Video ---------------------------------------------------------------------------------

ZvError ZarvelContext::CompressVideoFrame(const void* frame, std::int32_t dropCount, std::int32_t* lead) {
    // An output failure outranks every other answer and is repeated on each call until the job is
    // closed.
    if (writerError != ZV_OK) return writerError;
    if (SizeLimitReached()) return ZV_ERROR_FILE_SIZE_LIMIT;
    if (started == 0 || bVideoEncode == 0) return ZV_ERROR_NOT_OPEN;
    // A call with neither a frame nor a drop has nothing to do: the caller lost its frame.
    if (dropCount < 0 || (frame == nullptr && dropCount == 0)) return ZV_ERROR_FAILED;
    if (mpeg4Mode != 0) return CompressVideoFrameMPEG4(frame, dropCount, lead);
    if (!HoldsEngine()) return ZV_ERROR_NOT_OPEN;  // CloseAllZarvelDevices ended the job's engine

    // Counts nesting, not just a flag: DropVideoFrames raises it again, so it goes 1, 2, 1 and
    // reaches 0 only when the whole call is done. CloseEngineJob waits for that 0.
    ++inProgress;
    // Drops come before the frame, as they precede it in time. A call with a frame and dropCount 2
    // raises droppedFrames by 2 and framesEncoded by 1, so the lead grows by 3.
    if (dropCount != 0) {
        DropVideoFrames(dropCount);
        droppedFrames += dropCount;
    }
    std::int32_t r = 0;
    // Any nonzero result is final for the engine: once it has reported 1 or a failure, later
    // frames are not passed to it.
    if (frame != nullptr && lastEngineResult == 0) {
        const void* info = useInputHeader != 0 ? static_cast<const void*>(&inputHeader)
                                               : (chroma422 != 0 ? QDN_PICTURE_422 : QDN_PICTURE_420);
        // Taken before the encode so that a negative result can be tied to this frame: only if the
        // failure count rose meanwhile is the job marked undecodable and answered with
        // ZV_ERROR_DV_FRAME.
        const std::int64_t dvFailuresBefore = convert::DVFramesFailed();
        r = eng::qdn_EncodeVideoFrame(frame, info, 0);
        lastEngineResult = r;
        ++framesEncoded;
        if (geometry.InputFormatCode == convert::kInputFormatDV) {
            if (r < 0 && convert::DVFramesFailed() > dvFailuresBefore) dvUndecodable = true;
            ReportDVFailures();
        }
    } else if (lastEngineResult < 0) {
        r = lastEngineResult;  // the engine is not fed again; its failure stands
    }
    if (bAudioEncode != 0) {
        // Audio that is waiting is encoded after each video call, which keeps the two streams
        // moving together.
        if (audioQueue) EncodeQueuedAudio(audioQueue->GetCount());
        if (audioBytesPerSecond != 0 && lead != nullptr) *lead = GetAudioVideoLead();
    } else if (lead != nullptr) {
        *lead = 0;
    }
    --inProgress;
    // Output lost by this frame outweighs the sequence's completion.
    if (r >= 0 && writerError != ZV_OK) return writerError;
    if (r < 0 && dvUndecodable) return ZV_ERROR_DV_FRAME;
    return EncodeResultCode(r);
}

// Each DV frame that did not decode reaches the video error callback once.
void ZarvelContext::ReportDVFailures() {
    const std::int64_t failed = convert::DVFramesFailed();
    // With 3 failures reported and 5 counted, the callback runs twice. The count advances even
    // when no callback is set, so one installed later does not receive the old failures.
    for (; dvFailuresReported < failed; ++dvFailuresReported)
        if (videoErrorCB != nullptr) videoErrorCB(ZV_ERROR_DV_FRAME, videoErrorUserData);
}

void ZarvelContext::DropVideoFrames(std::int32_t dropCount) {
    ++inProgress;
    eng::qdn_DropVideoFrames(dropCount);
    --inProgress;
}

std::int32_t ZarvelContext::GetAudioVideoLead() {
    if (audioBytesPerSecond != 0 && frameRate.den != 0) {
        // Turns audio bytes into the video frames they cover, rounded down. At 192000 bytes per
        // second and 30000/1001, 1920000 bytes cover 299 frames; with 300 encoded and none dropped
        // the lead is 1, meaning video is ahead. The 128-bit products cannot overflow on long
        // jobs.
        const __int128 numerator = static_cast<__int128>(audioBytesReceived) * frameRate.num;
        const __int128 denominator = static_cast<__int128>(audioBytesPerSecond) * frameRate.den;
        audioFramesCovered = static_cast<std::int64_t>(numerator / denominator);
    }
    // Dropped frames may count up to any size; the lead saturates instead of wrapping.
    const std::int64_t lead = framesEncoded - audioFramesCovered + droppedFrames;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(lead, INT32_MIN, INT32_MAX));
}

ZvError ZarvelContext::InsertIPicture(std::int32_t flags) {
    if (mpeg4Mode != 0) return ZV_ERROR_NOT_AVAILABLE;
    if (isOpen == 0 || Engine().qdn_videoInsertIpicture == nullptr) return ZV_ERROR_NOT_OPEN;
    static constexpr struct {
        std::int32_t caller;
        std::int32_t engine;
    } kFlagMap[] = {{0x1, 0x20}, {0x2, 0x40}, {0x4, 0x02}, {0x8, 0x08}};
    std::int32_t engineFlags = 0;
    // Each caller bit is translated on its own: 0x5 becomes 0x20 | 0x02 = 0x22. Bits outside the
    // table are ignored.
    for (const auto& bit : kFlagMap)
        if (flags & bit.caller) engineFlags |= bit.engine;
    const std::int32_t r = eng::qdn_videoInsertIpicture(engineFlags);
    return r != 0 ? Offset(r, ZV_ERROR_INSERT_I_BASE) : ZV_OK;
}

// ---- Close ----------------------------------------------------------------------------------

// The engine side of the close: video ended before the audio drains, the
// multiplexer ended last.
void ZarvelContext::CloseEngineJob() {
    ProcessState& process = Process();
    // Lets a compress call still in the engine finish before its contexts are deleted.
    WaitWhileSet(inProgress);
    if (bVideoEncode != 0) {
        // The argument tells the engine whether its last frame call had already returned 1.
        eng::qdn_CompleteVideoSequence(lastEngineResult == 1 ? 1 : 2);
        eng::qdn_EndVideoEncode();
        if (process.videoContext != nullptr) eng::qdn_DeleteVideoContext(process.videoContext);
        process.videoContext = nullptr;
    }
    if (bAudioEncode != 0) {
        // Whole queued blocks go first, since the staged remainder below is newer audio and must
        // follow them.
        if (audioQueue) EncodeQueuedAudio(audioQueue->GetCount());
        // Audio that never filled a block still reaches the stream, padded with
        // silence; a job that got no audio at all gets one silent block.
        if (audioBlockSize > 0 && (staged > 0 || audioBytesReceived == 0)) {
            // Silence is 0x80 for 8-bit PCM, which is unsigned, and 0 for wider samples. With a
            // block of 4608 bytes and 1000 staged, the last 3608 bytes are silence.
            std::vector<std::uint8_t> last(static_cast<std::size_t>(audioBlockSize),
                                           audioBitsPerSample == 8 ? std::uint8_t {0x80} : std::uint8_t {0});
            if (staged > 0) std::memcpy(last.data(), staging.data(), static_cast<std::size_t>(staged));
            eng::qdn_EncodeAudioFrame(last.data(), static_cast<std::int32_t>(audioBlockSize), 0);
            staged = 0;
        }
        eng::qdn_EndAudioEncode();
        if (process.audioContext != nullptr) eng::qdn_DeleteAudioContext(process.audioContext);
        process.audioContext = nullptr;
    }
    if (multiplexBegun != 0 || multiplexContext != nullptr) {
        if (bVideoEncode != 0 && bAudioEncode != 0) WaitWhileSet(outputBusy);
        // Ended whatever it has carried so far: a short job's last packets
        // still reach the output.
        EndMultiplexer();
    }
    // Cleared here because the contexts were deleted one at a time above, not through
    // DeleteEngineContexts.
    process.engineOwner = nullptr;
}

ZvError ZarvelContext::Close() {
    if (isOpen == 0) return ZV_ERROR_NOT_OPEN;
    ZvError closeError = ZV_OK;
    if (mpeg4Mode != 0) {
        closeError = CloseMPEG4();
    } else if (HoldsEngine()) {
        CloseEngineJob();
    } else {
        // CloseAllZarvelDevices took the engine away: leave it alone. The job
        // did not end as it should, and the close says so.
        multiplexBegun = 0;
        multiplexContext = nullptr;
        videoMultiplexFn = audioMultiplexFn = nullptr;
        closeError = ZV_ERROR_NOT_OPEN;
    }
    // Restarting this count makes SizeLimitReached false again before the remaining output is
    // flushed; fileBytes keeps the true total for the empty-file test below.
    bytesWritten = 0;
    FlushOutput();
    started = 0;
    isOpen = 0;
    // Noted while the handle is still open, because the removal happens after the file is closed.
    // A pipe or device is not a regular file and is never removed.
    const bool wasFile = outputFile != platform::kInvalidFile && outputIsRegularFile;
    CloseOutputFile();
    // A job that ended without its engine and put nothing in its file leaves no empty file behind.
    if (closeError != ZV_OK && wasFile && fileBytes == 0) platform::RemoveFile(outputFileName.c_str());
    CountMpeg4Job(false);
    audioQueue.reset();
    staging.clear();
    staging.shrink_to_fit();
    StopDVInput(&dvModule);
    // Output lost at any time of the job is the close's answer too, so that a
    // caller who checks only the close still learns of it.
    const ZvError result = writerError != ZV_OK ? writerError : closeError;
    writerError = ZV_OK;  // a closed job is not open, whatever it lost
    outputLost = false;
    return result;
}

void ZarvelContext::CountMpeg4Job(bool open) {
    // Repeated calls are harmless: Close and ReleaseMPEG4Outputs may both report the same job as
    // ended, yet the process count falls once. For an engine job, which was not counted, nothing
    // changes.
    if (open == countedAsMpeg4Job) return;
    countedAsMpeg4Job = open;
    Process().mpeg4JobsOpen += open ? 1 : -1;
}

void ZarvelContext::ReleaseMPEG4Outputs() {
    CountMpeg4Job(false);
    if (mpeg4Mode != 0) DeleteMPEG4Objects();
    started = 0;
    isOpen = 0;
    audioQueue.reset();
    // A start that failed after the file was made leaves nothing open.
    if (outputFile != platform::kInvalidFile) platform::CloseFile(outputFile);
    outputFile = platform::kInvalidFile;
    FreeRing();
    staging.clear();
    staging.shrink_to_fit();
}

// ---- Adjustments ------------------------------------------------------------------------------

ZvError ZarvelContext::SetCompressionSpeed(std::int32_t speed) {
    if (isOpen == 0) return ZV_ERROR_NOT_OPEN;
    if (mpeg4Mode != 0) return SetCompressionSpeedMPEG4(speed);
    eng::qdn_SetVideoEncodePerformance(speed);
    return ZV_OK;
}

ZvError ZarvelContext::SetQuantScale(std::int32_t scale) {
    if (isOpen == 0) return ZV_ERROR_NOT_OPEN;
    if (mpeg4Mode != 0) return SetQuantScaleMPEG4(scale);
    if (bit_rate_mode == 0) return ZV_ERROR_RATE_CONSTANT;
    // Accepts a vbr_mode of 0, unlike SetAverageBitRate, which needs 1 or 2.
    if (vbr_mode > 2) return ZV_ERROR_RATE_VBR_MODE;
    eng::qdn_SetCurrentQuantizationScale(scale);
    return ZV_OK;
}

ZvError ZarvelContext::SetAverageBitRate(std::int32_t bitRate) {
    if (mpeg4Mode != 0) return ZV_ERROR_NOT_AVAILABLE;
    if (isOpen == 0) return ZV_ERROR_NOT_OPEN;
    if (bit_rate_mode == 0) return ZV_ERROR_RATE_CONSTANT;
    if (vbr_mode != 1 && vbr_mode != 2) return ZV_ERROR_RATE_VBR_MODE;
    // The rate is read as unsigned, so 3000000000, which arrives as -1294967296, reaches the
    // engine as 3000000000.0.
    eng::qdn_SetCurrentAverageBitrate(static_cast<double>(static_cast<std::uint32_t>(bitRate)));
    return ZV_OK;
}

ZvError ZarvelContext::SetVideoOutputCB(QdnOutputFn callback, void* user) {
    if (mpeg4Mode != 0) return ZV_ERROR_NOT_AVAILABLE;
    // Goes straight to the engine and leaves the member videoOutputCB alone, so the destination
    // checks in StartEncoding still go by what the open was given.
    return eng::qdn_SetVideoOutputCB(callback, user);
}

ZvError ZarvelContext::SetAudioOutputCB(QdnOutputFn callback, void* user) {
    if (mpeg4Mode != 0) return ZV_ERROR_NOT_AVAILABLE;
    return eng::qdn_SetAudioOutputCB(callback, user);
}

std::int64_t ZarvelContext::GetAudioInputBlockSize() {
    // The MPEG-4 road has a fixed size; otherwise the engine is asked, and StartEncoding does so
    // only after the audio encode has begun.
    if (mpeg4Mode != 0) return 4096;
    return eng::qdn_GetSizeOfAudioInputBlock();
}

void ZarvelContext::CallInputFrameCallback(const std::uint8_t* source, std::uint8_t* destination) {
    (void)source;
    if (inputFrameCB == nullptr || destination == nullptr) return;
    // The three planes lie in one buffer, so their addresses are the destination plus the offsets
    // in geometry. The callback writes there directly and no copy follows.
    inputFrameCB(destination + geometry.yOffset, destination + geometry.uOffset, destination + geometry.vOffset,
                 geometry.width, geometry.height, chroma422, inputFrameUserData);
}

// Copies the whole record, which BeginOpen resets at each open, so it must be read before the next
// open if the values are wanted.
void ZarvelContext::GetParamsEx(QdnParamsEx* out) const { *out = effectiveParams; }
