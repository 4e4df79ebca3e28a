// Replaced by the coding work.
#include <cstdio>

#include "bifs/FieldValue.h"

namespace {

bool NotSupportedYet(const char* what) {
    std::fprintf(stderr, "%s: not supported yet\n", what);
    return false;
}

}  // namespace

bool FieldValue::EncodeElement(BifsStreamEncoder&, Quantizer*) { return NotSupportedYet("FieldValue::EncodeElement"); }
bool SFString::Write(BifsStreamEncoder&) const { return NotSupportedYet("SFString::Write"); }
bool SFBool::Encode(BifsStreamEncoder&, Quantizer*) { return NotSupportedYet("SFBool::Encode"); }
bool SFFloat::Encode(BifsStreamEncoder&, Quantizer*) { return NotSupportedYet("SFFloat::Encode"); }
bool SFTime::Encode(BifsStreamEncoder&, Quantizer*) { return NotSupportedYet("SFTime::Encode"); }
bool SFInt32::Encode(BifsStreamEncoder&, Quantizer*) { return NotSupportedYet("SFInt32::Encode"); }
bool SFVec2f::Encode(BifsStreamEncoder&, Quantizer*) { return NotSupportedYet("SFVec2f::Encode"); }
bool SFVec3f::Encode(BifsStreamEncoder&, Quantizer*) { return NotSupportedYet("SFVec3f::Encode"); }
bool SFColor::Encode(BifsStreamEncoder&, Quantizer*) { return NotSupportedYet("SFColor::Encode"); }
bool SFRotation::Encode(BifsStreamEncoder&, Quantizer*) { return NotSupportedYet("SFRotation::Encode"); }
bool SFString::Encode(BifsStreamEncoder&, Quantizer*) { return NotSupportedYet("SFString::Encode"); }
bool SFCommandBuffer::Encode(BifsStreamEncoder&, Quantizer*) { return NotSupportedYet("SFCommandBuffer::Encode"); }
bool SFImage::Encode(BifsStreamEncoder&, Quantizer*) { return NotSupportedYet("SFImage::Encode"); }
bool SFURL::Encode(BifsStreamEncoder&, Quantizer*) { return NotSupportedYet("SFURL::Encode"); }
bool MFField::Encode(BifsStreamEncoder&, Quantizer*) { return NotSupportedYet("MFField::Encode"); }
bool MFBool::EncodeElement(BifsStreamEncoder&, Quantizer*) { return NotSupportedYet("MFBool::EncodeElement"); }
bool MFFloat::EncodeElement(BifsStreamEncoder&, Quantizer*) { return NotSupportedYet("MFFloat::EncodeElement"); }
bool MFTime::EncodeElement(BifsStreamEncoder&, Quantizer*) { return NotSupportedYet("MFTime::EncodeElement"); }
bool MFInt32::EncodeElement(BifsStreamEncoder&, Quantizer*) { return NotSupportedYet("MFInt32::EncodeElement"); }
bool MFVec2f::EncodeElement(BifsStreamEncoder&, Quantizer*) { return NotSupportedYet("MFVec2f::EncodeElement"); }
bool MFVec3f::EncodeElement(BifsStreamEncoder&, Quantizer*) { return NotSupportedYet("MFVec3f::EncodeElement"); }
bool MFColor::EncodeElement(BifsStreamEncoder&, Quantizer*) { return NotSupportedYet("MFColor::EncodeElement"); }
bool MFRotation::EncodeElement(BifsStreamEncoder&, Quantizer*) { return NotSupportedYet("MFRotation::EncodeElement"); }
bool MFString::EncodeElement(BifsStreamEncoder&, Quantizer*) { return NotSupportedYet("MFString::EncodeElement"); }
bool MFImage::EncodeElement(BifsStreamEncoder&, Quantizer*) { return NotSupportedYet("MFImage::EncodeElement"); }
bool MFURL::EncodeElement(BifsStreamEncoder&, Quantizer*) { return NotSupportedYet("MFURL::EncodeElement"); }
