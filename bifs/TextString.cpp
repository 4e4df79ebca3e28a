/*
 * Implements a growable zero-ended byte string and an untyped array of fixed-size elements, each
 * held in one heap block with 32-bit sizes. Growth goes through GrownCapacity and Reallocate,
 * which throw std::bad_alloc, so an owner changes its pointer and capacity only once the
 * allocation has worked. In the string, a non-null data_ has a zero at data_[length_] and
 * capacity_ counts that byte. In the array, count_ counts elements but capacity_ counts bytes. A
 * call that grows may move the block, so pointers from CharAt or InsertAt hold only until then.
 */
#include "bifs/TextString.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "FrameworkAPI/ACString.h"

namespace {

constexpr std::int64_t kMaxBytes = std::numeric_limits<std::int32_t>::max();

void* Reallocate(void* data, std::int32_t bytes) {
    // On failure realloc leaves the old block untouched, so the caller's data_ is still valid when
    // this throws; a null data makes it a plain allocation.
    void* grown = std::realloc(data, static_cast<std::size_t>(bytes));
    if (!grown) throw std::bad_alloc();
    return grown;
}

void CheckIndex(std::int64_t index) {
    if (index < 0) throw std::out_of_range("negative index");
}

}  // namespace

// Grows by a quarter, but at least 16 bytes, so repeated appends seldom reallocate: capacity 0
// with need 2 gives 16, capacity 100 with need 102 gives 125. An unchanged result tells the caller
// that no reallocation is due.
std::int32_t GrownCapacity(std::int32_t capacity, std::int64_t need) {
    if (need <= capacity) return capacity;
    if (need > kMaxBytes) throw std::bad_alloc();
    std::int64_t step = capacity / 4 < 16 ? 16 : capacity / 4;
    std::int64_t grown = static_cast<std::int64_t>(capacity) + step;
    if (grown < need) grown = need;
    // Near the limit the extra step is dropped; need itself was checked above and still fits.
    if (grown > kMaxBytes) grown = need;
    return static_cast<std::int32_t>(grown);
}

// Width that codes the values 0 to n - 1: n = 8 gives 3 (from 7), n = 9 gives 4 (from 8), and 1 or
// less needs no bits.
std::int32_t BitsNeeded(std::int32_t n) {
    if (n <= 1) return 0;
    std::uint32_t v = static_cast<std::uint32_t>(n - 1);
    std::int32_t bits = 0;
    while (v) {
        ++bits;
        v >>= 1;
    }
    return bits;
}

// ---- TextString ----

// A new string holds its text with exactly one byte more for the zero.
TextString::TextString(const char* text) {
    if (!text) return;
    std::size_t n = std::strlen(text);
    if (n >= static_cast<std::size_t>(kMaxBytes)) throw std::bad_alloc();
    *this = TextString(text, static_cast<std::int32_t>(n));
}

TextString::TextString(const char* bytes, std::int32_t n) {
    if (n < 0) throw std::out_of_range("negative length");
    // n + 1 below would overflow 32 bits.
    if (n == kMaxBytes) throw std::bad_alloc();
    data_ = static_cast<char*>(Reallocate(nullptr, n + 1));
    if (n) std::memcpy(data_, bytes, static_cast<std::size_t>(n));
    data_[n] = 0;
    length_ = n;
    capacity_ = n + 1;
}

TextString::TextString(const TextString& other) { InitCopy(other); }

TextString::TextString(TextString&& other) noexcept
    : length_(other.length_), capacity_(other.capacity_), data_(other.data_) {
    // The source must give up the block, or both destructors would free it.
    other.length_ = other.capacity_ = 0;
    other.data_ = nullptr;
}

TextString& TextString::operator=(const TextString& other) {
    if (this != &other) Assign(other);
    return *this;
}

TextString& TextString::operator=(TextString&& other) noexcept {
    if (this != &other) {
        std::free(data_);
        length_ = other.length_;
        capacity_ = other.capacity_;
        data_ = other.data_;
        other.length_ = other.capacity_ = 0;
        other.data_ = nullptr;
    }
    return *this;
}

TextString::~TextString() { std::free(data_); }

// Keeps the other's capacity, spare room included, whereas Assign sizes the buffer from the
// length. The new block is filled before the old one is freed, so a failed allocation changes
// nothing.
void TextString::InitCopy(const TextString& other) {
    if (this == &other) return;
    char* copy = nullptr;
    if (other.data_) {
        copy = static_cast<char*>(Reallocate(nullptr, other.capacity_));
        std::memcpy(copy, other.data_, static_cast<std::size_t>(other.length_) + 1);
    }
    std::free(data_);
    data_ = copy;
    length_ = other.data_ ? other.length_ : 0;
    capacity_ = other.data_ ? other.capacity_ : 0;
}

// Without pad only the capacity can change. With pad the text is lengthened to include index, with
// spaces in the gap: "ab" with index 4 gets spaces at 2 and 3, length 5 and its zero at 5.
void TextString::Reserve(std::int32_t index, bool pad) {
    CheckIndex(index);
    // Room for the character at index and a zero after it.
    std::int32_t grown = GrownCapacity(capacity_, static_cast<std::int64_t>(index) + 2);
    if (grown != capacity_) {
        bool fresh = data_ == nullptr;
        data_ = static_cast<char*>(Reallocate(data_, grown));
        capacity_ = grown;
        // An empty text must be zero-ended even before anything is appended.
        if (fresh) data_[0] = 0;
    }
    if (pad && index >= length_) {
        std::memset(data_ + length_, ' ', static_cast<std::size_t>(index - length_));
        length_ = index + 1;
        data_[length_] = 0;
    }
}

// Not a plain read: an index at or past the end lengthens the string.
char* TextString::CharAt(std::int32_t index) {
    Reserve(index, true);
    return data_ + index;
}

void TextString::Assign(const TextString& other) {
    if (this == &other) return;
    if (!other.data_) {
        Free();
        return;
    }
    AssignBuffer(other.data_, other.length_);
}

void TextString::AssignCString(const char* text) {
    if (!text) {
        Free();
        return;
    }
    AssignBuffer(text, static_cast<std::int32_t>(std::strlen(text)));
}

void TextString::AssignBuffer(const char* bytes, std::int32_t n) {
    if (n < 0) throw std::out_of_range("negative length");
    // As Reserve(n): room for a character at n and a zero after it. The
    // source may lie inside this string's own buffer.
    std::int64_t need = static_cast<std::int64_t>(n) + 2;
    if (need > capacity_) {
        std::int32_t grown = GrownCapacity(capacity_, need);
        // A new block instead of a realloc, because bytes may point into the old one, which must
        // live until the copy is done.
        char* fresh = static_cast<char*>(Reallocate(nullptr, grown));
        if (n) std::memcpy(fresh, bytes, static_cast<std::size_t>(n));
        std::free(data_);
        data_ = fresh;
        capacity_ = grown;
    } else if (n) {
        std::memmove(data_, bytes, static_cast<std::size_t>(n));
    }
    length_ = n;
    data_[n] = 0;
}

void TextString::AppendCharGrowing(char c) {
    Reserve(length_, false);
    data_[length_] = c;
    ++length_;
    data_[length_] = 0;
}

// Fills the room there is, then grows, until n is used up: 40 bytes into an unallocated string go
// in as 15, 16 and 9, with capacities 16, 32 and 48. bytes must not point into this string, as
// Reserve may move the buffer.
void TextString::AppendBytes(const char* bytes, std::int32_t n) {
    while (n > 0) {
        if (!data_ || length_ + 2 > capacity_) Reserve(length_, false);
        // A character fits while a zero still fits after it.
        const std::int32_t k = std::min(n, capacity_ - 1 - length_);
        std::memcpy(data_ + length_, bytes, static_cast<std::size_t>(k));
        length_ += k;
        data_[length_] = 0;
        bytes += k;
        n -= k;
    }
}

bool TextString::Equals(const TextString& other) const {
    if (length_ != other.length_) return false;
    // Length 0 is decided first because data_ may be null; a string without a buffer equals an
    // empty one with a buffer.
    return length_ == 0 || std::memcmp(data_, other.data_, static_cast<std::size_t>(length_)) == 0;
}

// A negative or too large count means up to the end: "abcdef" from 4 with count 10 gives "ef". A
// start past the end gives an empty string, a negative one throws.
TextString TextString::Substring(std::int32_t start, std::int32_t count) const {
    CheckIndex(start);
    if (start >= length_ || count == 0) return TextString();
    std::int32_t left = length_ - start;
    if (count < 0 || count > left) count = left;
    return TextString(data_ + start, count);
}

void TextString::Erase(std::int32_t index, std::int32_t count) {
    CheckIndex(index);
    if (index >= length_ || count == 0) return;
    std::int32_t left = length_ - index;
    if (count < 0 || count > left) count = left;
    // The extra byte moves the closing zero along: erasing 2 at index 1 of "abcdef" moves the four
    // bytes of "def" and its zero.
    std::memmove(data_ + index, data_ + index + count, static_cast<std::size_t>(left - count) + 1);
    length_ -= count;
}

void TextString::ToACString(ACString& out) const {
    if (Failed(out.AssignBytes(reinterpret_cast<const std::uint8_t*>(c_str()), length_))) throw std::bad_alloc();
}

void TextString::Free() {
    std::free(data_);
    data_ = nullptr;
    length_ = capacity_ = 0;
}

// ---- TextArray ----

TextArray::TextArray(std::int32_t elementSize) : elementSize_(elementSize) {
    if (elementSize <= 0) throw std::invalid_argument("element size");
}

TextArray::TextArray(TextArray&& other) noexcept
    : elementSize_(other.elementSize_), count_(other.count_), capacity_(other.capacity_), data_(other.data_) {
    other.count_ = other.capacity_ = 0;
    other.data_ = nullptr;
}

TextArray& TextArray::operator=(TextArray&& other) noexcept {
    if (this != &other) {
        std::free(data_);
        elementSize_ = other.elementSize_;
        count_ = other.count_;
        capacity_ = other.capacity_;
        data_ = other.data_;
        other.count_ = other.capacity_ = 0;
        other.data_ = nullptr;
    }
    return *this;
}

TextArray::~TextArray() { std::free(data_); }

// Makes index a valid element, raising count_ if needed. Elements are moved as raw bytes, so they
// must be types that allow this.
void TextArray::EnsureIndex(std::int32_t index) {
    CheckIndex(index);
    // Computed in 64 bits, so that a large index is refused by GrownCapacity instead of wrapping.
    std::int64_t need = (static_cast<std::int64_t>(index) + 1) * elementSize_;
    std::int32_t grown = GrownCapacity(capacity_, need);
    if (grown != capacity_) {
        data_ = Reallocate(data_, grown);
        capacity_ = grown;
    }
    if (index >= count_) {
        // New slots start zeroed so that no caller can read what realloc left.
        std::memset(At(count_), 0, static_cast<std::size_t>(index + 1 - count_) * elementSize_);
        count_ = index + 1;
    }
}

// An index equal to count_ appends. Otherwise the tail moves up one slot: with 3 elements,
// inserting at 1 moves two of them.
void* TextArray::InsertAt(std::int32_t index) {
    if (index < 0 || index > count_) throw std::out_of_range("insert index");
    std::int32_t oldCount = count_;
    EnsureIndex(oldCount);
    void* slot = At(index);
    std::memmove(At(index + 1), slot, static_cast<std::size_t>(oldCount - index) * elementSize_);
    // After the move the slot still holds the old element's bytes.
    std::memset(slot, 0, static_cast<std::size_t>(elementSize_));
    return slot;
}

void* TextArray::AppendWord(std::uint32_t value) {
    void* slot = InsertAt(count_);
    // Smaller elements take only the first elementSize_ bytes of value as they lie in memory; in
    // larger ones the bytes after the fourth stay zero.
    std::memcpy(slot, &value, elementSize_ < 4 ? static_cast<std::size_t>(elementSize_) : 4u);
    return slot;
}

std::int32_t TextArray::AppendSlot() {
    InsertAt(count_);
    return count_ - 1;
}

void TextArray::CopyFrom(const TextArray& other) {
    if (this == &other) return;
    if (other.elementSize_ != elementSize_) throw std::invalid_argument("element size");
    // The block is kept for reuse; if growing then throws, the array is left empty.
    count_ = 0;
    if (other.count_ == 0) return;
    EnsureIndex(other.count_ - 1);
    std::memcpy(data_, other.data_, static_cast<std::size_t>(other.count_) * elementSize_);
}

void TextArray::Free() {
    std::free(data_);
    data_ = nullptr;
    count_ = capacity_ = 0;
}
