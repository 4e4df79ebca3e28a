/*
 * Implements an open-addressing hash table that keeps integer keys and fixed-size value bytes in
 * two parallel arrays. Find and Insert start at the hashed slot and step downwards, wrapping at 0.
 * Init must set the element size before the first Insert, because Grow sizes the value array from
 * it. Growing moves entries, so a slot number holds only until the next Insert.
 */
#include "FrameworkAPI/ACMap.h"

#include <climits>

#include "engines/zarv4e/Zarv4E_os.h"

namespace {
// With 64 slots (shift 6, mask 63), key 100 gives (1 ^ 100) & 63 = 37.
std::int32_t HashWith(std::int32_t key, std::int32_t shift, std::int32_t mask) {
    return ((key >> shift) ^ key) & mask;
}
std::int32_t Below(std::int32_t slot, std::int32_t capacity) { return slot == 0 ? capacity - 1 : slot - 1; }
}  // namespace

void IntHashTable::Init(std::int32_t elementSize) {
    // Frees nothing, so the table must not hold arrays when this is called.
    _keys = nullptr;
    _values = nullptr;
    _element_size = elementSize;
    _capacity = _used = _mask = _shift = 0;
}

void IntHashTable::Free() {
    os_mem_Free(_values);
    os_mem_Free(_keys);
    _keys = nullptr;
    _values = nullptr;
    _capacity = _used = _mask = _shift = 0;
}

std::int32_t IntHashTable::Find(std::int32_t key) const {
    // Negative keys are refused because -1 would match the free-slot marker.
    if (_capacity == 0 || key < 0) return -1;
    std::int32_t slot = Hash(key);
    // The limit matters when the table is completely full and no free slot ends the search.
    for (std::int32_t probes = 0; probes < _capacity; ++probes) {
        if (_keys[slot] == key) return slot;
        // Nothing is ever removed, so a free slot ends every probe sequence.
        if (_keys[slot] == -1) return -1;
        slot = Below(slot, _capacity);
    }
    return -1;
}

bool IntHashTable::Grow() {
    const std::int32_t capacity = _capacity == 0 ? 64 : _capacity * 2;
    const std::int32_t mask = _capacity == 0 ? 63 : _mask * 2 + 1;
    const std::int32_t shift = _capacity == 0 ? 6 : _shift + 1;
    // Keeps the doubled capacity and both byte counts within 32 bits.
    if (_capacity >= (1 << 28) ||
        static_cast<std::int64_t>(capacity) * (_element_size > 4 ? _element_size : 4) > INT32_MAX)
        return false;
    auto* keys = static_cast<std::int32_t*>(os_mem_Alloc(capacity * static_cast<std::int32_t>(sizeof(std::int32_t))));
    auto* values = static_cast<std::uint8_t*>(os_mem_Alloc(capacity * _element_size));
    if (!keys || !values) {
        os_mem_Free(keys);
        os_mem_Free(values);
        return false;
    }
    for (std::int32_t i = 0; i < capacity; ++i) keys[i] = -1;
    // Re-insert from the highest old slot down.
    for (std::int32_t old = _capacity - 1; old >= 0; --old) {
        const std::int32_t key = _keys[old];
        if (key < 0) continue;
        std::int32_t slot = HashWith(key, shift, mask);
        while (keys[slot] != -1) slot = Below(slot, capacity);
        keys[slot] = key;
        std::memcpy(values + static_cast<std::size_t>(slot) * _element_size,
                    _values + static_cast<std::size_t>(old) * _element_size, static_cast<std::size_t>(_element_size));
    }
    os_mem_Free(_keys);
    os_mem_Free(_values);
    _keys = keys;
    _values = values;
    _capacity = capacity;
    _mask = mask;
    _shift = shift;
    return true;
}

std::int32_t IntHashTable::Insert(std::int32_t key) {
    if (key < 0) return -1;
    // Growing a full table guarantees a free slot, without which the search below would not end.
    if (_used == _capacity && !Grow()) return -1;
    std::int32_t slot = Hash(key);
    while (_keys[slot] != -1) slot = Below(slot, _capacity);
    _keys[slot] = key;
    ++_used;
    // The value bytes are still unset; the caller fills them in.
    return slot;
}
