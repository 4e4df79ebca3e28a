// Helpers of the front-end tests: scene text held in memory, a temporary
// scene folder on disk, and a sink that keeps every access unit delivered.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "FrameworkAPI/ACBaseCodecs.h"
#include "FrameworkAPI/BufferObjects.h"
#include "bifs/InputStream.h"
#include "bifs/SceneLexer.h"

using Bytes = std::vector<std::uint8_t>;

// Scene text from memory, read in pieces of at most `piece` bytes.
class MemoryInputStream : public InputStream {
public:
    explicit MemoryInputStream(std::string text, std::int32_t piece = 1 << 20)
        : text_(std::move(text)), piece_(piece) {}
    bool IsEOF() override { return pos_ >= text_.size(); }
    Status ReadBytes(void* destination, std::int32_t count, std::int32_t* got) override;
    Status ReadString(char* destination, std::int32_t size) override;

private:
    std::string text_;
    std::size_t pos_ = 0;
    std::int32_t piece_;
};

// The lexer of the process, reset and attached to text named "scene.txt".
SceneLexer& LexText(const std::string& text, std::int32_t piece = 1 << 20);

// A fresh folder under the system's temporary folder, removed at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::filesystem::path& Path() const { return path_; }
    // Writes a file below the folder (folders made as needed); its path.
    std::filesystem::path Write(const std::string& relative, const std::string& content) const;

private:
    std::filesystem::path path_;
};

// Keeps the bytes and time of every buffer delivered to it.
class UnitSink : public SinkInterface {
public:
    struct Unit {
        Bytes bytes;
        std::uint64_t time;
        bool sync;
    };
    Status Receive(const ConnectionRecord* record) override;
    std::vector<Unit> units;
};

std::string ToHex(const Bytes& bytes);
Bytes BytesOf(const std::string& text);
