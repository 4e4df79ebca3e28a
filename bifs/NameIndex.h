// Hashed name tables: keywords, node and field names and the DEF, ROUTE,
// PROTO and Script names of a scene are found in constant time, so a scene
// with many names never pays for a walk over all of them. The case-blind
// form matches as CompareNoCase does (ASCII letters only, same length).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum class NameCase { Exact, Ignore };

namespace name_index {

constexpr unsigned char Fold(unsigned char c, NameCase mode) {
    return mode == NameCase::Ignore && c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// Eight bytes at a time. The case-blind form clears bit 5 of every byte, so
// both cases of a letter hash alike (other bytes may collide; Equal decides).
template <NameCase Mode>
std::uint64_t Hash(std::string_view name) {
    constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
    constexpr std::uint64_t kMask = Mode == NameCase::Ignore ? 0xDFDFDFDFDFDFDFDFull : ~0ull;
    const auto mix = [](std::uint64_t h, std::uint64_t word) {
        h = (h ^ (word & kMask)) * kMultiplier;
        return h ^ (h >> 29);
    };
    std::uint64_t h = name.size() * kMultiplier;
    std::size_t i = 0;
    for (; i + 8 <= name.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, name.data() + i, 8);
        h = mix(h, word);
    }
    if (i < name.size()) {
        std::uint64_t word = 0;
        for (std::size_t j = 0; i + j < name.size(); ++j)
            word |= static_cast<std::uint64_t>(static_cast<unsigned char>(name[i + j])) << (8 * j);
        h = mix(h, word);
    }
    h ^= h >> 33;  // the low bits pick the slot
    h *= 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 33);
}

template <NameCase Mode>
bool Equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    if constexpr (Mode == NameCase::Exact) return a == b;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Fold(static_cast<unsigned char>(a[i]), Mode) != Fold(static_cast<unsigned char>(b[i]), Mode)) return false;
    return true;
}

}  // namespace name_index

// Names and their values in an open-addressed table of a power-of-two size,
// at most half full. Names are copied in; a lookup takes a string_view.
template <class Value, NameCase Mode>
class NameMap {
public:
    const Value* Find(std::string_view name) const {
        if (slots_.empty()) return nullptr;
        const std::uint64_t h = name_index::Hash<Mode>(name);
        for (std::size_t i = h & Mask();; i = (i + 1) & Mask()) {
            const Slot& slot = slots_[i];
            if (!slot.used) return nullptr;
            if (slot.hash == h && name_index::Equal<Mode>(slot.name, name)) return &slot.value;
        }
    }
    Value* Find(std::string_view name) { return const_cast<Value*>(std::as_const(*this).Find(name)); }

    // Enters name with value unless the name is there; the stored value, and
    // whether this call entered it.
    std::pair<Value*, bool> Emplace(std::string_view name, Value value) {
        if (Value* found = Find(name)) return {found, false};
        if (2 * (count_ + 1) > slots_.size()) Grow();
        Slot& slot = FreeSlot(name_index::Hash<Mode>(name));
        slot.name.assign(name);
        slot.value = std::move(value);
        slot.used = true;
        ++count_;
        return {&slot.value, true};
    }
    Value& operator[](std::string_view name) { return *Emplace(name, Value{}).first; }

    void Clear() {
        slots_.clear();
        count_ = 0;
    }
    std::size_t Size() const { return count_; }

private:
    struct Slot {
        std::uint64_t hash = 0;
        std::string name;
        Value value{};
        bool used = false;
    };

    std::size_t Mask() const { return slots_.size() - 1; }

    // The first unused slot of hash's probe sequence, its hash stored.
    Slot& FreeSlot(std::uint64_t hash) {
        std::size_t i = hash & Mask();
        while (slots_[i].used) i = (i + 1) & Mask();
        slots_[i].hash = hash;
        return slots_[i];
    }

    void Grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_ = std::vector<Slot>(old.empty() ? 16 : 2 * old.size());
        for (Slot& slot : old) {
            if (!slot.used) continue;
            Slot& moved = FreeSlot(slot.hash);
            moved.name = std::move(slot.name);
            moved.value = std::move(slot.value);
            moved.used = true;
        }
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

// The value stored for name, or fallback.
template <class Value, NameCase Mode>
Value FindName(const NameMap<Value, Mode>& map, std::string_view name, Value fallback) {
    const Value* value = map.Find(name);
    return value ? *value : fallback;
}
