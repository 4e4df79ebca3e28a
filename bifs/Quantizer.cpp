#include "bifs/Quantizer.h"

#include "bifs/BifsNode.h"
#include "bifs/BifsStreamEncoder.h"

bool QuantizationFlag(const BifsNode* qpNode, QPField field) {
    if (!qpNode || qpNode->GetNodeCode() != kQuantizationParameterCode) return false;
    const auto* flag = dynamic_cast<const SFBool*>(qpNode->GetFieldStorageByIndex(static_cast<std::int32_t>(field)));
    return flag && flag->Value();
}

bool Quantizer::IsQuantized() const {
    if (!qpNode) return false;
    if (category >= 1 && category <= 8)
        return QuantizationFlag(qpNode.get(), static_cast<QPField>(1 + 4 * (category - 1)));
    switch (category) {
    case 9:
    case 10: return QuantizationFlag(qpNode.get(), QPField::normalQuant);
    case 11:
    case 12: return QuantizationFlag(qpNode.get(), QPField::sizeQuant);
    case 13:
    case 14: return true;
    default: return false;
    }
}

bool Quantizer::UseEfficientCoding() const { return QuantizationFlag(qpNode.get(), QPField::useEfficientCoding); }

void Quantizer::RefuseQuantized(BifsStreamEncoder& encoder) const {
    encoder.Fail(status::kNotImplemented, "Quantized field coding is not supported");
}
