// Integer-keyed maps over an open-addressing hash table: IntHashTable holds the
// keys (-1 marks a free slot) and fixed-size value bytes; ACMap / ZMap are the
// typed maps. Keys are non-negative (node IDs).
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "FrameworkAPI/Status.h"

class IntHashTable {
public:
    IntHashTable() = default;
    IntHashTable(const IntHashTable&) = delete;
    IntHashTable& operator=(const IntHashTable&) = delete;
    ~IntHashTable() { Free(); }

    void Init(std::int32_t elementSize);
    // The slot holding key, or -1.
    std::int32_t Find(std::int32_t key) const;
    // Claims a free slot for a key that is absent (growing when full) and
    // returns it; -1 for a negative key or when memory runs out (the table is
    // unchanged then).
    std::int32_t Insert(std::int32_t key);
    void Free();

    std::uint8_t* ValueAt(std::int32_t slot) { return _values + static_cast<std::size_t>(slot) * _element_size; }
    const std::uint8_t* ValueAt(std::int32_t slot) const {
        return _values + static_cast<std::size_t>(slot) * _element_size;
    }
    std::int32_t KeyAt(std::int32_t slot) const { return _keys[slot]; }
    std::int32_t Capacity() const { return _capacity; }
    std::int32_t Used() const { return _used; }

private:
    std::int32_t Hash(std::int32_t key) const { return ((key >> _shift) ^ key) & _mask; }
    bool Grow();

    std::int32_t* _keys = nullptr;
    std::uint8_t* _values = nullptr;
    std::int32_t _element_size = 0;
    std::int32_t _capacity = 0;
    std::int32_t _used = 0;
    std::int32_t _mask = 0;
    std::int32_t _shift = 0;
};

template <class V>
class ACMap {
    static_assert(std::is_trivially_copyable_v<V>, "map values are copied as bytes");

public:
    // Thrown by Get for a key that was never set.
    struct NotFound {
        std::int32_t key;
    };

    ACMap() { _table.Init(static_cast<std::int32_t>(sizeof(V))); }

    // Insert or replace. 0x8805 for a negative key, 0x8008 when the table
    // cannot grow.
    Status Set(std::int32_t key, const V& value) {
        if (key < 0) return status::kBadArgument;
        std::int32_t slot = _table.Find(key);
        if (slot < 0) slot = _table.Insert(key);
        if (slot < 0) return status::kNoMemory;
        std::memcpy(_table.ValueAt(slot), &value, sizeof(V));
        return status::kOk;
    }
    V Get(std::int32_t key) const {
        std::int32_t slot = key < 0 ? -1 : _table.Find(key);
        if (slot < 0) throw NotFound{key};
        V value;
        std::memcpy(&value, _table.ValueAt(slot), sizeof(V));
        return value;
    }
    // Non-throwing lookup: false when key is absent.
    bool TryGet(std::int32_t key, V* value) const {
        std::int32_t slot = key < 0 ? -1 : _table.Find(key);
        if (slot < 0) return false;
        if (value) std::memcpy(value, _table.ValueAt(slot), sizeof(V));
        return true;
    }
    bool Contains(std::int32_t key) const { return TryGet(key, nullptr); }
    std::int32_t Count() const { return _table.Used(); }
    const IntHashTable& Table() const { return _table; }

private:
    IntHashTable _table;
};

// The name under which the scene compiler holds its map.
template <class V>
using ZMap = ACMap<V>;
