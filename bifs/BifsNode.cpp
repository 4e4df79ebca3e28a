/*
 * Gives nodes their field lookup and value storage, and keeps the process-wide registry that
 * creates them. A lookup by code or name first makes sure the catalogue is registered, then reads
 * the slot array or the name index, and the registration found there builds the node. On a node, a
 * field name leads to a table record, and the record's valueOffset leads to a value object, built
 * when first asked for. The slots and the name index describe the same registrations and must
 * change together, which RegisterNode takes care of.
 */
#include "bifs/BifsNode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "od/CompareNoCase.h"

// ---- field tables ----

FieldCodingInfo::FieldCodingInfo(const FieldDefinition* table, std::int32_t count) {
    // An id of 0 is valid and counts; only negative ids are left out. A null table leaves these
    // four counts at zero.
    for (std::int32_t i = 0; table && i < count; ++i) {
        const FieldDefinition& field = table[i];
        nDEF += field.defId >= 0;
        nIN += field.inId >= 0;
        nOUT += field.outId >= 0;
        nDYN += field.dynId >= 0;
    }
    nAll = count < 0 ? 0 : count;
    ComputeBits();
}

// The widths follow from the counts alone, so this has to run again whenever a count changes.
void FieldCodingInfo::ComputeBits() {
    bitsDEF = BitsNeeded(nDEF);
    bitsIN = BitsNeeded(nIN);
    bitsOUT = BitsNeeded(nOUT);
    bitsDYN = BitsNeeded(nDYN);
    bitsAll = BitsNeeded(nAll);
}

// The result is the record's valueOffset, not its position in the table.
std::int32_t FindChildrenFieldOffset(const FieldDefinition* table, std::int32_t count) {
    for (std::int32_t i = 0; table && i < count; ++i) {
        if (table[i].isChildren != 0) return table[i].valueOffset;
    }
    return -1;
}

// ---- BifsNode ----

BifsNode::~BifsNode() = default;

BifsNode* BifsNode::GetNode() { return this; }

const char* BifsNode::GetNodeName() const { return nullptr; }

FieldValue* BifsNode::GetInterfaceField(std::int32_t) { return nullptr; }

// The sign picks the store: valueOffset 3 is value slot 2, while 0 and -2 are interface fields 0
// and 2.
FieldValue* BifsNode::GetFieldStorage(const FieldDefinition& field) {
    if (field.valueOffset <= 0) return GetInterfaceField(-field.valueOffset);
    return GetValueSlot(static_cast<std::size_t>(field.valueOffset - 1));
}

// The node keeps ownership of the returned object. If the default is null, the slot stays empty
// and the next access asks again.
FieldValue* BifsNode::GetValueSlot(std::size_t slot) {
    if (slot >= values.size()) return nullptr;
    if (!values[slot]) values[slot] = DefaultFieldValue(slot);
    return values[slot].get();
}

std::unique_ptr<FieldValue> BifsNode::DefaultFieldValue(std::size_t) const { return nullptr; }

// Reading through a const node can still fill an empty slot, since this shares the building path
// of the other overload.
const FieldValue* BifsNode::GetFieldStorage(const FieldDefinition& field) const {
    return const_cast<BifsNode*>(this)->GetFieldStorage(field);
}

// Here i is a position in the field table, which need not equal the value slot number.
FieldValue* BifsNode::GetFieldStorageByIndex(std::int32_t i) {
    const FieldDefinition* table = GetFieldTable();
    if (!table || i < 0 || i >= GetFieldCount()) return nullptr;
    return GetFieldStorage(table[i]);
}

const FieldValue* BifsNode::GetFieldStorageByIndex(std::int32_t i) const {
    return const_cast<BifsNode*>(this)->GetFieldStorageByIndex(i);
}

// When nothing matches, or name is null, index is left untouched.
const FieldDefinition* BifsNode::FindFieldDefinition(const char* name, std::int32_t* index) const {
    const FieldDefinition* table = GetFieldTable();
    std::int32_t count = GetFieldCount();
    for (std::int32_t i = 0; name && table && i < count; ++i) {
        if (table[i].name && CompareNoCase(table[i].name, name) == 0) {
            if (index) *index = i;
            return &table[i];
        }
    }
    return nullptr;
}

MFURL& BifsUrlNode::Url() {
    const FieldDefinition* field = FindFieldDefinition("url");
    // The cast also gives null for a url field of another type, so both cases end in the
    // exception.
    auto* url = field ? dynamic_cast<MFURL*>(GetFieldStorage(*field)) : nullptr;
    if (!url) throw std::logic_error("node class without an MFURL url field");
    return *url;
}

// ---- registry ----

NodeRegistration::~NodeRegistration() = default;

namespace {

// The slots, and for every name the slots that hold a class of that name
// (ignoring case, ascending), so no lookup walks the slots.
struct NodeRegistry {
    // Plain pointers, not owned: a registration must live as long as its slot can be looked up.
    // Null marks an empty slot.
    const NodeRegistration* slots[kNodeRegistrySize] = {};
    NameMap<std::vector<std::int32_t>, NameCase::Ignore> codesByName;

    // Must run while the slot still holds the old registration, whose name is the key to the
    // entry.
    void Unindex(std::int32_t code) {
        const char* name = slots[code] ? slots[code]->NodeName() : nullptr;
        if (!name) return;
        // An emptied entry stays: it answers as no entry does.
        if (std::vector<std::int32_t>* codes = codesByName.Find(name)) std::erase(*codes, code);
    }

    void Index(std::int32_t code) {
        const char* name = slots[code] ? slots[code]->NodeName() : nullptr;
        if (!name) return;
        std::vector<std::int32_t>& codes = codesByName[name];
        // Inserting at the lower bound keeps the codes ascending, which CreateNodeByName relies on
        // to stop early: 40 added to {5, 90} gives {5, 40, 90}.
        codes.insert(std::lower_bound(codes.begin(), codes.end(), code), code);
    }
};

// Built on the first call, so registrations made during static initialisation find it ready in
// whatever order they run.
NodeRegistry& TheRegistry() {
    static NodeRegistry registry;
    return registry;
}

bool InRegistry(std::int32_t code) { return code >= 0 && code < kNodeRegistrySize; }

}  // namespace

bool RegisterNode(std::int32_t code, const NodeRegistration* registration) {
    if (!InRegistry(code)) return false;
    NodeRegistry& registry = TheRegistry();
    // The old name leaves the index before the slot changes and the new one enters after, so
    // filling a slot twice leaves no stale or duplicate code. A null registration empties the
    // slot.
    registry.Unindex(code);
    registry.slots[code] = registration;
    registry.Index(code);
    return true;
}

bool ReplaceNodeRegistration(std::int32_t code, const NodeRegistration* registration) {
    // The catalogue registers lazily; it must not overwrite the replacement later.
    RegisterNodeCatalogue();
    return RegisterNode(code, registration);
}

const NodeRegistration* FindNodeRegistration(std::int32_t code) {
    RegisterNodeCatalogue();
    return InRegistry(code) ? TheRegistry().slots[code] : nullptr;
}

// The span views the registry's own vector, so a later registration under the same name can
// invalidate it.
std::span<const std::int32_t> NodeCodesNamed(const char* name) {
    RegisterNodeCatalogue();
    if (!name) return {};
    const NodeRegistry& registry = TheRegistry();
    const std::vector<std::int32_t>* codes = registry.codesByName.Find(name);
    if (!codes) return {};
    return *codes;
}

NodePtr CreateNodeByCode(std::int32_t code) {
    RegisterNodeCatalogue();
    if (code < 0) return nullptr;
    if (code >= kNodeRegistrySize) {
        std::fputs("Invalid node code encountered\n", stdout);
        return nullptr;
    }
    const NodeRegistration* registration = TheRegistry().slots[code];
    return registration ? registration->CreateInstance() : nullptr;
}

NodePtr CreateNodeByName(const char* name, std::int32_t* code) {
    for (const std::int32_t i : NodeCodesNamed(name)) {
        // Codes ascend, so all the remaining ones are past the limit too.
        if (i >= kNodeCodesByName) break;
        const NodeRegistration* registration = TheRegistry().slots[i];
        // The index ignores case, so this rejects a name that differs only in case. An indexed
        // code always has a registration, hence no null check.
        if (std::strcmp(registration->NodeName(), name) != 0) continue;
        NodePtr node = registration->CreateInstance();
        // The first exact match decides: if its factory gives null, the result is null and code
        // stays unset.
        if (node && code) *code = i;
        return node;
    }
    return nullptr;
}
