// The element families of the predictive coder. Each family gives the
// encoder template its value element (one field value with its quantiser)
// and its quantized element (integer levels), and the operations the
// template runs on them: reading, quantizing, predicting against the
// reconstruction, run minima, raw bits, arithmetic coding and the run
// minimum's syntax element. Elements are plain records, copied by value.
#pragma once

#include <cstdint>

#include "FrameworkAPI/ACBaseCodecs.h"
#include "bifs/predictive/ArithEncoder.h"
#include "bifs/predictive/ElementArray.h"
#include "bifs/predictive/QuantizationSources.h"
#include "bifs/predictive/RotationValue.h"

class SceneLexer;

// ---- Scalars and vectors: levels on each component's own range -------------

// T is the value type: float, or a 64-bit integer for MFInt32 values so
// that differences of 32-bit values cannot overflow.
template <int N, class T>
struct LinearValue {
    std::int32_t nbBits = -1;
    float max[N];
    float min[N];
    bool isAbsolute = true;
    T v[N];

    static LinearValue Filler() {
        LinearValue e;
        for (int k = 0; k < N; ++k) e.max[k] = e.min[k] = -1.0f, e.v[k] = 0;
        return e;
    }
};

template <int N>
struct LinearQuantized {
    std::int32_t q[N];
    std::int32_t nbBits = -1;
    float max[N];
    float min[N];

    static LinearQuantized Filler() {
        LinearQuantized e;
        for (int k = 0; k < N; ++k) e.q[k] = 0, e.max[k] = e.min[k] = -1.0f;
        return e;
    }
};

using FloatValue = LinearValue<1, float>;
using QuantizedFloat = LinearQuantized<1>;
using Int32Value = LinearValue<1, std::int64_t>;
using QuantizedInt32 = LinearQuantized<1>;
using Vec2fValue = LinearValue<2, float>;
using QuantizedVec2f = LinearQuantized<2>;
using CoordValue = LinearValue<3, float>;
using QuantizedCoord = LinearQuantized<3>;
using ColorValue = LinearValue<3, float>;
using QuantizedColor = LinearQuantized<3>;

// What sets the linear families apart: components, value type, quantizer
// source and the number of adaptive models.
struct FloatKind {
    static constexpr int kComponents = 1;
    using Scalar = float;
    static constexpr bool kInteger = false;
    static constexpr bool kLogsModels = false;
    static constexpr const char* kCompMinName = "CompMin";
    static void Source(const PredictiveQuantizer& q, std::int32_t* bits, float* min, float* max) {
        q.GetFloatData(bits, min, max);
    }
    static std::int32_t ModelCount(const PredictiveQuantizer&) { return 1; }
};
struct Int32Kind : FloatKind {
    using Scalar = std::int64_t;
    static constexpr bool kInteger = true;
    static void Source(const PredictiveQuantizer& q, std::int32_t* bits, float* min, float* max) {
        q.GetInt32Data(bits, min, max);
    }
};
struct Vec2fKind {
    static constexpr int kComponents = 2;
    using Scalar = float;
    static constexpr bool kInteger = false;
    static constexpr bool kLogsModels = true;
    static constexpr const char* kCompMinName = "CompMin.X";
    static void Source(const PredictiveQuantizer& q, std::int32_t* bits, float* min, float* max) {
        q.GetVec2fData(bits, min, max);
    }
    // Each 2D position component has its own model and minimum.
    static std::int32_t ModelCount(const PredictiveQuantizer& q) { return q.category == 2 ? 2 : 1; }
};
struct CoordKind : Vec2fKind {
    static constexpr int kComponents = 3;
    static void Source(const PredictiveQuantizer& q, std::int32_t* bits, float* min, float* max) {
        q.GetVec3fData(bits, min, max);
    }
    static std::int32_t ModelCount(const PredictiveQuantizer& q) { return q.category == 1 ? 3 : 1; }
};
struct ColorKind : CoordKind {
    static void Source(const PredictiveQuantizer& q, std::int32_t* bits, float* min, float* max) {
        q.GetColorData(bits, min, max);
    }
    static std::int32_t ModelCount(const PredictiveQuantizer&) { return 1; }
};

template <class Kind>
struct LinearFamily {
    static constexpr int N = Kind::kComponents;
    using Value = LinearValue<N, typename Kind::Scalar>;
    using Quantized = LinearQuantized<N>;
    static constexpr int kModelSlots = N;
    static constexpr bool kLogsModels = Kind::kLogsModels;

    static std::int32_t ModelCount(const PredictiveQuantizer& q) { return Kind::ModelCount(q); }
    static Value Make(const PredictiveQuantizer& q, const typename Kind::Scalar (&v)[N]);
    // Throws PredictiveEncoderError for a value outside the quantizer's range.
    static Value Parse(SceneLexer& lexer, const PredictiveQuantizer& q);
    static void CheckRange(const Value& value, const PredictiveQuantizer& q);
    static bool StartsValue(std::int32_t token);
    static Quantized Zero(const PredictiveQuantizer& q);
    static Quantized Quantize(const Value& value);
    static Value Dequantize(const Quantized& level);
    static Value Difference(const Value& a, const Value& b);
    // The residual of value against the reconstruction, which it updates
    // (closed loop: against what a reader rebuilds).
    static Quantized Predict(const Value& value, Quantized& reconstruction);
    static void Compensate(Quantized& reconstruction, const Quantized& delta);
    static Quantized Delta(const Quantized& a, const Quantized& b);
    static Quantized SubtractMin(const Quantized& a, const Quantized& minimum) { return Delta(a, minimum); }
    static bool Differs(const Quantized& a, const Quantized& b);
    static Quantized ComputeCompMin(const ElementArray<Quantized>& quant, std::int32_t begin, std::int32_t end,
                                    std::int32_t models, std::int32_t& compNbBits);
    static bool CompMinFits(const Quantized& minimum, std::int32_t models);
    static void WriteRaw(const Quantized& e, BitArray& bits);
    static void InitModels(AdaptiveModel* models, std::int32_t count, std::int32_t compNbBits);
    static std::int32_t CodeWithModels(const Quantized& e, ArithEncoder& encoder, AdaptiveModel* models,
                                       std::int32_t count);
    static void WriteCompMin(const Quantized& e, BitstreamCodec& writer, std::int32_t models);
};

using FloatFamily = LinearFamily<FloatKind>;
using Int32Family = LinearFamily<Int32Kind>;
using Vec2fFamily = LinearFamily<Vec2fKind>;
using CoordFamily = LinearFamily<CoordKind>;
using ColorFamily = LinearFamily<ColorKind>;

// ---- Unit vectors: rotations and normals ---------------------------------------

// What rotations and normals share: prediction on the quantized values in
// the reference's frame, one common run minimum for C components, one model
// for the components.
template <class V, class Q, int C>
struct UnitFamilyBase {
    using Value = V;
    using Quantized = Q;
    static constexpr int kModelSlots = C;
    static constexpr bool kLogsModels = true;

    static std::int32_t ModelCount(const PredictiveQuantizer&) { return 1; }
    static bool StartsValue(std::int32_t token);
    static Q Zero(const PredictiveQuantizer& q) { return Q(q, 0, 0, 0, 0); }
    static Q Quantize(const V& value) { return value.Quantize(); }
    static Q Predict(const V& value, Q& reconstruction) {
        const Q dq = Q::Delta(value.Quantize(), reconstruction);
        reconstruction.Compensate(dq);
        return dq;
    }
    static Q SubtractMin(const Q& a, const Q& minimum);
    static bool Differs(const Q& a, const Q& b) { return Q::Differs(a, b); }
    // The least component of the run, and the bits of the components' spread.
    static std::int32_t CommonMinimum(const ElementArray<Q>& quant, std::int32_t begin, std::int32_t end,
                                      std::int32_t& compNbBits);
    static bool CompMinFits(const Q& minimum, std::int32_t models);
};

// Unit quaternions; the three components share one model.
struct RotationFamily : UnitFamilyBase<RotationValue, QuantizedOrientation, 3> {
    static Value Parse(SceneLexer& lexer, const PredictiveQuantizer& q);
    static Quantized ComputeCompMin(const ElementArray<Quantized>& quant, std::int32_t begin, std::int32_t end,
                                    std::int32_t models, std::int32_t& compNbBits);
    static void WriteRaw(const Quantized& e, BitArray& bits);
    static void InitModels(AdaptiveModel* models, std::int32_t count, std::int32_t compNbBits);
    static std::int32_t CodeWithModels(const Quantized& e, ArithEncoder& encoder, AdaptiveModel* models,
                                       std::int32_t count);
    static void WriteCompMin(const Quantized& e, BitstreamCodec& writer, std::int32_t models);
};

// Offset form as for rotations; component k belongs to unit-vector
// component (orientation + k + 1) mod 3. direction: 0 when the largest
// component is positive (a sign while centred).
struct QuantizedNormal {
    std::int32_t qx = 0, qy = 0;
    std::int32_t direction = 0;
    std::int32_t orientation = 0;
    std::int32_t nbBits = 0;

    QuantizedNormal() = default;
    QuantizedNormal(std::int32_t bits, std::int32_t x, std::int32_t y, std::int32_t d, std::int32_t o)
        : qx(x), qy(y), direction(d), orientation(o), nbBits(bits) {}
    QuantizedNormal(const PredictiveQuantizer& quantizer, std::int32_t x, std::int32_t y, std::int32_t d,
                    std::int32_t o);
    static QuantizedNormal Filler() { return {}; }

    std::int32_t& operator[](std::int32_t k) { return k == 0 ? qx : qy; }
    std::int32_t operator[](std::int32_t k) const { return k == 0 ? qx : qy; }

    void RemoveOffset();
    void AddOffset();
    static QuantizedNormal Delta(QuantizedNormal a, QuantizedNormal b);
    void Compensate(QuantizedNormal delta);
    static bool Differs(const QuantizedNormal& a, const QuantizedNormal& b) { return a.qx != b.qx || a.qy != b.qy; }
};

struct NormalValue {
    std::int32_t nbBits = -1;
    bool isAbsolute = true;
    float vector[3] = {0, 0, 1};
    float unit[3] = {0, 0, 1};

    NormalValue() = default;
    // Throws PredictiveEncoderError for the zero vector, which has no direction.
    NormalValue(const PredictiveQuantizer& quantizer, float x, float y, float z, bool absolute);
    static NormalValue Filler() { return {}; }
    QuantizedNormal Quantize() const;
};

// Unit vectors with the sign of the largest component; the direction bits
// have a model of their own.
struct NormalFamily : UnitFamilyBase<NormalValue, QuantizedNormal, 2> {
    static Value Parse(SceneLexer& lexer, const PredictiveQuantizer& q);
    static Quantized ComputeCompMin(const ElementArray<Quantized>& quant, std::int32_t begin, std::int32_t end,
                                    std::int32_t models, std::int32_t& compNbBits);
    static void WriteRaw(const Quantized& e, BitArray& bits);
    static void InitModels(AdaptiveModel* models, std::int32_t count, std::int32_t compNbBits);
    static std::int32_t CodeWithModels(const Quantized& e, ArithEncoder& encoder, AdaptiveModel* models,
                                       std::int32_t count);
    static void WriteCompMin(const Quantized& e, BitstreamCodec& writer, std::int32_t models);
};
