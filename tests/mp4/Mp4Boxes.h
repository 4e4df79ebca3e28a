// A small reader of ISO media files for the tests: walks the box tree and
// reads back what the MP4 output is expected to have written.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace mp4test {

using Bytes = std::vector<std::uint8_t>;

// Loads a whole file into one byte vector, which stays empty if the file cannot be opened; boxes
// are offsets into that vector, so later calls need the same bytes. Children splits a range into
// boxes, and Child and Find pick from them by type. Tracks joins the sample tables into an offset
// and a size per sample, from which Sample cuts out the data. The descriptor functions read the
// iods box, whose contents are not boxes.
inline Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::uint32_t Be32(const std::uint8_t* p) {
    // The casts come before the shifts because a byte promotes to signed int, where a top byte of
    // 0x80 or more would reach the sign bit.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
inline std::uint64_t Be64(const std::uint8_t* p) { return (std::uint64_t(Be32(p)) << 32) | Be32(p + 4); }

struct Box {
    std::string type;
    std::size_t start = 0;    // offset of the box header
    std::size_t payload = 0;  // offset of the payload
    // One past the last byte, so end - start is the full size with the header.
    std::size_t end = 0;
};

// The children of the payload range [from, to).
inline std::vector<Box> Children(const Bytes& f, std::size_t from, std::size_t to) {
    std::vector<Box> out;
    std::size_t at = from;
    while (at + 8 <= to) {
        std::uint64_t size = Be32(&f[at]);
        std::size_t header = 8;
        // A size of 1 means the real size follows the type as 64 bits, making the header 16 bytes;
        // 0 means the box runs to the end of the range.
        if (size == 1 && at + 16 <= to) {
            size = Be64(&f[at + 8]);
            header = 16;
        } else if (size == 0) {
            size = to - at;
        }
        // A size smaller than its own header or reaching past the range ends the walk; the boxes
        // found so far are still returned.
        if (size < header || at + size > to) break;
        out.push_back({std::string(reinterpret_cast<const char*>(&f[at + 4]), 4), at, at + header, at + size});
        at += size;
    }
    return out;
}

// Gives the first match only. The skip argument steps over fixed fields that stand between the
// payload's start and the nested boxes.
inline std::optional<Box> Child(const Bytes& f, const Box& parent, const std::string& type, std::size_t skip = 0) {
    for (const Box& b : Children(f, parent.payload + skip, parent.end))
        if (b.type == type) return b;
    return std::nullopt;
}

// Follows a path such as "moov/trak/mdia" from the file's top level (first match each step).
inline std::optional<Box> Find(const Bytes& f, const std::string& path) {
    // A made-up root box spans the whole file, so the first path step works like the later ones.
    // For "moov/iods", the slash at 4 gives "moov", then the search resumes at 5 and takes "iods"
    // as the last name.
    Box cur{"", 0, 0, f.size()};
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t slash = path.find('/', at);
        std::string name = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        auto next = Child(f, cur, name);
        if (!next) return std::nullopt;
        cur = *next;
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
    return cur;
}

// Payload offsets of sample entries / full boxes need their fixed headers skipped.
constexpr std::size_t kFullBoxHeader = 4;

// Sample vectors are indexed from 0, but syncSamples holds the file's own sample numbers, which
// start at 1.
struct Track {
    std::uint32_t id = 0;
    std::uint32_t flags = 0;
    std::string handler;
    std::vector<std::uint32_t> refsDpnd;
    std::vector<std::uint64_t> sampleOffsets;
    std::vector<std::uint32_t> sampleSizes;
    std::vector<std::uint32_t> sampleDurations;
    std::vector<std::uint32_t> syncSamples;  // empty: all sync
    Box stsd;
};

inline std::vector<Track> Tracks(const Bytes& f) {
    std::vector<Track> out;
    auto moov = Find(f, "moov");
    if (!moov) return out;
    for (const Box& trak : Children(f, moov->payload, moov->end)) {
        if (trak.type != "trak") continue;
        Track t;
        if (auto tkhd = Child(f, trak, "tkhd")) {
            std::uint8_t version = f[tkhd->payload];
            t.flags = Be32(&f[tkhd->payload]) & 0xFFFFFF;
            // After the version and flags come two times, 4 bytes each, or 8 each in version 1, so
            // the ID lies at payload offset 12 or 20.
            t.id = Be32(&f[tkhd->payload + 4 + (version == 1 ? 16 : 8)]);
        }
        if (auto tref = Child(f, trak, "tref"))
            if (auto dpnd = Child(f, *tref, "dpnd"))
                for (std::size_t p = dpnd->payload; p + 4 <= dpnd->end; p += 4) t.refsDpnd.push_back(Be32(&f[p]));
        auto mdia = Child(f, trak, "mdia");
        // A track lacking its media or sample table boxes is still listed, with whatever was read
        // up to here.
        if (!mdia) { out.push_back(t); continue; }
        if (auto hdlr = Child(f, *mdia, "hdlr"))
            t.handler = std::string(reinterpret_cast<const char*>(&f[hdlr->payload + 8]), 4);
        auto minf = Child(f, *mdia, "minf");
        auto stbl = minf ? Child(f, *minf, "stbl") : std::nullopt;
        if (!stbl) { out.push_back(t); continue; }
        if (auto stsd = Child(f, *stbl, "stsd")) t.stsd = *stsd;
        if (auto stsz = Child(f, *stbl, "stsz")) {
            // A nonzero fixed size applies to every sample and no table follows; with 0, each
            // sample has its own entry, the third one at payload offset 20.
            std::uint32_t fixed = Be32(&f[stsz->payload + 4]);
            std::uint32_t n = Be32(&f[stsz->payload + 8]);
            for (std::uint32_t i = 0; i < n; ++i)
                t.sampleSizes.push_back(fixed ? fixed : Be32(&f[stsz->payload + 12 + 4 * i]));
        }
        if (auto stts = Child(f, *stbl, "stts")) {
            std::uint32_t n = Be32(&f[stts->payload + 4]);
            for (std::uint32_t i = 0; i < n; ++i) {
                // Durations are stored as runs: count 3 with delta 1000 adds 1000 three times.
                std::uint32_t count = Be32(&f[stts->payload + 8 + 8 * i]);
                std::uint32_t delta = Be32(&f[stts->payload + 12 + 8 * i]);
                for (std::uint32_t k = 0; k < count; ++k) t.sampleDurations.push_back(delta);
            }
        }
        if (auto stss = Child(f, *stbl, "stss")) {
            std::uint32_t n = Be32(&f[stss->payload + 4]);
            for (std::uint32_t i = 0; i < n; ++i) t.syncSamples.push_back(Be32(&f[stss->payload + 8 + 4 * i]));
        }
        // Chunk offsets with the sample-to-chunk table give each sample's place.
        std::vector<std::uint64_t> chunks;
        if (auto stco = Child(f, *stbl, "stco")) {
            std::uint32_t n = Be32(&f[stco->payload + 4]);
            for (std::uint32_t i = 0; i < n; ++i) chunks.push_back(Be32(&f[stco->payload + 8 + 4 * i]));
        } else if (auto co64 = Child(f, *stbl, "co64")) {
            std::uint32_t n = Be32(&f[co64->payload + 4]);
            for (std::uint32_t i = 0; i < n; ++i) chunks.push_back(Be64(&f[co64->payload + 8 + 8 * i]));
        }
        // This step must follow the reading of sizes and chunk offsets, since it combines both.
        if (auto stsc = Child(f, *stbl, "stsc")) {
            std::uint32_t n = Be32(&f[stsc->payload + 4]);
            std::size_t sample = 0;
            for (std::uint32_t c = 0; c < chunks.size(); ++c) {
                std::uint32_t perChunk = 0;
                // Each entry holds from its first chunk, numbered from 1, until the next entry
                // takes over, so the last one that fits wins; this relies on ascending order. With
                // entries (1, 3 samples) and (4, 1 sample), c = 2 gives 3 and c = 3 gives 1.
                for (std::uint32_t i = 0; i < n; ++i)
                    if (Be32(&f[stsc->payload + 8 + 12 * i]) <= c + 1) perChunk = Be32(&f[stsc->payload + 12 + 12 * i]);
                std::uint64_t at = chunks[c];
                // Samples lie back to back in a chunk, so each size moves the offset on. The
                // sample index runs on across chunks and stops at the number of known sizes.
                for (std::uint32_t k = 0; k < perChunk && sample < t.sampleSizes.size(); ++k, ++sample) {
                    t.sampleOffsets.push_back(at);
                    at += t.sampleSizes[sample];
                }
            }
        }
        out.push_back(t);
    }
    return out;
}

inline Bytes Sample(const Bytes& f, const Track& t, std::size_t i) {
    // Tracks adds an offset only for a sample with a known size, so checking the index against the
    // offsets covers both vectors. A bad index or a range past the file's end gives an empty
    // result, as does a sample of size 0.
    if (i >= t.sampleOffsets.size() || t.sampleOffsets[i] + t.sampleSizes[i] > f.size()) return {};
    return Bytes(f.begin() + t.sampleOffsets[i], f.begin() + t.sampleOffsets[i] + t.sampleSizes[i]);
}

// The pointer refers into the caller's vector and lasts only while that vector lives unchanged;
// null means no match.
inline const Track* TrackWithHandler(const std::vector<Track>& tracks, const std::string& handler) {
    for (const Track& t : tracks)
        if (t.handler == handler) return &t;
    return nullptr;
}

// Reads an expandable descriptor header (tag, size); returns the payload offset.
inline std::size_t DescriptorHeader(const Bytes& f, std::size_t at, std::uint8_t* tag, std::uint32_t* size) {
    *tag = f[at++];
    *size = 0;
    // Each size byte carries 7 bits, and its high bit says another follows, up to four bytes: 0x81
    // 0x05 gives 1 * 128 + 5 = 133.
    for (int i = 0; i < 4 && at < f.size(); ++i) {
        std::uint8_t b = f[at++];
        *size = (*size << 7) | (b & 0x7F);
        if (!(b & 0x80)) break;
    }
    return at;
}

// The ES_IDs that the iods box includes (ES_ID_Inc descriptors, tag 0x0E).
inline std::vector<std::uint32_t> IodsEsIds(const Bytes& f) {
    std::vector<std::uint32_t> ids;
    auto iods = Find(f, "moov/iods");
    if (!iods) return ids;
    std::uint8_t tag;
    std::uint32_t size;
    std::size_t at = DescriptorHeader(f, iods->payload + kFullBoxHeader, &tag, &size);
    // The size counts only what follows the header, so the end is measured from the returned
    // offset.
    std::size_t end = at + size;
    at += 2 + 5;  // ID and flags, five profile-level bytes
    // A descriptor that claims to reach past its box yields no IDs.
    while (at < end && end <= iods->end) {
        std::uint32_t inner;
        std::size_t body = DescriptorHeader(f, at, &tag, &inner);
        if (tag == 0x0E && inner == 4) ids.push_back(Be32(&f[body]));
        // Descriptors of other kinds are stepped over whole by their size.
        at = body + inner;
    }
    return ids;
}

}  // namespace mp4test
