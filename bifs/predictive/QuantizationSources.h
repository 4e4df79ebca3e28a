// Where every predictive element gets its quantiser: the field's category,
// bit count and bounds, and the QuantizationParameter node in force, read by
// the node's field index. Also the small numeric helpers the element
// families share.
#pragma once

#include <cstdint>
#include <memory>

#include "bifs/predictive/ArithEncoder.h"
#include "bifs/predictive/QuantizeLevel.h"

class BifsNode;
class QuantizationParameterView;

// The quantiser of one predictive field: what the field's record says
// (category, category-13/14 bit count, first bound values) and the
// QuantizationParameter node in force, read by field index. Each source fills the outputs of
// its element family or throws PredictiveEncoderError: a field that cannot
// be quantized cannot be coded predictively.
struct PredictiveQuantizer {
    float fieldMin = 0.0f;
    float fieldMax = 0.0f;
    bool hasBounds = false;
    std::int32_t category = 0;
    std::int32_t nbBits = 0;
    std::int32_t indexCount = 0;  // category 14: the coordinates an index may name (0: not known)
    std::shared_ptr<BifsNode> qpNode;

    // The category's quantisation flag of the node (13 and 14 always on).
    bool IsQuantized() const;

    void GetFloatData(std::int32_t* bits, float* min, float* max) const;
    void GetInt32Data(std::int32_t* bits, float* min, float* max) const;
    void GetVec2fData(std::int32_t* bits, float min[2], float max[2]) const;
    void GetVec3fData(std::int32_t* bits, float min[3], float max[3]) const;
    void GetColorData(std::int32_t* bits, float min[3], float max[3]) const;
    void GetNormalNbBits(std::int32_t* bits) const;
    // The bit count a category uses, -1 for none.
    std::int32_t GetCategoryNbBits(std::int32_t forCategory) const;

private:
    QuantizationParameterView Node() const;
    void GroupRange(std::int32_t n, std::int32_t* bits, float* min, float* max) const;
};

float DequantizeValue(std::int32_t level, float min, float max, std::int32_t bits, bool halfRange);
// 1 below 2, else the least b with 2^b > n.
std::int32_t BitsForRange(std::int64_t n);
// The n low bits of value, most significant first, one byte per bit.
void WriteBitsToArray(BitArray& bits, std::int64_t value, std::int32_t n);
