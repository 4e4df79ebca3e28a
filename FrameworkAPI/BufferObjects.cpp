/*
 * Keeps a buffer's length between 0 and its allocated size, and frees the memory on destruction
 * only when the buffer owns it.
 */
#include "FrameworkAPI/BufferObjects.h"

#include "FrameworkAPI/Assert.h"
#include "engines/zarv4e/Zarv4E_os.h"

Buffer::Buffer(std::uint8_t* data, std::int32_t allocatedSize)
    : _data(data), _alloc_size(data && allocatedSize > 0 ? allocatedSize : 0) {}

Buffer::~Buffer() {
    if (_owns_data) os_mem_Free(_data);
    _data = nullptr;
}

void Buffer::Set(std::uint8_t* data, std::int32_t allocatedSize, std::int32_t length) {
    _data = data;
    _alloc_size = data && allocatedSize > 0 ? allocatedSize : 0;
    // With 100 bytes allocated, a length of 120 becomes 100 and -5 becomes 0; null data forces
    // both sizes to 0.
    _length = length < 0 ? 0 : (length > _alloc_size ? _alloc_size : length);
}

void Buffer::SetLength(std::int32_t l) {
    ZV_ASSERT(l <= _alloc_size, 102, "l <= _alloc_size");
    // Consumers read Length() bytes: never more than the storage holds.
    if (l > _alloc_size) l = _alloc_size;
    _length = l < 0 ? 0 : l;
}
