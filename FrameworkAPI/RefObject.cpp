/*
 * Routes the storage of reference-counted objects through os_mem_Alloc and os_mem_Free, with the
 * throwing operator new built on the nothrow one.
 */
#include "FrameworkAPI/RefObject.h"

#include <cstdint>

#include "engines/zarv4e/Zarv4E_os.h"

RefObject::~RefObject() = default;

void* RefObject::operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // The size is passed on as a signed 32-bit number, so a larger request fails here instead of
    // being cut by the cast.
    if (size > static_cast<std::size_t>(INT32_MAX)) return nullptr;
    return os_mem_Alloc(static_cast<std::int32_t>(size));
}

void* RefObject::operator new(std::size_t size) {
    void* block = operator new(size, std::nothrow);
    if (!block) throw std::bad_alloc();
    return block;
}

void RefObject::operator delete(void* block) noexcept { os_mem_Free(block); }
void RefObject::operator delete(void* block, const std::nothrow_t&) noexcept { os_mem_Free(block); }
