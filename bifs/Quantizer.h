// The quantizer context handed to a field value's Encode: the field's own
// bounds and quantization category, and the QuantizationParameter node in
// force, whose fields it reads by index.
#pragma once

#include <cstdint>
#include <memory>

#include "FrameworkAPI/Status.h"

class BifsNode;
class BifsStreamEncoder;
using NodePtr = std::shared_ptr<BifsNode>;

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
    NodePtr qpNode;             // the QuantizationParameter node in force

    // Whether the category's group is switched on in the node in force.
    bool IsQuantized() const;
    bool UseEfficientCoding() const;
    // A value for which either holds has no coded form here yet: the
    // compilation fails with a "not supported" message rather than send the
    // raw form where a decoder expects the quantized one.
    [[noreturn]] void RefuseQuantized(BifsStreamEncoder& encoder) const;
};

// A flag of the QuantizationParameter node (false without one, or when the
// node's field is not a flag).
bool QuantizationFlag(const BifsNode* qpNode, QPField field);
