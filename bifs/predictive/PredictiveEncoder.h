// Predictive coding of one multiple-value field written as PREDICTIVE, a
// base name and a value list: the values are split into runs at the intra
// positions of the side file "<base name>.prd"; each run's first value goes
// out as raw levels, the others as arithmetic-coded residuals.
//
//   PredictiveEncoder::Encode(encoder, quantizer, field, "keys");  // lexer on the base name
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "bifs/predictive/ArithEncoder.h"
#include "bifs/predictive/PredParameters.h"
#include "bifs/predictive/QuantizationSources.h"

class BifsStreamEncoder;
class BitstreamCodec;
class MFField;
class SceneLexer;
struct Quantizer;

class PredictiveEncoder {
public:
    PredictiveEncoder(BitstreamCodec& writer, const PredictiveQuantizer& quantizer);
    virtual ~PredictiveEncoder();
    PredictiveEncoder(const PredictiveEncoder&) = delete;
    PredictiveEncoder& operator=(const PredictiveEncoder&) = delete;

    // Codes one whole field after its "usePredictiveMFField" bit; the lexer
    // stands on the base name and ends after the closing "]". Nothing
    // reaches the stream unless the whole field could be coded. Throws
    // PredictiveEncoderError and PredictiveParserError.
    static void Encode(BifsStreamEncoder& encoder, Quantizer& quantizer, MFField& field, const char* baseName);

    // In this order, once each: the value list, then (with the side file
    // read into Parameters()) the coding, then the field's bits.
    virtual void ReadValues(SceneLexer& lexer) = 0;
    virtual void PredictAndCode() = 0;
    virtual void Write() = 0;

    std::int32_t GetCount() const { return count_; }
    PredParameters& Parameters() { return parameters_; }
    const BitArray& Bits() const { return bits_; }
    const std::vector<std::int32_t>& BitPositions() const { return positions_; }

protected:
    PredParameters parameters_;
    std::int32_t count_ = 0;
    PredictiveQuantizer quantizer_;
    BitstreamCodec* writer_;
    BitArray bits_;                       // one byte per coded bit
    std::vector<std::int32_t> positions_;  // per value: the bits up to its end
};

// The encoder of a field type (MFColor, MFFloat, MFInt32, MFRotation,
// MFVec2f, MFVec3f: normals in category 9, coordinates otherwise); throws
// PredictiveEncoderError for any other type.
std::unique_ptr<PredictiveEncoder> CreatePredictiveEncoder(std::int32_t fieldTypeCode, BitstreamCodec& writer,
                                                           const PredictiveQuantizer& quantizer);

// Encode's work from the value list on, with the stream encoder's parts
// passed in: countRead hears the value count before the side file is read.
void EncodePredictiveField(std::int32_t fieldTypeCode, BitstreamCodec& writer, SceneLexer& lexer,
                           const PredictiveQuantizer& quantizer, const char* baseName,
                           const std::function<void(std::int32_t)>& countRead);

// Installs PredictiveEncoder::Encode as the stream encoder's predictive
// field coder; later calls change nothing.
void RegisterPredictiveCoder();
