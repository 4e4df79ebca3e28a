// The encoder context behind the exported functions: one job at a time from
// open to close, over an MPEG-1/2 engine library (or, for mpeg_type 7, the
// MPEG-4 road), with its output routing, block file writer and audio staging.
//
// The engine library, its bound functions and the engine's video and audio
// contexts are shared by the whole process: while one MPEG-1/2 job holds the
// engine contexts, every other open is refused.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/AudioQueue.h"
#include "api/EngineInterface.h"
#include "api/EngineLibrary.h"
#include "api/convert/InputConverter.h"
#include "platform/Platform.h"
#include "zarvel/zarvel.h"

namespace zv {

using convert::InputFrameGeometry;

// The MPEG-4 objects of a job (session or elementary-stream writers and their
// parameter records); defined where the MPEG-4 road is built.
struct Mpeg4Job;
struct Mpeg4JobDeleter {
    void operator()(Mpeg4Job* job) const;
};

// Frames per second as an exact fraction.
struct FrameRate {
    std::int64_t num = 30000;
    std::int64_t den = 1001;
};

// An engine result r turned into r + delta; a wild r saturates instead of overflowing.
inline ZvError Offset(std::int32_t r, std::int32_t delta) {
    const std::int64_t v = static_cast<std::int64_t>(r) + delta;
    if (v < INT32_MIN) return INT32_MIN;
    if (v > INT32_MAX) return INT32_MAX;
    return static_cast<ZvError>(v);
}

// Engine frame_rate_code 1..5; other codes leave the rate unchanged.
bool FrameRateForCode(std::int32_t code, FrameRate* rate);

struct RingBlock {
    std::uint32_t fill = 0;
    std::int32_t full = 0;
    std::uint8_t* pointer = nullptr;
};

inline constexpr std::uint32_t kBlockSize = 32768;
inline constexpr std::uint32_t kRingBytes = 1048576;
inline constexpr std::int64_t kStagingBytes = 524288;
inline constexpr std::int64_t kQueueBlocks = 1024;
inline constexpr std::int64_t kDefaultFrameLimit = 10000000;
inline constexpr std::int64_t kSizeLimitDefault = 2137483648LL;  // 2^31 - 10,000,000
inline constexpr std::int64_t kSizeLimitFat32 = 4284967296LL;    // 2^32 - 10,000,000
inline constexpr std::size_t kEncoderFolderBytes = 260;
inline constexpr int kCloseWaitTries = 20;
inline constexpr unsigned kCloseWaitMs = 10;

// State the whole process shares. One MPEG-1/2 job holds the engine contexts.
struct ProcessState {
    QdnHandle videoContext = nullptr;
    QdnHandle audioContext = nullptr;
    const ZarvelContext* engineOwner = nullptr;  // the context whose job made them
    ValidationReport videoReport {};
    ValidationReport audioReport {};
    std::int32_t blackLevel = 16;
    std::int32_t mpeg4JobsOpen = 0;  // an MPEG-1/2 open waits for these as an MP4 open waits for the engine
};
ProcessState& Process();

// Output routing entry points registered with the engine and the MPEG-4 side.
std::int32_t VideoOutputCallback(const std::uint8_t* data, std::int32_t size, void* ctx);
std::int32_t AudioOutputCallback(const std::uint8_t* data, std::int32_t size, void* ctx);
std::int32_t MultiplexOutputCallback(const std::uint8_t* data, std::int64_t sizeInBits, void* ctx);
// Bytes of the MP4 movie: 0 when taken, 0x880D when the routing refused them.
std::uint16_t MP4WriteCallback(const std::uint8_t* data, std::int64_t size, void* ctx);
std::int32_t InputFrameRequestCallback(const std::uint8_t* source, std::uint8_t* destination, void* ctx);

}  // namespace zv

struct ZarvelContext {
    ZarvelContext();
    ~ZarvelContext();
    ZarvelContext(const ZarvelContext&) = delete;
    ZarvelContext& operator=(const ZarvelContext&) = delete;

    // ---- Job life ------------------------------------------------------------
    ZvError SetEncoderPath(const char* folder);
    ZvError Open(ZvParams* zp, QdnParams* qp);
    ZvError OpenEx(ZvParams* zp, QdnParamsEx* qp);
    void RunValidators();
    ZvError StartEncoding();
    ZvError Close();
    void CloseEngineJob();
    // Deletes the engine contexts this context made, if it made them.
    void DeleteEngineContexts();
    // The process's engine contexts are this job's.
    bool HoldsEngine() const;
    void ReleaseMPEG4Outputs();
    void CountMpeg4Job(bool open);

    // ---- Encoding -------------------------------------------------------------
    ZvError CompressVideoFrame(const void* frame, std::int32_t dropCount, std::int32_t* lead);
    void DropVideoFrames(std::int32_t dropCount);
    void ReportDVFailures();
    std::int32_t GetAudioVideoLead();
    ZvError CompressAudioFrame(const AudioBlock* block, std::int32_t* lead);
    ZvError EncodeQueuedAudio(std::int64_t count);
    ZvError InsertIPicture(std::int32_t flags);

    // ---- Adjustments ----------------------------------------------------------
    ZvError SetCompressionSpeed(std::int32_t speed);
    ZvError SetQuantScale(std::int32_t scale);
    ZvError SetAverageBitRate(std::int32_t bitRate);
    ZvError SetVideoOutputCB(QdnOutputFn callback, void* user);
    ZvError SetAudioOutputCB(QdnOutputFn callback, void* user);
    std::int64_t GetAudioInputBlockSize();
    void CallInputFrameCallback(const std::uint8_t* source, std::uint8_t* destination);
    void GetParamsEx(QdnParamsEx* out) const;

    // ---- Parameter mapping ------------------------------------------------------
    ZvError MapVideoParams(ZvBitmapInfoHeader* header, QdnParams* qp);
    ZvError MapVideoParamsEx(ZvBitmapInfoHeader* header, QdnParamsEx* qp);
    ZvError MapAudioParams(ZvWaveFormatEx* format, QdnParams* qp);
    ZvError MapAudioParamsEx(ZvWaveFormatEx* format, QdnParamsEx* qp);
    ZvError SetInputFormat(ZvBitmapInfoHeader* header);
    ZvError SetupMultiplexer();
    void EndMultiplexer();

    // ---- Output writer ------------------------------------------------------------
    std::int32_t AppendOutput(const std::uint8_t* data, std::int64_t size);
    std::int32_t FlushOutput();
    ZvError AllocateOutputRing();
    ZvError OpenOutputFile();
    std::int32_t CloseOutputFile();
    ZvError WriteOutputBlocks(std::int64_t n);
    ZvError StopFileAfterShortWrite();
    bool SizeLimitReached() const { return sizeLimit != 0 && bytesWritten >= sizeLimit; }
    // Keeps the first output failure; compress calls report it from then on.
    void LatchWriterError(ZvError code);

    // ---- MPEG-4 road (mpeg_type 7) ----------------------------------------------------
    ZvError CreateMPEG4Outputs(ZvParams* zp);
    void SetMPEG4Defaults();
    ZvError MapVideoParamsMPEG4(ZvBitmapInfoHeader* header, QdnParamsEx* qp);
    ZvError MapAudioParamsMPEG4(ZvWaveFormatEx* format, QdnParamsEx* qp);
    ZvError StartEncodingMPEG4();
    ZvError CompressVideoFrameMPEG4(const void* frame, std::int32_t dropCount, std::int32_t* lead);
    // One queued block; -7 stops the queue walk.
    ZvError EncodeAudioBlockMPEG4(const std::uint8_t* block);
    ZvError CloseMPEG4();
    void DeleteMPEG4Objects();
    ZvError SetCompressionSpeedMPEG4(std::int32_t speed);
    ZvError SetQuantScaleMPEG4(std::int32_t scale);

    // ---- Members --------------------------------------------------------------------
    std::int32_t bAudioEncode = 1;
    std::int32_t bVideoEncode = 1;
    ZvOutputCallback audioOutputCB = nullptr;
    void* audioUserData = nullptr;
    ZvOutputCallback videoOutputCB = nullptr;
    void* videoUserData = nullptr;
    ZvOutputCallback multiplexOutputCB = nullptr;
    void* multiplexUserData = nullptr;

    std::int64_t fillIndex = 0;
    std::int64_t writeIndex = 0;
    std::int64_t blocksWritten = 0;
    std::int64_t blocksFilled = 0;
    std::int32_t hD1_mode = 0;
    std::int64_t audioBytesReceived = 0;  // after any channel reduction
    std::int64_t audioFramesCovered = 0;
    std::int64_t framesEncoded = 0;
    std::int64_t audioBytesPerSecond = 0;
    std::int32_t audioBitsPerSample = 16;
    ZvBitmapInfoHeader inputHeader {};
    std::atomic<std::int32_t> outputBusy {0};
    std::unique_ptr<zv::AudioBlockQueue> audioQueue;
    QdnOutputFn videoMultiplexFn = nullptr;
    QdnOutputFn audioMultiplexFn = nullptr;
    QdnHandle multiplexContext = nullptr;
    std::int32_t multiplexBegun = 0;
    std::int32_t lastEngineResult = 0;
    EngineVideoParams engineVideoParams {};
    EngineBitrateParams engineBitrateParams {};
    EngineInterlaceParams engineInterlaceParams {};
    EngineParamsRequest engineRequest {};
    zv::InputFrameGeometry geometry {};
    std::int64_t multiplexByteCount = 0;
    std::int32_t useInputHeader = 0;
    // The plain open's callback road with 15-, 16- or 32-bit RGB: the bit-depth
    // converter takes the frames handed to CompressVideoFrame at the caller's
    // picture size, and the application's callback is not asked.
    bool bitDepthRoad = false;
    ZvError writerError = 0;  // 0 healthy; else the code the compress calls report
    bool outputLost = false;  // output was refused, overflowed or failed: the routing drops the rest
    zv::platform::FileHandle outputFile = zv::platform::kInvalidFile;
    std::unique_ptr<zv::EngineLibrary> engineLibrary;
    zv::platform::LibraryHandle dvModule = nullptr;
    char encoderFolder[zv::kEncoderFolderBytes] = {};
    std::int32_t mpeg_type = 1;
    std::int32_t isOpen = 0;
    std::string outputFileName;

    std::uint8_t* ringMemory = nullptr;
    std::size_t ringAllocation = 0;
    std::int64_t bytesWritten = 0;
    std::int64_t fileBytes = 0;  // bytes in the file; not reset for the close's flush
    bool fileStopped = false;    // a write failed: nothing more goes to the file
    std::vector<zv::RingBlock> blocks;
    std::uint32_t blockSize = zv::kBlockSize;
    std::uint32_t ringBytes = 512u * zv::kBlockSize;
    std::uint32_t blockCount = 512;
    std::int64_t sizeLimit = 0;  // 0: none

    std::int64_t audioBlockSize = 0;
    std::int64_t frameLimit = 0;
    std::int32_t bit_rate_mode = 0;
    std::int32_t vbr_mode = 0;
    std::int32_t started = 0;
    std::atomic<std::int32_t> inProgress {0};
    zv::FrameRate frameRate {};
    std::int32_t frameMode = 0;
    std::int32_t bDeinterlace = 0;
    QdnParamsEx effectiveParams {};
    std::int32_t chroma422 = 0;
    ZvErrorCallback videoErrorCB = nullptr;  // also handed to the engine
    void* videoErrorUserData = nullptr;
    std::int64_t dvFailuresReported = 0;
    bool dvUndecodable = false;  // no DV frame of the job has decoded: the job failed
    ZvInputFrameCallback inputFrameCB = nullptr;
    void* inputFrameUserData = nullptr;
    std::int32_t videoValidationResult = 0;
    std::int32_t audioValidationResult = 0;

    std::int32_t mpeg4Mode = 0;
    bool countedAsMpeg4Job = false;  // this job is in Process().mpeg4JobsOpen
    bool outputIsRegularFile = false;
    std::unique_ptr<zv::Mpeg4Job, zv::Mpeg4JobDeleter> mpeg4;
    std::int32_t mpeg4AudioBlockBytes = 0;
    std::int32_t mpeg4FrameBytes = 0;

    // Audio staging of this job, the dropped-frame total, channel reduction.
    std::vector<std::uint8_t> staging;
    std::int64_t staged = 0;
    std::int64_t droppedFrames = 0;
    zv::ChannelReducer channelReducer;
    std::vector<std::uint8_t> reduced;  // scratch for reduced PCM

private:
    ZvError BeginOpen(ZvParams* zp, bool extended);
    ZvError CheckDestinations() const;
    void UndoStart(bool videoBegun, bool audioBegun);
    ZvError MapVideoCommon(ZvBitmapInfoHeader* header, const QdnParams& qp, bool extended);
    ZvError SelectInputRoad(ZvBitmapInfoHeader* header, bool extended);
    ZvError MapAudioCommon(ZvWaveFormatEx* format, const QdnParams& qp, bool extended);
    void ResetOutputRing();
    void FreeRing();
};
