// Field coding: what each value class reads from the scene text and writes,
// the list syntax of every MF field with its predictive hand-off, strings,
// URLs, images and command buffers.
#include <algorithm>
#include <cstddef>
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
constexpr std::int32_t kPixelChunk = 4096;        // bytes of a pixel source read at a time

// Whether the node in force asks a quantized or efficient form of the value.
bool Quantized(const Quantizer* q) { return q && (q->IsQuantized() || q->UseEfficientCoding()); }

// Reads the parts of values from the scene text. A read that records an error
// or consumes nothing has failed; after that nothing more is read, so a value,
// a list or an image ends at its first reading error. The later parts of a
// failed value are passed over while they are numbers, so one bad component
// gives one message, not one for each part that follows it.
class ValueReader {
public:
    float Float() { return Read([this] { return lexer_.ReadFloat(); }); }
    double Number() { return Read([this] { return lexer_.ReadNumber(); }); }
    std::int32_t Integer() { return Read([this] { return lexer_.ReadInteger(); }); }
    bool Boolean() { return Read([this] { return lexer_.ReadBoolean(); }); }
    bool Failed() const { return failed_; }

private:
    template <class ReadOne>
    auto Read(ReadOne read) -> decltype(read()) {
        if (failed_) {
            if (lexer_.token == kTokenInteger || lexer_.token == kTokenReal) lexer_.NextToken();
            return {};
        }
        const std::int64_t errors = lexer_.ErrorCount();
        const std::int64_t position = lexer_.TokenPosition();
        const auto value = read();
        failed_ = lexer_.ErrorCount() != errors || lexer_.TokenPosition() == position;
        return value;
    }

    SceneLexer& lexer_ = TheSceneLexer();
    bool failed_ = false;
};

bool PutFloats(BifsStreamEncoder& encoder, std::initializer_list<std::pair<float, const char*>> values) {
    for (const auto& [value, name] : values)
        if (Failed(encoder.PutFloat(value, name))) return false;
    return true;
}

// One element of a list, coded through a temporary single value of its type;
// the list keeps nothing of it.
template <class Single>
bool EncodeOne(BifsStreamEncoder& encoder, Quantizer* q) {
    Single element;
    return element.Encode(encoder, q);
}

// After a failed element: the rest of the list up to its closing bracket
// (consumed) is passed over uncoded; a brace or a bracket that cannot belong
// to the list ends the skip before it.
void SkipRestOfList(SceneLexer& lexer) {
    for (;;) {
        switch (lexer.token) {
        case kTokenCloseBracket: lexer.NextToken(); return;
        case kTokenOpenBracket:
        case kTokenOpenBrace:
        case kTokenCloseBrace:
        case kTokenEnd: return;
        default: lexer.NextToken();
        }
    }
}

// After a failed pixel: up to n more pixel numbers are passed over uncoded.
void SkipPixelNumbers(SceneLexer& lexer, std::int64_t n) {
    for (; n > 0 && (lexer.token == kTokenInteger || lexer.token == kTokenReal); --n) lexer.NextToken();
}

// Codes the first bytes of a pixel source, read a chunk at a time.
bool CodePixelSource(BifsStreamEncoder& encoder, InputStream& source, std::int64_t bytes) {
    std::uint8_t chunk[kPixelChunk];
    for (std::int64_t left = bytes; left > 0;) {
        encoder.CheckUnitSize(kPixelChunk);
        std::int32_t got = 0;
        const Status s = source.ReadBytes(chunk, static_cast<std::int32_t>(std::min<std::int64_t>(left, kPixelChunk)), &got);
        if (Failed(s) || got <= 0) {
            TheSceneLexer().Error("Pixel source shorter than the image");
            return false;
        }
        for (std::int32_t i = 0; i < got; ++i)
            if (Failed(encoder.PutBits(chunk[i], 8, "pixel"))) return false;
        left -= got;
    }
    return true;
}

}  // namespace

bool FieldValue::EncodeElement(BifsStreamEncoder&, Quantizer*) {
    TheSceneLexer().Error("Not an MF field");
    return false;
}

// ---- single values -----------------------------------------------------------------

bool SFBool::Encode(BifsStreamEncoder& encoder, Quantizer*) {
    ValueReader read;
    Set(read.Boolean());
    if (read.Failed()) return false;
    return Succeeded(encoder.PutBits(value_ ? 1 : 0, 1, "value"));
}

bool SFInt32::Encode(BifsStreamEncoder& encoder, Quantizer* q) {
    ValueReader read;
    Set(read.Integer());
    if (read.Failed()) return false;
    // Efficient coding is for floats: an integer changes only in a quantized category.
    if (q && q->IsQuantized()) return Succeeded(q->EncodeInt(encoder, value_));
    return Succeeded(encoder.PutBits(static_cast<std::uint32_t>(value_), 32, "value"));
}

bool SFFloat::Encode(BifsStreamEncoder& encoder, Quantizer* q) {
    ValueReader read;
    Set(read.Float());
    if (read.Failed()) return false;
    if (Quantized(q)) return Succeeded(q->EncodeFloat(encoder, value_));
    return Succeeded(encoder.PutFloat(value_, "value"));
}

bool SFTime::Encode(BifsStreamEncoder& encoder, Quantizer*) {
    ValueReader read;
    Set(read.Number());
    if (read.Failed()) return false;
    return Succeeded(encoder.PutDouble(value_, "value"));
}

bool SFVec2f::Encode(BifsStreamEncoder& encoder, Quantizer* q) {
    ValueReader read;
    const float x = read.Float();
    const float y = read.Float();
    if (read.Failed()) return false;
    Set(x, y);
    if (Quantized(q)) return Succeeded(q->EncodeVec2f(encoder, value_));
    return PutFloats(encoder, {{x, "x"}, {y, "y"}});
}

bool SFVec3f::Encode(BifsStreamEncoder& encoder, Quantizer* q) {
    ValueReader read;
    const float x = read.Float();
    const float y = read.Float();
    const float z = read.Float();
    if (read.Failed()) return false;
    Set(x, y, z);
    if (Quantized(q)) return Succeeded(q->EncodeVec3f(encoder, value_));
    return PutFloats(encoder, {{x, "x"}, {y, "y"}, {z, "z"}});
}

bool SFColor::Encode(BifsStreamEncoder& encoder, Quantizer* q) {
    ValueReader read;
    const float r = read.Float();
    const float g = read.Float();
    const float b = read.Float();
    if (read.Failed()) return false;
    Set(r, g, b);
    if (Quantized(q)) return Succeeded(q->EncodeColor(encoder, value_));
    return PutFloats(encoder, {{r, "r"}, {g, "g"}, {b, "b"}});
}

bool SFRotation::Encode(BifsStreamEncoder& encoder, Quantizer* q) {
    ValueReader read;
    const float x = read.Float();
    const float y = read.Float();
    const float z = read.Float();
    const float angle = read.Float();
    if (read.Failed()) return false;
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
    ValueReader read;
    const std::int32_t id = read.Integer();
    if (read.Failed()) return false;
    if (id < 0 || id >= (1 << kOdIdBits)) {
        lexer.Error("Object descriptor id out of range");
        return false;
    }
    Set(id);
    return Succeeded(encoder.PutBits(static_cast<std::uint32_t>(id), kOdIdBits, "ODid"));
}

// The pixels are coded as they are read, from the text or from a source in
// chunks; the value keeps the three numbers and no pixel data.
bool SFImage::Encode(BifsStreamEncoder& encoder, Quantizer*) {
    SceneLexer& lexer = TheSceneLexer();
    ValueReader read;
    const std::int32_t width = read.Integer();
    const std::int32_t height = read.Integer();
    const std::int32_t components = read.Integer();
    if (read.Failed()) return false;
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
    Set(width, height, components);
    const std::int64_t pixels = static_cast<std::int64_t>(width) * height;
    if (pixels == 0) return true;
    // The pixels come from a named source when the word opens as one.
    InputStream* source = nullptr;
    if (lexer.token != kTokenInteger && Succeeded(lexer.OpenInclude(source, lexer.ReadWord())) && source) {
        const bool complete = CodePixelSource(encoder, *source, pixels * components);
        source->Release();
        if (!complete) return false;
        lexer.NextToken();
        return true;
    }
    for (std::int64_t p = 0; p < pixels; ++p) {
        encoder.CheckUnitSize();
        const auto value = static_cast<std::uint32_t>(read.Integer());
        if (read.Failed()) {
            SkipPixelNumbers(lexer, pixels - p - 1);
            return false;
        }
        for (std::int32_t c = components - 1; c >= 0; --c)
            if (Failed(encoder.PutBits((value >> (8 * c)) & 0xFF, 8, "pixel"))) return false;
    }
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
    encoder.CheckUnitSize(Value().Length());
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

    // A value list ends at its first failed element; a node list goes on to
    // report what each further node holds.
    const bool endsOnError = TypeCode() != kMFNode;
    if (lexer.token != kTokenOpenBracket) {
        if (Failed(encoder.PutBits(0, 1, "endFlag"))) return false;
        if (!EncodeElement(encoder, q) && endsOnError) return false;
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
        encoder.CheckUnitSize();
        if (Failed(encoder.PutBits(0, 1, "endFlag"))) return false;
        const NodePtr inForce = encoder.CurrentQuantizationParameter();
        const std::int64_t tokenBefore = lexer.TokenPosition();
        if (!EncodeElement(encoder, q) && endsOnError) {
            encoder.SetCurrentQuantizationParameter(before);
            SkipRestOfList(lexer);
            return false;
        }
        BifsStreamEncoder::SkipIfStuck(tokenBefore);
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

bool MFBool::EncodeElement(BifsStreamEncoder& encoder, Quantizer* q) { return EncodeOne<SFBool>(encoder, q); }
bool MFFloat::EncodeElement(BifsStreamEncoder& encoder, Quantizer* q) { return EncodeOne<SFFloat>(encoder, q); }
bool MFTime::EncodeElement(BifsStreamEncoder& encoder, Quantizer* q) { return EncodeOne<SFTime>(encoder, q); }
bool MFInt32::EncodeElement(BifsStreamEncoder& encoder, Quantizer* q) { return EncodeOne<SFInt32>(encoder, q); }
bool MFVec2f::EncodeElement(BifsStreamEncoder& encoder, Quantizer* q) { return EncodeOne<SFVec2f>(encoder, q); }
bool MFVec3f::EncodeElement(BifsStreamEncoder& encoder, Quantizer* q) { return EncodeOne<SFVec3f>(encoder, q); }
bool MFColor::EncodeElement(BifsStreamEncoder& encoder, Quantizer* q) { return EncodeOne<SFColor>(encoder, q); }
bool MFRotation::EncodeElement(BifsStreamEncoder& encoder, Quantizer* q) { return EncodeOne<SFRotation>(encoder, q); }
bool MFString::EncodeElement(BifsStreamEncoder& encoder, Quantizer* q) { return EncodeOne<SFString>(encoder, q); }
bool MFImage::EncodeElement(BifsStreamEncoder& encoder, Quantizer* q) { return EncodeOne<SFImage>(encoder, q); }
bool MFURL::EncodeElement(BifsStreamEncoder& encoder, Quantizer* q) { return EncodeOne<SFURL>(encoder, q); }
