/*
 * Gives checked, typed access to the fields of a QuantizationParameter node and maps a
 * quantisation category to the fields that govern it. A caller gets a group of field names for its
 * category, then reads those fields through a view built on the node. The view checks the node
 * once, when it is built, and the class of each field on every read.
 */
#include "bifs/nodes/QuantizationParameter.h"

#include <stdexcept>
#include <string>

namespace {

using enum QPField;

// Indexed by category - 1.
constexpr QPGroup kGroups[] = {
    {position3DQuant, position3DMin, position3DMax, position3DNbBits, true},
    {position2DQuant, position2DMin, position2DMax, position2DNbBits, true},
    {drawOrderQuant, drawOrderMin, drawOrderMax, drawOrderNbBits, true},
    {colorQuant, colorMin, colorMax, colorNbBits, true},
    {textureCoordinateQuant, textureCoordinateMin, textureCoordinateMax, textureCoordinateNbBits, true},
    {angleQuant, angleMin, angleMax, angleNbBits, true},
    {scaleQuant, scaleMin, scaleMax, scaleNbBits, true},
    {keyQuant, keyMin, keyMax, keyNbBits, true},
    {normalQuant, normalQuant, normalQuant, normalNbBits, false},  // normals
    {normalQuant, normalQuant, normalQuant, normalNbBits, false},  // rotations
    {sizeQuant, sizeMin, sizeMax, sizeNbBits, true},
    {sizeQuant, sizeMin, sizeMax, sizeNbBits, true},
};

// Indexed by QPField value, so the macro's list and the enum must keep the same order.
const char* const kFieldNames[] = {
#define ZV_QP_NAME(name, reader) #name,
    ZV_QUANTIZATION_PARAMETER_FIELDS(ZV_QP_NAME)
#undef ZV_QP_NAME
};

}  // namespace

// Category 4 gives entry 3, the colour group. Categories 0, 13, 14 and 255 have no group and give
// null, so test the result. Entries 9 and 10 repeat normalQuant where the minimum and maximum
// would stand, and their last value is false.
const QPGroup* QuantizationParameterGroup(std::int32_t category) {
    if (category < 1 || category > static_cast<std::int32_t>(std::size(kGroups))) return nullptr;
    return &kGroups[category - 1];
}

// Null gives false. The field count must match as well as the code.
bool QuantizationParameterView::IsQuantizationParameter(const BifsNode* node) {
    return node && node->GetNodeCode() == kQuantizationParameterCode &&
           node->GetFieldCount() == kQuantizationParameterFieldCount;
}

// Reads go through this node later, so it must outlive the view.
QuantizationParameterView::QuantizationParameterView(const BifsNode* node) : node_(node) {
    if (!IsQuantizationParameter(node)) throw std::invalid_argument("not a QuantizationParameter node");
}

// The reference returned points into the node's own storage. Missing storage and a wrong class
// both end as a null cast and throw.
template <class T>
const T& QuantizationParameterView::Field(QPField field, const char* className) const {
    auto index = static_cast<std::int32_t>(field);
    const T* value = index >= 0 && index < kQuantizationParameterFieldCount
                         ? dynamic_cast<const T*>(node_->GetFieldStorageByIndex(index))
                         : nullptr;
    if (!value) {
        // The range is tested again because the name table has no entry for a bad index; -1 is
        // reported as "field -1".
        std::string name = index >= 0 && index < kQuantizationParameterFieldCount
                               ? kFieldNames[index]
                               : std::to_string(index);
        throw std::invalid_argument("QuantizationParameter field " + name + " is not an " + className);
    }
    return *value;
}

bool QuantizationParameterView::Flag(QPField field) const { return Field<SFBool>(field, "SFBool").Value(); }
float QuantizationParameterView::Float(QPField field) const { return Field<SFFloat>(field, "SFFloat").Value(); }
Vec2Value QuantizationParameterView::Vec2(QPField field) const { return Field<SFVec2f>(field, "SFVec2f").Value(); }
Vec3Value QuantizationParameterView::Vec3(QPField field) const { return Field<SFVec3f>(field, "SFVec3f").Value(); }
std::int32_t QuantizationParameterView::Int(QPField field) const { return Field<SFInt32>(field, "SFInt32").Value(); }
