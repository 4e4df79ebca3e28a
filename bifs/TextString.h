// The scene compiler's own string and growable array, and the bit width of
// an index space. Both containers grow by a quarter of their capacity (at
// least 16 bytes, at least to what is needed), so appending one character or
// one element costs amortised constant time. Memory comes from malloc and
// realloc; a failed allocation throws std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

class ACString;

// The capacity after growth: unchanged while need fits, else cap plus a
// quarter (at least 16) when that covers need, else need. Sizes in bytes.
std::int32_t GrownCapacity(std::int32_t capacity, std::int64_t need);

// The bits that distinguish n values: 0 for n <= 1, else the number of binary
// digits of n - 1.
std::int32_t BitsNeeded(std::int32_t n);

// A byte string: length, capacity in bytes, data. The data is null until the
// string first holds text; every reader treats that as the empty string.
class TextString {
public:
    TextString() = default;
    TextString(const char* text);  // null: empty without buffer
    TextString(const char* bytes, std::int32_t n);
    TextString(const TextString& other);
    TextString(TextString&& other) noexcept;
    TextString& operator=(const TextString& other);
    TextString& operator=(TextString&& other) noexcept;
    ~TextString();

    // This becomes a copy of other with the other's capacity (a copy
    // construction over whatever this held).
    void InitCopy(const TextString& other);
    // Makes position index addressable with room for a zero after it; with
    // pad, a gap beyond the old end is filled with blanks and the string
    // reaches index + 1 characters.
    void Reserve(std::int32_t index, bool pad);
    // The address of the character at index, the string first extended with
    // blanks to reach it; the caller stores the character there.
    char* CharAt(std::int32_t index);
    void Assign(const TextString& other);
    void AssignCString(const char* text);  // null frees the buffer
    void AssignBuffer(const char* bytes, std::int32_t n);
    void AppendChar(char c) {
        if (data_ && length_ + 2 <= capacity_) {
            data_[length_++] = c;
            data_[length_] = 0;
            return;
        }
        AppendCharGrowing(c);
    }
    // The same as n calls of AppendChar (the same growth), in one pass.
    void AppendBytes(const char* bytes, std::int32_t n);
    bool Equals(const TextString& other) const;  // case-sensitive
    // count < 0: to the end; clipped to the characters left.
    TextString Substring(std::int32_t start, std::int32_t count) const;
    void Erase(std::int32_t index, std::int32_t count);
    void ToACString(ACString& out) const;
    void Free();  // buffer freed, all fields 0

    std::int32_t Length() const { return length_; }
    std::int32_t Capacity() const { return capacity_; }
    bool HasBuffer() const { return data_ != nullptr; }
    const char* Data() const { return data_; }  // null without buffer
    const char* c_str() const { return data_ ? data_ : ""; }
    char operator[](std::int32_t i) const { return c_str()[i]; }  // 0 <= i <= Length()
    bool operator==(const TextString& other) const { return Equals(other); }

private:
    void AppendCharGrowing(char c);

    std::int32_t length_ = 0;
    std::int32_t capacity_ = 0;
    char* data_ = nullptr;
};

// A growable array of fixed-size elements: element size, count, capacity in
// bytes, data. It does not construct or destroy its elements; slots it adds
// are zero-filled. Holds plain data only (numbers, vectors, records).
class TextArray {
public:
    explicit TextArray(std::int32_t elementSize);
    TextArray(const TextArray&) = delete;
    TextArray& operator=(const TextArray&) = delete;
    TextArray(TextArray&& other) noexcept;
    TextArray& operator=(TextArray&& other) noexcept;
    ~TextArray();

    // Makes element index valid, growing the storage and raising the count
    // to index + 1; new slots are zero-filled.
    void EnsureIndex(std::int32_t index);
    // Inserts one zeroed element at index (0 <= index <= count), moving the
    // later ones up; returns its address.
    void* InsertAt(std::int32_t index);
    void* AppendWord(std::uint32_t value);  // one 4-byte element
    std::int32_t AppendSlot();              // one zeroed element; its index
    void CopyFrom(const TextArray& other);  // same element size: bytes copied
    void Clear() { count_ = 0; }            // storage kept
    void Free();                            // storage freed, count 0

    std::int32_t Count() const { return count_; }
    std::int32_t ElementSize() const { return elementSize_; }
    std::int32_t Capacity() const { return capacity_; }
    void* Data() { return data_; }
    const void* Data() const { return data_; }
    void* At(std::int32_t i) { return static_cast<char*>(data_) + static_cast<std::ptrdiff_t>(i) * elementSize_; }
    const void* At(std::int32_t i) const {
        return static_cast<const char*>(data_) + static_cast<std::ptrdiff_t>(i) * elementSize_;
    }
    template <class T> T& Element(std::int32_t i) { return *static_cast<T*>(At(i)); }
    template <class T> const T& Element(std::int32_t i) const { return *static_cast<const T*>(At(i)); }

private:
    std::int32_t elementSize_;
    std::int32_t count_ = 0;
    std::int32_t capacity_ = 0;
    void* data_ = nullptr;
};

// A list of elements that own resources (strings, shared pixel data, nodes):
// the growth of TextArray over a byte capacity, with the elements constructed,
// copied and destroyed as objects.
template <class T>
class ElementList {
public:
    ElementList() = default;
    ElementList(const ElementList& other) : capacity_(other.capacity_) {
        items_.reserve(static_cast<std::size_t>(capacity_) / sizeof(T));
        for (const T& item : other.items_) items_.push_back(item);
    }
    ElementList& operator=(const ElementList& other) {
        if (this != &other) {
            ElementList copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    ElementList(ElementList&&) noexcept = default;
    ElementList& operator=(ElementList&&) noexcept = default;
    ~ElementList() { Clear(); }

    T& Append(T value) {
        Grow(static_cast<std::int64_t>(items_.size() + 1) * static_cast<std::int64_t>(sizeof(T)));
        items_.push_back(std::move(value));
        return items_.back();
    }
    // Destroys the elements from the last to the first; storage kept.
    void Clear() {
        while (!items_.empty()) items_.pop_back();
    }
    std::int32_t Count() const { return static_cast<std::int32_t>(items_.size()); }
    static constexpr std::int32_t ElementSize() { return static_cast<std::int32_t>(sizeof(T)); }
    std::int32_t Capacity() const { return capacity_; }
    T& operator[](std::int32_t i) { return items_[static_cast<std::size_t>(i)]; }
    const T& operator[](std::int32_t i) const { return items_[static_cast<std::size_t>(i)]; }

private:
    void Grow(std::int64_t need) {
        std::int32_t grown = GrownCapacity(capacity_, need);
        if (grown != capacity_) {
            items_.reserve(static_cast<std::size_t>(grown) / sizeof(T));
            capacity_ = grown;
        }
    }
    std::vector<T> items_;
    std::int32_t capacity_ = 0;
};
