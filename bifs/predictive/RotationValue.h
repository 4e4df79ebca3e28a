// A rotation as axis and angle, quantized through its unit quaternion: the
// predictive MFRotation coder's elements, also used by the stream encoder's
// quantizer for single rotations (constructor with the bit count, Quantize).
#pragma once

#include <cmath>
#include <cstdint>

#include "bifs/predictive/QuantizeLevel.h"

struct PredictiveQuantizer;

// Offset form: each component is a signed value plus 2^(nbBits-1); component
// k belongs to quaternion component (orientation + k + 1) mod 4.
struct QuantizedOrientation {
    std::int32_t orientation = 0;  // -1 in a run minimum
    std::int32_t qx = 0, qy = 0, qz = 0;
    std::int32_t nbBits = 0;

    QuantizedOrientation() = default;
    QuantizedOrientation(std::int32_t bits, std::int32_t o, std::int32_t x, std::int32_t y, std::int32_t z)
        : orientation(o), qx(x), qy(y), qz(z), nbBits(bits) {}
    // The bit count of the rotation quantizer; throws PredictiveEncoderError
    // when the field has none.
    QuantizedOrientation(const PredictiveQuantizer& quantizer, std::int32_t o, std::int32_t x, std::int32_t y,
                         std::int32_t z);
    static QuantizedOrientation Filler() { return {}; }

    std::int32_t& operator[](std::int32_t k) { return k == 0 ? qx : k == 1 ? qy : qz; }
    std::int32_t operator[](std::int32_t k) const { return k == 0 ? qx : k == 1 ? qy : qz; }

    void RemoveOffset();
    void AddOffset();
    // a the new value, b the reference: the difference in b's frame.
    static QuantizedOrientation Delta(QuantizedOrientation a, QuantizedOrientation b);
    // Adds a difference, switching the orientation when a component leaves the range.
    void Compensate(QuantizedOrientation delta);
    static bool Differs(const QuantizedOrientation& a, const QuantizedOrientation& b) {
        return a.qx != b.qx || a.qy != b.qy || a.qz != b.qz;
    }
};

struct RotationValue {
    std::int32_t nbBits = -1;
    bool isAbsolute = true;
    float axis[3] = {0, 0, 0};
    float angle = 0;
    float quaternion[4] = {1, 0, 0, 0};  // q0 the scalar part

    RotationValue() = default;
    RotationValue(std::int32_t bits, float x, float y, float z, float a, bool absolute)
        : nbBits(bits), isAbsolute(absolute), axis{x, y, z}, angle(a) {
        ComputeQuaternion();
    }
    // The bit count of the field's rotation quantizer; throws
    // PredictiveEncoderError when there is none.
    RotationValue(const PredictiveQuantizer& quantizer, float x, float y, float z, float a, bool absolute);
    static RotationValue Filler() { return {}; }

    // A zero axis has no direction: its quaternion keeps only the angle's
    // cosine, which quantizes as the identity. Predictive fields refuse it.
    bool HasAxis() const { return axis[0] != 0 || axis[1] != 0 || axis[2] != 0; }

    // nbBits from 2 to 31.
    QuantizedOrientation Quantize() const {
        std::int32_t components[3];
        const std::int32_t o = QuantizeUnitVector<4>(quaternion, nbBits, components);
        return QuantizedOrientation(nbBits, o, components[0], components[1], components[2]);
    }

private:
    void ComputeQuaternion() {
        const double h = static_cast<double>(angle) * 0.5;
        const double length = std::sqrt(static_cast<double>(axis[0]) * axis[0] + static_cast<double>(axis[1]) * axis[1] +
                                        static_cast<double>(axis[2]) * axis[2]);
        const double s = length > 0 ? std::sin(h) / length : 0.0;
        quaternion[0] = static_cast<float>(std::cos(h));
        for (int k = 0; k < 3; ++k) quaternion[k + 1] = static_cast<float>(s * axis[k]);
    }
};
