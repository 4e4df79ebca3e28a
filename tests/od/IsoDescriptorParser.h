// An independent reader of ISO/IEC 14496-1 descriptor bytes, written from
// the standard's expandable-class syntax (8-bit tag, size field of 1 to 4
// bytes with a continuation bit, byte-aligned payload) and the standard's
// layouts of the container descriptors, not from the library's classes. The
// ES descriptors of an ES_DescriptorUpdate start right after its 10-bit ID.
// It walks a byte string, checks every size field and returns the tag tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace iso {

// Where a descriptor stands: an object-descriptor stream carries commands
// (tags 1 to 6 mean ObjectDescriptorUpdate ...), a QoS_Descriptor qualifiers
// (tags 1 to 255, no children), everything else descriptors.
enum class Context { Command, Descriptor, Qualifier };

struct Node {
    int tag = 0;
    std::int64_t size = 0;   // payload bytes
    int sizeFieldBytes = 0;
    std::vector<Node> children;
};

struct Result {
    bool ok = false;
    std::string error;
    std::vector<Node> nodes;  // the top-level descriptors
    // The tag tree, e.g. "3(4(5) 6)": a tag, its children in brackets.
    std::string Tree() const;
};

// Parses the whole byte string as a sequence of descriptors. Fails when a
// size field is malformed or longer than needed, a payload runs past its
// parent, or a container's children do not fill its payload exactly.
Result Parse(const std::vector<std::uint8_t>& bytes, Context context);

}  // namespace iso
