// The source of the scene stream: one fixed BIFS access unit (a SceneReplace
// command) and its BIFSConfig decoder configuration. Every MP4 movie carries it.
#pragma once

#include <cstdint>

#include "FrameworkAPI/Framework.h"

class SceneSourceComponent : public CodecComponent {
public:
    // Object descriptor IDs that the built-in scene names for its media.
    static constexpr std::uint16_t kDefaultVideoObject = 5;
    static constexpr std::uint16_t kDefaultAudioObject = 6;
    static constexpr std::int32_t kBuiltInSceneBytes = 75;

    SceneSourceComponent() = default;
    ~SceneSourceComponent() override;

    Status Open(Buffer*) override { return status::kOk; }
    Status Close() override { return status::kOk; }
    std::int32_t IsOpen() override { return 1; }
    // Delivers the scene access unit (sync, both times 0); the input is not used.
    Status Process(Buffer* input) override;
    // The BIFSConfig descriptor (format DECODER_INFO_IS_DESCR_BYTES).
    Status GetDecoderInfo(Buffer* out, std::int32_t* format) override;
    Status EndOfStream() override { return status::kOk; }

    // The object descriptors of the streams that the movie holds (0: the movie
    // has no such stream). The built-in scene's references are set to them, and
    // a reference to a stream the movie lacks is taken out, so the scene never
    // names an object descriptor that the file does not have.
    void SetObjectDescriptorIds(std::uint16_t video, std::uint16_t audio);
    // *bytes receives memory from os_mem_Alloc that the caller frees; the
    // buffer is pointed at it.
    Status LoadSceneAccessUnit(std::uint8_t** bytes, MediaBuffer* buffer);

private:
    char* _sceneFileName = nullptr;
    std::uint16_t _videoObject = kDefaultVideoObject;
    std::uint16_t _audioObject = kDefaultAudioObject;
};

// The built-in access unit with its media references set to the given object
// descriptors (0: taken out). Writes at most kBuiltInSceneBytes bytes into out
// and returns the length.
std::int32_t BuildSceneAccessUnit(std::uint16_t videoObject, std::uint16_t audioObject, std::uint8_t* out);
