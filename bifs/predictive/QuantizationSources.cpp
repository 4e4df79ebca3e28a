/*
 * Works out the bit count and value range with which a predictive field is quantized, and holds
 * the level and bit helpers that go with them. Each getter takes the field's category, tests
 * whether its element type can be served there, reads the group's fields through Node(), and
 * narrows the node's range by the field's own bounds. Categories 13 and 14 take their bit count
 * from the field record instead. What cannot be served leaves through Refuse() as an exception, so
 * outputs count only after a normal return. The getters change no state and may be called in any
 * order.
 */
#include "bifs/predictive/QuantizationSources.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>

#include "bifs/nodes/QuantizationParameter.h"
#include "bifs/predictive/PredictiveErrors.h"

namespace {

// Being noreturn, it lets callers use a value right after the test that guards it, without a
// return of their own.
[[noreturn]] void Refuse(const std::string& what, std::int32_t category) {
    throw PredictiveEncoderError("predictive coding: " + what + " (quantization category " +
                                 std::to_string(category) + ")");
}

// Both limits are inclusive. The default ceiling of 31 keeps the largest level, 2^31 - 1, within a
// signed 32-bit integer.
std::int32_t CheckedBits(std::int32_t bits, std::int32_t lowest, std::int32_t category, std::int32_t highest = 31) {
    if (bits < lowest || bits > highest) Refuse("a bit count of " + std::to_string(bits) + " cannot be coded", category);
    return bits;
}

// The node's bound unless the field's own is narrower; an unordered
// comparison keeps the node's.
float LowerBound(float nodeMin, float fieldMin) { return fieldMin > nodeMin ? fieldMin : nodeMin; }
// Mirrors LowerBound: a node maximum of 10 and a field maximum of 5 give 5, and a NaN field bound
// leaves 10.
float UpperBound(float nodeMax, float fieldMax) { return fieldMax < nodeMax ? fieldMax : nodeMax; }

// The difference is tested as well because two finite bounds can lie too far apart for a float:
// -3e38 and 3e38 are both finite, but their distance is infinite.
void CheckRange(float min, float max, std::int32_t category) {
    if (!std::isfinite(min) || !std::isfinite(max) || !std::isfinite(max - min)) {
        Refuse("the quantization range is not finite", category);
    }
}

// Component k of a range field: the position groups hold one range per
// component, every other group one float for all.
float RangeComponent(const QuantizationParameterView& node, QPField field, std::int32_t k) {
    switch (field) {
        case QPField::position3DMin:
        case QPField::position3DMax: {
            const Vec3Value v = node.Vec3(field);
            return k == 0 ? v.x : k == 1 ? v.y : v.z;
        }
        case QPField::position2DMin:
        case QPField::position2DMax: {
            const Vec2Value v = node.Vec2(field);
            return k == 0 ? v.x : v.y;
        }
        default:
            return node.Float(field);
    }
}

}  // namespace

// The node's type is checked at each call, before the view is built on the raw pointer. The shared
// ownership stays with qpNode.
QuantizationParameterView PredictiveQuantizer::Node() const {
    if (!QuantizationParameterView::IsQuantizationParameter(qpNode.get())) {
        throw PredictiveEncoderError("predictive coding needs a QuantizationParameter node");
    }
    return QuantizationParameterView(qpNode.get());
}

bool PredictiveQuantizer::IsQuantized() const {
    // These two categories are answered before the node is touched. For the others, a category
    // without a group is simply not quantized, while a group with a wrong node makes Node() throw.
    if (category == 13 || category == 14) return true;
    const QPGroup* group = QuantizationParameterGroup(category);
    return group && Node().Flag(group->quant);
}

// The range and bit count of the field's group for n components, each
// component by the bound rule.
void PredictiveQuantizer::GroupRange(std::int32_t n, std::int32_t* bits, float* min, float* max) const {
    // This test also protects the dereference below: for a category other than 13 and 14, true
    // means that a group exists. Callers must therefore keep 13 and 14 out, as the category lists
    // of the getters do.
    if (!IsQuantized()) Refuse("the field's quantization is off", category);
    const QPGroup& group = *QuantizationParameterGroup(category);
    const QuantizationParameterView node = Node();
    for (std::int32_t k = 0; k < n; ++k) {
        // The field has one bound for all components. With a node minimum of (-5, 0) and a field
        // minimum of -2, the result is (-2, 0).
        min[k] = LowerBound(RangeComponent(node, group.min, k), fieldMin);
        max[k] = UpperBound(RangeComponent(node, group.max, k), fieldMax);
        CheckRange(min[k], max[k], category);
    }
    *bits = CheckedBits(node.Int(group.nbBits), 1, category);
}

void PredictiveQuantizer::GetFloatData(std::int32_t* bits, float* min, float* max) const {
    // The range comes from the bit count alone, with 2^n itself as the maximum: 5 bits give 0 to
    // 32. Neither the node nor the field's bounds are read.
    if (category == 13) {
        const std::int32_t n = CheckedBits(nbBits, 1, category);
        *bits = n;
        *min = 0.0f;
        *max = static_cast<float>(std::ldexp(1.0, n));
        return;
    }
    // A vector category serves a single float with its first component's range.
    const bool served = category >= 1 && category <= 12 && category != 9 && category != 10;
    if (!served) {
        std::fputs("[ERROR] Pas attendu\n", stderr);
        Refuse("a float field is not quantized in this category", category);
    }
    GroupRange(1, bits, min, max);
}

void PredictiveQuantizer::GetInt32Data(std::int32_t* bits, float* min, float* max) const {
    if (category == 3) {
        const QuantizationParameterView node = Node();
        if (!node.drawOrderQuant()) Refuse("the field's quantization is off", category);
        const float lo = LowerBound(node.drawOrderMin(), fieldMin);
        const std::int32_t n = CheckedBits(node.drawOrderNbBits(), 1, category);
        // The maximum follows from the bit count so that neighbouring levels are one integer
        // apart: a minimum of 10 with 4 bits gives 25, which is 16 values for 16 levels.
        const float hi = static_cast<float>(std::ldexp(1.0, n) + lo - 1.0);
        CheckRange(lo, hi, category);
        *bits = n;
        *min = lo;
        *max = hi;
        return;
    }
    // With 5 bits the range is -1 to 30, again one integer per level. A bit count of 0 falls
    // through to the field's bounds.
    if (category == 14 && nbBits > 0) {
        // Levels from the minimum -1 (no vertex), as the plain path codes them.
        const std::int32_t n = CheckedBits(nbBits, 1, category);
        *bits = n;
        *min = -1.0f;
        *max = static_cast<float>(std::ldexp(1.0, n) - 2.0);
        return;
    }
    // From here the range rests on the field's record alone. FLT_MIN as minimum or FLT_MAX as
    // maximum counts as having no bound.
    const bool usable = hasBounds && std::bit_cast<std::uint32_t>(fieldMin) != std::bit_cast<std::uint32_t>(FLT_MIN) &&
                        fieldMax != FLT_MAX && std::isfinite(fieldMin) && std::isfinite(fieldMax);
    if (!usable) Refuse("an integer field without usable bounds has no quantizer", category);
    // The count of values of the bounds, in 64 bits: BAP-like bounds overflow 32.
    const double t = std::trunc(static_cast<double>(fieldMax) - static_cast<double>(fieldMin) + 1.0);
    std::int32_t n = 0;
    // Bounds 0 to 9 hold 10 values, and the highest offset, 9, needs 4 bits. A single value leaves
    // n at 0, which CheckedBits refuses below.
    if (t > 1.0) {
        // Keeps the conversion to a 64-bit integer in range, since converting a larger double
        // would be undefined.
        if (t > 9.0e18) Refuse("the integer bounds are too wide", category);
        n = static_cast<std::int32_t>(std::bit_width(static_cast<std::uint64_t>(t) - 1));
    }
    *bits = CheckedBits(n, 1, category);
    *min = fieldMin;
    *max = fieldMax;
}

void PredictiveQuantizer::GetVec2fData(std::int32_t* bits, float min[2], float max[2]) const {
    if (category == 0) Refuse("the field is not quantized", category);
    if (Node().useEfficientCoding()) {
        std::fputs("Oups ... GetVec3fData()\n\n\n", stderr);
        Refuse("efficient coding has no predictive form", category);
    }
    // These categories pass on to GroupRange, which still refuses them when the node's flag for
    // the group is off.
    if (category != 2 && category != 5 && category != 7 && category != 12) {
        Refuse("a 2D vector field is not quantized in this category", category);
    }
    GroupRange(2, bits, min, max);
}

void PredictiveQuantizer::GetVec3fData(std::int32_t* bits, float min[3], float max[3]) const {
    if (category == 0) Refuse("the field is not quantized", category);
    if (Node().useEfficientCoding() || category == 9) {
        std::fputs("Oups ... GetVec3fData()\n\n\n", stderr);
        Refuse("this form has no predictive vector quantizer", category);
    }
    if (category != 1 && category != 7 && category != 11) {
        Refuse("a 3D vector field is not quantized in this category", category);
    }
    GroupRange(3, bits, min, max);
}

// One scalar range serves all three components, so the outputs hold the same pair three times.
void PredictiveQuantizer::GetColorData(std::int32_t* bits, float min[3], float max[3]) const {
    if (!IsQuantized()) Refuse("the field's quantization is off", category);
    const QuantizationParameterView node = Node();
    const float lo = LowerBound(node.colorMin(), fieldMin);
    const float hi = UpperBound(node.colorMax(), fieldMax);
    CheckRange(lo, hi, category);
    for (std::int32_t k = 0; k < 3; ++k) {
        min[k] = lo;
        max[k] = hi;
    }
    *bits = CheckedBits(node.colorNbBits(), 1, category);
}

void PredictiveQuantizer::GetNormalNbBits(std::int32_t* bits) const {
    if (!IsQuantized()) Refuse("the field's quantization is off", category);
    // The angles take nbBits - 1 bits, at least one; differences of offset
    // components (up to 3 * 2^(nbBits-1)) must stay within 32 bits.
    *bits = CheckedBits(Node().normalNbBits(), 2, category, 30);
}

// Takes the category as an argument, which need not be the field's own, and returns the count as
// stored, without the limits of CheckedBits.
std::int32_t PredictiveQuantizer::GetCategoryNbBits(std::int32_t forCategory) const {
    if (forCategory == 13 || forCategory == 14) return nbBits;
    const QPGroup* group = QuantizationParameterGroup(forCategory);
    return group ? Node().Int(group->nbBits) : -1;
}

float DequantizeValue(std::int32_t level, float min, float max, std::int32_t bits, bool halfRange) {
    // With halfRange one bit is left out of the magnitude: 3 bits on 0 to 1 give b = 2, so level 3
    // returns 1 and level 1 returns a third.
    const std::int32_t b = halfRange ? bits - 1 : bits;
    const double span = static_cast<double>(max) - min;
    if (span <= 1e-8) return min;
    // With no magnitude bits the general step would divide by 2^0 - 1 = 0, so one level counts as
    // half the span.
    if (b == 0) return static_cast<float>(min + span * 0.5 * level);
    return static_cast<float>(min + span / (std::ldexp(1.0, b) - 1.0) * level);
}

// The width must hold n itself, not just n different values: 7 takes 3 bits, but 8 takes 4.
std::int32_t BitsForRange(std::int64_t n) {
    if (n < 2) return 1;
    return static_cast<std::int32_t>(std::bit_width(static_cast<std::uint64_t>(n)));
}

void WriteBitsToArray(BitArray& bits, std::int64_t value, std::int32_t n) {
    for (std::int32_t i = n - 1; i >= 0; --i) {
        // From bit 63 upwards the sign is repeated, because a shift by 64 or more is undefined.
        // Value 5 in 4 bits appends 0, 1, 0, 1.
        const bool bit = i < 63 ? ((value >> i) & 1) != 0 : value < 0;
        bits.push_back(static_cast<std::uint8_t>(bit));
    }
}
