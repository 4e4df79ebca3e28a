/*
 * Carves one aligned memory block into equal buffers at Commit and lends them out through a free
 * list. SetProperties comes first if the defaults don't fit, then Commit, then GetBuffer and
 * ReleaseBuffer in turn. A second list keeps every buffer made, so those still out can be found
 * when the block is freed. Decommit only stops further lending; the memory stays until FreeAll,
 * which the next Commit or the plain allocator's destructor reaches.
 */
#include "FrameworkAPI/Allocators.h"

#include <climits>
#include <cstdint>
#include <new>

#include "FrameworkAPI/Assert.h"
#include "engines/zarv4e/Zarv4E_os.h"

BufferAllocator::~BufferAllocator() {
    // The free-list nodes go with the embedded list; the buffers are the
    // derived allocator's to release (FreeAll).
    _all_buffers.Free();
}

Status BufferAllocator::Commit() {
    if (_committed) return status::kAlreadyDone;
    // A new block would pull the memory from under the buffers still out.
    if (BuffersOut() > 0) return status::kBuffersOut;
    Status s = Validate();
    if (Failed(s)) return s;
    // Covers allocators whose Validate doesn't free the earlier block itself; the loop below
    // relies on the buffer count starting at 0.
    if (_memory || _n_allocated_buffers > 0) FreeAll();

    const std::int64_t stride = static_cast<std::int64_t>(_properties.size) + _properties.prefix;
    // The extra alignment bytes leave room to shift the first buffer: two buffers of 262144 bytes
    // with alignment 16 take 524304 bytes.
    const std::int64_t bytes = stride * _properties.count + _properties.alignment;
    if (bytes > INT32_MAX) return status::kNoMemory;
    _memory = static_cast<std::uint8_t*>(os_mem_Alloc(static_cast<std::int32_t>(bytes)));
    if (!_memory) return status::kNoMemory;

    const auto start = reinterpret_cast<std::uintptr_t>(_memory);
    const auto alignment = static_cast<std::uintptr_t>(_properties.alignment);
    // If the block starts 8 past a multiple of 16, 8 bytes are skipped; the outer remainder turns
    // a skip of 16 into 0 when it is aligned already.
    std::uint8_t* next = _memory + (alignment - start % alignment) % alignment;
    while (_n_allocated_buffers < _properties.count) {
        Buffer* buffer = CreateBuffer(next, _properties.size);
        if (!buffer) {
            FreeAll();
            return status::kNoBufferObject;
        }
        if (Failed(_all_buffers.Append(buffer))) {
            buffer->Release();
            FreeAll();
            return status::kNoMemory;
        }
        if (Failed(_free_list.Append(buffer))) {
            // Taken off the list before its release, or FreeAll would release the same buffer a
            // second time.
            _all_buffers.RemoveAt(_all_buffers.Count() - 1);
            buffer->Release();
            FreeAll();
            return status::kNoMemory;
        }
        ++_n_allocated_buffers;
        next += stride;
    }
    _committed = 1;
    return status::kOk;
}

Status BufferAllocator::Decommit() {
    if (!_committed) return status::kNotCommitted;
    // Buffers still out can be given back after this, since ReleaseBuffer doesn't look at the
    // flag; Commit needs them all back.
    _committed = 0;
    return status::kOk;
}

Status BufferAllocator::Validate() {
    const AllocatorProperties& p = _properties;
    if (p.count <= 0 || p.alignment <= 0 || p.size <= 0 || p.prefix < 0) return status::kBadProperties;
    // A mismatch is only logged and does not fail the validation.
    ZV_ASSERT(_free_list.Count() == _n_allocated_buffers, 137, "_free_list.Count() == _n_allocated_buffers");
    return status::kOk;
}

Status BufferAllocator::FreeAll() { return FreeAllAt(166); }

Status BufferAllocator::FreeAllAt(std::int32_t assertionLine) {
    ZV_ASSERT(_n_allocated_buffers == _free_list.Count(), assertionLine,
              "_n_allocated_buffers == _free_list.Count ()");
    // Every buffer made by the commit gives up its creation reference; one
    // still out is first pointed at nothing, as its memory goes with the block.
    for (std::int32_t i = _all_buffers.Count() - 1; i >= 0; --i) {
        Buffer* buffer = _all_buffers.Get(i);
        // A holder with its own reference keeps the object alive past the Release below, so it
        // must not keep the old address.
        if (!_free_list.Contains(buffer)) buffer->Set(nullptr, 0, 0);
        buffer->Release();
    }
    _free_list.RemoveAll();
    _all_buffers.Free();
    _n_allocated_buffers = 0;
    os_mem_Free(_memory);
    _memory = nullptr;
    return status::kOk;
}

Status BufferAllocator::GetBuffer(Buffer** out) {
    if (!out) return status::kWrongState;
    *out = nullptr;
    if (!_committed) return status::kAllocatorNotCommitted;
    if (_free_list.IsEmpty()) return status::kOk;
    *out = _free_list.PopFront();
    return status::kOk;
}

Status BufferAllocator::ReleaseBuffer(Buffer* buffer) {
    if (!buffer) return status::kWrongState;
    // Membership goes by pointer identity, and this list includes the buffers that are out.
    if (_all_buffers.IndexOf(buffer) < 0) return status::kBadArgument;  // not one of ours
    if (_free_list.Contains(buffer)) return status::kWrongState;         // given back already
    return _free_list.Append(buffer);
}

// Cleanup happens at this level because the base destructor can no longer reach an override.
PlainBufferAllocator::~PlainBufferAllocator() {
    Decommit();
    FreeAll();
}

Status PlainBufferAllocator::SetProperties(const AllocatorProperties* requested, AllocatorProperties* actual) {
    if (_committed) return status::kAllocatorCommitted;
    if (BuffersOut() > 0) return status::kBuffersOut;
    if (!requested) return status::kWrongState;
    // The rounding below divides by the alignment.
    if (requested->alignment <= 0) return status::kBadProperties;
    AllocatorProperties result = *requested;
    // The stride size + prefix becomes a multiple of the alignment.
    const std::int64_t stride = static_cast<std::int64_t>(result.size) + result.prefix;
    if (stride > 0) {
        // Size 1000 with prefix 4 and alignment 16 gives a stride of 1004, rounded up to 1008, so
        // the size becomes 1004. A stride of 0 or less skips this, and Validate rejects it at
        // Commit.
        const std::int64_t rounded = (stride + result.alignment - 1) / result.alignment * result.alignment;
        const std::int64_t size = rounded - result.prefix;
        if (size > INT32_MAX) return status::kBadProperties;
        result.size = static_cast<std::int32_t>(size);
    }
    _properties.Assign(result);
    if (actual) actual->Assign(result);
    return status::kOk;
}

Status PlainBufferAllocator::Validate() {
    const Status s = BufferAllocator::Validate();
    if (Failed(s)) return s;
    // Commit has already made sure that no buffer is out when it gets here.
    if (_memory) FreeAll();
    return status::kOk;
}

Status PlainBufferAllocator::FreeAll() { return FreeAllAt(279); }

Buffer* PlainBufferAllocator::CreateBuffer(std::uint8_t* memory, std::int32_t size) {
    Buffer* buffer = new (std::nothrow) Buffer(memory, size);
    return AddReference(buffer);
}

Buffer* MediaBufferAllocator::CreateBuffer(std::uint8_t* memory, std::int32_t size) {
    // The sync flag is set only at creation; a reused buffer keeps whatever flags its last user
    // left.
    Buffer* buffer = new (std::nothrow) MediaBuffer(memory, size, kMediaBufferSync);
    return AddReference(buffer);
}
