// Side files and scene texts held in memory: a stream over a text and a
// factory that opens texts by name, so tests see which names are asked for.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bifs/InputStream.h"

// Owns its text and reads it through one position, at_, which ReadBytes and ReadString share, so
// mixed calls go on where the last one stopped.
class MemoryInputStream : public InputStream {
public:
    explicit MemoryInputStream(std::string text) : text_(std::move(text)) {}
    bool IsEOF() override { return at_ >= text_.size(); }
    // Gives what is left when less than count remains; copying no byte is reported as kEndOfData.
    // got may be null.
    Status ReadBytes(void* destination, std::int32_t count, std::int32_t* got) override {
        const std::size_t n = std::min(text_.size() - at_, static_cast<std::size_t>(count));
        std::memcpy(destination, text_.data() + at_, n);
        at_ += n;
        if (got) *got = static_cast<std::int32_t>(n);
        return n ? status::kOk : status::kEndOfData;
    }
    // Reads up to and including a line feed, but at most size - 1 characters, so a longer line
    // comes in pieces: with size 8, "abcdefghij" gives "abcdefg" and then "hij". size must be at
    // least 1 for the terminator.
    Status ReadString(char* destination, std::int32_t size) override {
        destination[0] = '\0';
        if (at_ >= text_.size()) return status::kEndOfData;
        std::size_t n = 0;
        while (n + 1 < static_cast<std::size_t>(size) && at_ < text_.size()) {
            const char c = text_[at_++];
            destination[n++] = c;
            if (c == '\n') break;
        }
        destination[n] = '\0';
        return status::kOk;
    }

private:
    std::string text_;
    std::size_t at_ = 0;
};

class MemoryFactory : public StreamFactory {
public:
    std::map<std::string, std::string> files;
    std::vector<std::string> asked;
    // The name is recorded before the lookup, so failed opens show in asked as well. On success
    // the caller takes over the reference that Detach lets go; otherwise out stays null.
    Status OpenInput(InputStream*& out, const char* name) override {
        out = nullptr;
        asked.push_back(name);
        auto it = files.find(name);
        if (it == files.end()) return status::kFileNotOpen;
        out = MakeRef<MemoryInputStream>(it->second).Detach();
        return status::kOk;
    }
};
