// Replaced by the coding work.
#include <cstdio>

#include "bifs/BifsNode.h"

namespace {

bool NotSupportedYet(const char* what) {
    std::fprintf(stderr, "%s: not supported yet\n", what);
    return false;
}

}  // namespace

bool SFNode::Encode(BifsStreamEncoder&, Quantizer*) { return NotSupportedYet("SFNode::Encode"); }
bool MFNode::EncodeElement(BifsStreamEncoder&, Quantizer*) { return NotSupportedYet("MFNode::EncodeElement"); }
bool BifsNode::EncodeBody(BifsStreamEncoder&) { return NotSupportedYet("BifsNode::EncodeBody"); }
bool BifsNode::EncodeFieldValue(BifsStreamEncoder&, const FieldDefinition*) {
    return NotSupportedYet("BifsNode::EncodeFieldValue");
}
bool BifsNode::EncodeFieldElement(BifsStreamEncoder&, const FieldDefinition*) {
    return NotSupportedYet("BifsNode::EncodeFieldElement");
}
Status BifsNode::EncodeField(BifsStreamEncoder&) {
    NotSupportedYet("BifsNode::EncodeField");
    return status::kNotImplemented;
}
Status BifsNode::EncodeFieldReference(BifsStreamEncoder&, bool) {
    NotSupportedYet("BifsNode::EncodeFieldReference");
    return status::kNotImplemented;
}
