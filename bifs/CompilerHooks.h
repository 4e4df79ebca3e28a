// The core's only way into the predictive coder and the Script encoder: each
// registers itself here, so the core builds and runs without them. A hook
// that is not set makes the compilation fail with a "not supported" message;
// the core never writes bits for a feature it cannot code.
#pragma once

class BifsStreamEncoder;
class MFField;
class NodeRegistration;
struct Quantizer;

// Codes one whole MF field after its "usePredictiveMFField" bit 1; the lexer
// stands on the side file's base name. Failures are thrown.
using PredictiveFieldEncoder = void (*)(BifsStreamEncoder& encoder, Quantizer& quantizer, MFField& field,
                                        const char* baseName);

void SetPredictiveFieldEncoder(PredictiveFieldEncoder encoder);
PredictiveFieldEncoder GetPredictiveFieldEncoder();

// The registration that BifsStreamEncoder::Process installs for node code 79
// on its first run in the process (one-shot). Null: Script nodes are refused.
void SetScriptNodeRegistration(const NodeRegistration* registration);
const NodeRegistration* GetScriptNodeRegistration();

// Defined by bifs/predictive/ and bifs/script/; idempotent.
void RegisterPredictiveCoder();
void RegisterScriptEncoder();
