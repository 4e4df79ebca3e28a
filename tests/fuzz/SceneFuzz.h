// Shared by the scene compiler's fuzz targets: compiles a scene text (with
// side files) and checks what came out of a compilation that succeeded.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/bifs/support/SceneCompile.h"

inline void CompileForFuzzing(const std::string& scene, std::uint32_t flags,
                              const std::vector<std::pair<std::string, std::string>>& files = {}) {
    const CompiledScene result = CompileScene(scene, flags, files);
    // A failure must say why; a success delivers no empty unit.
    if ((result.status & 0x8000) != 0 && result.errors.empty()) __builtin_trap();
    if ((result.status & 0x8000) == 0)
        for (const CompiledUnit& unit : result.bifs)
            if (unit.bytes.empty()) __builtin_trap();
}

// The bytes as the contents of a scene-text string: quotes and backslashes
// escaped, so the text stays one string whatever it holds.
inline std::string QuotedForScene(const std::uint8_t* data, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}
