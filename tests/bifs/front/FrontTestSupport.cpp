/*
 * Feeds scene text from memory to the lexer and catches coded units on the way out, so that the
 * front-end tests can compare both byte for byte. Text goes through a MemoryInputStream into the
 * one lexer of the process, which LexText resets first because earlier tests leave their state in
 * it. Units arrive in UnitSink, and ToHex turns their bytes into text that reads well in a failure
 * message.
 */
#include "FrontTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

// The independent descriptor reader of the object-descriptor tests.
#include "tests/od/IsoDescriptorParser.cpp"

// Gives the smallest of the request, the piece size and what is left: 10 characters with a piece
// of 4 come as 4, 4 and 2, then kEndOfData with a count of 0.
Status MemoryInputStream::ReadBytes(void* destination, std::int32_t count, std::int32_t* got) {
    *got = 0;
    if (pos_ >= text_.size()) return status::kEndOfData;
    const std::size_t n = std::min({static_cast<std::size_t>(count), static_cast<std::size_t>(piece_), text_.size() - pos_});
    std::memcpy(destination, text_.data() + pos_, n);
    pos_ += n;
    *got = static_cast<std::int32_t>(n);
    return status::kOk;
}

Status MemoryInputStream::ReadString(char* destination, std::int32_t size) {
    if (pos_ >= text_.size() || size <= 0) return status::kEndOfData;
    std::size_t n = 0;
    // One byte stays free for the terminator, so a size of 4 on "abcdef" gives "abc" and the next
    // call "def". The newline is kept in the result, and the piece size plays no part here.
    while (n + 1 < static_cast<std::size_t>(size) && pos_ < text_.size()) {
        destination[n++] = text_[pos_];
        if (text_[pos_++] == '\n') break;
    }
    destination[n] = 0;
    return status::kOk;
}

SceneLexer& LexText(const std::string& text, std::int32_t piece) {
    SceneLexer& lexer = TheSceneLexer();
    lexer.Reset();
    RefPtr<MemoryInputStream> input = MakeRef<MemoryInputStream>(text, piece);
    lexer.Attach(input.get(), "scene.txt");
    return lexer;
}

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zv-front-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real folder name
    // afterwards.
    char* made = ::mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempFolder::Write(const std::string& relative, const std::string& content) const {
    const std::filesystem::path file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement, so the content is written out
    // before the path is returned.
    std::ofstream(file, std::ios::binary) << content;
    return file;
}

Status UnitSink::Receive(const ConnectionRecord* record) {
    auto* buffer = static_cast<MediaBuffer*>(record->buffer);
    // The bytes are copied, so a unit stays readable whatever becomes of the buffer after
    // delivery.
    units.push_back({Bytes(buffer->Data(), buffer->Data() + buffer->Length()), buffer->_composition_time,
                     buffer->IsSync()});
    EXPECT_EQ(buffer->_decoding_time, buffer->_composition_time);
    return status::kOk;
}

std::string ToHex(const Bytes& bytes) {
    std::string out;
    char digits[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        if (i) out += ' ';
        out += digits;
    }
    return out;
}

Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }
