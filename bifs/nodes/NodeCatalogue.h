// The node catalogue: one NodeClass per built node code of 0 to 119 (all but
// 115 to 117), derived once from the node set tables. A NodeClass is the class's registration and carries
// its static data: name, code, node set, field table, coding summary,
// children-field offset and the default value of every field.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "bifs/BifsNode.h"
#include "bifs/nodes/NodeTables.h"

// The classes built; the codes run to kNodeCodeCount - 1.
inline constexpr std::int32_t kCatalogueNodeCount = 117;

class NodeClass : public NodeRegistration {
public:
    using Factory = NodePtr (*)(const NodeClass&);

    // Derives the ids, the summary and the defaults from entry; a default text
    // that does not read as its field's class throws std::invalid_argument.
    NodeClass(const NodeEntry& entry, std::int32_t nodeSet, Factory factory);
    ~NodeClass() override;

    // A new instance with the default values; null when it cannot be allocated.
    NodePtr CreateInstance() const override;
    const char* NodeName() const override { return entry_.name; }
    std::int32_t NodeCode() const override { return entry_.code; }

    std::int32_t NodeSet() const { return nodeSet_; }
    NodeBase Base() const { return entry_.base; }
    std::span<const FieldEntry> Fields() const { return entry_.fields; }
    const FieldDefinition* FieldTable() const { return table_.data(); }
    std::int32_t FieldCount() const { return static_cast<std::int32_t>(table_.size()); }
    const FieldCodingInfo& CodingInfo() const { return codingInfo_; }
    std::int32_t ChildrenFieldOffset() const { return childrenFieldOffset_; }
    // Gives node one empty slot per field, each built from its default on
    // first access (the instances the factory makes).
    void InstallSlots(BifsNode& node) const;
    // A copy of the default of value slot slot; null outside the table.
    std::unique_ptr<FieldValue> DefaultValue(std::size_t slot) const;
    // The first record named name ignoring case, and its index; null when none.
    const FieldDefinition* FindField(const char* name, std::int32_t* index) const;

private:
    const NodeEntry& entry_;
    std::int32_t nodeSet_;
    Factory factory_;
    std::vector<FieldDefinition> table_;
    FieldCodingInfo codingInfo_;
    std::int32_t childrenFieldOffset_ = -1;
    std::vector<std::unique_ptr<FieldValue>> defaults_;
    NameMap<std::int32_t, NameCase::Ignore> fieldIndex_;  // the first record of each name
};

// The catalogue's class of a node code, whatever the registry slot holds now
// (the Script slot is replaced once); null outside 0..119 and for the codes
// not built.
const NodeClass* FindNodeClass(std::int32_t code);

// Reads a default as the scene text writes it into a value object of class
// fieldClass: "" keeps the zero state; numbers are read locale-free, SFTime
// as double, the float classes as float; a list keeps every element written.
// Throws std::invalid_argument when text does not read as that class.
void ReadDefaultValue(FieldValue& value, FieldClass fieldClass, const char* text);
