// ACTLArray: the framework's growable array of fixed-size elements, copied as
// raw bytes. Storage comes from the engine library's allocator and grows by a
// quarter of itself (at least 16 bytes), or to exactly what is needed.
// Arrays of object pointers hold one reference per non-null element; their
// owner releases them (ReleaseAll) before the array goes.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "FrameworkAPI/Assert.h"
#include "FrameworkAPI/RefObject.h"
#include "FrameworkAPI/Status.h"

// The element-size independent part: growth, insertion and removal.
class ACTLArrayBase {
public:
    explicit ACTLArrayBase(std::int32_t elementSize) { Init(elementSize); }
    ACTLArrayBase(const ACTLArrayBase&) = delete;
    ACTLArrayBase& operator=(const ACTLArrayBase&) = delete;
    ACTLArrayBase(ACTLArrayBase&& other) noexcept;
    ACTLArrayBase& operator=(ACTLArrayBase&& other) noexcept;
    ~ACTLArrayBase() { Free(); }

    // Forgets the storage without freeing it; use on fresh arrays only.
    void Init(std::int32_t elementSize);
    // Makes element index addressable; count becomes index + 1 when smaller.
    // 0x8008 when memory runs out (elements, count and capacity unchanged),
    // 0x8805 for a negative index.
    Status EnsureIndex(std::int32_t index);
    // 0 <= index <= count: one more element, those from index on move up and
    // element index becomes zero bytes. 0x8805 outside, 0x8008 without memory
    // (nothing changes then).
    Status InsertAt(std::int32_t index);
    // 0 <= index < count: the elements after index move down. 0x8805 outside.
    Status RemoveAt(std::int32_t index);
    // Count 0; the storage is kept.
    void Clear() { _count = 0; }
    void Free();

    std::int32_t GetLength() const { return _count; }
    std::int32_t Count() const { return _count; }
    std::int32_t CapacityBytes() const { return _capacity; }
    std::int32_t ElementSize() const { return _element_size; }
    bool InRange(std::int32_t i) const { return i >= 0 && i < _count; }

protected:
    std::uint8_t* _data = nullptr;
    std::int32_t _element_size = 0;
    std::int32_t _count = 0;
    std::int32_t _capacity = 0;  // bytes
};

template <class T>
class ACTLArray : public ACTLArrayBase {
    static_assert(std::is_trivially_copyable_v<T>,
                  "elements are copied as raw bytes; hold objects by pointer");

public:
    ACTLArray() : ACTLArrayBase(static_cast<std::int32_t>(sizeof(T))) {}

    // Indexed read: outside 0 <= i < count the assertion is logged and a zero
    // element answers, so no read goes past the elements.
    T Get(std::int32_t i) const {
        if (!InRange(i)) {
            ZV_ASSERT(false, 204, "i <= GetLength ()");
            return T{};
        }
        T value;
        std::memcpy(&value, _data + static_cast<std::size_t>(i) * sizeof(T), sizeof(T));
        return value;
    }
    T operator[](std::int32_t i) const { return Get(i); }

    // Writable element: outside the elements the assertion is logged and a
    // scratch element (zeroed) takes the write, so nothing is written past.
    T& At(std::int32_t i) {
        if (!InRange(i)) {
            ZV_ASSERT(false, 439, "i <= GetLength ()");
            static thread_local T scratch;
            scratch = T{};
            return scratch;
        }
        return reinterpret_cast<T*>(_data)[i];
    }
    Status Set(std::int32_t i, const T& value) {
        if (!InRange(i)) {
            ZV_ASSERT(false, 439, "i <= GetLength ()");
            return status::kBadArgument;
        }
        std::memcpy(_data + static_cast<std::size_t>(i) * sizeof(T), &value, sizeof(T));
        return status::kOk;
    }

    Status Append(const T& value) {
        const std::int32_t index = _count;
        Status s = EnsureIndex(index);
        if (Failed(s)) return s;
        std::memcpy(_data + static_cast<std::size_t>(index) * sizeof(T), &value, sizeof(T));
        return status::kOk;
    }
    using ACTLArrayBase::InsertAt;
    Status InsertAt(std::int32_t index, const T& value) {
        Status s = InsertAt(index);
        if (Failed(s)) return s;
        std::memcpy(_data + static_cast<std::size_t>(index) * sizeof(T), &value, sizeof(T));
        return status::kOk;
    }

    // For arrays of object pointers: the element is released and removed. An
    // index past the count is logged; the count itself removes nothing.
    void RemoveAndRelease(std::int32_t i)
        requires std::is_pointer_v<T>
    {
        if (i < 0 || i > _count) {
            ZV_ASSERT(false, 405, "i <= GetLength ()");
            return;
        }
        if (i == _count) return;
        T object = Get(i);
        RemoveAt(i);
        if (object) object->Release();
    }
    // Releases every non-null element and empties the array (storage kept).
    void ReleaseAll()
        requires std::is_pointer_v<T>
    {
        while (_count > 0) {
            T object = Get(_count - 1);
            --_count;
            if (object) object->Release();
        }
    }
    // Index of the first element equal to value, or -1.
    std::int32_t IndexOf(const T& value) const {
        for (std::int32_t i = 0; i < _count; ++i)
            if (std::memcmp(_data + static_cast<std::size_t>(i) * sizeof(T), &value, sizeof(T)) == 0)
                return i;
        return -1;
    }

    const T* Data() const { return reinterpret_cast<const T*>(_data); }
    T* Data() { return reinterpret_cast<T*>(_data); }
    const T* begin() const { return Data(); }
    const T* end() const { return Data() + _count; }
};
