// Buffer allocators: a fixed number of equal buffers carved from one memory
// block and reused in turn (the free list is a FIFO).
#pragma once

#include <cstdint>

#include "FrameworkAPI/ACSList.h"
#include "FrameworkAPI/ACTL.h"
#include "FrameworkAPI/BufferObjects.h"
#include "FrameworkAPI/RefObject.h"
#include "FrameworkAPI/Status.h"

struct AllocatorProperties {
    std::int32_t count = 2;         // buffers
    std::int32_t size = 0x40000;    // usable bytes per buffer
    std::int32_t alignment = 16;    // start addresses are multiples of it
    std::int32_t prefix = 0;        // extra bytes after each buffer in its stride

    void Assign(const AllocatorProperties& other) { *this = other; }
};

class BufferAllocator : public RefObject {
public:
    BufferAllocator() = default;
    ~BufferAllocator() override;  // frees the remaining free-list nodes, not the buffers

    virtual Status SetProperties(const AllocatorProperties* requested, AllocatorProperties* actual) = 0;
    // 0x0801 when committed, 0x8803 while buffers are out, Validate's failure,
    // 0x8008 without a block, 0x8817 when a buffer object cannot be made.
    virtual Status Commit();
    virtual Status Decommit();  // 0x0802 when not committed
    virtual Status Validate();  // 0x8801 for properties out of range
    // Releases every buffer the allocator made and frees the block; buffers
    // still out are first pointed at nothing so no holder reads freed memory.
    virtual Status FreeAll();
    virtual Buffer* CreateBuffer(std::uint8_t* memory, std::int32_t size) = 0;

    // *out = the head of the free list, or null when it is empty (0x0800);
    // 0x8800 when not committed. No reference is added: the allocator keeps
    // its own while the buffer is out.
    Status GetBuffer(Buffer** out);
    // Gives an out buffer back (tail of the free list). 0x8805 for a buffer
    // this allocator did not hand out, 0x8804 for one already given back.
    Status ReleaseBuffer(Buffer* buffer);

    const AllocatorProperties& Properties() const { return _properties; }
    bool IsCommitted() const { return _committed != 0; }
    std::int32_t AllocatedBuffers() const { return _n_allocated_buffers; }
    std::int32_t FreeBuffers() const { return _free_list.Count(); }
    std::int32_t BuffersOut() const { return _n_allocated_buffers - _free_list.Count(); }

protected:
    Status FreeAllAt(std::int32_t assertionLine);

    std::uint8_t _committed = 0;
    std::int32_t _n_allocated_buffers = 0;
    AllocatorProperties _properties;
    ACSList<Buffer*> _free_list;
    std::uint8_t* _memory = nullptr;
    // Every buffer made by the last commit, each with its creation reference.
    ACTLArray<Buffer*> _all_buffers;
};

class PlainBufferAllocator : public BufferAllocator {
public:
    PlainBufferAllocator() = default;
    ~PlainBufferAllocator() override;  // Decommit, FreeAll

    // 0x8802 when committed, 0x8803 while buffers are out, 0x8804 without a
    // request, 0x8801 for an alignment of 0 or less (or sizes beyond 32 bits).
    // The size is rounded so that size + prefix is a multiple of the alignment.
    Status SetProperties(const AllocatorProperties* requested, AllocatorProperties* actual) override;
    Status Validate() override;  // also frees a block left by an earlier commit
    Status FreeAll() override;
    Buffer* CreateBuffer(std::uint8_t* memory, std::int32_t size) override;  // a Buffer, one reference
};

class MediaBufferAllocator : public PlainBufferAllocator {
public:
    MediaBufferAllocator() = default;
    ~MediaBufferAllocator() override = default;
    Buffer* CreateBuffer(std::uint8_t* memory, std::int32_t size) override;  // a sync MediaBuffer
};
