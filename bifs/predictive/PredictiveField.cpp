// The stream encoder's way in: one predictive field under the
// QuantizationParameter node in force, or a default node of its own.
#include <cstdio>

#include "bifs/BifsNode.h"
#include "bifs/BifsStreamEncoder.h"
#include "bifs/CompilerHooks.h"
#include "bifs/FieldValue.h"
#include "bifs/Quantizer.h"
#include "bifs/SceneLexer.h"
#include "bifs/predictive/PredictiveEncoder.h"
#include "bifs/predictive/PredictiveErrors.h"

void PredictiveEncoder::Encode(BifsStreamEncoder& encoder, Quantizer& quantizer, MFField& field,
                               const char* baseName) {
    std::printf("[PredictiveEncoder::Encode] basename = %s\n", baseName);
    PredictiveQuantizer q;
    q.fieldMin = quantizer.minimum ? *quantizer.minimum : 0.0f;
    q.fieldMax = quantizer.maximum ? *quantizer.maximum : 0.0f;
    q.hasBounds = quantizer.hasBounds != 0;
    q.category = quantizer.category;
    q.nbBits = quantizer.nbBits;
    q.indexCount = quantizer.indexCount;
    q.qpNode = encoder.CurrentQuantizationParameter();
    if (q.qpNode) {
        quantizer.qpNode = q.qpNode;
    } else {
        // Serves this field alone: it is not the stream's node, and goes with q.
        q.qpNode = CreateNodeByCode(kQuantizationParameterCode);
        if (!q.qpNode) throw PredictiveEncoderError("no QuantizationParameter node can be made");
    }
    EncodePredictiveField(field.TypeCode(), encoder, TheSceneLexer(), q, baseName,
                          [&encoder](std::int32_t count) { encoder.SetCoordCount(count); });
    std::printf("[PredictiveEncoder::Encode] end\n");
}

void RegisterPredictiveCoder() { SetPredictiveFieldEncoder(&PredictiveEncoder::Encode); }
