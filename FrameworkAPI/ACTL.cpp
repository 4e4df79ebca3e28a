/*
 * Manages the raw storage under the typed array, counting elements but measuring capacity in
 * bytes. Growth happens in EnsureIndex alone; InsertAt calls it before shifting elements, and the
 * typed Append calls it before writing. Elements move as plain bytes, so references held by
 * pointer elements are neither added nor released here.
 */
#include "FrameworkAPI/ACTL.h"

#include <algorithm>
#include <climits>

#include "engines/zarv4e/Zarv4E_os.h"

ACTLArrayBase::ACTLArrayBase(ACTLArrayBase&& other) noexcept
    : _data(other._data), _element_size(other._element_size), _count(other._count), _capacity(other._capacity) {
    // The element size stays with the source, so the emptied array can be filled again.
    other._data = nullptr;
    other._count = 0;
    other._capacity = 0;
}

ACTLArrayBase& ACTLArrayBase::operator=(ACTLArrayBase&& other) noexcept {
    if (this != &other) {
        Free();
        _data = other._data;
        _element_size = other._element_size;
        _count = other._count;
        _capacity = other._capacity;
        other._data = nullptr;
        other._count = 0;
        other._capacity = 0;
    }
    return *this;
}

void ACTLArrayBase::Init(std::int32_t elementSize) {
    _data = nullptr;
    _element_size = elementSize;
    _count = 0;
    _capacity = 0;
}

void ACTLArrayBase::Free() {
    os_mem_Free(_data);
    _data = nullptr;
    _count = 0;
    _capacity = 0;
}

Status ACTLArrayBase::EnsureIndex(std::int32_t index) {
    if (index < 0) return status::kBadArgument;
    // With 8-byte elements and no storage, index 0 needs 8 bytes and gets 16; index 2 then needs
    // 24 and gets 16 + 16 = 32.
    const std::int64_t need = (static_cast<std::int64_t>(index) + 1) * _element_size;
    if (need > INT32_MAX) return status::kNoMemory;
    if (need > _capacity) {
        // A quarter more (at least 16 bytes), or exactly what is needed.
        const std::int64_t step = std::max<std::int64_t>(16, _capacity / 4);
        std::int64_t grown = need <= _capacity + step ? _capacity + step : need;
        if (grown > INT32_MAX) grown = need;
        void* block = _data ? os_mem_Resize(_data, static_cast<std::int32_t>(grown))
                            : os_mem_Alloc(static_cast<std::int32_t>(grown));
        if (!block) return status::kNoMemory;
        _data = static_cast<std::uint8_t*>(block);
        _capacity = static_cast<std::int32_t>(grown);
    }
    // The count only ever rises here, and the new elements are not initialised: the caller has to
    // fill them.
    if (_count < index + 1) _count = index + 1;
    return status::kOk;
}

Status ACTLArrayBase::InsertAt(std::int32_t index) {
    if (index < 0 || index > _count) return status::kBadArgument;
    const std::int32_t old = _count;
    const Status s = EnsureIndex(old);
    if (Failed(s)) return s;
    const std::size_t size = static_cast<std::size_t>(_element_size);
    // Computed after EnsureIndex, which may have moved the block. Inserting at 1 among three
    // elements shifts two of them up and zeroes slot 1.
    std::uint8_t* at = _data + static_cast<std::size_t>(index) * size;
    if (index < old) std::memmove(at + size, at, static_cast<std::size_t>(old - index) * size);
    std::memset(at, 0, size);
    return status::kOk;
}

Status ACTLArrayBase::RemoveAt(std::int32_t index) {
    if (!InRange(index)) return status::kBadArgument;
    const std::size_t size = static_cast<std::size_t>(_element_size);
    std::uint8_t* at = _data + static_cast<std::size_t>(index) * size;
    // For the last element this moves zero bytes; the capacity stays as it was.
    std::memmove(at, at + size, static_cast<std::size_t>(_count - index - 1) * size);
    --_count;
    return status::kOk;
}
