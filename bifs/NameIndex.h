// Hashed name tables: keywords, node and field names and the DEF, ROUTE,
// PROTO and Script names of a scene are found in constant time, so a scene
// with many names never pays for a walk over all of them. The case-blind
// form matches as CompareNoCase does (ASCII letters only, same length).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

enum class NameCase { Exact, Ignore };

namespace name_index {

constexpr unsigned char Fold(unsigned char c, NameCase mode) {
    return mode == NameCase::Ignore && c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

template <NameCase Mode>
struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
        std::uint64_t h = 14695981039346656037ull;  // FNV-1a
        for (const char c : name) h = (h ^ Fold(static_cast<unsigned char>(c), Mode)) * 1099511628211ull;
        return static_cast<std::size_t>(h);
    }
};

template <NameCase Mode>
struct Equal {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (Fold(static_cast<unsigned char>(a[i]), Mode) != Fold(static_cast<unsigned char>(b[i]), Mode))
                return false;
        return true;
    }
};

}  // namespace name_index

// A map from names to values; look up with a string_view, no copy made.
template <class Value, NameCase Mode>
using NameMap = std::unordered_map<std::string, Value, name_index::Hash<Mode>, name_index::Equal<Mode>>;

// The value stored for name, or fallback.
template <class Value, NameCase Mode>
Value FindName(const NameMap<Value, Mode>& map, std::string_view name, Value fallback) {
    const auto it = map.find(name);
    return it == map.end() ? fallback : it->second;
}
