// Compiles a scene text through BifsStreamEncoder and collects what its
// outputs deliver: the BIFS access units and the object-descriptor units.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "FrameworkAPI/Status.h"

struct CompiledUnit {
    std::uint64_t time = 0;
    std::vector<std::uint8_t> bytes;
};

// A scene text (or a command) that must be refused, with a part of the
// message it must give; gtest prints the case by its name.
struct RefusedScene {
    const char* name;
    std::string text;
    const char* message;
};

inline void PrintTo(const RefusedScene& c, std::ostream* os) { *os << c.name; }

struct CompiledScene {
    Status status = 0;
    std::string errors;  // the encoder's "FILE:LINE: message" lines
    std::vector<CompiledUnit> bifs, od;
};

// The text is written to a file "scene.txt" in a fresh temporary folder;
// files maps further names in that folder to their contents.
CompiledScene CompileScene(const std::string& text, std::uint32_t flags = 0,
                           const std::vector<std::pair<std::string, std::string>>& files = {});
// The scene file as it stands, with whatever lies beside it.
CompiledScene CompileSceneFile(const std::string& path, std::uint32_t flags = 0);
