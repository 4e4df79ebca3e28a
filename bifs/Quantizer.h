// The quantizer context handed to a field value's Encode: the field's own
// bounds and quantization category, and the QuantizationParameter node in
// force, whose fields it reads by index.
#pragma once

#include <cstdint>
#include <memory>

#include "FrameworkAPI/Status.h"
#include "bifs/FieldValue.h"

class BifsNode;
class BifsStreamEncoder;

// The QuantizationParameter fields by index, as the node's table orders them.
enum class QPField : std::int32_t {
    isLocal = 0,
    position3DQuant, position3DMin, position3DMax, position3DNbBits,
    position2DQuant, position2DMin, position2DMax, position2DNbBits,
    drawOrderQuant, drawOrderMin, drawOrderMax, drawOrderNbBits,
    colorQuant, colorMin, colorMax, colorNbBits,
    textureCoordinateQuant, textureCoordinateMin, textureCoordinateMax, textureCoordinateNbBits,
    angleQuant, angleMin, angleMax, angleNbBits,
    scaleQuant, scaleMin, scaleMax, scaleNbBits,
    keyQuant, keyMin, keyMax, keyNbBits,
    normalQuant, normalNbBits,
    sizeQuant, sizeMin, sizeMax, sizeNbBits,
    useEfficientCoding,
};
inline constexpr std::int32_t kQuantizationParameterCode = 76;

struct Quantizer {
    const float* minimum = nullptr;  // the field's first minimum
    const float* maximum = nullptr;  // the field's first maximum
    std::int32_t hasBounds = 0;
    std::int32_t category = 0;  // 0 none, 1..14; -1 for interface fields
    std::int32_t nbBits = 0;    // categories 13 and 14
    std::int32_t indexCount = 0;  // category 14: the coordinates an index may name
    NodePtr qpNode;             // the QuantizationParameter node in force

    // Whether the category's group is switched on in the node in force
    // (always for 13 and 14 while a node is in force).
    bool IsQuantized() const;
    bool UseEfficientCoding() const;

    // The coded forms, called when IsQuantized or UseEfficientCoding holds:
    // the quantized form when the category is on, else the efficient float
    // coding of each component. A value or category that the form cannot
    // code ends the compilation with a message. A single float of a vector
    // category is its first component.
    // Integers, called when IsQuantized holds: categories 3, 13 and 14 in
    // their bits, normals and rotations refused, any other category whole.
    Status EncodeInt(BifsStreamEncoder& encoder, std::int32_t value) const;
    Status EncodeFloat(BifsStreamEncoder& encoder, float value) const;
    Status EncodeVec2f(BifsStreamEncoder& encoder, const Vec2Value& value) const;
    Status EncodeVec3f(BifsStreamEncoder& encoder, const Vec3Value& value) const;
    Status EncodeColor(BifsStreamEncoder& encoder, const Vec3Value& value) const;
    Status EncodeRotation(BifsStreamEncoder& encoder, float x, float y, float z, float angle) const;
    // A direction: its largest component's place and sign, the other two as angles.
    Status EncodeNormal(BifsStreamEncoder& encoder, Vec3Value value, std::int32_t bits) const;
    Status EncodeEfficientFloat(BifsStreamEncoder& encoder, float value) const;

private:
    struct Range {
        double lower = 0, upper = 0;
        std::int32_t bits = 0;
    };
    // The category's range for one component: the node's range within the field's.
    Range GroupRange(BifsStreamEncoder& encoder, std::int32_t component) const;
    std::int32_t GroupBits(BifsStreamEncoder& encoder) const;
    void CheckBounds(BifsStreamEncoder& encoder, double value) const;
    Status PutQuantized(BifsStreamEncoder& encoder, double value, std::int32_t component, const char* name) const;
    Status EncodeComponents(BifsStreamEncoder& encoder, const float* values, std::int32_t n,
                            const char* const* names) const;
};

// 0 at or below minimum, 2^n - 1 at or above maximum (or unordered), else the
// nearest of the 2^n levels, in double precision.
std::uint32_t QuantizeValue(double minimum, double maximum, std::int32_t n, double value);

// A flag of the QuantizationParameter node (false without one, or when the
// node's field is not a flag).
bool QuantizationFlag(const BifsNode* qpNode, QPField field);
