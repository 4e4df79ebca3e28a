/*
 * Turns the static node tables into one NodeClass per code and hands those to the registry. On
 * first use the catalogue walks the four sets in order; each entry becomes a NodeClass, which
 * derives its field records and parses its defaults once. Instances then start with empty value
 * slots and get clones of those defaults on demand. The catalogue is a function-local static that
 * is not changed after construction, so the registry and the nodes can refer to its classes by
 * address. A fault in a table surfaces as an exception from that first use.
 */
#include "bifs/nodes/NodeCatalogue.h"

#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "bifs/NodeDataTypes.h"
#include "bifs/nodes/CatalogueNode.h"
#include "bifs/nodes/Script.h"

// These are the instantiations that the extern template lines of CatalogueNode.h rely on; dropping
// one leaves its users without a definition at link time.
template class CatalogueNode<BifsNode>;
template class CatalogueNode<BifsUrlNode>;
template class CatalogueNode<BifsTopNode>;

namespace {

// An exposedField belongs to all three id spaces, while a field, eventIn or eventOut belongs to
// just one.
bool HasDefId(FieldKind kind) { return kind == FieldKind::exposedField || kind == FieldKind::field; }
bool HasInId(FieldKind kind) { return kind == FieldKind::exposedField || kind == FieldKind::eventIn; }
bool HasOutId(FieldKind kind) { return kind == FieldKind::exposedField || kind == FieldKind::eventOut; }
// Both 0 and 255 mean no dynamic id; the children rows of node set 1 use 255.
bool HasDynId(std::uint8_t animCategory) { return animCategory != 0 && animCategory != 255; }

// The next id of a space when the field has one, else -1.
std::int16_t TakeId(bool has, std::int16_t& next) { return has ? next++ : std::int16_t{-1}; }

// The records of a table: ids numbered per space in table order, the value
// object of record i in value slot i.
std::vector<FieldDefinition> BuildFieldTable(const NodeEntry& entry) {
    // Offsets start at 1, so a table of 32767 fields ends at offset 32767, the largest the 16-bit
    // record can hold.
    if (entry.fields.size() > static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max()))
        throw std::invalid_argument(std::string(entry.name) + ": too many fields for the record");
    std::vector<FieldDefinition> table;
    table.reserve(entry.fields.size());
    std::int16_t nextDef = 0, nextIn = 0, nextOut = 0, nextDyn = 0;
    for (const FieldEntry& f : entry.fields) {
        FieldDefinition record{};
        // One more than the value slot: the first record has slot 0 and offset 1.
        record.valueOffset = static_cast<std::int16_t>(table.size() + 1);
        record.reserved = 0;
        // The mark comes from the quantizer category, not from the field's name or class.
        record.isChildren = f.quant.category == kChildren.category ? 1 : 0;
        record.defId = TakeId(HasDefId(f.kind), nextDef);
        record.inId = TakeId(HasInId(f.kind), nextIn);
        record.outId = TakeId(HasOutId(f.kind), nextOut);
        record.dynId = TakeId(HasDynId(f.animCategory), nextDyn);
        record.quantCategory = f.quant.category;
        record.nbBits = f.quant.nbBits;
        record.animCategory = f.animCategory;
        record.hasBounds = f.bounds.has ? 1 : 0;
        record.minValue[0] = f.bounds.minValue;
        record.maxValue[0] = f.bounds.maxValue;
        record.name = f.name;
        table.push_back(record);
    }
    return table;
}

// One allocation for the instance and its count; a failed allocation gives
// null (the values are built later, on first access).
template <class Node, class... Args>
NodePtr MakeShared(Args&&... args) {
    // Only exhausted memory becomes null; other exceptions from a constructor pass through.
    try {
        return std::make_shared<Node>(std::forward<Args>(args)...);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

template <class Node>
NodePtr MakeNode(const NodeClass& nodeClass) {
    return MakeShared<Node>(nodeClass);
}

// The class argument is unused, but the signature must match NodeClass::Factory.
NodePtr MakeScript(const NodeClass&) { return MakeShared<Script>(); }

// The code is tested before the base, so the base written in the Script entry has no effect on the
// factory.
NodeClass::Factory FactoryOf(const NodeEntry& entry) {
    // Script nodes are instances of the Script class, the base of the Script
    // encoder's own node.
    if (entry.code == kScriptNodeCode) return MakeScript;
    switch (entry.base) {
    case NodeBase::Url: return MakeNode<CatalogueNode<BifsUrlNode>>;
    case NodeBase::Top: return MakeNode<CatalogueNode<BifsTopNode>>;
    case NodeBase::Plain: break;
    }
    return MakeNode<CatalogueNode<BifsNode>>;
}

class NodeCatalogue {
public:
    NodeCatalogue() : classes_(kNodeCodeCount) {
        const std::span<const NodeEntry> sets[kNodeSetCount] = {NodeSet1(), NodeSet2(), NodeSet3(), NodeSet4()};
        std::int32_t built = 0;
        for (std::int32_t set = 1; set <= kNodeSetCount; ++set) built += AddSet(sets[set - 1], set);
        // A row lost from or added to a set table is caught here, since the sets together must
        // give exactly kCatalogueNodeCount classes.
        if (built != kCatalogueNodeCount) throw std::logic_error("node catalogue incomplete");
    }

    const NodeClass* Find(std::int32_t code) const {
        if (code < 0 || code >= static_cast<std::int32_t>(classes_.size())) return nullptr;
        return classes_[static_cast<std::size_t>(code)].get();
    }

private:
    // A set's table lists its built nodes in ascending code, each inside the
    // set's code range; the codes it leaves out stay empty.
    std::int32_t AddSet(std::span<const NodeEntry> set, std::int32_t nodeSet) {
        std::int32_t next = kNodeSetFirstCodes[nodeSet - 1];
        for (const NodeEntry& entry : set) {
            // Since next is the previous code plus 1, a repeated code is refused as well as a
            // descending one; the set test stops a code that belongs to another set.
            if (entry.code < next || NodeSetOfCode(entry.code) != nodeSet)
                throw std::logic_error(std::string("node code out of order: ") + entry.name);
            next = entry.code + 1;
            classes_[static_cast<std::size_t>(entry.code)] = std::make_unique<NodeClass>(entry, nodeSet, FactoryOf(entry));
        }
        return static_cast<std::int32_t>(set.size());
    }

    std::vector<std::unique_ptr<NodeClass>> classes_;
};

const NodeCatalogue& TheNodeCatalogue() {
    // Initialisation is thread-safe and happens once; if the constructor throws, the next call
    // tries again.
    static const NodeCatalogue catalogue;
    return catalogue;
}

}  // namespace

// The initialisers run in member order: table_ must be declared before codingInfo_ and
// childrenFieldOffset_, which read it. The table is not resized afterwards, so pointers to its
// records stay valid.
NodeClass::NodeClass(const NodeEntry& entry, std::int32_t nodeSet, Factory factory)
    : entry_(entry), nodeSet_(nodeSet), factory_(factory), table_(BuildFieldTable(entry)),
      codingInfo_(table_.data(), FieldCount()), childrenFieldOffset_(FindChildrenFieldOffset(table_.data(), FieldCount())) {
    defaults_.reserve(entry.fields.size());
    for (const FieldEntry& f : entry.fields) {
        std::unique_ptr<FieldValue> value = CreateFieldValue(f.valueClass);
        if (!value) throw std::invalid_argument(std::string(entry.name) + "." + f.name + ": no value class");
        try {
            ReadDefaultValue(*value, f.valueClass, f.defaultText);
        } catch (const std::invalid_argument& e) {
            throw std::invalid_argument(std::string(entry.name) + "." + f.name + ": " + e.what());
        }
        defaults_.push_back(std::move(value));
    }
    for (std::int32_t i = 0; i < FieldCount(); ++i)
        if (table_[static_cast<std::size_t>(i)].name) fieldIndex_.Emplace(table_[static_cast<std::size_t>(i)].name, i);
}

NodeClass::~NodeClass() = default;

NodePtr NodeClass::CreateInstance() const { return factory_(*this); }

// Sizes the slots without building values; DefaultValue fills one when asked.
void NodeClass::InstallSlots(BifsNode& node) const {
    node.values.clear();
    node.values.resize(defaults_.size());
}

std::unique_ptr<FieldValue> NodeClass::DefaultValue(std::size_t slot) const {
    return slot < defaults_.size() ? defaults_[slot]->Clone() : nullptr;
}

// When nothing matches, *index is left untouched, so callers must test the returned pointer.
const FieldDefinition* NodeClass::FindField(const char* name, std::int32_t* index) const {
    if (!name) return nullptr;
    const std::int32_t i = FindName(fieldIndex_, std::string_view(name), std::int32_t{-1});
    if (i < 0) return nullptr;
    if (index) *index = i;
    return &table_[static_cast<std::size_t>(i)];
}

const NodeClass* FindNodeClass(std::int32_t code) { return TheNodeCatalogue().Find(code); }

// Node set 1, then sets 3 and 4, then set 2: the order in which the classes
// register; the codes not built leave their slots empty.
void RegisterNodeCatalogue() {
    // The static initialiser makes repeated calls harmless: registration runs once, and a later
    // call does not overwrite a slot replaced meanwhile.
    static const bool registered = [] {
        const NodeCatalogue& catalogue = TheNodeCatalogue();
        const std::int32_t* first = kNodeSetFirstCodes;
        // The middle range runs from first[2] to first[4] and so covers sets 3 and 4 together.
        for (auto [begin, end] : {std::pair{first[0], first[1]}, std::pair{first[2], first[4]}, std::pair{first[1], first[2]}}) {
            for (std::int32_t code = begin; code < end; ++code)
                if (const NodeClass* nodeClass = catalogue.Find(code)) RegisterNode(code, nodeClass);
        }
        return true;
    }();
    (void)registered;
}
