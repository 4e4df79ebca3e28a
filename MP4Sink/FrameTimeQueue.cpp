/*
 * Carries each audio frame's time through an encoder that may answer some calls later, and lends
 * out buffers for coded frames. CompressTimedAudioFrame takes a record from the queue, stamps it,
 * passes it to the encoder and returns whichever record comes back, which may belong to an earlier
 * frame. Between calls a record sits in one list, whose reference moves along with it.
 */
#include "MP4Sink/FrameTimeQueue.h"

#include <new>

FrameTimeQueue::FrameTimeQueue(Status* status, std::int32_t count) {
    if (status) *status = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        auto* record = new (std::nothrow) FrameTimeRecord;
        // A new record has a count of 0 until a list holds it, so on failure it is deleted
        // directly, not released. Records added before stay in the free list for the destructor.
        if (!record || Failed(_free.Append(record))) {
            delete record;
            if (status) *status = status::kNoMemory;
            return;
        }
        record->AddRef();
    }
}

FrameTimeQueue::~FrameTimeQueue() {
    _busy.ReleaseAll();
    _free.ReleaseAll();
    _busy.Free();
    _free.Free();
}

Status FrameTimeQueue::Take(FrameTimeRecord** out) {
    if (!out) return status::kBadArgument;
    *out = nullptr;
    if (_free.Count() > 0) {
        FrameTimeRecord* record = _free.Get(_free.Count() - 1);
        // The list's reference moves with the record.
        if (Failed(_busy.Append(record))) return status::kNoMemory;
        // Removed only after the busy list has taken the record, so a failed append leaves it
        // free.
        _free.RemoveAt(_free.Count() - 1);
        *out = record;
        return 0;
    }
    auto* record = new (std::nothrow) FrameTimeRecord;
    if (!record) return status::kNoMemory;
    if (Failed(_busy.Append(record))) {
        delete record;
        return status::kNoMemory;
    }
    record->AddRef();
    *out = record;
    return 0;
}

Status FrameTimeQueue::Return(FrameTimeRecord* record) {
    if (!record) return status::kBadArgument;
    for (std::int32_t i = _busy.Count() - 1; i >= 0; --i) {
        if (_busy.Get(i) != record) continue;
        // With three records already free, or when the append fails, the busy list's reference is
        // dropped instead of moved.
        if (_free.Count() < kMaxFree && Succeeded(_free.Append(record))) {
            _busy.RemoveAt(i);  // the reference moves to the free list
        } else {
            _busy.RemoveAndRelease(i);
        }
        return 0;
    }
    return 0;
}

Status CompressTimedAudioFrame(MP4AudioEncHandle encoder, FrameTimeQueue* queue, const std::uint8_t* pcm,
                               std::int32_t pcmBytes, std::uint64_t time, std::uint8_t* output,
                               std::int32_t capacity, CodedAudioFrame* coded) {
    *coded = CodedAudioFrame{};
    const bool flush = pcm == nullptr;
    FrameTimeRecord* record = nullptr;
    if (!flush) {
        if (Failed(queue->Take(&record)) || !record) return status::kNoMemory;
        // A recycled record still holds the times of its former frame, so both are overwritten.
        record->compositionTime = time;
        record->decodingTime = time;
    }
    std::int32_t word = 0;
    FrameTimeRecord* back = nullptr;
    const Status s = MP4AudioEnc_CompressFrame(encoder, flush ? 1 : 0, pcm, flush ? 0 : pcmBytes, record, &word,
                                               output, capacity, &back, &coded->length);
    // Handled before the status is looked at, so a record that comes back with a failed call is
    // recycled too.
    if (back) {
        coded->timed = true;
        coded->compositionTime = back->compositionTime;
        coded->decodingTime = back->decodingTime;
        queue->Return(back);
    }
    if (Failed(s)) coded->length = 0;
    return s;
}

Status TakeCodedFrameBuffer(MediaBufferAllocator* allocator, MediaBuffer** out) {
    *out = nullptr;
    Buffer* buffer = nullptr;
    const Status s = allocator->GetBuffer(&buffer);
    if (Failed(s)) return s;
    // Success without a buffer is turned into a failure, so callers may use *out whenever the
    // status is good.
    if (!buffer) return status::kNoMemory;
    *out = static_cast<MediaBuffer*>(buffer);
    (*out)->AddRef();
    return status::kOk;
}

void GiveBackCodedFrameBuffer(MediaBufferAllocator* allocator, MediaBuffer* buffer) {
    if (!buffer) return;
    // The reference added by TakeCodedFrameBuffer keeps the buffer valid through this call and is
    // dropped after it.
    allocator->ReleaseBuffer(buffer);
    buffer->Release();
}

