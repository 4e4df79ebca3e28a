/*
 * Turns field values into quantized or shortened bit patterns, using the field's own bounds and
 * category together with the QuantizationParameter node in force. The category selects a group of
 * that node's fields (on flag, minimum, maximum, bit count). The Encode methods check that the
 * category suits the value's type, then go through GroupRange and QuantizeValue for levels on a
 * range, through a direction coding for normals and rotations, or through the efficient float form
 * when the group is off. Whatever cannot be coded ends in Refuse, which does not return.
 */
#include "bifs/Quantizer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "bifs/BifsNode.h"
#include "bifs/BifsStreamEncoder.h"
// The rotation quantizer of the predictive rotations, which single rotations share.
#include "bifs/predictive/RotationValue.h"

namespace {

// atan(ratio) times this maps -1 .. 1 onto the unit range (the double the
// coders of normals and rotations have always used).
constexpr double kAtanScale = 1.2732395447715545;

// Index fields are coded from their minimum: "no vertex".
constexpr std::int32_t kIndexMinimum = -1;

// Names the node fields that steer one category. Normals and rotations have no range, so their
// rows repeat normalQuant as a filler for min and max; GroupRange must not be used for categories
// 9 and 10.
struct Group {
    QPField quant, min, max, nbBits;
    bool vectorRange;  // position ranges per component
};

// Categories 1 to 12.
constexpr Group kGroups[] = {
    {QPField::position3DQuant, QPField::position3DMin, QPField::position3DMax, QPField::position3DNbBits, true},
    {QPField::position2DQuant, QPField::position2DMin, QPField::position2DMax, QPField::position2DNbBits, true},
    {QPField::drawOrderQuant, QPField::drawOrderMin, QPField::drawOrderMax, QPField::drawOrderNbBits, false},
    {QPField::colorQuant, QPField::colorMin, QPField::colorMax, QPField::colorNbBits, false},
    {QPField::textureCoordinateQuant, QPField::textureCoordinateMin, QPField::textureCoordinateMax,
     QPField::textureCoordinateNbBits, false},
    {QPField::angleQuant, QPField::angleMin, QPField::angleMax, QPField::angleNbBits, false},
    {QPField::scaleQuant, QPField::scaleMin, QPField::scaleMax, QPField::scaleNbBits, false},
    {QPField::keyQuant, QPField::keyMin, QPField::keyMax, QPField::keyNbBits, false},
    {QPField::normalQuant, QPField::normalQuant, QPField::normalQuant, QPField::normalNbBits, false},
    {QPField::normalQuant, QPField::normalQuant, QPField::normalQuant, QPField::normalNbBits, false},
    {QPField::sizeQuant, QPField::sizeMin, QPField::sizeMax, QPField::sizeNbBits, false},
    {QPField::sizeQuant, QPField::sizeMin, QPField::sizeMax, QPField::sizeNbBits, false},
};

// Null for 0, -1, 13 and 14, which have no group of fields in the node.
const Group* GroupOf(std::int32_t category) {
    return category >= 1 && category <= 12 ? &kGroups[category - 1] : nullptr;
}

// The index is meaningful only in a QuantizationParameter node's table, hence the check of the
// node code before the lookup.
const FieldValue* QPValue(const BifsNode* node, QPField field) {
    if (!node || node->GetNodeCode() != kQuantizationParameterCode) return nullptr;
    return node->GetFieldStorageByIndex(static_cast<std::int32_t>(field));
}

// One reader for scalar and vector limits: a float field ignores the component, and a missing
// field or another type reads as 0.
float QPComponent(const BifsNode* node, QPField field, std::int32_t component) {
    const FieldValue* value = QPValue(node, field);
    if (const auto* f = dynamic_cast<const SFFloat*>(value)) return f->Value();
    if (const auto* v = dynamic_cast<const SFVec3f*>(value)) {
        const Vec3Value c = v->Value();
        return component == 0 ? c.x : component == 1 ? c.y : c.z;
    }
    if (const auto* v = dynamic_cast<const SFVec2f*>(value)) return component == 0 ? v->Value().x : v->Value().y;
    return 0;
}

// A missing count reads as 0, which the bit count checks of GroupRange and GroupBits then refuse.
std::int32_t QPInt(const BifsNode* node, QPField field) {
    const auto* v = dynamic_cast<const SFInt32*>(QPValue(node, field));
    return v ? v->Value() : 0;
}

// Callers carry on as if their check had passed, so this must not return.
[[noreturn]] void Refuse(BifsStreamEncoder& encoder, const char* message) { encoder.Fail(status::kCommandSyntax, message); }

// The categories whose values are levels on a range, component by component:
// all but normals, rotations and indices.
bool IsLinearCategory(std::int32_t category) { return category != 9 && category != 10 && category != 14; }

bool IsNoBound(float v) { return v <= -FLT_MAX || v >= FLT_MAX || std::isnan(v); }

// Number of binary digits without leading zeros: 0 gives 0, 1 gives 1, 5 gives 3.
std::int32_t DigitsOf(std::uint32_t v) {
    std::int32_t n = 0;
    for (; v; v >>= 1) ++n;
    return n;
}

}  // namespace

std::uint32_t QuantizeValue(double minimum, double maximum, std::int32_t n, double value) {
    // Shifting a 32-bit one by 32 is undefined, so the full width is a case of its own.
    const std::uint32_t top = n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1;
    if (value <= minimum) return 0;
    // Together with the test above this also keeps an empty range (minimum equal to maximum) away
    // from the division. NaN fails both comparisons and gets the top level.
    if (!(value < maximum)) return top;  // also unordered
    // Adding 0.5 before floor rounds to the nearest level. For 0 to 1 in 3 bits, top is 7 and 0.5
    // becomes floor(3.5 + 0.5) = 4.
    return static_cast<std::uint32_t>(std::floor((value - minimum) / (maximum - minimum) * top + 0.5));
}

bool QuantizationFlag(const BifsNode* qpNode, QPField field) {
    const auto* flag = dynamic_cast<const SFBool*>(QPValue(qpNode, field));
    return flag && flag->Value();
}

bool Quantizer::IsQuantized() const {
    if (!qpNode) return false;
    // Categories 1 to 12 depend on their group's flag. 13 and 14 take their bit count from the
    // field, so a node in force is enough; 0 and -1 are never quantized.
    if (const Group* group = GroupOf(category)) return QuantizationFlag(qpNode.get(), group->quant);
    return category == 13 || category == 14;
}

bool Quantizer::UseEfficientCoding() const { return QuantizationFlag(qpNode.get(), QPField::useEfficientCoding); }

Quantizer::Range Quantizer::GroupRange(BifsStreamEncoder& encoder, std::int32_t component) const {
    Range range;
    if (category == 13) {
        // The range follows from the bit count alone: 4 bits give 0 to 16. The field's bounds are
        // applied separately by CheckBounds.
        range.bits = nbBits;
        range.lower = 0;
        range.upper = std::ldexp(1.0, nbBits);
    } else {
        const Group* group = GroupOf(category);
        if (!group) Refuse(encoder, "Quantization category without a range");
        const BifsNode* node = qpNode.get();
        const std::int32_t c = group->vectorRange ? component : 0;
        range.bits = QPInt(node, group->nbBits);
        // The result is the overlap of the two ranges: a node range of -10 to 10 with a field
        // minimum of 0 leaves 0 to 10. A decoder has to form the same overlap to read the levels
        // back.
        range.lower = std::max<double>(QPComponent(node, group->min, c), minimum ? *minimum : -FLT_MAX);
        range.upper = std::min<double>(QPComponent(node, group->max, c), maximum ? *maximum : FLT_MAX);
    }
    if (range.bits < 1 || range.bits > 31) Refuse(encoder, "Quantization bit count out of range");
    return range;
}

std::int32_t Quantizer::GroupBits(BifsStreamEncoder& encoder) const {
    const Group* group = GroupOf(category);
    const std::int32_t bits = group ? QPInt(qpNode.get(), group->nbBits) : 0;
    if (bits < 1 || bits > 31) Refuse(encoder, "Quantization bit count out of range");
    return bits;
}

// Only category 13 refuses a value outside the bounds; the range categories let QuantizeValue
// clamp it to the first or last level.
void Quantizer::CheckBounds(BifsStreamEncoder& encoder, double value) const {
    if (category == 13 && hasBounds && ((minimum && value < *minimum) || (maximum && value > *maximum)))
        Refuse(encoder, "Value outside the field's bounds");
}

Status Quantizer::PutQuantized(BifsStreamEncoder& encoder, double value, std::int32_t component, const char* name) const {
    const Range range = GroupRange(encoder, component);
    CheckBounds(encoder, value);
    return encoder.PutBits(QuantizeValue(range.lower, range.upper, range.bits, value), range.bits, name);
}

Status Quantizer::EncodeInt(BifsStreamEncoder& encoder, std::int32_t value) const {
    if (category == 3 && IsQuantized()) {
        const Range range = GroupRange(encoder, 0);
        // Draw orders are coded as a plain distance from the lower limit, not scaled to levels, so
        // the upper limit plays no part. With a lower limit of -5 and 4 bits, 2 is coded as 7, 10
        // as 15, and 11 is refused.
        const auto coded = static_cast<std::int64_t>(value - range.lower);
        if (coded < 0 || coded >= (std::int64_t{1} << range.bits)) Refuse(encoder, "Value outside its quantized range");
        return encoder.PutBits(static_cast<std::uint64_t>(coded), range.bits, "value");
    }
    if (category == 14 && IsQuantized()) {
        // -1 (no vertex) is 0, vertex k is k + 1.
        if (nbBits < 1) Refuse(encoder, "Coordinate index before or without the node's coordinates");
        // The largest code is indexCount itself, so nbBits must have room for it: 8 coordinates
        // give codes 0 to 8 and need 4 bits.
        if (value < kIndexMinimum || value >= indexCount) Refuse(encoder, "Coordinate index out of range");
        return encoder.PutBits(static_cast<std::uint64_t>(std::int64_t{value} - kIndexMinimum), nbBits, "valueQP");
    }
    if (category == 13 && IsQuantized()) {
        CheckBounds(encoder, value);
        // A real minimum becomes code 0, and without one the count starts at 0. With a minimum of
        // 10 and 3 bits, 10 is coded as 0 and 17 as 7. The 64-bit difference cannot overflow when
        // value and minimum lie at opposite ends of the integers.
        const std::int64_t low = hasBounds && minimum && !IsNoBound(*minimum) ? static_cast<std::int64_t>(*minimum) : 0;
        const std::int64_t coded = std::int64_t{value} - low;
        if (nbBits < 1 || nbBits > 32) Refuse(encoder, "Quantization bit count out of range");
        if (coded < 0 || coded >= (std::int64_t{1} << nbBits)) Refuse(encoder, "Value outside the field's bounds");
        return encoder.PutBits(static_cast<std::uint64_t>(coded), nbBits, "value");
    }
    // A decoder reads no integer in any other category: it goes out whole,
    // but normals and rotations hold none.
    if (IsQuantized() && (category == 9 || category == 10))
        Refuse(encoder, "Quantization category does not match the field's type");
    // The cast to 32 bits comes first so that a negative value is not sign-extended into the upper
    // half of the 64-bit argument.
    return encoder.PutBits(static_cast<std::uint32_t>(value), 32, "value");
}

Status Quantizer::EncodeFloat(BifsStreamEncoder& encoder, float value) const {
    // This fallback suits a caller that found UseEfficientCoding set; the flag is not tested again
    // here.
    if (!IsQuantized()) return EncodeEfficientFloat(encoder, value);
    // A vector category codes a single float as its first component.
    if (category == 9 || category == 10 || category == 14)
        Refuse(encoder, "Quantization category does not match the field's type");
    return PutQuantized(encoder, value, 0, "quantized value");
}

Status Quantizer::EncodeComponents(BifsStreamEncoder& encoder, const float* values, std::int32_t n,
                                   const char* const* names) const {
    Status s = status::kOk;
    // Stops at the first failed write. The index doubles as the component number, which lets
    // positions use a separate range for x, y and z.
    for (std::int32_t i = 0; i < n && Succeeded(s); ++i)
        s = IsQuantized() ? PutQuantized(encoder, values[i], i, names[i]) : EncodeEfficientFloat(encoder, values[i]);
    return s;
}

Status Quantizer::EncodeVec2f(BifsStreamEncoder& encoder, const Vec2Value& v) const {
    static const char* const names[] = {"quantized value X", "quantized value Y"};
    if (IsQuantized() && !IsLinearCategory(category))
        Refuse(encoder, "Quantization category does not match the field's type");
    const float values[] = {v.x, v.y};
    return EncodeComponents(encoder, values, 2, names);
}

Status Quantizer::EncodeVec3f(BifsStreamEncoder& encoder, const Vec3Value& v) const {
    static const char* const names[] = {"quantized value X", "quantized value Y", "quantized value Z"};
    // Has to precede the linear check, which would refuse category 9.
    if (IsQuantized() && category == 9) return EncodeNormal(encoder, v, GroupBits(encoder));
    if (IsQuantized() && !IsLinearCategory(category))
        Refuse(encoder, "Quantization category does not match the field's type");
    const float values[] = {v.x, v.y, v.z};
    return EncodeComponents(encoder, values, 3, names);
}

Status Quantizer::EncodeColor(BifsStreamEncoder& encoder, const Vec3Value& v) const {
    static const char* const names[] = {"quantized value R", "quantized value G", "quantized value B"};
    // Unlike EncodeVec3f there is no route for normals here, so a color in category 9 is refused.
    if (IsQuantized() && !IsLinearCategory(category))
        Refuse(encoder, "Quantization category does not match the field's type");
    const float values[] = {v.x, v.y, v.z};
    return EncodeComponents(encoder, values, 3, names);
}

Status Quantizer::EncodeRotation(BifsStreamEncoder& encoder, float x, float y, float z, float angle) const {
    if (!IsQuantized()) {
        Status s = status::kOk;
        for (const float v : {x, y, z, angle})
            if (Succeeded(s)) s = EncodeEfficientFloat(encoder, v);
        return s;
    }
    if (category != 10) Refuse(encoder, "Quantization category does not match the field's type");
    const std::int32_t n = GroupBits(encoder);
    // RotationValue picks the orientation and the three remaining components; the form is 2 bits
    // plus three times n, so 26 bits for n = 8.
    const QuantizedOrientation q = RotationValue(n, x, y, z, angle, true).Quantize();
    Status st = encoder.PutBits(static_cast<std::uint32_t>(q.orientation), 2, "orientation");
    static const char* const names[] = {"rot.1", "rot.2", "rot.3"};
    for (std::int32_t k = 0; k < 3 && Succeeded(st); ++k)
        st = encoder.PutBits(static_cast<std::uint32_t>(q[k]), n, names[k]);
    return st;
}

// Writes 3 + 2n bits: the sign and place of the largest component, then the other two as angles
// relative to it. For (1, 0, 1) with n = 8 the tie goes to x, so direction and orientation are 0;
// y has ratio 0 and is coded as 128, z has ratio 1 and is coded as 127 + 128 = 255.
Status Quantizer::EncodeNormal(BifsStreamEncoder& encoder, Vec3Value v, std::int32_t n) const {
    double c[3] = {v.x, v.y, v.z};
    const double length = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    if (length > 0)
        for (double& x : c) x /= length;
    std::int32_t k = 0;
    // The strict comparison lets the lower index win a tie. Choosing the largest component keeps
    // both ratios below within -1 to 1.
    for (std::int32_t i = 1; i < 3; ++i)
        if (std::fabs(c[i]) > std::fabs(c[k])) k = i;
    // A zero vector also takes this branch, with direction 1 and orientation 0, and both its
    // angles are coded as 0.
    Status s = encoder.PutBits(c[k] <= 0 ? 1 : 0, 1, "direction");
    if (Succeeded(s)) s = encoder.PutBits(static_cast<std::uint32_t>(k), 2, "orientation");
    for (std::int32_t i = 1; i <= 2 && Succeeded(s); ++i) {
        // The other components are taken in cyclic order after k, so for k = 2 they are x, then y.
        // Dividing by the signed c[k] makes each angle relative to the direction already written.
        const double a = c[k] != 0 ? std::atan(c[(k + i) % 3] / c[k]) * kAtanScale : 0;
        const auto level = static_cast<std::int64_t>(QuantizeValue(0.0, 1.0, n - 1, std::fabs(a)));
        // The magnitude uses n - 1 bits and the offset moves it into unsigned range: for n = 8,
        // levels -127 to 127 become 1 to 255, with 128 for zero.
        const std::int64_t component = (a < 0 ? -level : level) + (std::int64_t{1} << (n - 1));
        s = encoder.PutBits(static_cast<std::uint64_t>(component), n, "reduced component");
    }
    return s;
}

Status Quantizer::EncodeEfficientFloat(BifsStreamEncoder& encoder, float value) const {
    // Zero of either sign is just four 0 bits. Other values have a mantissaLength of at least 1,
    // so the two cases cannot be confused.
    if (value == 0) return encoder.PutBits(0, 4, "mantissaLength");
    // Their exponent would come out as 128, which needs 8 digits, more than the 3-bit
    // exponentLength can state.
    if (!std::isfinite(value)) Refuse(encoder, "Infinity and NaN have no efficient coding");
    std::uint32_t word;
    std::memcpy(&word, &value, sizeof word);
    const std::uint32_t sign = word >> 31;
    const auto biased = static_cast<std::int32_t>((word >> 23) & 0xFF);
    // A subnormal value keeps its own fraction under the smallest exponent.
    const std::int32_t e = biased == 0 ? -127 : biased - 127;
    // The fraction's bits 22..9; a decoder puts them back shifted by 9.
    const std::uint32_t m = (word >> 9) & 0x3FFF;
    // At most 14 digits plus one, so the length fits its 4 bits. The nine lowest fraction bits are
    // cut off, not rounded. 1.0 has an empty fraction and exponent 0: length 1, no mantissa bits
    // and no exponent, 8 bits in all.
    const std::int32_t mantissaLength = DigitsOf(m) + 1;
    const auto magnitude = static_cast<std::uint32_t>(e < 0 ? -e : e);
    const std::int32_t exponentLength = DigitsOf(magnitude);
    Status s = encoder.PutBits(static_cast<std::uint32_t>(mantissaLength), 4, "mantissaLength");
    if (Succeeded(s)) s = encoder.PutBits(static_cast<std::uint32_t>(exponentLength), 3, "exponentLength");
    if (Succeeded(s)) s = encoder.PutBits(sign, 1, "mantissaSign");
    if (Succeeded(s)) s = encoder.PutBits(m, mantissaLength - 1, "mantissa");
    if (Succeeded(s) && exponentLength != 0) {
        s = encoder.PutBits(e < 0 ? 1 : 0, 1, "exponentSign");
        // The exponent's leading digit is known to be 1 and is left out, whereas the mantissa
        // keeps its own. For 40, which is 1.25 times 2^5, the magnitude 5 has 3 digits and the
        // rest is 1, written in 2 bits.
        const std::uint32_t rest = magnitude - (1u << (exponentLength - 1));
        if (Succeeded(s)) s = encoder.PutBits(rest, exponentLength - 1, "exponent");
    }
    return s;
}
