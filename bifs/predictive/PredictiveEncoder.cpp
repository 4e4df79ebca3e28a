/*
 * Chooses the element family that suits a multiple-value field's type and drives one encoder over
 * the field from value list to bitstream. The classes here add no behaviour of their own: each
 * ties PredictiveEncoderBase to one family, and the factory returns it behind the
 * PredictiveEncoder interface. EncodePredictiveField then runs the steps in a fixed order, because
 * the side file is read with the value count and the coding relies on the parameters read from it.
 */
#include "bifs/predictive/PredictiveEncoder.h"

#include <cstdio>
#include <iterator>
#include <string>

#include "bifs/FieldValue.h"
#include "bifs/predictive/PredictiveEncoderBase.h"

namespace {

constexpr std::int32_t kNormalCategory = 9;

// The field types by FieldTypeCode, for messages.
constexpr const char* kFieldTypeNames[] = {
    "SFNode", "MFNode", "SFBool", "MFBool", "SFTime", "MFTime", "SFColor", "MFColor", "SFFloat", "MFFloat",
    "SFInt32", "MFInt32", "SFRotation", "MFRotation", "SFString", "MFString", "SFVec2f", "MFVec2f", "SFVec3f",
    "MFVec3f", "SFURL", "MFURL", "SFImage", "MFImage",
};
// The table is indexed directly by type code, so a missing or surplus name stops the build; the
// order of the names is not checked.
static_assert(std::size(kFieldTypeNames) == kMFImage + 1);

std::string FieldTypeName(std::int32_t code) {
    // Codes outside the table still give a usable message: 7 yields "MFColor", 24 yields "code
    // 24".
    if (code >= 0 && code <= kMFImage) return kFieldTypeNames[code];
    return "code " + std::to_string(code);
}

}  // namespace

class ColorPredictiveEncoder final : public PredictiveEncoderBase<ColorFamily> {
    using PredictiveEncoderBase::PredictiveEncoderBase;
};
class FloatPredictiveEncoder final : public PredictiveEncoderBase<FloatFamily> {
    using PredictiveEncoderBase::PredictiveEncoderBase;
};
class Int32PredictiveEncoder final : public PredictiveEncoderBase<Int32Family> {
    using PredictiveEncoderBase::PredictiveEncoderBase;
};
class RotationPredictiveEncoder final : public PredictiveEncoderBase<RotationFamily> {
    using PredictiveEncoderBase::PredictiveEncoderBase;
};
class Vec2fPredictiveEncoder final : public PredictiveEncoderBase<Vec2fFamily> {
    using PredictiveEncoderBase::PredictiveEncoderBase;
};
class NormalPredictiveEncoder final : public PredictiveEncoderBase<NormalFamily> {
    using PredictiveEncoderBase::PredictiveEncoderBase;
};
class CoordPredictiveEncoder final : public PredictiveEncoderBase<CoordFamily> {
    using PredictiveEncoderBase::PredictiveEncoderBase;
};

// The quantizer is copied but the writer is kept by pointer, so the writer must outlive the
// encoder.
PredictiveEncoder::PredictiveEncoder(BitstreamCodec& writer, const PredictiveQuantizer& quantizer)
    : quantizer_(quantizer), writer_(&writer) {}

PredictiveEncoder::~PredictiveEncoder() = default;

std::unique_ptr<PredictiveEncoder> CreatePredictiveEncoder(std::int32_t fieldTypeCode, BitstreamCodec& writer,
                                                           const PredictiveQuantizer& quantizer) {
    switch (fieldTypeCode) {
        case kMFColor: return std::make_unique<ColorPredictiveEncoder>(writer, quantizer);
        case kMFFloat: return std::make_unique<FloatPredictiveEncoder>(writer, quantizer);
        case kMFInt32: return std::make_unique<Int32PredictiveEncoder>(writer, quantizer);
        case kMFRotation: return std::make_unique<RotationPredictiveEncoder>(writer, quantizer);
        case kMFVec2f: return std::make_unique<Vec2fPredictiveEncoder>(writer, quantizer);
        case kMFVec3f:
            // The category matters to the choice of class for MFVec3f only.
            if (quantizer.category == kNormalCategory) return std::make_unique<NormalPredictiveEncoder>(writer, quantizer);
            return std::make_unique<CoordPredictiveEncoder>(writer, quantizer);
        default:
            // Thrown before any value is read, so the lexer has not moved.
            throw PredictiveEncoderError("a field of type " + FieldTypeName(fieldTypeCode) +
                                         " cannot be coded predictively");
    }
}

void EncodePredictiveField(std::int32_t fieldTypeCode, BitstreamCodec& writer, SceneLexer& lexer,
                           const PredictiveQuantizer& quantizer, const char* baseName,
                           const std::function<void(std::int32_t)>& countRead) {
    std::unique_ptr<PredictiveEncoder> encoder = CreatePredictiveEncoder(fieldTypeCode, writer, quantizer);
    encoder->ReadValues(lexer);
    std::printf("[PredictiveEncoder::Encode] %d\n", encoder->GetCount());
    // An empty std::function is allowed here; calling one would throw std::bad_function_call.
    if (countRead) countRead(encoder->GetCount());
    ReadPredParams(baseName, encoder->GetCount(), &encoder->Parameters());
    encoder->PredictAndCode();
    // Comes last so that an exception from any earlier step skips it.
    encoder->Write();
}
