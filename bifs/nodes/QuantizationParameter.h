// Typed reading of a QuantizationParameter node (code 76). The quantizer and
// the predictive coder read its fields by position; the view checks that the
// node is a QuantizationParameter and that each field read has the class the
// position promises, so a wrong node or position is an error, not a misread.
#pragma once

#include <cstdint>

#include "bifs/BifsNode.h"
#include "bifs/Quantizer.h"

inline constexpr std::int32_t kQuantizationParameterFieldCount = 40;

// Each field in field order with the reader it takes; the core's QPField
// (bifs/Quantizer.h) numbers them.
#define ZV_QUANTIZATION_PARAMETER_FIELDS(X)                                                          \
    X(isLocal, Flag) X(position3DQuant, Flag) X(position3DMin, Vec3) X(position3DMax, Vec3)           \
    X(position3DNbBits, Int) X(position2DQuant, Flag) X(position2DMin, Vec2) X(position2DMax, Vec2)   \
    X(position2DNbBits, Int) X(drawOrderQuant, Flag) X(drawOrderMin, Float) X(drawOrderMax, Float)    \
    X(drawOrderNbBits, Int) X(colorQuant, Flag) X(colorMin, Float) X(colorMax, Float)                 \
    X(colorNbBits, Int) X(textureCoordinateQuant, Flag) X(textureCoordinateMin, Float)                \
    X(textureCoordinateMax, Float) X(textureCoordinateNbBits, Int) X(angleQuant, Flag)                \
    X(angleMin, Float) X(angleMax, Float) X(angleNbBits, Int) X(scaleQuant, Flag) X(scaleMin, Float)  \
    X(scaleMax, Float) X(scaleNbBits, Int) X(keyQuant, Flag) X(keyMin, Float) X(keyMax, Float)        \
    X(keyNbBits, Int) X(normalQuant, Flag) X(normalNbBits, Int) X(sizeQuant, Flag) X(sizeMin, Float)  \
    X(sizeMax, Float) X(sizeNbBits, Int) X(useEfficientCoding, Flag)

namespace qp_detail {
enum FieldOrder : std::int32_t {
#define ZV_QP_ORDER(name, reader) name,
    ZV_QUANTIZATION_PARAMETER_FIELDS(ZV_QP_ORDER)
#undef ZV_QP_ORDER
    kCount
};
#define ZV_QP_SAME_PLACE(name, reader) \
    static_assert(static_cast<std::int32_t>(QPField::name) == FieldOrder::name, #name " out of place");
ZV_QUANTIZATION_PARAMETER_FIELDS(ZV_QP_SAME_PLACE)
#undef ZV_QP_SAME_PLACE
static_assert(FieldOrder::kCount == kQuantizationParameterFieldCount);
}  // namespace qp_detail

// The fields that give the parameters of one quantisation category: its
// switch, its range (absent for normals and rotations) and its bit count.
struct QPGroup {
    QPField quant;
    QPField min;
    QPField max;
    QPField nbBits;
    bool hasRange;
};

// The group of categories 1 to 12; null for any other category (13 and 14
// take nothing from the node).
const QPGroup* QuantizationParameterGroup(std::int32_t category);

class QuantizationParameterView {
public:
    // Throws std::invalid_argument unless node is a QuantizationParameter.
    explicit QuantizationParameterView(const BifsNode* node);
    // Whether node is a QuantizationParameter that a view can read.
    static bool IsQuantizationParameter(const BifsNode* node);

    // Each throws std::invalid_argument when the field is not of that class.
    bool Flag(QPField field) const;  // SFBool and its twins
    float Float(QPField field) const;
    Vec2Value Vec2(QPField field) const;
    Vec3Value Vec3(QPField field) const;
    std::int32_t Int(QPField field) const;

    // One accessor per field, named as the field.
#define ZV_QP_ACCESSOR_Flag bool
#define ZV_QP_ACCESSOR_Float float
#define ZV_QP_ACCESSOR_Vec2 Vec2Value
#define ZV_QP_ACCESSOR_Vec3 Vec3Value
#define ZV_QP_ACCESSOR_Int std::int32_t
#define ZV_QP_ACCESSOR(name, reader) \
    ZV_QP_ACCESSOR_##reader name() const { return reader(QPField::name); }
    ZV_QUANTIZATION_PARAMETER_FIELDS(ZV_QP_ACCESSOR)
#undef ZV_QP_ACCESSOR
#undef ZV_QP_ACCESSOR_Flag
#undef ZV_QP_ACCESSOR_Float
#undef ZV_QP_ACCESSOR_Vec2
#undef ZV_QP_ACCESSOR_Vec3
#undef ZV_QP_ACCESSOR_Int

    const BifsNode& Node() const { return *node_; }

private:
    template <class T>
    const T& Field(QPField field, const char* className) const;

    const BifsNode* node_;
};
