// Nodes: the base classes every node class derives from, the record of one
// field, the coding summary of a field table and the node registry through
// which nodes are created by code or by name. The coding members (EncodeBody,
// EncodeField, EncodeFieldValue, EncodeFieldElement, EncodeFieldReference)
// live with the node coding.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "FrameworkAPI/Status.h"
#include "bifs/FieldValue.h"
#include "bifs/NameIndex.h"
#include "bifs/TextString.h"

// The record of one field. valueOffset > 0: value slot valueOffset - 1 of the
// node's value objects; <= 0: interface field -valueOffset of a PROTO or
// Script instance.
struct FieldDefinition {
    std::int16_t valueOffset;
    std::uint32_t reserved;
    std::uint8_t isChildren;
    std::int16_t defId, inId, outId, dynId;  // -1: none
    std::uint8_t quantCategory;              // 0 none, 1..14, 255 not applicable
    std::uint8_t nbBits;                     // category 13's bit count, else 255
    std::uint8_t animCategory;               // 0 none, 1..12, 255 not applicable
    std::uint8_t hasBounds;
    float minValue[3];
    float maxValue[3];
    const char* name;
};

// The index spaces of a field table: how many fields have a DEF, IN, OUT and
// DYN id, the field count, and the width of each in bits.
struct FieldCodingInfo {
    std::int32_t nDEF = 0, nIN = 0, nOUT = 0, nDYN = 0, nAll = 0;
    std::int32_t bitsDEF = 0, bitsIN = 0, bitsOUT = 0, bitsDYN = 0, bitsAll = 0;

    FieldCodingInfo() = default;
    FieldCodingInfo(const FieldDefinition* table, std::int32_t count);
    void ComputeBits();
};

// The place of the first children field of a table, -1 when none.
std::int32_t FindChildrenFieldOffset(const FieldDefinition* table, std::int32_t count);

class BifsNode : public std::enable_shared_from_this<BifsNode> {
public:
    BifsNode() = default;
    BifsNode(const BifsNode&) = delete;
    BifsNode& operator=(const BifsNode&) = delete;
    virtual ~BifsNode();

    virtual const FieldCodingInfo& GetFieldCodingInfo() const = 0;
    virtual std::int32_t GetChildrenFieldOffset() const = 0;
    virtual std::int32_t GetFieldCount() const = 0;
    virtual const FieldDefinition* GetFieldTable() const = 0;
    virtual BifsNode* GetNode();
    virtual const char* GetNodeName() const;  // null here
    virtual std::int32_t GetNodeCode() const = 0;
    // Codes the node body from the scene text.
    virtual bool EncodeBody(BifsStreamEncoder& encoder);
    // A ROUTE's or command's node ID and field reference.
    virtual Status EncodeFieldReference(BifsStreamEncoder& encoder, bool in);
    // Interface field n of a PROTO or Script instance; null for other nodes.
    virtual FieldValue* GetInterfaceField(std::int32_t n);

    Status EncodeField(BifsStreamEncoder& encoder);
    bool EncodeFieldValue(BifsStreamEncoder& encoder, const FieldDefinition* field);
    bool EncodeFieldElement(BifsStreamEncoder& encoder, const FieldDefinition* field);

    // The value object of a field record; null when the record leads nowhere.
    FieldValue* GetFieldStorage(const FieldDefinition& field);
    const FieldValue* GetFieldStorage(const FieldDefinition& field) const;
    // The value object of value slot slot; null outside the slots.
    FieldValue* GetValueSlot(std::size_t slot);
    // The value object of field number i; null outside the field count.
    FieldValue* GetFieldStorageByIndex(std::int32_t i);
    const FieldValue* GetFieldStorageByIndex(std::int32_t i) const;
    // The first record named name, ignoring case, and its index. Here a walk
    // over the table (PROTO and Script interfaces); classes with a fixed
    // table answer from a hashed index.
    virtual const FieldDefinition* FindFieldDefinition(const char* name, std::int32_t* index = nullptr) const;

    std::int32_t nodeID = -1;  // the DEF index once DEF'd
    TextString defName;
    // Slot i: valueOffset i + 1. A null slot is built on first access from
    // DefaultFieldValue, so fields the text never names cost nothing.
    std::vector<std::unique_ptr<FieldValue>> values;

protected:
    // The value object a null slot starts from; null here.
    virtual std::unique_ptr<FieldValue> DefaultFieldValue(std::size_t slot) const;
};

using NodePtr = std::shared_ptr<BifsNode>;

// Node classes with a url field: the record named "url" designates an MFURL.
class BifsUrlNode : public BifsNode {
public:
    MFURL& Url();  // throws std::logic_error when the class has no MFURL url
};

// Node classes that can head a scene, and PROTO declarations.
class BifsTopNode : public BifsNode {
public:
    BifsTopNode() : worldInfo_(NodeDataType::WorldInfo) {}
    SFNode& WorldInfo() { return worldInfo_; }

private:
    SFNode worldInfo_;
};

// The factory of one node class: a new default instance, and the class's name
// and code answered without building one.
class NodeRegistration {
public:
    virtual ~NodeRegistration();
    virtual NodePtr CreateInstance() const = 0;
    virtual const char* NodeName() const = 0;
    virtual std::int32_t NodeCode() const = 0;
};

inline constexpr std::int32_t kNodeRegistrySize = 130;
// The Script node's code: its registry slot is the one the Script encoder replaces.
inline constexpr std::int32_t kScriptNodeCode = 79;
inline constexpr std::int32_t kNodeCodesByName = 110;  // the untyped lookup tries codes 0..109

// Registers every node class of the catalogue once; later calls do nothing.
// The registry runs it before every lookup.
void RegisterNodeCatalogue();

// Fills slot code; false (nothing registered) for a code outside 0..129.
bool RegisterNode(std::int32_t code, const NodeRegistration* registration);
// The catalogue first, then slot code replaced (the Script encoder's own
// registration); false for a code outside 0..129.
bool ReplaceNodeRegistration(std::int32_t code, const NodeRegistration* registration);
// The registration in slot code; null outside 0..129 or for an empty slot.
const NodeRegistration* FindNodeRegistration(std::int32_t code);
// The slots, ascending, whose class has this name ignoring case; a hashed
// lookup, so name lookups never walk the registry.
std::span<const std::int32_t> NodeCodesNamed(const char* name);
// Null for a negative code or an empty slot; for 130 and above prints
// "Invalid node code encountered" on standard output and gives null.
NodePtr CreateNodeByCode(std::int32_t code);
// The exact-case lookup over codes 0..109: names are compared before anything
// is built; the match is built and its code stored in code (may be null).
NodePtr CreateNodeByName(const char* name, std::int32_t* code);
