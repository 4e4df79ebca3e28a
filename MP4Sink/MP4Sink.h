// The MP4 sink: builds one movie with an object-descriptor stream, a scene
// stream and the video and audio tracks. Components deliver their access
// units to it (the connection's context is the track); it spools them, and at
// close adds them to the tracks and writes the movie.
#pragma once

#include <cstdint>

#include "FrameworkAPI/Framework.h"
#include "MP4Sink/MP4ESDescriptor.h"
#include "MP4Sink/MP4HintStream.h"
#include "MP4Sink/MP4Movie.h"
#include "MP4Sink/SceneSourceComponent.h"
#include "engines/zarv4e/Zarv4E.h"

class DescriptorSerializer;

class MP4Sink : public SinkInterface {
public:
    // ES_IDs of the fixed tracks and of the first media track.
    static constexpr std::uint16_t kObjectDescriptorEsId = 1;
    static constexpr std::uint16_t kSceneEsId = 2;
    static constexpr std::uint16_t kFirstMediaEsId = 5;
    static constexpr std::int32_t kDecoderInfoBytes = 1024;

    MP4Sink() = default;
    ~MP4Sink() override;

    Status Open(const char* fileName, CodecComponent* video, const MP4VideoParams* videoParams, CodecComponent* audio,
                const MP4AudioParams* audioParams);
    Status Receive(const ConnectionRecord* record) override;
    // Writes the movie through the callback, or to the file named at open.
    Status Close(MP4WriteCallbackFn callback, void* context);
    // Lets go of the movie, the name, the serializer and the scene source.
    void Dispose();

    bool HasMovie() const { return _movie != nullptr; }
    const MP4ESDescriptor& AudioTrack() const { return _audioTrack; }
    const MP4ESDescriptor& VideoTrack() const { return _videoTrack; }
    const MP4ESDescriptor& ObjectDescriptorTrack() const { return _odTrack; }
    const MP4ESDescriptor& SceneTrack() const { return _sceneTrack; }
    const MP4ESDescriptor& HintTrack() const { return _hintTrack; }

protected:
    Status AddStreamWithDecoderInfo(MP4ESDescriptor* track, CodecComponent* component, ES_DescriptorRecord* record);
    Status SendInitialObjects();
    Status FlushHint(bool final);
    Status FinalFlushHint();

    MP4Movie _movie = nullptr;
    char* _fileName = nullptr;
    std::uint32_t _iodId = 1;
    std::uint8_t _odProfileLevel = 0xFF;
    std::uint8_t _sceneProfileLevel = 1;
    std::uint8_t _audioProfileLevel = 4;
    std::uint8_t _visualProfileLevel = 3;
    std::uint8_t _graphicsProfileLevel = 1;
    MP4ESDescriptor _audioTrack;
    std::uint8_t _noAudio = 0;
    MP4ESDescriptor _videoTrack;
    std::uint8_t _noVideo = 0;
    MP4ESDescriptor _odTrack;
    DescriptorSerializer* _serializer = nullptr;
    MP4ESDescriptor _hintTrack;
    bool m_bCreateHintTrack = false;  // the hint track stays off
    MP4HintStream _hintStream;
    SceneSourceComponent* _sceneSource = nullptr;
    MP4ESDescriptor _sceneTrack;
};
