// An MPEG-4 job that becomes an MP4 file: the sink that builds the movie and
// up to two encoder components delivering to it. The movie's bytes go out
// through the write callback when the session closes.
#pragma once

#include <cstdint>

#include "FrameworkAPI/Framework.h"
#include "engines/zarv4e/Zarv4E.h"

class MP4Sink;
class MP4VideoEncoderComponent;
class MP4AudioEncoderComponent;

// One input for the session: type 0 an audio block, type 1 a video frame.
struct FrameRequest {
    MediaBuffer* buffer;
    std::int32_t type;
};
inline constexpr std::int32_t kFrameRequestAudio = 0;
inline constexpr std::int32_t kFrameRequestVideo = 1;

class MP4EncodingSession {
public:
    static constexpr std::uint32_t kHasVideo = 1u;
    static constexpr std::uint32_t kHasAudio = 2u;

    MP4EncodingSession() = default;
    MP4EncodingSession(const MP4EncodingSession&) = delete;
    MP4EncodingSession& operator=(const MP4EncodingSession&) = delete;
    ~MP4EncodingSession() { Release(); }

    // Either record may be null, not both. A failed open leaves the session empty.
    Status Open(const char* fileName, const MP4VideoParams* video, const MP4AudioParams* audio);
    Status SetWriteCallback(MP4WriteCallbackFn callback, void* context);
    Status CompressFrame(const FrameRequest* request);
    Status SetCompressionSpeed(std::int32_t value);
    Status SetQuantScale(std::int32_t value);
    // The encoders give up what they hold back.
    Status Flush();
    // Closes the encoders and writes the movie; the session is empty afterwards.
    Status Close();
    void Release();

    std::uint32_t StreamFlags() const { return _streams; }
    MP4Sink* Sink() const { return _sink; }

private:
    MP4Sink* _sink = nullptr;
    MP4VideoEncoderComponent* _video = nullptr;
    MP4AudioEncoderComponent* _audio = nullptr;
    std::uint32_t _streams = 0;
    MP4WriteCallbackFn _callback = nullptr;
    void* _callbackContext = nullptr;
};
