// Node data types: which nodes a node-valued field accepts, and how a node's
// type is coded in it (its 1-based index in the type's table, with an escape
// from each node set to the next). The tables are data; the counts per
// node set and the bit widths are computed from them.
#pragma once

#include <cstdint>
#include <memory>

#include "bifs/FieldClass.h"

class BifsNode;
using NodePtr = std::shared_ptr<BifsNode>;

// Thrown by the one-node types' CreateByIndex for an index other than 1.
struct BifsException {
    std::int32_t value = 0;
};

// Node sets by code: set 1 is 0..99, set 2 100..111, set 3 112..114, set 4
// 115..119. Codes 115 to 117 hold the set-4 nodes the catalogue does not
// build; they keep their places in the types so the built ones take the
// numbers a decoder's tables give them.
inline constexpr std::int32_t kNodeSetCount = 4;
inline constexpr std::int32_t kNodeSetFirstCodes[kNodeSetCount + 1] = {0, 100, 112, 115, 120};
inline constexpr std::int32_t kNodeCodeCount = kNodeSetFirstCodes[kNodeSetCount];

// The node set 1..4 of a code, 0 outside every set.
constexpr std::int32_t NodeSetOfCode(std::int32_t code) {
    for (std::int32_t set = 1; set <= kNodeSetCount; ++set)
        if (code >= kNodeSetFirstCodes[set - 1] && code < kNodeSetFirstCodes[set]) return set;
    return 0;
}

const char* NodeDataTypeName(NodeDataType type);

// All node sets together, and the members of one set (0 outside 1..4).
std::int32_t GetNodeCount(NodeDataType type);
std::int32_t GetNodeCountInSet(NodeDataType type, std::int32_t set);

// Width of the node type in a field of the type in set 1..4: value 0 escapes
// to the next set; in set 2 value 1 announces a PROTO, so its members start
// at 2; elsewhere they start at 1.
std::int32_t NodeTypeBits(NodeDataType type, std::int32_t set = 1);

// The node code at a 1-based index of the type, -1 outside it. For the
// untyped holder the index is the code.
std::int32_t NodeCodeAtIndex(NodeDataType type, std::int32_t index);

bool NodeDataTypeContains(NodeDataType type, const BifsNode& node);
// The same by node code: a DEF entry keeps the code of what it names, also
// where the entry leads to a Script instance rather than the node.
bool NodeDataTypeContainsCode(NodeDataType type, std::int32_t code);

// The default instance at a 1-based index: null outside a table or for an
// unregistered code; the one-node types throw BifsException for any index but 1.
NodePtr CreateByIndex(NodeDataType type, std::int32_t index);

// The node named name for a field of the type. *index receives its index in
// the type (its members match in any case), -1 for a node outside the type
// (found by exact name among codes 0..109), or for one-node types -2 when the
// name names no node: the type's own default instance is returned then.
// Null when the name names no node (table-based types).
NodePtr CreateByName(NodeDataType type, const char* name, std::int32_t* index);
