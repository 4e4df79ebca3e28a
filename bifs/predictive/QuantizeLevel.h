// The level of a value on [min, max] with n bits, shared by the predictive
// elements and the rotation quantizer that the stream encoder uses.
#pragma once

#include <cmath>
#include <cstdint>

#include "bifs/Quantizer.h"

// n from 1 to 31: the stream encoder's QuantizeValue (double precision; 0 at
// or below min, 2^n - 1 at or above max or when the comparison is unordered).
inline std::int32_t QuantizeLevel(float min, float max, std::int32_t n, float value) {
    return static_cast<std::int32_t>(QuantizeValue(min, max, n, value));
}

// The arc-tangent scale of the unit-vector quantizers: this stored double,
// not the correctly rounded 4/pi.
inline constexpr double kUnitAngleFactor = 1.2732395447715545;

// A unit vector of D components as an orientation (the index of the largest
// magnitude, the lower index on ties) and D-1 components: the arc tangent of
// each other component over the largest, scaled to -1 .. 1, quantized with
// n-1 bits plus a sign, offset by 2^(n-1). Component c belongs to vector
// component (orientation + 1 + c) mod D.
template <int D>
inline std::int32_t QuantizeUnitVector(const float (&u)[D], std::int32_t n, std::int32_t (&components)[D - 1]) {
    std::int32_t o = 0;
    for (std::int32_t i = 1; i < D; ++i) {
        if (std::fabs(u[i]) > std::fabs(u[o])) o = i;
    }
    const std::int32_t offset = std::int32_t{1} << (n - 1);
    for (std::int32_t c = 0; c < D - 1; ++c) {
        const std::int32_t j = (o + 1 + c) % D;
        const double a = std::atan(static_cast<double>(u[j]) / u[o]) * kUnitAngleFactor;
        const std::int32_t sign = a < 0 ? -1 : 1;
        const float magnitude = static_cast<float>(std::fabs(a));
        components[c] = sign * QuantizeLevel(0.0f, 1.0f, n - 1, magnitude) + offset;
    }
    return o;
}
