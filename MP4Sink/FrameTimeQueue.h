// The time records that travel with each audio frame through the encoder's
// delay, and the queue that recycles them.
#pragma once

#include <cstdint>

#include "FrameworkAPI/Framework.h"
#include "engines/zarv4e/Zarv4E.h"

// One frame's times in milliseconds (always the same value twice). The engine
// library's audio encoder hands each record back with the frame it codes.
struct FrameTimeRecord : public RefObject {
    std::uint64_t compositionTime = 0;
    std::uint64_t decodingTime = 0;
};

// Records waiting for use (free) and records out with a frame (busy); each
// list holds one reference on every record it lists. At most three records
// wait on the free list; a record returned while it is full goes away.
class FrameTimeQueue : public RefObject {
public:
    static constexpr std::int32_t kMaxFree = 3;

    // *status: 0, or 0x8008 when not every record could be made.
    FrameTimeQueue(Status* status, std::int32_t count);
    ~FrameTimeQueue() override;

    // The last free record, or a new one (times 0), moves to the end of the
    // busy list. 0x8008 with *out null when no record can be made.
    Status Take(FrameTimeRecord** out);
    // A busy record goes back to the free list (or away when that is full).
    // 0x8805 for null. A record that is not busy is left alone, so a record
    // returned twice cannot be handed out twice.
    Status Return(FrameTimeRecord* record);

    std::int32_t FreeCount() const { return _free.Count(); }
    std::int32_t BusyCount() const { return _busy.Count(); }

private:
    ACTLArray<FrameTimeRecord*> _free;
    ACTLArray<FrameTimeRecord*> _busy;
};

// What one call of the audio encoder gave: the coded frame's length and, when
// a record came back with it, the times of the frame that it codes.
struct CodedAudioFrame {
    std::int32_t length = 0;
    bool timed = false;
    std::uint64_t compositionTime = 0;
    std::uint64_t decodingTime = 0;
};

// One MP4AudioEnc_CompressFrame call with the queue's records. With pcm, a
// record taken for the frame carries time through the encoder's delay; without
// (pcm null), the encoder gives up one frame that it holds back. The record
// that comes back goes back to the queue in every case, its times copied into
// *coded. 0x8008 when no record can be taken, else the encoder's status.
Status CompressTimedAudioFrame(MP4AudioEncHandle encoder, FrameTimeQueue* queue, const std::uint8_t* pcm,
                               std::int32_t pcmBytes, std::uint64_t time, std::uint8_t* output,
                               std::int32_t capacity, CodedAudioFrame* coded);

// A coded-frame buffer of the allocator, with a reference for the caller;
// 0x8008 when the allocator has none to give.
Status TakeCodedFrameBuffer(MediaBufferAllocator* allocator, MediaBuffer** out);
// Hands a buffer of TakeCodedFrameBuffer back to its allocator; null is ignored.
void GiveBackCodedFrameBuffer(MediaBufferAllocator* allocator, MediaBuffer* buffer);

