// Memory of the object-descriptor library: every block comes from the engine
// library's allocator, so allocation failures can be injected and leaks
// counted like those of the rest of the MPEG-4 side. Containers that run out
// of memory throw std::bad_alloc inside the library; every public operation
// catches it and answers 0x8008 (or null), so nothing leaves the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "engines/zarv4e/Zarv4E_os.h"

namespace od_memory {

// Blocks above this size are refused (the allocator takes 32-bit sizes).
inline constexpr std::size_t kLargestBlock = 0x7FFFFFFF;

inline void* Allocate(std::size_t bytes) {
    if (bytes > kLargestBlock) return nullptr;
    return os_mem_Alloc(static_cast<std::int32_t>(bytes));
}
inline void* AllocateClear(std::size_t bytes) {
    if (bytes > kLargestBlock) return nullptr;
    return os_mem_AllocClear(static_cast<std::int32_t>(bytes));
}
inline void* Resize(void* block, std::size_t bytes) {
    if (bytes > kLargestBlock) return nullptr;
    return os_mem_Resize(block, static_cast<std::int32_t>(bytes));
}
inline void Free(void* block) { os_mem_Free(block); }

// std allocator over the engine library's memory.
template <class T>
struct Allocator {
    using value_type = T;
    Allocator() = default;
    template <class U>
    Allocator(const Allocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > kLargestBlock / sizeof(T)) throw std::bad_alloc();
        void* block = Allocate(n * sizeof(T));
        if (!block) throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, std::size_t) noexcept { Free(block); }
    template <class U>
    bool operator==(const Allocator<U>&) const noexcept { return true; }
};

// Objects of the library (syntax objects and their members) live in the same memory.
class Object {
public:
    static void* operator new(std::size_t size) {
        void* block = Allocate(size);
        if (!block) throw std::bad_alloc();
        return block;
    }
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
    static void operator delete(void* block) noexcept { Free(block); }
    static void operator delete(void* block, const std::nothrow_t&) noexcept { Free(block); }
};

}  // namespace od_memory

template <class T>
using OdVector = std::vector<T, od_memory::Allocator<T>>;
using OdBytes = OdVector<std::uint8_t>;
