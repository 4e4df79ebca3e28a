// Records of the access units of the other tracks for the hint track, cut into
// pieces of at most 1,024,000 bytes and handed out in decoding-time order.
// The sink keeps the hint track switched off; the records are exercised
// directly.
#pragma once

#include <cstdint>

#include "FrameworkAPI/Framework.h"

// One recorded access unit (memory from os_mem_Alloc).
struct AURecord {
    std::uint32_t sequenceNumber;  // within its stream, from 1
    std::uint64_t decodingTime;
    std::uint32_t size;
};

// One hint sample (the first 16 bytes, little-endian: ES_ID, sequence number,
// byte offset of the piece, its length) and its time.
struct HintEntry {
    std::uint8_t sample[16];
    std::uint64_t time;
};
inline constexpr std::int32_t kHintSampleBytes = 16;

// Entries to be turned into hint samples; the list frees its nodes, the owner
// the entries (os_mem_Free).
using HintSampleList = ACSList<HintEntry*>;
using AURecordList = ACSList<AURecord*>;

class MP4HintStream {
public:
    static constexpr std::int32_t kMaxStreams = 10;
    static constexpr std::int32_t kMaxPieceSize = 1024000;

    MP4HintStream() = default;
    MP4HintStream(const MP4HintStream&) = delete;
    MP4HintStream& operator=(const MP4HintStream&) = delete;
    ~MP4HintStream();

    Status SetStreamCount(std::int32_t n);
    std::int32_t FindStream(std::int32_t esId) const;
    Status RegisterStream(std::int32_t esId);
    Status AddAURecord(const MediaBuffer* unit, std::int32_t esId);
    Status SplitOldestAU(HintSampleList* out, std::int32_t index);
    Status DrainAll(HintSampleList* out);
    // final: everything held; otherwise the pieces that can already be placed
    // in time order (while every stream holds a record).
    Status GetHintEntries(HintSampleList* out, bool final);

    std::int32_t StreamCount() const { return _streamCount; }
    std::int32_t RecordCount(std::int32_t index) const { return m_aAURecord[index].Count(); }

private:
    struct StreamSlot {
        std::int32_t esId = -1;
        std::int32_t nextSequence = -1;
    };

    AURecordList m_aAURecord[kMaxStreams];
    StreamSlot _slots[kMaxStreams];
    std::int32_t _streamCount = 0;
    std::int32_t _streamsRegistered = 0;
    std::int32_t _maxPieceSize = kMaxPieceSize;
};

// Frees the entries of a list and empties it.
void FreeHintEntries(HintSampleList* list);
