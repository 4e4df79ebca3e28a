// Field coding: what each value class reads from the scene text and writes,
// the list syntax of every MF field with its predictive hand-off, strings,
// URLs, images and command buffers.
#include <cstdint>
#include <string>

#include "bifs/BifsNode.h"
#include "bifs/BifsStreamEncoder.h"
#include "bifs/CompilerHooks.h"
#include "bifs/FieldValue.h"
#include "bifs/InputStream.h"
#include "bifs/Quantizer.h"
#include "bifs/SceneLexer.h"

namespace {

constexpr std::int32_t kOdIdBits = 10;
constexpr std::int32_t kLargestImageSide = 4095;  // 12 bits

// Whether the node in force asks a quantized or efficient form of the value.
bool Quantized(const Quantizer* q) { return q && (q->IsQuantized() || q->UseEfficientCoding()); }

float ReadFloat() { return TheSceneLexer().ReadFloat(); }

bool PutFloats(BifsStreamEncoder& encoder, std::initializer_list<std::pair<float, const char*>> values) {
    for (const auto& [value, name] : values)
        if (Failed(encoder.PutFloat(value, name))) return false;
    return true;
}

// One element through a temporary single value of the element type.
template <class Single, class Append>
bool EncodeThrough(BifsStreamEncoder& encoder, Quantizer* q, Append append) {
    Single element;
    if (!element.Encode(encoder, q)) return false;
    append(element);
    return true;
}

}  // namespace

bool FieldValue::EncodeElement(BifsStreamEncoder&, Quantizer*) {
    TheSceneLexer().Error("Not an MF field");
    return false;
}

// ---- single values -----------------------------------------------------------------

bool SFBool::Encode(BifsStreamEncoder& encoder, Quantizer*) {
    Set(TheSceneLexer().ReadBoolean());
    return Succeeded(encoder.PutBits(value_ ? 1 : 0, 1, "value"));
}

bool SFInt32::Encode(BifsStreamEncoder& encoder, Quantizer* q) {
    Set(TheSceneLexer().ReadInteger());
    if (Quantized(q)) return Succeeded(q->EncodeInt(encoder, value_));
    return Succeeded(encoder.PutBits(static_cast<std::uint32_t>(value_), 32, "value"));
}

bool SFFloat::Encode(BifsStreamEncoder& encoder, Quantizer* q) {
    Set(ReadFloat());
    if (Quantized(q)) return Succeeded(q->EncodeFloat(encoder, value_));
    return Succeeded(encoder.PutFloat(value_, "value"));
}

bool SFTime::Encode(BifsStreamEncoder& encoder, Quantizer*) {
    Set(TheSceneLexer().ReadNumber());
    return Succeeded(encoder.PutDouble(value_, "value"));
}

bool SFVec2f::Encode(BifsStreamEncoder& encoder, Quantizer* q) {
    const float x = ReadFloat();
    const float y = ReadFloat();
    Set(x, y);
    if (Quantized(q)) return Succeeded(q->EncodeVec2f(encoder, value_));
    return PutFloats(encoder, {{x, "x"}, {y, "y"}});
}

bool SFVec3f::Encode(BifsStreamEncoder& encoder, Quantizer* q) {
    const float x = ReadFloat();
    const float y = ReadFloat();
    const float z = ReadFloat();
    Set(x, y, z);
    if (Quantized(q)) return Succeeded(q->EncodeVec3f(encoder, value_));
    return PutFloats(encoder, {{x, "x"}, {y, "y"}, {z, "z"}});
}

bool SFColor::Encode(BifsStreamEncoder& encoder, Quantizer* q) {
    const float r = ReadFloat();
    const float g = ReadFloat();
    const float b = ReadFloat();
    Set(r, g, b);
    if (Quantized(q)) return Succeeded(q->EncodeColor(encoder, value_));
    return PutFloats(encoder, {{r, "r"}, {g, "g"}, {b, "b"}});
}

bool SFRotation::Encode(BifsStreamEncoder& encoder, Quantizer* q) {
    const float x = ReadFloat();
    const float y = ReadFloat();
    const float z = ReadFloat();
    const float angle = ReadFloat();
    Set(x, y, z, angle);
    if (Quantized(q)) return Succeeded(q->EncodeRotation(encoder, x, y, z, angle));
    return PutFloats(encoder, {{x, "x"}, {y, "y"}, {z, "z"}, {angle, "theta"}});
}

bool SFString::Encode(BifsStreamEncoder& encoder, Quantizer*) {
    SceneLexer& lexer = TheSceneLexer();
    // A quoted string keeps its exact bytes; a bare word runs to the next blank.
    if (lexer.token == kTokenString)
        Set(lexer.Text());
    else
        Set(lexer.ReadWord());
    lexer.NextToken();
    return Write(encoder);
}

bool SFString::Write(BifsStreamEncoder& encoder) const {
    return Succeeded(encoder.EncodeString(value_.c_str(), value_.Length()));
}

bool SFURL::Encode(BifsStreamEncoder& encoder, Quantizer*) {
    SceneLexer& lexer = TheSceneLexer();
    const bool isOD = lexer.token == kTokenInteger;
    if (Failed(encoder.PutBits(isOD ? 1 : 0, 1, "isOD"))) return false;
    if (!isOD) {
        odId = -1;
        return url.Encode(encoder, nullptr);
    }
    const std::int32_t id = lexer.ReadInteger();
    if (id < 0 || id >= (1 << kOdIdBits)) {
        lexer.Error("Object descriptor id out of range");
        return false;
    }
    Set(id);
    return Succeeded(encoder.PutBits(static_cast<std::uint32_t>(id), kOdIdBits, "ODid"));
}

bool SFImage::Encode(BifsStreamEncoder& encoder, Quantizer*) {
    SceneLexer& lexer = TheSceneLexer();
    const std::int32_t width = lexer.ReadInteger();
    const std::int32_t height = lexer.ReadInteger();
    const std::int32_t components = lexer.ReadInteger();
    if (width < 0 || width > kLargestImageSide || height < 0 || height > kLargestImageSide) {
        lexer.Error("Image size out of range");
        return false;
    }
    if (components < 1 || components > 4) {
        lexer.Error("Image component count out of range");
        return false;
    }
    if (Failed(encoder.PutBits(static_cast<std::uint32_t>(width), 12, "width")) ||
        Failed(encoder.PutBits(static_cast<std::uint32_t>(height), 12, "height")) ||
        Failed(encoder.PutBits(static_cast<std::uint32_t>(components - 1), 2, "numComponents")))
        return false;
    const std::int64_t pixels = static_cast<std::int64_t>(width) * height;
    PixelBuffer image = PixelBuffer::WithData(width, height, components);
    std::uint8_t* bytes = image.data;
    if (pixels == 0) {
        Set(image);
        return true;
    }
    // The pixels come from a named source when the word opens as one.
    InputStream* source = nullptr;
    if (lexer.token != kTokenInteger && Succeeded(lexer.OpenInclude(source, lexer.ReadWord())) && source) {
        const std::int64_t n = pixels * components;
        std::int64_t got = 0;
        while (got < n) {
            std::int32_t chunk = 0;
            const Status s = source->ReadBytes(bytes + got, static_cast<std::int32_t>(n - got), &chunk);
            if (Failed(s) || chunk <= 0) break;
            got += chunk;
        }
        source->Release();
        if (got < n) {
            lexer.Error("Pixel source shorter than the image");
            return false;
        }
        lexer.NextToken();
        for (std::int64_t i = 0; i < n; ++i)
            if (Failed(encoder.PutBits(bytes[i], 8, "pixel"))) return false;
        Set(image);
        return true;
    }
    for (std::int64_t p = 0; p < pixels; ++p) {
        const auto value = static_cast<std::uint32_t>(lexer.ReadInteger());
        for (std::int32_t c = components - 1; c >= 0; --c) {
            const auto byte = static_cast<std::uint8_t>(value >> (8 * c));
            *bytes++ = byte;
            if (Failed(encoder.PutBits(byte, 8, "pixel"))) return false;
        }
    }
    Set(image);
    return true;
}

bool SFCommandBuffer::Encode(BifsStreamEncoder& encoder, Quantizer*) {
    const SceneLexer::NestingLevel level(TheSceneLexer());
    CommandBufferEncoder nested(Value(), encoder);
    const Status s = nested.EncodeCommandFrame(0);
    if (nested.NeedsVersion2()) encoder.MarkVersion2();
    if (Failed(s)) {
        if (!TheSceneLexer().HasError()) TheSceneLexer().Error("Command buffer could not be compiled");
        return false;
    }
    return Write(encoder);
}

// ---- multiple values ----------------------------------------------------------------

bool MFField::Encode(BifsStreamEncoder& encoder, Quantizer* q) {
    SceneLexer& lexer = TheSceneLexer();
    if (q) q->qpNode = encoder.CurrentQuantizationParameter();
    if (lexer.token == kTokenPREDICTIVE) {
        if (!encoder.PredictiveAllowed()) {
            lexer.Error("Predictive coding is not enabled");
            lexer.NextToken();
            return false;
        }
        // Everything is checked before the flag bit goes out.
        const PredictiveFieldEncoder predictive = GetPredictiveFieldEncoder();
        if (!predictive) encoder.Fail(status::kNotImplemented, "Predictive coding of MF fields is not supported");
        lexer.NextToken();
        if (lexer.token != kTokenIdentifier) {
            lexer.Error("Unexpected symbol");
            lexer.NextToken();
            return false;
        }
        if (Failed(encoder.PutBits(1, 1, "usePredictiveMFField"))) return false;
        const std::string baseName = lexer.TokenText();
        Quantizer none;
        none.qpNode = encoder.CurrentQuantizationParameter();
        predictive(encoder, q ? *q : none, *this, baseName.c_str());
        return true;
    }
    if (encoder.PredictiveAllowed() && Failed(encoder.PutBits(0, 1, "usePredictiveMFField"))) return false;
    if (Failed(encoder.PutBits(0, 1, "reserved")) || Failed(encoder.PutBits(1, 1, "isListDescription"))) return false;

    if (lexer.token != kTokenOpenBracket) {
        if (Failed(encoder.PutBits(0, 1, "endFlag"))) return false;
        EncodeElement(encoder, q);
        encoder.SetCoordCount(1);
        return Succeeded(encoder.PutBits(1, 1, "endFlag"));
    }
    lexer.NextToken();
    const NodePtr before = encoder.CurrentQuantizationParameter();
    NodePtr restoreAfterNext;  // the node to restore after the element that a local node governs
    bool localPending = false;
    std::int32_t count = 0;
    while (lexer.token != kTokenCloseBracket) {
        if (lexer.token == kTokenEnd) throw ExceptionEndOfFile("end of text inside a list", lexer.TokenLine());
        if (Failed(encoder.PutBits(0, 1, "endFlag"))) return false;
        const NodePtr inForce = encoder.CurrentQuantizationParameter();
        const std::int64_t before = lexer.TokenPosition();
        EncodeElement(encoder, q);
        BifsStreamEncoder::SkipIfStuck(before);
        ++count;
        if (localPending) {
            encoder.SetCurrentQuantizationParameter(restoreAfterNext);
            localPending = false;
        } else if (encoder.CurrentQuantizationParameter() != inForce && encoder.IsQuantizationLocal()) {
            restoreAfterNext = inForce;
            localPending = true;
        }
        if (lexer.token == kTokenComma) lexer.NextToken();
    }
    encoder.SetCoordCount(count);
    encoder.SetCurrentQuantizationParameter(before);
    lexer.NextToken();
    return Succeeded(encoder.PutBits(1, 1, "endFlag"));
}

bool MFBool::EncodeElement(BifsStreamEncoder& encoder, Quantizer* q) {
    return EncodeThrough<SFBool>(encoder, q, [&](const SFBool& v) { Append(v.Value()); });
}
bool MFFloat::EncodeElement(BifsStreamEncoder& encoder, Quantizer* q) {
    return EncodeThrough<SFFloat>(encoder, q, [&](const SFFloat& v) { Append(v.Value()); });
}
bool MFTime::EncodeElement(BifsStreamEncoder& encoder, Quantizer* q) {
    return EncodeThrough<SFTime>(encoder, q, [&](const SFTime& v) { Append(v.Value()); });
}
bool MFInt32::EncodeElement(BifsStreamEncoder& encoder, Quantizer* q) {
    return EncodeThrough<SFInt32>(encoder, q, [&](const SFInt32& v) { Append(v.Value()); });
}
bool MFVec2f::EncodeElement(BifsStreamEncoder& encoder, Quantizer* q) {
    return EncodeThrough<SFVec2f>(encoder, q, [&](const SFVec2f& v) { Append(v.Value()); });
}
bool MFVec3f::EncodeElement(BifsStreamEncoder& encoder, Quantizer* q) {
    return EncodeThrough<SFVec3f>(encoder, q, [&](const SFVec3f& v) { Append(v.Value()); });
}
bool MFColor::EncodeElement(BifsStreamEncoder& encoder, Quantizer* q) {
    return EncodeThrough<SFColor>(encoder, q, [&](const SFColor& v) { Append(v.Value()); });
}
bool MFRotation::EncodeElement(BifsStreamEncoder& encoder, Quantizer* q) {
    return EncodeThrough<SFRotation>(encoder, q, [&](const SFRotation& v) { Append(v.Value()); });
}
bool MFString::EncodeElement(BifsStreamEncoder& encoder, Quantizer* q) {
    return EncodeThrough<SFString>(encoder, q, [&](const SFString& v) { Append(v.Value()); });
}
bool MFImage::EncodeElement(BifsStreamEncoder& encoder, Quantizer* q) {
    return EncodeThrough<SFImage>(encoder, q, [&](const SFImage& v) { Append(v.Value()); });
}
bool MFURL::EncodeElement(BifsStreamEncoder& encoder, Quantizer* q) {
    return EncodeThrough<SFURL>(encoder, q, [&](const SFURL& v) {
        if (v.odId >= 0)
            Append(v.odId);
        else
            Append(v.url.Value().c_str());
    });
}
