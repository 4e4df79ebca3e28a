/*
 * Builds a node from the catalogue entry for the script node code and hands out its three fields
 * as typed references, looked up by slot number on each call.
 */
#include "bifs/nodes/Script.h"

#include <stdexcept>

namespace {

const NodeClass& ScriptClass() {
    const NodeClass* nodeClass = FindNodeClass(kScriptNodeCode);
    if (!nodeClass) throw std::logic_error("node catalogue without Script");
    return *nodeClass;
}

// The value slots of the three fields, in table order.
enum ScriptSlot : std::size_t { kUrlSlot = 0, kDirectOutputSlot = 1, kMustEvaluateSlot = 2 };

// A null slot or one of another type fails the cast and throws, so a changed field table is not
// misread.
template <class T>
T& Slot(BifsNode& node, std::size_t slot) {
    auto* value = dynamic_cast<T*>(node.GetValueSlot(slot));
    if (!value) throw std::logic_error("Script field of another class");
    return *value;
}

}  // namespace

Script::Script() : CatalogueNode<BifsNode>(ScriptClass()) {}

Script::~Script() = default;

MFString& Script::Url() { return Slot<MFString>(*this, kUrlSlot); }
SFBool& Script::DirectOutput() { return Slot<SFBool>(*this, kDirectOutputSlot); }
SFBool& Script::MustEvaluate() { return Slot<SFBool>(*this, kMustEvaluateSlot); }
