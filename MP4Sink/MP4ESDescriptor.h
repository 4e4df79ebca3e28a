// One track of the MP4 movie: the movie-file track, media and sample
// description, the track's ES_Descriptor record, and two temporary files into
// which every access unit is spooled while the job runs (the sample records
// and the payload bytes), so that nothing of a track's samples stays in memory.
#pragma once

#include <array>
#include <cstdint>

#include "FrameworkAPI/Framework.h"
#include "MP4Sink/MP4Movie.h"
#include "od/DescriptorRecord.h"

// One spooled access unit, 32 bytes little-endian in the record file:
// 0 u64 composition time, 8 u64 decoding time, 16 u32 duration (set by the
// duration pass; the high half was a reserved word, so long gaps between
// samples keep their length), 20 u32 payload size, 24 u32 flags, 28 reserved.
struct MP4AUSample {
    std::uint64_t compositionTime = 0;
    std::uint64_t decodingTime = 0;
    std::uint32_t duration = 0;
    std::uint32_t size = 0;
    std::uint32_t flags = 0;
};
inline constexpr std::int32_t kMP4AUSampleBytes = 32;

// A spooled record with the place in the record file where it lies.
struct ReorderEntry {
    MP4AUSample sample;
    std::uint64_t position = 0;
};

// The spooled records of one track, with the duration pass.
class MP4AUSampleFile : public TempFileStream {
public:
    // The duration pass keeps at most this many records in memory, and at
    // least this many for comparison until the end of the records.
    static constexpr std::int32_t kWindowMax = 16;
    static constexpr std::int32_t kWindowKeep = 10;

    Status WriteSample(const MP4AUSample* sample);
    // 0x8211 at the end of the records, also for a short read.
    Status ReadSample(MP4AUSample* sample);
    // Gives every record its duration: the distance to the next composition
    // time among its neighbours (0 for the last one in composition order).
    Status ReorderDurations();

private:
    void InsertIntoWindow(const ReorderEntry& entry);
    Status FlushOldest();

    std::array<ReorderEntry, kWindowMax> _window{};
    std::int32_t _windowCount = 0;
};

// Media handler four-character code and track flags from the streamType.
std::uint32_t MediaHandlerType(std::uint8_t streamType);
std::uint32_t TrackFlagsForStream(std::uint8_t streamType);

// An expandable size field (ISO/IEC 14496-1): its bytes, most significant
// first, and their number in bits.
struct CodedSize {
    std::uint8_t bytes[4] = {};
    std::int32_t nBits = 0;
};
// The field for a payload of sizeInBits bits (rounded up to whole bytes).
Status EncodeSizeField(std::int32_t sizeInBits, CodedSize* out);

class MP4ESDescriptor {
public:
    MP4ESDescriptor() = default;
    MP4ESDescriptor(const MP4ESDescriptor&) = delete;
    MP4ESDescriptor& operator=(const MP4ESDescriptor&) = delete;
    ~MP4ESDescriptor() { Release(); }

    // Creates the track, its media and sample description and the two spool
    // files. From this call on the track owns the handle and the record (the
    // record is released and freed with the track; pass one from os_mem_Alloc).
    Status Init(MP4Movie movie, MP4Handle decoderInfo, ES_DescriptorRecord* record);
    // flags[0]: enable the track; flags[1]: add it to the initial object descriptor.
    void SetFlags(const std::uint8_t flags[2]);
    Status AddAU(MediaBuffer* unit);
    // Turns the spooled units into samples (the last one lasts until end,
    // or 1 when end is not later) and completes the track.
    Status Finish(const std::uint64_t* end);
    void Release();

    bool HasTrack() const { return _track != nullptr; }
    bool HasSamples() const { return _hasSamples != 0; }
    std::uint64_t MediaDuration() const { return _mediaDuration; }
    const ES_DescriptorRecord* Record() const { return _record; }
    ES_DescriptorRecord* Record() { return _record; }
    std::uint16_t EsId() const;
    MP4Track Track() const { return _track; }

private:
    Status FlushSamples(const std::uint64_t* end);
    Status AddSpooledSamples(const std::uint64_t* end, MP4Handle handles[6]);

    std::uint8_t _enable = 1;
    std::uint8_t _addToIod = 1;
    MP4Movie _movie = nullptr;
    MP4Media _media = nullptr;
    MP4Track _track = nullptr;
    MP4Handle _decoderInfo = nullptr;
    ES_DescriptorRecord* _record = nullptr;
    MP4Handle _sampleDescription = nullptr;
    MP4AUSampleFile* m_oTSInfo = nullptr;
    TempFileStream* m_oAUData = nullptr;
    std::uint8_t _hasSamples = 0;
    std::uint64_t _mediaDuration = 0;
};
