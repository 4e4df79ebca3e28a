// ACString: the framework's growable byte string (length, allocated size,
// NUL-terminated data or none). Storage comes from the engine library's
// allocator and grows by a quarter of itself, at least 16 bytes.
#pragma once

#include <cstdint>

#include "FrameworkAPI/Status.h"

class ACString {
public:
    ACString() = default;
    // A copy of text; null gives a string without storage. When memory runs
    // out the string is left without storage (use AssignText to learn it).
    explicit ACString(const char* text);
    ACString(const std::uint8_t* bytes, std::int32_t n);
    // Throws std::bad_alloc when memory runs out (Assign reports it instead).
    ACString(const ACString& other);
    ACString(ACString&& other) noexcept;
    ACString& operator=(const ACString& other);  // Assign; use Assign to see failures
    ACString& operator=(ACString&& other) noexcept;
    ~ACString();

    // Room for character n and a terminator after it (see the growth rule);
    // with extend the string reaches n: blanks from the old end up to n - 1,
    // length n + 1, the byte at n the caller's. 0x0800, 0x8008, 0x8805 (n < 0).
    Status Reserve(std::int32_t n, std::uint8_t extend);
    // Address of character index after extending the string to reach it;
    // null when the growth fails (the caller then writes nothing).
    char* At(std::int32_t index);
    // A copy of other; a string without storage frees the own storage.
    // 0x8008 leaves the string as it was.
    Status Assign(const ACString& other);
    Status AssignText(const char* text);  // null: no storage
    Status AssignBytes(const std::uint8_t* bytes, std::int32_t n);
    Status AppendChar(char c);
    Status AppendBytes(const std::uint8_t* bytes, std::int32_t n);
    // Inserts n copies of c at position (0 <= position <= length); a position
    // beyond the end is first reached with blanks.
    Status InsertFill(std::int32_t position, char c, std::int32_t n);
    // Length 0, storage kept, terminated.
    void Clear();
    void Free();  // storage freed, all fields 0

    std::int32_t Length() const { return _length; }
    std::int32_t Allocated() const { return _allocated; }
    bool HasStorage() const { return _data != nullptr; }
    std::uint8_t* Data() { return _data; }
    const std::uint8_t* Data() const { return _data; }
    // The text, or "" without storage.
    const char* CStr() const { return _data ? reinterpret_cast<const char*>(_data) : ""; }
    bool Equals(const char* text) const;

private:
    std::int32_t _length = 0;
    std::int32_t _allocated = 0;
    std::uint8_t* _data = nullptr;
};
