/*
 * Resolves a node data type to the node codes it accepts, and a 1-based index or a node name to a
 * node instance. Lookups by index, code or name start at Entry, which picks the type's row; a null
 * row means the untyped holder, and each caller answers that case itself. GetNodeCountInSet reads
 * kSetCounts, filled from the same rows, and NodeTypeBits derives a field's width from it. The
 * tables are compile-time constants, so the functions share no changing state and need no order of
 * calls.
 */
#include "bifs/NodeDataTypes.h"

#include <algorithm>
#include <array>
#include <span>

#include "bifs/BifsNode.h"
#include "od/CompareNoCase.h"

namespace {

constexpr std::array<std::int32_t, kNodeCodeCount> MakeAllNodeTypes() {
    std::array<std::int32_t, kNodeCodeCount> codes{};
    for (std::int32_t i = 0; i < kNodeCodeCount; ++i) codes[i] = i;
    return codes;
}

// Members in ascending node code, so set 1 comes first, then sets 2, 3 and 4.
constexpr auto kAllNodeTypes = MakeAllNodeTypes();
// A code's position in its table plus one is its index in the type: 54 stands third here, so its
// index is 3. Adding or removing a code shifts the index of every later one.
constexpr std::int32_t kTopNodeTypes[] = {45, 53, 54, 64};
constexpr std::int32_t kChildren3DNodeTypes[] = {
    0, 1, 10, 11, 12, 16, 18, 21, 25, 26, 29, 30, 31, 35, 42, 44, 45, 51, 52, 53, 54, 55, 57, 61, 63, 64, 65,
    67, 68, 69, 72, 73, 74, 75, 76, 78, 79, 80, 81, 82, 84, 85, 86, 87, 91, 92, 93, 94, 95, 96, 97, 99,
    101, 105, 108, 112, 113, 114, 115, 116, 117, 118, 119};
constexpr std::int32_t kChildren2DNodeTypes[] = {
    0, 1, 11, 18, 21, 26, 31, 35, 44, 45, 51, 52, 53, 54, 55, 64, 68, 73, 74, 76, 78, 79, 80, 82, 86, 87, 91,
    92, 94, 95, 99, 102, 105, 112, 113, 114, 115, 116, 117, 118, 119};
constexpr std::int32_t kAudioNodeTypes[] = {3, 4, 5, 6, 7, 8, 9};
constexpr std::int32_t kGeometryNodeTypes[] = {13, 14, 15, 22, 27, 28, 32, 34, 47, 48, 49, 50, 70, 71, 77, 83, 88, 109};
constexpr std::int32_t kMaterialNodeTypes[] = {58, 59, 100, 110};
constexpr std::int32_t kTextureNodeTypes[] = {19, 20, 46, 60, 66};
constexpr std::int32_t kViewportNodeTypes[] = {0};
constexpr std::int32_t kTemporalNodeTypes[] = {112, 113};

struct TypeEntry {
    const char* name;
    std::span<const std::int32_t> table;  // empty for the one-node types
    std::int32_t code;                    // the one node's code, -1 for tables
};

constexpr TypeEntry kTableTypes[] = {
    {"AllNodes", kAllNodeTypes, -1},     {"Top", kTopNodeTypes, -1},
    {"Children3D", kChildren3DNodeTypes, -1}, {"Children2D", kChildren2DNodeTypes, -1},
    {"Audio", kAudioNodeTypes, -1},      {"Geometry", kGeometryNodeTypes, -1},
    {"Material", kMaterialNodeTypes, -1}, {"Texture", kTextureNodeTypes, -1},
    {"Viewport", kViewportNodeTypes, -1}, {"Temporal", kTemporalNodeTypes, -1},
};
constexpr TypeEntry kOneNodeTypes[] = {
#define ZV_NDT_ONE(name, code) {#name, {}, code},
    ZV_ONE_NODE_DATA_TYPES(ZV_NDT_ONE)
#undef ZV_NDT_ONE
};
constexpr std::int32_t kTableTypeCount = static_cast<std::int32_t>(std::size(kTableTypes));

// A table lists each code once, ascending, so its sets follow in order.
constexpr bool AscendingCodes(const TypeEntry& entry) {
    for (std::size_t i = 0; i < entry.table.size(); ++i)
        if (NodeSetOfCode(entry.table[i]) == 0 || (i > 0 && entry.table[i] <= entry.table[i - 1])) return false;
    return true;
}
static_assert(std::all_of(std::begin(kTableTypes), std::end(kTableTypes), AscendingCodes));
// Checks the number of rows, not their order. Entry uses the enumerator's value as the row number,
// so the rows must follow NodeDataType, tables first; two swapped rows would still compile and
// give each type the other's nodes.
static_assert(kTableTypeCount + std::size(kOneNodeTypes) == static_cast<std::size_t>(NodeDataType::Count));

// The untyped holder: any node of codes 0..109, indexed by code.
constexpr std::int32_t kUntypedCount = 110;

// Null covers values outside the enumeration, negative ones included. With ten tables, value 9 is
// the last table and value 10 the first one-node row.
const TypeEntry* Entry(NodeDataType type) {
    const auto i = static_cast<std::int32_t>(type);
    if (i < 0 || i >= static_cast<std::int32_t>(NodeDataType::Count)) return nullptr;
    return i < kTableTypeCount ? &kTableTypes[i] : &kOneNodeTypes[i - kTableTypeCount];
}

constexpr std::int32_t CountInSet(const TypeEntry& entry, std::int32_t set) {
    std::int32_t n = 0;
    for (const std::int32_t code : entry.table) n += NodeSetOfCode(code) == set;
    return n;
}

// The members of every type per node set, counted once (every node type
// written asks for them). Sets are numbered from 1; slot 0 stays empty.
using SetCounts = std::array<std::int32_t, kNodeSetCount + 1>;
// For Material, codes 58 and 59 fall in set 1 and codes 100 and 110 in set 2, so its row is {0, 2,
// 2, 0, 0}.
constexpr auto kSetCounts = [] {
    std::array<SetCounts, static_cast<std::size_t>(NodeDataType::Count)> counts{};
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const TypeEntry& entry = i < kTableTypeCount ? kTableTypes[i] : kOneNodeTypes[i - kTableTypeCount];
        if (entry.code >= 0) {  // the one node codes as 1 of set 1, whatever its set
            counts[i][1] = 1;
            continue;
        }
        for (std::int32_t set = 1; set <= kNodeSetCount; ++set)
            counts[i][static_cast<std::size_t>(set)] = CountInSet(entry, set);
    }
    return counts;
}();

bool NameIs(const BifsNode& node, const char* name) { return CompareNoCase(node.GetNodeName(), name) == 0; }

}  // namespace

const char* NodeDataTypeName(NodeDataType type) {
    const TypeEntry* entry = Entry(type);
    return entry ? entry->name : "SFNode";
}

std::int32_t GetNodeCount(NodeDataType type) {
    const TypeEntry* entry = Entry(type);
    if (!entry) return kUntypedCount;
    return entry->code >= 0 ? 1 : static_cast<std::int32_t>(entry->table.size());
}

std::int32_t GetNodeCountInSet(NodeDataType type, std::int32_t set) {
    if (set < 1 || set > kNodeSetCount) return 0;
    const auto i = static_cast<std::int32_t>(type);
    // The untyped holder counts all its 110 codes in set 1, although NodeSetOfCode places 100..109
    // in set 2.
    if (i < 0 || i >= static_cast<std::int32_t>(NodeDataType::Count)) return set == 1 ? kUntypedCount : 0;
    return kSetCounts[static_cast<std::size_t>(i)][static_cast<std::size_t>(set)];
}

std::int32_t NodeTypeBits(NodeDataType type, std::int32_t set) {
    // The addend reserves the values that name no member. Material in set 2 has 2 members and 2
    // reserved values, so BitsNeeded gets 4; Temporal has no member in set 1 and still passes 1
    // for the escape.
    return BitsNeeded(GetNodeCountInSet(type, set) + (set == 2 ? 2 : 1));
}

std::int32_t NodeCodeAtIndex(NodeDataType type, std::int32_t index) {
    const TypeEntry* entry = Entry(type);
    if (!entry) return index >= 0 && index < kUntypedCount ? index : -1;
    if (entry->code >= 0) return index == 1 ? entry->code : -1;
    if (index < 1 || index > static_cast<std::int32_t>(entry->table.size())) return -1;
    // The index runs on through the sets without restarting: Material's index 3 is code 100, the
    // first of its set-2 members.
    return entry->table[index - 1];
}

bool NodeDataTypeContains(NodeDataType type, const BifsNode& node) {
    return NodeDataTypeContainsCode(type, node.GetNodeCode());
}

bool NodeDataTypeContainsCode(NodeDataType type, std::int32_t code) {
    const TypeEntry* entry = Entry(type);
    if (!entry) return true;
    if (entry->code >= 0) return code == entry->code;
    for (auto it = entry->table.rbegin(); it != entry->table.rend(); ++it)
        if (*it == code) return true;
    return false;
}

NodePtr CreateByIndex(NodeDataType type, std::int32_t index) {
    const TypeEntry* entry = Entry(type);
    // Checked before NodeCodeAtIndex, whose -1 for a wrong index would otherwise end as a null
    // result instead of an exception.
    if (entry && entry->code >= 0 && index != 1) throw BifsException{};
    const std::int32_t code = NodeCodeAtIndex(type, index);
    return code < 0 ? nullptr : CreateNodeByCode(code);
}

NodePtr CreateByName(NodeDataType type, const char* name, std::int32_t* index) {
    std::int32_t unused = 0;
    if (!index) index = &unused;
    const TypeEntry* entry = Entry(type);
    if (!entry) return CreateNodeByName(name, index);
    if (entry->code >= 0) {
        // The type's own node is built before the names are compared, because NameIs reads the
        // name from an instance. The same instance is the fallback when the name is unknown.
        NodePtr own = CreateNodeByCode(entry->code);
        if (own && NameIs(*own, name)) {
            *index = 1;
            return own;
        }
        std::int32_t code = 0;
        if (NodePtr other = CreateNodeByName(name, &code)) {
            *index = -1;
            return other;
        }
        *index = own ? -2 : -1;
        return own;
    }
    // The registry's name index gives the classes of that name; only the
    // member placed first in the table is built.
    std::array<std::int32_t, kNodeRegistrySize> places{};  // each slot is one code: no more places
    std::size_t count = 0;
    for (const std::int32_t code : NodeCodesNamed(name)) {
        const auto at = std::find(entry->table.begin(), entry->table.end(), code);
        if (at != entry->table.end()) places[count++] = static_cast<std::int32_t>(at - entry->table.begin()) + 1;
    }
    // Places arrive in the order NodeCodesNamed gives; sorting makes the lowest index win whatever
    // that order is. A place whose node cannot be built is passed over for the next.
    std::sort(places.begin(), places.begin() + static_cast<std::ptrdiff_t>(count));
    for (const std::int32_t i : std::span(places.data(), count)) {
        if (NodePtr node = CreateNodeByCode(entry->table[i - 1])) {
            *index = i;
            return node;
        }
    }
    std::int32_t code = 0;
    *index = -1;
    // Reached when no member of that name could be built. The lookup writes to the local code, so
    // *index stays -1 even when a node is found.
    return CreateNodeByName(name, &code);
}
