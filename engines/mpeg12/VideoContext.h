// One video encoding job of the engine: its parameters, callbacks and the
// libavcodec MPEG-1/2 encoder behind it.
//
// Coded pictures leave through the output callback one packet behind the
// encoder, so the last packet of a sequence can carry the sequence end code.
#pragma once

#include "engines/mpeg12/Ffmpeg.h"
#include "engines/mpeg12/Handoff.h"
#include "engines/mpeg12/PictureInput.h"
#include "engines/mpeg12/VideoSettings.h"

#include <cstdint>
#include <memory>
#include <set>

namespace zv::mpeg12 {

// Results of the frame calls (qdn_EncodeVideoFrame and its companions).
enum EncodeResult : std::int32_t {
    kEncodeOk = 0,
    kEncodeSequenceComplete = 1,
    kEncodeBadFrame = -2,     // null frame or info, a header the engine cannot read
    kEncodeInputFailed = -3,  // no input callback, or it failed the frame
    kEncodeFailed = -4,       // the encoder refused the picture or ran out of memory
    kEncodeNotBegun = -5,
};

// Results of qdn_BeginVideoEncode, handed to the application unchanged.
enum BeginResult : std::int32_t {
    kBeginOk = 0,
    kBeginNoContext = ZV_ERROR_VIDEO_CONTEXT,
    kBeginFailed = ZV_ERROR_ENCODE_FAILED,
};

// qdn_videoInsertIpicture flags.
enum InsertFlag : std::int32_t {
    kInsertSequenceHeader = 0x02,  // the I picture repeats the sequence header
    kInsertNewSequence = 0x08,     // a new sequence: closed GOP, rate control anew
    kInsertIPicture = 0x20,
    kInsertClosedGop = 0x40,       // the I picture starts a closed GOP
};

// What qdn_GetVBVBufferStatus writes: five 32-bit words.
struct VbvStatus {
    std::int32_t bufferBits;
    std::int32_t fullnessBits;  // estimate after the last coded picture
    std::int32_t picturesCoded;
    std::int32_t lastPictureBits;
    std::int32_t averageRate;
};

class VideoContext {
public:
    VideoContext();
    ~VideoContext();
    VideoContext(const VideoContext&) = delete;
    VideoContext& operator=(const VideoContext&) = delete;

    // ---- parameters (fault numbers of VideoSettings.h; 0 taken) ----------
    const VideoSettings& Settings() const { return settings_; }
    std::int32_t TakeVideoRecord(const EngineVideoParams& video);
    std::int32_t TakeRateRecord(const EngineBitrateParams& rate);
    std::int32_t TakeInterlaceRecord(const EngineInterlaceParams& interlace);
    struct RequestFaults {
        std::int32_t video = 0, rate = 0;
    };
    RequestFaults TakeRequest(const EngineParamsRequest& request);
    void FillRequest(EngineParamsRequest& request) const { FillRequest(settings_, request); }
    static void FillRequest(const VideoSettings& settings, EngineParamsRequest& request);
    bool SetApplicationType(std::int32_t type);
    void SetClosedGopCount(std::int32_t count) { settings_.closedGopCount = count; }
    void SetSequenceHeaderMode(std::int32_t mode) { settings_.sequenceHeaderMode = mode; }
    void SetPerformance(std::int32_t speed) { settings_.performance = speed; }

    // ---- callbacks ------------------------------------------------------
    void SetInputFrame(QdnInputFrameFn fn, void* user) { inputFn_ = fn, inputUser_ = user; }
    void SetOutput(QdnOutputFn fn, void* user) { outputFn_ = fn, outputUser_ = user; }
    void SetErrorCallback(ZvErrorCallback fn, void* user) { errorFn_ = fn, errorUser_ = user; }
    void SetSceneChanged(ZvSceneChangedCallback fn, void* user) { sceneFn_ = fn, sceneUser_ = user; }
    // Forgets every callback, so what follows calls nobody.
    void Abandon();

    // ---- encoding -------------------------------------------------------
    std::int32_t Begin();
    std::int32_t EncodeFrame(const void* frame, const void* info);
    std::int32_t DropFrames(std::int32_t count);
    // Codes the delayed pictures and closes the sequence with its end code.
    std::int32_t CompleteSequence();
    std::int32_t End();
    bool Encoding() const { return begun_; }

    // ---- adjustments (0 taken, -1 refused) -------------------------------
    std::int32_t SetQuantScale(std::int32_t scale);
    std::int32_t SetAverageRate(double bitsPerSecond);
    std::int32_t InsertIPicture(std::int32_t flags);
    VbvStatus Vbv() const;
    std::int64_t DroppedFrames() const { return dropped_; }
    std::int64_t BitsDelivered() const { return bitsDelivered_; }

private:
    bool OpenEncoder();
    void ApplyRateControl(AVCodecContext& c) const;
    void ApplyPrivateOptions(AVCodecContext& c) const;
    bool Restart();
    FramePtr NewPicture();
    std::int32_t EncodePicture(FramePtr picture);
    std::int32_t Send(const AVFrame* picture);
    void TakePacket(PacketPtr packet);
    void DropRepeatedSequenceHeader(PacketPtr& packet, bool gopStart);
    void TrackVbv(PacketPtr& packet);
    void PadToConstantRate(PacketPtr& packet, int bytes);
    void ReportSceneChange(const AVPacket& packet);
    // Where the running GOP began: the newest I picture, or the encoder's start.
    std::int64_t GopAnchor() const;
    void Deliver(const AVPacket& packet);
    void FinishSequence();
    std::int32_t Fail(std::int32_t result);

    VideoSettings settings_;
    QdnInputFrameFn inputFn_ = nullptr;
    void* inputUser_ = nullptr;
    QdnOutputFn outputFn_ = nullptr;
    void* outputUser_ = nullptr;
    ZvErrorCallback errorFn_ = nullptr;
    void* errorUser_ = nullptr;
    ZvSceneChangedCallback sceneFn_ = nullptr;
    void* sceneUser_ = nullptr;

    CodecContextPtr encoder_;
    BufferPoolPtr pool_;
    PictureLayout layout_;
    AVPixelFormat format_ = AV_PIX_FMT_NONE;
    AVRational timeBase_{1001, 30000};
    std::shared_ptr<const StreamInfo> stream_;
    FramePtr lastPicture_;
    PacketPtr held_;

    bool begun_ = false;
    bool drained_ = false;           // the encoder has been flushed
    bool restartAtGop_ = false;      // a new average rate waits for the next GOP
    bool restartNow_ = false;        // a new sequence starts with the next picture
    bool forceIPicture_ = false;
    bool keepNextHeader_ = false;
    bool padToRate_ = false;         // the engine, not libavcodec, keeps the rate constant
    std::int64_t nextPts_ = 0;
    std::int64_t framesCoded_ = 0;
    std::int64_t frameLimit_ = 0;
    std::int64_t encoderStart_ = 0;  // first picture of the running encoder
    std::int64_t gopIndex_ = -1;     // GOPs coded since Begin
    std::int64_t lastKeyPts_ = -1;   // newest I picture coded
    std::int64_t dropped_ = 0;
    std::int64_t bitsDelivered_ = 0;
    std::int32_t quantScale_ = 0;
    double averageRate_ = 0.0;
    std::set<std::int64_t> forcedPts_;

    double vbvFullness_ = 0.0;
    std::int32_t lastPictureBits_ = 0;
};

}  // namespace zv::mpeg12
