/*
 * Runs one encoding job by passing each call on to the sink and to whichever encoders were opened.
 * Open readies the encoders before the sink, because the sink asks them for decoder information
 * while it builds the tracks. Input then enters through CompressFrame, and the encoders' output
 * reaches the sink over connections that the sink made, not through this code. Close shuts the
 * encoders first and has the movie written only if that succeeded.
 */
#include "MP4Sink/MP4EncodingSession.h"

#include <new>

#include "MP4Sink/MP4EncoderComponents.h"
#include "MP4Sink/MP4Sink.h"

Status MP4EncodingSession::Open(const char* fileName, const MP4VideoParams* video, const MP4AudioParams* audio) {
    Release();
    _sink = MakeRef<MP4Sink>().Detach();
    RefPtr<Buffer> records = MakeRef<Buffer>();
    if (!_sink || !records) {
        ReleaseRef(_sink);
        return status::kNoMemory;
    }

    // Both records give 1 | 2 = 3. With neither, the flags are 0 and the open ends as kWrongState.
    _streams = (video ? kHasVideo : 0u) | (audio ? kHasAudio : 0u);
    Status s = _streams ? status::kOk : status::kWrongState;
    if (Succeeded(s) && video) {
        s = CreateCodec(&_video);
        if (Succeeded(s)) {
            records->Set(reinterpret_cast<std::uint8_t*>(const_cast<MP4VideoParams*>(video)), sizeof *video, sizeof *video);
            s = _video->Open(records.get());
        }
    }
    if (Succeeded(s) && audio) {
        s = CreateCodec(&_audio);
        if (Succeeded(s)) {
            records->Set(reinterpret_cast<std::uint8_t*>(const_cast<MP4AudioParams*>(audio)), sizeof *audio, sizeof *audio);
            s = _audio->Open(records.get());
        }
    }
    if (Succeeded(s)) s = _sink->Open(fileName, _video, video, _audio, audio);
    // Takes the caller's record out of the buffer before the buffer is let go.
    records->Set(nullptr, 0, 0);
    records.Reset();
    if (Failed(s)) Release();
    return s;
}

Status MP4EncodingSession::SetWriteCallback(MP4WriteCallbackFn callback, void* context) {
    _callback = callback;
    _callbackContext = context;
    return 0;
}

// Input for a stream that was not opened is refused with kWrongState, not silently dropped.
Status MP4EncodingSession::CompressFrame(const FrameRequest* request) {
    if (!_sink || !request) return status::kWrongState;
    if (request->type == kFrameRequestAudio && (_streams & kHasAudio) && _audio) return _audio->Process(request->buffer);
    if (request->type == kFrameRequestVideo && (_streams & kHasVideo) && _video) return _video->Process(request->buffer);
    return status::kWrongState;
}

// An encoder that is absent or not open is skipped. A failure in video returns before audio is
// touched.
Status MP4EncodingSession::SetCompressionSpeed(std::int32_t value) {
    if (!_sink) return status::kWrongState;
    if (_video && _video->IsOpen()) {
        const Status s = _video->SetCompressionSpeed(value);
        if (Failed(s)) return s;
    }
    if (_audio && _audio->IsOpen()) {
        const Status s = _audio->SetCompressionSpeed(value);
        if (Failed(s)) return s;
    }
    return status::kOk;
}

Status MP4EncodingSession::SetQuantScale(std::int32_t value) {
    if (!_sink || !_video || !_video->IsOpen()) return status::kWrongState;
    return _video->SetQuantScale(value);
}

Status MP4EncodingSession::Flush() {
    if (!_sink) return status::kWrongState;
    Status s = status::kWrongState;
    if (_video) {
        s = _video->EndOfStream();
        if (Failed(s)) return s;
    }
    if (_audio) s = _audio->EndOfStream();
    return s;
}

// The first failure skips the later steps, so no movie is written, but Release still runs and the
// session needs a new Open.
Status MP4EncodingSession::Close() {
    if (!_sink) return status::kWrongState;
    Status s = status::kOk;
    if (_video) s = _video->Close();
    if (Succeeded(s) && _audio) s = _audio->Close();
    if (Succeeded(s)) s = _sink->Close(_callback, _callbackContext);
    Release();
    return s;
}

// The write callback and its context are left in place, so they also serve the next Open.
void MP4EncodingSession::Release() {
    // The sink's own serializer and scene source deliver to it; letting them go
    // first ends those references, so the sink goes with the session's.
    if (_sink) _sink->Dispose();
    ReleaseRef(_sink);
    ReleaseRef(_video);
    ReleaseRef(_audio);
    _streams = 0;
}
