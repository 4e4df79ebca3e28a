// Node data types: which nodes a node-valued field accepts, and how a node's
// type is coded in it (its 1-based index in the type's table, with escapes
// for the second and third node sets). The tables are data; the counts per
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

// Node sets by code: set 1 is 0..99, set 2 100..111, set 3 112..116.
inline constexpr std::int32_t kFirstSet2Code = 100;
inline constexpr std::int32_t kFirstSet3Code = 112;
inline constexpr std::int32_t kNodeCodeCount = 117;

const char* NodeDataTypeName(NodeDataType type);

// All node sets together, and those of sets 2 and 3.
std::int32_t GetNodeCount(NodeDataType type);
std::int32_t GetNodeCountV2(NodeDataType type);
std::int32_t GetNodeCountV3(NodeDataType type);

// Widths of "nodeType", "nodeTypeV2" and "nodeTypeV3" in a field of the type.
std::int32_t NodeTypeBits(NodeDataType type);
std::int32_t NodeTypeV2Bits(NodeDataType type);
std::int32_t NodeTypeV3Bits(NodeDataType type);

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
