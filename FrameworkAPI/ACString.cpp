/*
 * Keeps a counted byte string in one block from the engine allocator, with a zero byte after the
 * text whenever a block exists. The copying constructors allocate for themselves; assignment,
 * appending and insertion first ask Reserve for room and touch the text only once it is granted,
 * so a failure status means the old text is still there. Growth can move the block, so a pointer
 * into the string must not be kept across a call that may grow it.
 */
#include "FrameworkAPI/ACString.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

#include "engines/zarv4e/Zarv4E_os.h"

namespace {
// Exactly n bytes and a terminator; null when memory runs out.
std::uint8_t* ExactCopy(const void* bytes, std::size_t n) {
    if (n > static_cast<std::size_t>(INT32_MAX - 2)) return nullptr;
    auto* block = static_cast<std::uint8_t*>(os_mem_AllocClear(static_cast<std::int32_t>(n + 1)));
    // Only the n bytes are copied; the terminator is the last byte of the cleared block.
    if (block && n) std::memcpy(block, bytes, n);
    return block;
}
}  // namespace

ACString::ACString(const char* text) {
    if (!text) return;
    const std::size_t n = std::strlen(text);
    if ((_data = ExactCopy(text, n))) {
        _length = static_cast<std::int32_t>(n);
        _allocated = _length + 1;
    }
}

ACString::ACString(const std::uint8_t* bytes, std::int32_t n) {
    // A negative length or a missing pointer leaves the string without storage, whereas n = 0
    // still gets a one-byte block that holds just the terminator.
    if (n < 0 || (n > 0 && !bytes)) return;
    if ((_data = ExactCopy(bytes, static_cast<std::size_t>(n)))) {
        _length = n;
        _allocated = n + 1;
    }
}

ACString::ACString(const ACString& other) {
    if (!other._data) return;
    // The copy gets the same spare room as the source, but only the text is copied into it, so the
    // terminator is written separately.
    auto* block = static_cast<std::uint8_t*>(os_mem_Alloc(other._allocated));
    // No status word can leave a constructor: an empty copy would pass for
    // the text, so running out of memory throws.
    if (!block) throw std::bad_alloc();
    std::memcpy(block, other._data, static_cast<std::size_t>(other._length));
    block[other._length] = 0;
    _data = block;
    _length = other._length;
    _allocated = other._allocated;
}

ACString::ACString(ACString&& other) noexcept
    : _length(std::exchange(other._length, 0)),
      _allocated(std::exchange(other._allocated, 0)),
      _data(std::exchange(other._data, nullptr)) {}

ACString& ACString::operator=(const ACString& other) {
    Assign(other);
    return *this;
}

ACString& ACString::operator=(ACString&& other) noexcept {
    if (this != &other) {
        // The own block has to go before its pointer is overwritten; the self-test above keeps a
        // self-move from freeing the text it is about to take.
        Free();
        _length = std::exchange(other._length, 0);
        _allocated = std::exchange(other._allocated, 0);
        _data = std::exchange(other._data, nullptr);
    }
    return *this;
}

ACString::~ACString() { Free(); }

void ACString::Free() {
    os_mem_Free(_data);
    _data = nullptr;
    _length = 0;
    _allocated = 0;
}

Status ACString::Reserve(std::int32_t n, std::uint8_t extend) {
    if (n < 0) return status::kBadArgument;
    // Character n and its terminator take n + 2 bytes, and that sum must fit 32 bits.
    if (static_cast<std::int64_t>(n) + 2 > INT32_MAX) return status::kNoMemory;
    if (n + 1 >= _allocated) {
        // A quarter more (at least 16 bytes), or exactly room for n and a terminator.
        const std::int32_t step = std::max(16, _allocated / 4);
        // With 100 bytes allocated the step is 25: n = 99 needs 101 bytes and gets 125, while n =
        // 200 needs 202, more than 125, and gets exactly 202.
        const std::int64_t grown = static_cast<std::int64_t>(n) + 2 <= static_cast<std::int64_t>(_allocated) + step
                                       ? static_cast<std::int64_t>(_allocated) + step
                                       : static_cast<std::int64_t>(n) + 2;
        void* block = _data ? os_mem_Resize(_data, static_cast<std::int32_t>(grown))
                            : os_mem_AllocClear(static_cast<std::int32_t>(grown));
        if (!block) return status::kNoMemory;
        _data = static_cast<std::uint8_t*>(block);
        _allocated = static_cast<std::int32_t>(grown);
        if (n == 0) _data[0] = 0;
    }
    if (extend) {
        // With length 2 and n = 5, blanks fill bytes 2 to 4, the length becomes 6 and the
        // terminator lands on byte 6. An n below the length changes nothing, which lets At address
        // existing characters too.
        if (n > _length) std::memset(_data + _length, ' ', static_cast<std::size_t>(n - _length));
        if (n >= _length) {
            _length = n + 1;
            _data[n + 1] = 0;
        }
    }
    return status::kOk;
}

// A newly reached character is already counted in the length, so the caller has to write it.
char* ACString::At(std::int32_t index) {
    if (Failed(Reserve(index, 1))) return nullptr;
    return reinterpret_cast<char*>(_data + index);
}

Status ACString::Assign(const ACString& other) {
    if (this == &other) return status::kOk;
    if (!other._data) {
        Free();
        return status::kOk;
    }
    // Room first: a failed growth leaves the string as it was.
    const Status s = Reserve(other._length, 0);
    if (Failed(s)) return s;
    std::memcpy(_data, other._data, static_cast<std::size_t>(other._length));
    _length = other._length;
    _data[_length] = 0;
    return status::kOk;
}

Status ACString::AssignText(const char* text) {
    if (!text) {
        Free();
        return status::kOk;
    }
    const std::size_t n = std::strlen(text);
    // Tested before the cast, since a larger value would not survive the narrowing to 32 bits.
    if (n > static_cast<std::size_t>(INT32_MAX - 2)) return status::kNoMemory;
    return AssignBytes(reinterpret_cast<const std::uint8_t*>(text), static_cast<std::int32_t>(n));
}

Status ACString::AssignBytes(const std::uint8_t* bytes, std::int32_t n) {
    if (n < 0 || (n > 0 && !bytes)) return status::kBadArgument;
    // The bytes may lie in the own storage, which Reserve can move.
    const std::ptrdiff_t inside = (bytes && _data && bytes >= _data && bytes < _data + _allocated) ? bytes - _data : -1;
    const Status s = Reserve(n, 0);
    if (Failed(s)) return s;
    if (n > 0) std::memmove(_data, inside >= 0 ? _data + inside : bytes, static_cast<std::size_t>(n));
    _length = n;
    _data[n] = 0;
    return status::kOk;
}

Status ACString::AppendChar(char c) {
    const Status s = Reserve(_length + 1, 0);
    if (Failed(s)) return s;
    // The length moves only after Reserve has succeeded, and the old terminator's place takes the
    // new character.
    _data[_length++] = static_cast<std::uint8_t>(c);
    _data[_length] = 0;
    return status::kOk;
}

Status ACString::AppendBytes(const std::uint8_t* bytes, std::int32_t n) {
    if (n < 0 || (n > 0 && !bytes)) return status::kBadArgument;
    // Added in 64 bits, because two valid 32-bit lengths can overflow when summed.
    if (static_cast<std::int64_t>(_length) + n > INT32_MAX - 2) return status::kNoMemory;
    // Same offset rule as in AssignBytes: appending the 3 bytes of "abc" to itself copies from
    // offset 0 of the possibly moved block and gives "abcabc".
    const std::ptrdiff_t inside = (bytes && _data && bytes >= _data && bytes < _data + _allocated) ? bytes - _data : -1;
    const Status s = Reserve(_length + n, 0);
    if (Failed(s)) return s;
    if (n > 0) std::memmove(_data + _length, inside >= 0 ? _data + inside : bytes, static_cast<std::size_t>(n));
    _length += n;
    _data[_length] = 0;
    return status::kOk;
}

Status ACString::InsertFill(std::int32_t position, char c, std::int32_t n) {
    if (position < 0 || n < 0) return status::kBadArgument;
    // With n = 0 a position beyond the end still goes on, and pads the string with blanks up to
    // it.
    if (n == 0 && position <= _length) return status::kOk;
    // For "ab", position 4 and two 'x', the total is max(4, 2) + 2 = 6: blanks fill bytes 2 and 3,
    // the terminator moves from 4 to 6, and 'x' fills 4 and 5.
    const std::int64_t total = static_cast<std::int64_t>(std::max(position, _length)) + n;
    if (total > INT32_MAX - 2) return status::kNoMemory;
    const Status s = Reserve(static_cast<std::int32_t>(total), 0);
    if (Failed(s)) return s;
    if (position > _length) {
        std::memset(_data + _length, ' ', static_cast<std::size_t>(position - _length));
        _length = position;
        _data[_length] = 0;
    }
    // The tail with its terminator moves up by n.
    std::memmove(_data + position + n, _data + position, static_cast<std::size_t>(_length - position + 1));
    std::memset(_data + position, static_cast<unsigned char>(c), static_cast<std::size_t>(n));
    _length += n;
    return status::kOk;
}

void ACString::Clear() {
    _length = 0;
    if (_data) _data[0] = 0;
}

bool ACString::Equals(const char* text) const {
    // Null matches an empty string as well as one without storage.
    if (!text) return _length == 0;
    const std::size_t n = std::strlen(text);
    // Lengths are compared first, so a string with a zero byte inside its counted length never
    // equals a C text.
    return n == static_cast<std::size_t>(_length) && std::memcmp(CStr(), text, n) == 0;
}
