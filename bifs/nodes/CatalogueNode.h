// The one node class of the catalogue: every built node of codes 0 to 119 is an
// instance of it over one of the three bases, answering its name, code,
// field table, coding summary and children offset from its NodeClass.
#pragma once

#include "bifs/BifsNode.h"
#include "bifs/nodes/NodeCatalogue.h"

template <class Base>
class CatalogueNode : public Base {
public:
    explicit CatalogueNode(const NodeClass& nodeClass) : class_(nodeClass) { nodeClass.InstallSlots(*this); }
    ~CatalogueNode() override = default;

    const FieldCodingInfo& GetFieldCodingInfo() const override { return class_.CodingInfo(); }
    std::int32_t GetChildrenFieldOffset() const override { return class_.ChildrenFieldOffset(); }
    std::int32_t GetFieldCount() const override { return class_.FieldCount(); }
    const FieldDefinition* GetFieldTable() const override { return class_.FieldTable(); }
    const char* GetNodeName() const override { return class_.NodeName(); }
    std::int32_t GetNodeCode() const override { return class_.NodeCode(); }
    // The class's index, unless a derived class answers with a table of its own.
    const FieldDefinition* FindFieldDefinition(const char* name, std::int32_t* index = nullptr) const override {
        if (this->GetFieldTable() != class_.FieldTable()) return BifsNode::FindFieldDefinition(name, index);
        return class_.FindField(name, index);
    }

    const NodeClass& Class() const { return class_; }

protected:
    std::unique_ptr<FieldValue> DefaultFieldValue(std::size_t slot) const override {
        return class_.DefaultValue(slot);
    }

private:
    const NodeClass& class_;
};

extern template class CatalogueNode<BifsNode>;
extern template class CatalogueNode<BifsUrlNode>;
extern template class CatalogueNode<BifsTopNode>;
