// Buffer: a reference-counted view of a block of bytes (data, length in use,
// allocated size, owns-data flag). MediaBuffer adds the composition and
// decoding times (milliseconds) and the flags of one access unit or frame.
#pragma once

#include <cstdint>

#include "FrameworkAPI/RefObject.h"
#include "FrameworkAPI/Status.h"

class Buffer : public RefObject {
public:
    Buffer() = default;
    // A view of memory the buffer does not own; length 0.
    Buffer(std::uint8_t* data, std::int32_t allocatedSize);
    ~Buffer() override;  // frees data (os_mem_Free) when owning

    // Points the buffer at memory; the owns-data flag is left as it is.
    // A length beyond the allocated size is cut to it (not logged).
    void Set(std::uint8_t* data, std::int32_t allocatedSize, std::int32_t length);
    void SetOwnsData(std::uint8_t flag) { _owns_data = flag; }
    // A length beyond the allocated size logs "l <= _alloc_size" and is cut
    // to the allocated size, so no reader goes past the storage.
    void SetLength(std::int32_t l);

    std::uint8_t* Data() const { return _data; }
    std::int32_t Length() const { return _length; }
    std::int32_t AllocSize() const { return _alloc_size; }
    std::uint8_t OwnsData() const { return _owns_data; }

protected:
    std::uint8_t* _data = nullptr;
    std::int32_t _length = 0;
    std::int32_t _alloc_size = 0;
    std::uint8_t _owns_data = 0;
};

// Flag bit 0 of a media buffer: a sync sample (for video an intra picture).
inline constexpr std::uint32_t kMediaBufferSync = 1u;

class MediaBuffer : public Buffer {
public:
    explicit MediaBuffer(std::uint32_t flags = 0) : _flags(flags) {}
    MediaBuffer(std::uint8_t* data, std::int32_t allocatedSize, std::uint32_t flags)
        : Buffer(data, allocatedSize), _flags(flags) {}

    std::uint32_t GetFlags() const { return _flags; }
    void SetFlags(std::uint32_t flags) { _flags = flags; }
    Status ClearFlags(std::uint32_t mask) {
        _flags &= ~mask;
        return status::kOk;
    }
    bool IsSync() const { return (_flags & kMediaBufferSync) != 0; }
    // Both times from other; nothing for null.
    void CopyTimes(const MediaBuffer* other) {
        if (!other) return;
        _composition_time = other->_composition_time;
        _decoding_time = other->_decoding_time;
    }
    void SetTimes(std::uint64_t composition, std::uint64_t decoding) {
        _composition_time = composition;
        _decoding_time = decoding;
    }

    // Read and written by the users directly.
    std::uint64_t _composition_time = 0;
    std::uint64_t _decoding_time = 0;

protected:
    std::uint32_t _flags = 0;
};
