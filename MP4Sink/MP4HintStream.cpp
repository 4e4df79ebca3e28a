/*
 * Turns the access units of other tracks into hint entries by way of one queue per stream.
 * AddAURecord notes a unit's number, time and size, and GetHintEntries later takes records off the
 * queues and has SplitOldestAU cut them into pieces. SetStreamCount has to come first, since no
 * stream can register while the count is 0. The media bytes are never kept, so a unit may go once
 * it is recorded.
 */
#include "MP4Sink/MP4HintStream.h"

#include <algorithm>

#include "engines/zarv4e/Zarv4E_os.h"

namespace {

// Shifting puts the lowest byte first on any host: 0x0102 becomes 02 01 00 00.
void PutLE32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

void FreeHintEntries(HintSampleList* list) {
    while (!list->IsEmpty()) os_mem_Free(list->PopFront());
}

MP4HintStream::~MP4HintStream() {
    for (std::int32_t i = 0; i < kMaxStreams; ++i) {
        if (m_aAURecord[i].Count() == 0) continue;
        ZV_ASSERT(false, 55, "m_aAURecord[i].Count () == 0");
        while (!m_aAURecord[i].IsEmpty()) os_mem_Free(m_aAURecord[i].PopFront());
    }
}

Status MP4HintStream::SetStreamCount(std::int32_t n) {
    // Once a nonzero count is set it cannot change, so registered slots are never reset under
    // their queues.
    if (_streamCount != 0) return status::kWrongState;
    if (n > kMaxStreams || n < 0) return status::kBadArgument;
    for (std::int32_t i = 0; i < n; ++i) _slots[i] = StreamSlot{};
    _streamCount = n;
    return status::kOk;
}

std::int32_t MP4HintStream::FindStream(std::int32_t esId) const {
    for (std::int32_t i = 0; i < _streamCount; ++i)
        if (_slots[i].esId == esId) return i;
    return -1;
}

// Slots fill in order of first arrival. With a count of 2, a third ES_ID gets kBadArgument.
Status MP4HintStream::RegisterStream(std::int32_t esId) {
    if (_streamsRegistered >= _streamCount) return status::kBadArgument;
    _slots[_streamsRegistered++] = StreamSlot{esId, 1};
    return status::kOk;
}

Status MP4HintStream::AddAURecord(const MediaBuffer* unit, std::int32_t esId) {
    std::int32_t index = FindStream(esId);
    if (index < 0) {
        const Status s = RegisterStream(esId);
        if (Failed(s)) return s;
        index = FindStream(esId);
    }
    auto* record = static_cast<AURecord*>(os_mem_Alloc(sizeof(AURecord)));
    if (!record) return status::kNoMemory;
    record->sequenceNumber = static_cast<std::uint32_t>(_slots[index].nextSequence++);
    record->decodingTime = unit->_decoding_time;
    // A negative length is recorded as 0, and such a record later yields no entries.
    record->size = static_cast<std::uint32_t>(std::max(unit->Length(), 0));
    if (Failed(m_aAURecord[index].Append(record))) {
        os_mem_Free(record);
        return status::kNoMemory;
    }
    return status::kOk;
}

// A record of 2,500,000 bytes gives pieces at offsets 0, 1,024,000 and 2,048,000, the last 452,000
// long, all with the same sequence number and time. An empty queue is not an error.
Status MP4HintStream::SplitOldestAU(HintSampleList* out, std::int32_t index) {
    AURecord* record = m_aAURecord[index].PopFront();
    if (!record) return status::kOk;
    Status s = status::kOk;
    for (std::uint32_t offset = 0; offset < record->size; offset += static_cast<std::uint32_t>(_maxPieceSize)) {
        auto* entry = static_cast<HintEntry*>(os_mem_Alloc(sizeof(HintEntry)));
        if (!entry) {
            s = status::kNoMemory;
            break;
        }
        const std::uint32_t length = std::min<std::uint32_t>(static_cast<std::uint32_t>(_maxPieceSize), record->size - offset);
        PutLE32(entry->sample + 0, static_cast<std::uint32_t>(_slots[index].esId));
        PutLE32(entry->sample + 4, record->sequenceNumber);
        PutLE32(entry->sample + 8, offset);
        PutLE32(entry->sample + 12, length);
        entry->time = record->decodingTime;
        if (Failed(out->Append(entry))) {
            os_mem_Free(entry);
            s = status::kNoMemory;
            break;
        }
    }
    // Also reached after a failed piece: the record is gone, while entries already appended stay
    // in the list for the caller to free.
    os_mem_Free(record);
    return s;
}

// Takes one record per stream in each round, so the order across streams follows the index, not
// the time.
Status MP4HintStream::DrainAll(HintSampleList* out) {
    bool found = true;
    while (found) {
        found = false;
        for (std::int32_t i = 0; i < _streamCount; ++i) {
            if (m_aAURecord[i].IsEmpty()) continue;
            found = true;
            const Status s = SplitOldestAU(out, i);
            if (Failed(s)) return s;
        }
    }
    return status::kOk;
}

Status MP4HintStream::GetHintEntries(HintSampleList* out, bool final) {
    if (final) return DrainAll(out);
    for (;;) {
        std::int32_t nextIdx = -1;
        std::uint64_t earliest = 0;
        for (std::int32_t i = 0; i < _streamCount; ++i) {
            // An empty queue ends the pass, since its next unit could be earlier than those held.
            // With times 0 and 40 in one stream and 20 in the other, 0 and 20 go out and 40 waits.
            if (m_aAURecord[i].IsEmpty()) return status::kOk;
            const std::uint64_t t = m_aAURecord[i].Head()->decodingTime;
            // The strict comparison gives equal times to the lower index.
            if (nextIdx < 0 || t < earliest) nextIdx = i, earliest = t;
        }
        ZV_ASSERT(nextIdx > -1, 284, "nextIdx > -1");
        if (nextIdx < 0) return status::kOk;
        const Status s = SplitOldestAU(out, nextIdx);
        if (Failed(s)) return s;
    }
}
