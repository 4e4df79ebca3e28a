// Big-endian byte building for boxes and descriptors.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace zarv4e::movie {

// Appends integers to a growing byte vector, most significant byte first; the wider writes are
// built from narrower ones down to U8, which keeps the low 8 bits. BeginBox returns a start
// offset, the caller writes the content, and EndBox then fills in the size, so boxes can nest.
// WriteDescriptor takes a finished payload instead, because its size field comes first and varies
// in length.
class ByteWriter {
public:
    void U8(uint32_t v) { _bytes.push_back(static_cast<uint8_t>(v)); }
    void U16(uint32_t v) {
        U8(v >> 8);
        U8(v);
    }
    void U24(uint32_t v) {
        U8(v >> 16);
        U16(v);
    }
    void U32(uint32_t v) {
        U16(v >> 16);
        U16(v);
    }
    void U64(uint64_t v) {
        U32(static_cast<uint32_t>(v >> 32));
        U32(static_cast<uint32_t>(v));
    }
    void Zeros(size_t n) { _bytes.insert(_bytes.end(), n, 0); }
    void Bytes(const uint8_t* p, size_t n) {
        if (n) _bytes.insert(_bytes.end(), p, p + n);
    }
    void Bytes(const std::vector<uint8_t>& v) { Bytes(v.data(), v.size()); }

    // A box: size and type now, the size patched by EndBox.
    size_t BeginBox(uint32_t type) {
        const size_t start = _bytes.size();
        U32(0);
        U32(type);
        return start;
    }
    size_t BeginFullBox(uint32_t type, uint8_t version, uint32_t flags) {
        const size_t start = BeginBox(type);
        U8(version);
        U24(flags);
        return start;
    }
    void EndBox(size_t start) {
        // The size counts the 8 header bytes too, so a box without content gets 8.
        const uint32_t size = static_cast<uint32_t>(_bytes.size() - start);
        for (int i = 0; i < 4; ++i) _bytes[start + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
    }

    size_t Size() const { return _bytes.size(); }
    const std::vector<uint8_t>& Data() const { return _bytes; }
    // Moves the bytes out, so the writer is spent afterwards.
    std::vector<uint8_t> Take() { return std::move(_bytes); }

private:
    std::vector<uint8_t> _bytes;
};

// A descriptor of ISO/IEC 14496-1: tag, expandable size field, payload.
inline void WriteDescriptor(ByteWriter& out, uint8_t tag, const std::vector<uint8_t>& payload) {
    out.U8(tag);
    const uint32_t size = static_cast<uint32_t>(payload.size());
    int groups = 1;
    while (groups < 4 && (size >> (7 * groups)) != 0) ++groups;
    // Seven bits a byte, high group first, with 0x80 on all but the last: size 200 gives 0x81
    // 0x48.
    for (int g = groups - 1; g >= 0; --g) out.U8(((size >> (7 * g)) & 0x7F) | (g ? 0x80 : 0));
    out.Bytes(payload);
}

}  // namespace zarv4e::movie
