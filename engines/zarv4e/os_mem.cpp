// Memory services of the engine library, with the failure-injection and
// live-block seams the tests use.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "engines/zarv4e/Zarv4E_os.h"
#include "engines/zarv4e/Zarv4E_testing.h"

namespace {

// Puts the C heap behind calls with signed 32-bit sizes and counts allocation requests and live
// blocks. Allocating and resizing first go through NextCallFails, which numbers the request and
// refuses it if the number lies in the window set by zv4e_test_FailAllocations.
std::atomic<std::int64_t> g_calls{0};
std::atomic<std::int64_t> g_live{0};
// Calls numbered from g_fail_base + 1: calls g_fail_first .. g_fail_last fail.
std::atomic<std::int64_t> g_fail_first{0};
std::atomic<std::int64_t> g_fail_last{0};

// Counts the call and answers whether it is to fail.
bool NextCallFails() {
    const std::int64_t n = ++g_calls;
    const std::int64_t first = g_fail_first.load();
    // A first of 0 means no window is set, as call numbers start at 1.
    return first != 0 && n >= first && n <= g_fail_last.load();
}

// Zero-byte blocks are real, distinct blocks.
std::size_t BlockBytes(std::int32_t size) { return size == 0 ? 1 : static_cast<std::size_t>(size); }

}  // namespace

ZARV4E_API void* os_mem_Alloc(std::int32_t size) {
    // The call is counted before the size is checked, so a negative size uses up a number too.
    if (NextCallFails() || size < 0) return nullptr;
    void* block = std::malloc(BlockBytes(size));
    if (block) ++g_live;
    return block;
}

ZARV4E_API void* os_mem_AllocClear(std::int32_t size) {
    if (NextCallFails() || size < 0) return nullptr;
    void* block = std::calloc(1, BlockBytes(size));
    if (block) ++g_live;
    return block;
}

ZARV4E_API void* os_mem_Resize(void* block, std::int32_t size) {
    if (NextCallFails() || size < 0) return nullptr;
    void* moved = std::realloc(block, BlockBytes(size));
    // Only a null block makes this a new allocation. On failure the old block stays valid and
    // counted.
    if (moved && !block) ++g_live;
    return moved;
}

ZARV4E_API void os_mem_Free(void* block) {
    if (!block) return;
    --g_live;
    std::free(block);
}

ZARV4E_API void os_mem_Copy(void* destination, const void* source, std::int32_t count) {
    if (count <= 0 || !destination || !source) return;
    // memmove allows the two ranges to overlap.
    std::memmove(destination, source, static_cast<std::size_t>(count));
}

ZARV4E_API void os_mem_Set(void* destination, std::int32_t byte, std::int32_t count) {
    if (count <= 0 || !destination) return;
    std::memset(destination, byte, static_cast<std::size_t>(count));
}

ZARV4E_API void zv4e_test_FailAllocations(std::int32_t nth, std::int32_t count) {
    if (nth <= 0 || count == 0) {
        g_fail_first = 0;
        g_fail_last = 0;
        return;
    }
    const std::int64_t base = g_calls.load();
    g_fail_first = base + nth;
    // After 20 calls, nth 3 and count 2 fail calls 23 and 24; a negative count fails all from 23
    // on until reset.
    g_fail_last = count < 0 ? INT64_MAX : base + nth + count - 1;
}

ZARV4E_API std::int64_t zv4e_test_AllocationCalls(void) { return g_calls.load(); }
ZARV4E_API std::int64_t zv4e_test_LiveBlocks(void) { return g_live.load(); }
