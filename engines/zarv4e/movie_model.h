// The movie-file writer's model: a movie of tracks, each with one media whose
// samples are described in memory and whose bytes lie in the movie's spool
// file until the movie is written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engines/zarv4e/Zarv4E.h"

namespace zarv4e::movie {

// The record behind an MP4Handle: the handle is the address of `data`.
struct HandleRecord {
    uint8_t* data = nullptr;
    uint32_t size = 0;
    uint32_t capacity = 0;
};
HandleRecord* RecordOf(MP4Handle handle);

// Payload bytes of every sample, appended as they are added and read back
// when the movie is written. An unnamed temporary file: it vanishes with the
// process even when the movie is never disposed.
class Spool {
public:
    Spool() = default;
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;
    ~Spool();

    // Appends the bytes; *offset receives where they start.
    MP4Result Append(const uint8_t* bytes, uint32_t count, uint64_t* offset);
    MP4Result Read(uint64_t offset, uint8_t* bytes, uint32_t count) const;
    uint64_t Size() const { return _size; }

private:
    MP4Result Open();
    int _fd = -1;
    uint64_t _size = 0;
};

struct Sample {
    uint64_t spoolOffset;
    uint32_t size;
    uint32_t duration;
    uint32_t compositionOffset;
    uint32_t entryIndex;  // 1-based index into the media's sample entries
    bool sync;
};

struct Edit {
    int64_t mediaTime;   // -1: an empty edit
    uint64_t duration;   // movie time scale
};

struct TrackReference {
    uint32_t type;
    std::vector<uint32_t> trackIDs;
};

}  // namespace zarv4e::movie

// The records behind the interface's opaque handle types.
struct MP4MediaRecord {
    MP4TrackRecord* track = nullptr;
    uint32_t handlerType = 0;
    uint32_t timeScale = 0;
    uint16_t language = 0;
    bool editing = false;
    std::vector<std::vector<uint8_t>> entries;
    uint32_t currentEntry = 0;  // 0: none yet
    std::vector<zarv4e::movie::Sample> samples;
    uint64_t duration = 0;      // media time scale
};

struct MP4TrackRecord {
    MP4MovieRecord* movie = nullptr;
    uint32_t id = 0;
    uint32_t kind = 0;
    bool enabled = true;
    std::unique_ptr<MP4MediaRecord> media;
    std::vector<zarv4e::movie::TrackReference> references;
    std::vector<zarv4e::movie::Edit> edits;
    // Presentation size of a visual track (from its decoder configuration).
    uint32_t width = 0;
    uint32_t height = 0;
    // The last sample entry made for the track: used for its sample table
    // when no sample was ever added.
    std::vector<uint8_t> lastEntry;
};

struct MP4MovieRecord {
    uint32_t timeScale = 1000;
    uint32_t iodID = 1;
    uint8_t profiles[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};  // OD, scene, audio, visual, graphics
    std::vector<uint32_t> iodTrackIDs;
    std::vector<std::unique_ptr<MP4TrackRecord>> tracks;
    zarv4e::movie::Spool spool;
};

namespace zarv4e::movie {

// Packs a three-letter ISO 639-2/T code; false when it is not one.
bool PackLanguage(const char* code, uint16_t* packed);

// Sample entries and descriptors (movie_descriptors.cpp).
struct SampleEntryParams {
    uint32_t dataReferenceIndex;
    uint32_t objectTypeIndication;
    uint32_t streamType;
    uint32_t bufferSizeDB;
    uint32_t maxBitrate;
    uint32_t avgBitrate;
    const uint8_t* decoderSpecificInfo;  // a whole tag-5 descriptor, or null
    uint32_t decoderSpecificInfoSize;
};
// The sample entry box; *width and *height receive a visual stream's size
// (0 when the decoder configuration does not tell it).
std::vector<uint8_t> BuildSampleEntry(const SampleEntryParams& params, uint32_t* width, uint32_t* height);
// The initial object descriptor in its MP4 file form (tag 0x10).
std::vector<uint8_t> BuildInitialObjectDescriptor(const MP4MovieRecord& movie);

// Writes the movie in file order (movie_writer.cpp).
MP4Result WriteMovie(const MP4MovieRecord& movie, MP4WriteCallbackFn callback, void* context);

}  // namespace zarv4e::movie
