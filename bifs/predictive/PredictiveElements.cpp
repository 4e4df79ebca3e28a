/*
 * Turns field values into integer levels and the levels into bits, for numbers and vectors on a
 * linear scale, for rotations and for normals. Parse reads a value with the quantizer's bit width,
 * quantising gives its level, and a difference from a reference level is what prediction codes;
 * Compensate applies that difference to the reference again. For a run of differences,
 * ComputeCompMin finds the minimum and the bit width that sizes the models in InitModels.
 * CodeWithModels then expects symbols from which that minimum has been taken. WriteRaw puts plain
 * levels into the bit array without models.
 */
#include "bifs/predictive/PredictiveElements.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "bifs/SceneLexer.h"
#include "bifs/predictive/PredictiveErrors.h"

namespace {

// Level arithmetic runs in 64 bits and comes back through here, so a result such as 2147483647 -
// (-1) throws instead of wrapping.
std::int32_t Narrow32(std::int64_t v) {
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
        throw PredictiveEncoderError("predictive coding: a level difference exceeds 32 bits");
    }
    return static_cast<std::int32_t>(v);
}

bool IsNumber(std::int32_t token) { return token == kTokenReal || token == kTokenInteger; }

void SkipOneComma(SceneLexer& lexer) {
    if (lexer.token == kTokenComma) lexer.NextToken();
}

void EncodeSymbols(ArithEncoder& encoder, AdaptiveModel& model, std::int32_t symbol, std::int32_t& total) {
    std::int32_t n = 0;
    encoder.EncodeSymbolCounted(symbol, model, "AAC", &n);
    total += n;
}

// A run minimum offset by 2^n in n+1 bits.
bool FitsOffset(std::int64_t level, std::int32_t n) {
    // With n = 3, levels -8 to 7 become 0 to 15 and fit in 4 bits; -9 and 8 do not.
    const std::int64_t v = (std::int64_t{1} << n) + level;
    return v >= 0 && v < (std::int64_t{1} << (n + 1));
}

// Relies on a level that passes FitsOffset, as the range is not tested again here.
void PutOffset(BitstreamCodec& writer, std::int32_t level, std::int32_t n, const char* name) {
    if (Failed(writer.PutBits(static_cast<std::uint64_t>((std::int64_t{1} << n) + level), n + 1, name)))
        throw PredictiveEncoderError("predictive field: bits cannot be written");
}

// Differences of unit-vector elements, on centred components (C = D - 1 of
// them): the new value a in the frame of the reference b. Returns the sign s.
template <int D, class E>
std::int32_t DeltaCentred(const E& a, const E& b, std::int64_t M, std::int64_t (&r)[D - 1]) {
    // Counts the cyclic steps from b's orientation to a's, 0 to D - 1. Component k of an element
    // belongs to axis orientation + k + 1, modulo D; the orientation axis itself is left out and
    // stands for the value M.
    const std::int32_t d = (a.orientation - b.orientation + D) % D;
    if (d == 0) {
        for (int k = 0; k < D - 1; ++k) r[k] = static_cast<std::int64_t>(a[k]) - b[k];
        return 1;
    }
    // a[D - 1 - d] is a's component on b's orientation axis, and b[d - 1] is b's component on a's.
    // Their sum picks the sign s, and 2sM - t pushes component d - 1 past M unless a's component
    // is already at the limit. With D = 3 and M = 3, b = (1, 2) at orientation 0 and a = (2, 1) at
    // orientation 1 give t = 2, s = 1 and r = (4, 0).
    const std::int64_t t = static_cast<std::int64_t>(a[D - 1 - d]) + b[d - 1];
    const std::int32_t s = t >= 0 ? 1 : -1;
    for (int k = 0; k < D - 1; ++k) {
        r[k] = k == d - 1 ? 2 * s * M - t : s * static_cast<std::int64_t>(a[(k - d + D) % D]) - b[k];
    }
    return s;
}

// Adds a centred difference to the centred reconstruction R; when a
// component leaves -M .. M the orientation moves on. Returns the sign s.
template <int D, class E>
std::int32_t CompensateCentred(E& R, const E& delta, std::int64_t M) {
    std::int64_t t[D - 1];
    for (int k = 0; k < D - 1; ++k) t[k] = static_cast<std::int64_t>(R[k]) + delta[k];
    // The first component beyond M tells which axis takes over, so a change of orientation needs
    // no symbol of its own.
    int k = 0;
    while (k < D - 1 && std::llabs(t[k]) <= M) ++k;
    if (k == D - 1) {
        for (int j = 0; j < D - 1; ++j) R[j] = Narrow32(t[j]);
        return 1;
    }
    // Undoes the folding in DeltaCentred. With M = 3, R = (1, 2) plus (4, 0) is (5, 2): component
    // 0 overflows, the orientation moves on by 1, and R becomes (2, 2 * 3 - 5) = (2, 1). The sums
    // stay in t because the new components are read from it in another order.
    const int i = k + 1;
    const std::int32_t s = t[k] > 0 ? 1 : -1;
    R.orientation = (R.orientation + i) % D;
    for (int j = 0; j < D - 1; ++j) {
        const int m = (i + j) % D;
        R[j] = Narrow32(m == D - 1 ? 2 * s * M - t[i - 1] : s * t[m]);
    }
    return s;
}

}  // namespace

// ---- Linear families ------------------------------------------------------------

template <class Kind>
typename LinearFamily<Kind>::Value LinearFamily<Kind>::Make(const PredictiveQuantizer& q,
                                                            const typename Kind::Scalar (&v)[N]) {
    // The width and bounds travel with the value, so Quantize and Dequantize need no quantizer.
    Value e = Value::Filler();
    Kind::Source(q, &e.nbBits, e.min, e.max);
    e.isAbsolute = true;
    for (int k = 0; k < N; ++k) e.v[k] = v[k];
    return e;
}

template <class Kind>
typename LinearFamily<Kind>::Value LinearFamily<Kind>::Parse(SceneLexer& lexer, const PredictiveQuantizer& q) {
    typename Kind::Scalar v[N];
    for (int k = 0; k < N; ++k) {
        if constexpr (Kind::kInteger) {
            v[k] = lexer.ReadInteger();
        } else {
            v[k] = lexer.ReadFloat();
        }
    }
    SkipOneComma(lexer);
    Value value = Make(q, v);
    CheckRange(value, q);
    return value;
}

// A value beyond the quantizer's range would come back as its end level:
// refused, as the plain path refuses it.
template <class Kind>
void LinearFamily<Kind>::CheckRange(const Value& value, const PredictiveQuantizer& q) {
    // Category 14 adds a limit by count: with indexCount 8, index 7 passes and 8 is refused. A
    // count of 0 or less leaves just the bounds. The test is written as inside rather than outside
    // so that a NaN, which fails each comparison, is refused too.
    const bool index = Kind::kInteger && q.category == 14;
    for (int k = 0; k < N; ++k) {
        const double v = static_cast<double>(value.v[k]);
        const bool inside = v >= value.min[k] && v <= value.max[k] && !(index && q.indexCount > 0 && v >= q.indexCount);
        if (!inside) throw PredictiveEncoderError(index ? "Coordinate index out of range" : "Value outside the field's bounds");
    }
}

template <class Kind>
bool LinearFamily<Kind>::StartsValue(std::int32_t token) {
    // Integer kinds also accept the words TRUE and FALSE as the start of a value.
    if constexpr (Kind::kInteger) {
        if (token == kTokenTRUE || token == kTokenFALSE) return true;
    }
    return IsNumber(token);
}

template <class Kind>
typename LinearFamily<Kind>::Quantized LinearFamily<Kind>::Zero(const PredictiveQuantizer& q) {
    Quantized e = Quantized::Filler();
    Kind::Source(q, &e.nbBits, e.min, e.max);
    return e;
}

template <class Kind>
typename LinearFamily<Kind>::Quantized LinearFamily<Kind>::Quantize(const Value& value) {
    Quantized e;
    e.nbBits = value.nbBits;
    for (int k = 0; k < N; ++k) {
        e.min[k] = value.min[k];
        e.max[k] = value.max[k];
        // A residual can be negative or lie outside the bounds, so its size is laid off from the
        // minimum and the sign put back on the level. With bounds -1 to 1, a residual of -0.5 is
        // quantised as the point -0.5 and one of -0.25 as the point -0.75, each level then
        // negated.
        if (value.isAbsolute) {
            e.q[k] = QuantizeLevel(value.min[k], value.max[k], value.nbBits, static_cast<float>(value.v[k]));
        } else {
            // A residual by sign and magnitude, the magnitude measured from the minimum.
            const std::int32_t s = value.v[k] < 0 ? -1 : 1;
            const float magnitude = static_cast<float>(s * value.v[k]);
            const float u = magnitude + value.min[k];
            e.q[k] = s * QuantizeLevel(value.min[k], value.max[k], value.nbBits, u);
        }
    }
    return e;
}

template <class Kind>
typename LinearFamily<Kind>::Value LinearFamily<Kind>::Dequantize(const Quantized& level) {
    Value e;
    e.nbBits = level.nbBits;
    e.isAbsolute = true;
    for (int k = 0; k < N; ++k) {
        e.min[k] = level.min[k];
        e.max[k] = level.max[k];
        // Integer kinds drop the fraction towards zero: 2.9 becomes 2 and -2.9 becomes -2.
        const float v = DequantizeValue(level.q[k], level.min[k], level.max[k], level.nbBits, false);
        if constexpr (Kind::kInteger) {
            e.v[k] = static_cast<std::int64_t>(std::trunc(static_cast<double>(v)));
        } else {
            e.v[k] = v;
        }
    }
    return e;
}

// Keeps a's width and bounds; clearing isAbsolute sends the result through the sign and magnitude
// branch of Quantize.
template <class Kind>
typename LinearFamily<Kind>::Value LinearFamily<Kind>::Difference(const Value& a, const Value& b) {
    Value e = a;
    for (int k = 0; k < N; ++k) e.v[k] = a.v[k] - b.v[k];
    e.isAbsolute = false;
    return e;
}

// Differences are taken from the reconstruction, not from the previous exact value, so the
// rounding error of one step is part of the next difference and does not pile up. The
// reconstruction is moved by the quantised difference, the same one that is returned.
template <class Kind>
typename LinearFamily<Kind>::Quantized LinearFamily<Kind>::Predict(const Value& value, Quantized& reconstruction) {
    const Quantized dq = Quantize(Difference(value, Dequantize(reconstruction)));
    Compensate(reconstruction, dq);
    return dq;
}

template <class Kind>
void LinearFamily<Kind>::Compensate(Quantized& reconstruction, const Quantized& delta) {
    for (int k = 0; k < N; ++k) reconstruction.q[k] = Narrow32(std::int64_t{reconstruction.q[k]} + delta.q[k]);
}

// Works on levels alone, so adding the result to b with Compensate gives a's levels back exactly.
template <class Kind>
typename LinearFamily<Kind>::Quantized LinearFamily<Kind>::Delta(const Quantized& a, const Quantized& b) {
    Quantized e = a;
    for (int k = 0; k < N; ++k) e.q[k] = Narrow32(std::int64_t{a.q[k]} - b.q[k]);
    return e;
}

// Compares levels only; width and bounds are ignored.
template <class Kind>
bool LinearFamily<Kind>::Differs(const Quantized& a, const Quantized& b) {
    for (int k = 0; k < N; ++k) {
        if (a.q[k] != b.q[k]) return true;
    }
    return false;
}

// The run is begin up to but not including end, and begin must be a valid index because its
// element seeds both extremes and supplies the width and bounds.
template <class Kind>
typename LinearFamily<Kind>::Quantized LinearFamily<Kind>::ComputeCompMin(const ElementArray<Quantized>& quant,
                                                                          std::int32_t begin, std::int32_t end,
                                                                          std::int32_t models,
                                                                          std::int32_t& compNbBits) {
    Quantized result = quant[begin];
    std::int64_t lo[N], hi[N];
    for (int k = 0; k < N; ++k) lo[k] = hi[k] = quant[begin].q[k];
    for (std::int32_t i = begin + 1; i < end; ++i) {
        for (int k = 0; k < N; ++k) {
            lo[k] = std::min<std::int64_t>(lo[k], quant[i].q[k]);
            hi[k] = std::max<std::int64_t>(hi[k], quant[i].q[k]);
        }
    }
    // With several models each component has its own minimum, but they share the width of the
    // widest span. Elements (1, 10) and (3, 12) give minima 1 and 10 and a span of 2; with a
    // single model the minimum is 1 for both and the span 11.
    if (models > 1) {
        compNbBits = 0;
        for (int k = 0; k < N; ++k) {
            result.q[k] = static_cast<std::int32_t>(lo[k]);
            compNbBits = std::max(compNbBits, BitsForRange(hi[k] - lo[k]));
        }
        return result;
    }
    const std::int64_t m = *std::min_element(lo, lo + N);
    const std::int64_t M = *std::max_element(hi, hi + N);
    for (int k = 0; k < N; ++k) result.q[k] = static_cast<std::int32_t>(m);
    compNbBits = BitsForRange(M - m);
    return result;
}

template <class Kind>
bool LinearFamily<Kind>::CompMinFits(const Quantized& minimum, std::int32_t models) {
    // Tests the same components that WriteCompMin writes: N of them with several models, otherwise
    // the first, which then equals the rest.
    for (int k = 0; k < (models > 1 ? N : 1); ++k) {
        if (!FitsOffset(minimum.q[k], minimum.nbBits)) return false;
    }
    return true;
}

template <class Kind>
void LinearFamily<Kind>::WriteRaw(const Quantized& e, BitArray& bits) {
    for (int k = 0; k < N; ++k) WriteBitsToArray(bits, e.q[k], e.nbBits);
}

template <class Kind>
void LinearFamily<Kind>::InitModels(AdaptiveModel* models, std::int32_t count, std::int32_t compNbBits) {
    // A width of 0 gives a one-symbol model, which leaves the coder's interval unchanged and costs
    // no bits. A width above 13 exceeds kMaxSymbols, and Init throws.
    for (std::int32_t k = 0; k < count; ++k) models[k].Init(std::int32_t{1} << compNbBits);
}

template <class Kind>
std::int32_t LinearFamily<Kind>::CodeWithModels(const Quantized& e, ArithEncoder& encoder, AdaptiveModel* models,
                                                std::int32_t count) {
    std::int32_t total = 0;
    // Symbols must lie in 0 to 2^compNbBits - 1; a level still below the minimum's offset would be
    // negative and make the encoder throw.
    for (int k = 0; k < N; ++k) EncodeSymbols(encoder, models[count > 1 ? k : 0], e.q[k], total);
    return total;
}

template <class Kind>
void LinearFamily<Kind>::WriteCompMin(const Quantized& e, BitstreamCodec& writer, std::int32_t models) {
    static const char* const kNames[] = {Kind::kCompMinName, "CompMin.Y", "CompMin.Z"};
    for (int k = 0; k < (models > 1 ? N : 1); ++k) PutOffset(writer, e.q[k], e.nbBits, kNames[k]);
}

// The template bodies live in this source file, so a further kind needs its own instantiation here
// to link.
template struct LinearFamily<FloatKind>;
template struct LinearFamily<Int32Kind>;
template struct LinearFamily<Vec2fKind>;
template struct LinearFamily<CoordKind>;
template struct LinearFamily<ColorKind>;

// ---- Unit vectors ------------------------------------------------------------------

template <class V, class Q, int C>
bool UnitFamilyBase<V, Q, C>::StartsValue(std::int32_t token) {
    return IsNumber(token);
}

// Orientation, direction and width pass through from a; just the C components are reduced.
template <class V, class Q, int C>
Q UnitFamilyBase<V, Q, C>::SubtractMin(const Q& a, const Q& minimum) {
    Q r = a;
    for (int k = 0; k < C; ++k) r[k] = Narrow32(static_cast<std::int64_t>(a[k]) - minimum[k]);
    return r;
}

template <class V, class Q, int C>
std::int32_t UnitFamilyBase<V, Q, C>::CommonMinimum(const ElementArray<Q>& quant, std::int32_t begin,
                                                    std::int32_t end, std::int32_t& compNbBits) {
    // The run must hold at least one element: the extremes start at opposite ends of the 64-bit
    // range, and their difference would overflow if nothing replaced them. Orientation and
    // direction take no part.
    std::int64_t lo = std::numeric_limits<std::int64_t>::max(), hi = std::numeric_limits<std::int64_t>::min();
    for (std::int32_t i = begin; i < end; ++i) {
        for (int k = 0; k < C; ++k) {
            lo = std::min<std::int64_t>(lo, quant[i][k]);
            hi = std::max<std::int64_t>(hi, quant[i][k]);
        }
    }
    compNbBits = BitsForRange(hi - lo);
    return static_cast<std::int32_t>(lo);
}

template <class V, class Q, int C>
bool UnitFamilyBase<V, Q, C>::CompMinFits(const Q& minimum, std::int32_t) {
    // Checking qx is enough because ComputeCompMin stores the same minimum in each component.
    return FitsOffset(minimum.qx, minimum.nbBits);
}

template struct UnitFamilyBase<RotationValue, QuantizedOrientation, 3>;
template struct UnitFamilyBase<NormalValue, QuantizedNormal, 2>;

// ---- Rotations ---------------------------------------------------------------------

RotationValue::RotationValue(const PredictiveQuantizer& quantizer, float x, float y, float z, float a, bool absolute)
    : isAbsolute(absolute), axis{x, y, z}, angle(a) {
    // Rotations take their width from the same quantizer call as normals.
    quantizer.GetNormalNbBits(&nbBits);
    ComputeQuaternion();
}

QuantizedOrientation::QuantizedOrientation(const PredictiveQuantizer& quantizer, std::int32_t o, std::int32_t x,
                                           std::int32_t y, std::int32_t z)
    : orientation(o), qx(x), qy(y), qz(z), nbBits(-1) {
    quantizer.GetNormalNbBits(&nbBits);
}

// Stored levels are centred on 2^(nbBits - 1) and the delta formulas need them centred on 0. With
// 3 bits the offset is 4, so 1 to 7 become -3 to 3, matching M = 3.
void QuantizedOrientation::RemoveOffset() {
    const std::int32_t offset = std::int32_t{1} << (nbBits - 1);
    qx -= offset, qy -= offset, qz -= offset;
}

void QuantizedOrientation::AddOffset() {
    const std::int32_t offset = std::int32_t{1} << (nbBits - 1);
    qx += offset, qy += offset, qz += offset;
}

// The arguments are copies, so the caller's elements keep their offset. The sign from DeltaCentred
// is dropped because a quaternion and its negation are the same rotation.
QuantizedOrientation QuantizedOrientation::Delta(QuantizedOrientation a, QuantizedOrientation b) {
    a.RemoveOffset();
    b.RemoveOffset();
    std::int64_t r[3];
    DeltaCentred<4>(a, b, (std::int64_t{1} << (a.nbBits - 1)) - 1, r);
    QuantizedOrientation result = a;
    for (int k = 0; k < 3; ++k) result[k] = Narrow32(r[k]);
    result.AddOffset();
    return result;
}

void QuantizedOrientation::Compensate(QuantizedOrientation delta) {
    RemoveOffset();
    delta.RemoveOffset();
    // M must be the one used in Delta, so both elements need the same width. The new orientation
    // comes from the overflow, and delta.orientation is not read.
    CompensateCentred<4>(*this, delta, (std::int64_t{1} << (nbBits - 1)) - 1);
    AddOffset();
}

RotationValue RotationFamily::Parse(SceneLexer& lexer, const PredictiveQuantizer& q) {
    float v[4];
    for (float& x : v) x = lexer.ReadFloat();
    SkipOneComma(lexer);
    RotationValue value(q, v[0], v[1], v[2], v[3], true);
    // Without an axis there is no rotation to express as a quaternion, so the value is refused at
    // parsing.
    if (!value.HasAxis()) throw PredictiveEncoderError("predictive coding: a rotation with a zero axis");
    return value;
}

QuantizedOrientation RotationFamily::ComputeCompMin(const ElementArray<Quantized>& quant, std::int32_t begin,
                                                    std::int32_t end, std::int32_t, std::int32_t& compNbBits) {
    // The three components share one minimum, whatever the model count, and -1 stands in for an
    // orientation the minimum does not have.
    const std::int32_t m = CommonMinimum(quant, begin, end, compNbBits);
    return QuantizedOrientation(quant[begin].nbBits, -1, m, m, m);
}

void RotationFamily::WriteRaw(const Quantized& e, BitArray& bits) {
    // Orientations 0 to 3 fit in 2 bits, followed by the three components.
    WriteBitsToArray(bits, e.orientation, 2);
    for (int k = 0; k < 3; ++k) WriteBitsToArray(bits, e[k], e.nbBits);
}

void RotationFamily::InitModels(AdaptiveModel* models, std::int32_t, std::int32_t compNbBits) {
    models[0].Init(std::int32_t{1} << compNbBits);
}

std::int32_t RotationFamily::CodeWithModels(const Quantized& e, ArithEncoder& encoder, AdaptiveModel* models,
                                            std::int32_t) {
    std::int32_t total = 0;
    // The orientation is not coded: Compensate works it out from the components.
    for (int k = 0; k < 3; ++k) EncodeSymbols(encoder, models[0], e[k], total);
    return total;
}

void RotationFamily::WriteCompMin(const Quantized& e, BitstreamCodec& writer, std::int32_t) {
    PutOffset(writer, e.qx, e.nbBits, "CompMin.XRot");
}

// ---- Normals -------------------------------------------------------------------------

NormalValue::NormalValue(const PredictiveQuantizer& quantizer, float x, float y, float z, bool absolute)
    : isAbsolute(absolute), vector{x, y, z} {
    quantizer.GetNormalNbBits(&nbBits);
    const double length = std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y + static_cast<double>(z) * z);
    // Written as a negated test so that a NaN length is caught along with zero. Squares are summed
    // in double, where finite float components cannot overflow, so the infinite case comes from
    // infinite input.
    if (!(length > 0) || !std::isfinite(length)) {
        throw PredictiveEncoderError("predictive coding: a normal without a direction");
    }
    const double f = 1.0 / length;
    for (int k = 0; k < 3; ++k) unit[k] = static_cast<float>(f * vector[k]);
}

QuantizedNormal NormalValue::Quantize() const {
    std::int32_t components[2];
    const std::int32_t o = QuantizeUnitVector<3>(unit, nbBits, components);
    // The two components do not hold the sign of the one left out, so it is kept apart: 0 when
    // unit[o] is positive, otherwise 1.
    return QuantizedNormal(nbBits, components[0], components[1], unit[o] > 0 ? 0 : 1, o);
}

QuantizedNormal::QuantizedNormal(const PredictiveQuantizer& quantizer, std::int32_t x, std::int32_t y,
                                 std::int32_t d, std::int32_t o)
    : qx(x), qy(y), direction(d), orientation(o), nbBits(-1) {
    quantizer.GetNormalNbBits(&nbBits);
}

void QuantizedNormal::RemoveOffset() {
    const std::int32_t offset = std::int32_t{1} << (nbBits - 1);
    qx -= offset, qy -= offset;
    // Centred form turns direction 0 and 1 into the signs 1 and -1, so that directions combine by
    // multiplication; AddOffset maps them back.
    direction = direction == 0 ? 1 : -1;
}

void QuantizedNormal::AddOffset() {
    const std::int32_t offset = std::int32_t{1} << (nbBits - 1);
    qx += offset, qy += offset;
    direction = direction == 1 ? 0 : 1;
}

QuantizedNormal QuantizedNormal::Delta(QuantizedNormal a, QuantizedNormal b) {
    a.RemoveOffset();
    b.RemoveOffset();
    std::int64_t r[2];
    const std::int32_t s = DeltaCentred<3>(a, b, (std::int64_t{1} << (a.nbBits - 1)) - 1, r);
    QuantizedNormal result = a;
    for (int k = 0; k < 2; ++k) result[k] = Narrow32(r[k]);
    // Unlike a rotation, a normal differs from its negation, so the sign s is folded into the
    // direction. With a = -1, b = 1 and s = 1 the product is -1, stored as 1.
    result.direction = a.direction * b.direction * s;
    result.AddOffset();
    return result;
}

void QuantizedNormal::Compensate(QuantizedNormal delta) {
    RemoveOffset();
    delta.RemoveOffset();
    const std::int32_t s = CompensateCentred<3>(*this, delta, (std::int64_t{1} << (nbBits - 1)) - 1);
    // The same sign s appears here again, and squares of signs are 1, so b * (a * b * s) * s gives
    // back a's direction.
    direction = direction * delta.direction * s;
    AddOffset();
}

NormalValue NormalFamily::Parse(SceneLexer& lexer, const PredictiveQuantizer& q) {
    float v[3];
    for (float& x : v) x = lexer.ReadFloat();
    SkipOneComma(lexer);
    return NormalValue(q, v[0], v[1], v[2], true);
}

QuantizedNormal NormalFamily::ComputeCompMin(const ElementArray<Quantized>& quant, std::int32_t begin,
                                             std::int32_t end, std::int32_t, std::int32_t& compNbBits) {
    const std::int32_t m = CommonMinimum(quant, begin, end, compNbBits);
    // The first element just fills direction and orientation; WriteCompMin sends the shared
    // minimum alone.
    const Quantized& first = quant[begin];
    return QuantizedNormal(first.nbBits, m, m, first.direction, first.orientation);
}

void NormalFamily::WriteRaw(const Quantized& e, BitArray& bits) {
    // Sent as 1 bit of direction, 2 bits of orientation and then the two components.
    WriteBitsToArray(bits, e.direction, 1);
    WriteBitsToArray(bits, e.orientation, 2);
    for (int k = 0; k < 2; ++k) WriteBitsToArray(bits, e[k], e.nbBits);
}

void NormalFamily::InitModels(AdaptiveModel* models, std::int32_t, std::int32_t compNbBits) {
    models[0].Init(std::int32_t{1} << compNbBits);
    // The direction has its own two-symbol model, so the array must hold two models whatever count
    // is passed.
    models[1].Init(2);
}

std::int32_t NormalFamily::CodeWithModels(const Quantized& e, ArithEncoder& encoder, AdaptiveModel* models,
                                          std::int32_t) {
    std::int32_t total = 0;
    // The direction goes first and unreduced, since SubtractMin leaves it as 0 or 1. The
    // orientation is not coded, as Compensate derives it.
    EncodeSymbols(encoder, models[1], e.direction, total);
    for (int k = 0; k < 2; ++k) EncodeSymbols(encoder, models[0], e[k], total);
    return total;
}

void NormalFamily::WriteCompMin(const Quantized& e, BitstreamCodec& writer, std::int32_t) {
    // One number stands for both components, which ComputeCompMin set to the same minimum.
    PutOffset(writer, e.qx, e.nbBits, "CompMin.XNormal");
}
