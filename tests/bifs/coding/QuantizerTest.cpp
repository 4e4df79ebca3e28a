// Field values under a QuantizationParameter node: the quantized and the
// efficient forms, bit-exact where the bits are the point and read back by
// the tests' reader everywhere.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

#include "FrameworkAPI/Status.h"
#include "bifs/BifsNode.h"
#include "bifs/BifsStreamEncoder.h"
#include "bifs/Quantizer.h"
#include "bifs/SceneLexer.h"
#include "tests/bifs/predictive/MemoryFiles.h"
#include "tests/bifs/support/BifsReader.h"
#include "tests/bifs/support/SceneCompile.h"

namespace {

// Checks how field values are coded once a QuantizationParameter node is in force. The first half
// compiles whole scenes and compares the reader's text, in which a prefix such as q:, e:, i: or b:
// shows the form that was chosen. The second half drives one Quantizer directly through the
// OneValue fixture, which returns the written bits as a string of 0 and 1, or the message of a
// refusal. The scene lexer is shared state that collects the errors, so the fixture resets it
// before each value. The last test checks the rounding of QuantizeValue() by itself.
struct QuantCase {
    const char* name;
    const char* qp;      // the QuantizationParameter's fields
    const char* nodes;   // children after it
    const char* decoded; // the reader's text of the children after the QP node
};

// Shows a failing case by its name instead of a dump of its bytes.
void PrintTo(const QuantCase& c, std::ostream* os) { *os << c.name; }

class QuantizedFields : public testing::TestWithParam<QuantCase> {};

// The QuantizationParameter is put in as the first child, so it governs the children written after
// it.
TEST_P(QuantizedFields, ReadBack) {
    const QuantCase& c = GetParam();
    const CompiledScene scene =
        CompileScene(std::string("Group { children [ QuantizationParameter { ") + c.qp + " } " + c.nodes + " ] }");
    ASSERT_EQ(scene.status, status::kOk) << scene.errors;
    ASSERT_EQ(scene.bifs.size(), 1u);
    const std::string text = BifsReader().ReadAccessUnit(scene.bifs[0].bytes);
    // The first "}, " closes the QuantizationParameter, the first child, as its own fields print
    // no braces. The expected text therefore starts at the second child, and "]}" closes the list
    // and the Group. A case needs at least one node after the parameter.
    const std::size_t after = text.find("}, ");
    ASSERT_NE(after, std::string::npos) << text;
    EXPECT_EQ(text.substr(after + 3), std::string(c.decoded) + "]}");
}

// In FieldBoundsNarrow the range is 0 to 10 and not -10 to 10, so 0 gets level 0; with the node's
// bounds alone it would fall in the middle. Rotation and normal components have their zero at half
// the range, 128 for 8 bits and 16 for 5, so the turn about x is 128 + 81 = 209. In
// CoordinatesUsedAgain the second node has no points of its own, and its 2-bit indices depend on
// the count kept with C.
const QuantCase kQuantized[] = {
    // QuantizeValue(0, 1, 6, ...) of 1, 0.5 and 0.
    {"ColorIn6Bits", "colorQuant TRUE colorMin 0 colorMax 1 colorNbBits 6",
     "Shape { appearance Appearance { material Material { diffuseColor 1 0.5 0 } } }",
     "Shape{appearance Appearance{material Material{diffuseColor q:63 32 0}}}"},
    // (5 - 2) / (9 - 2) x 7 levels.
    {"DrawOrder", "drawOrderQuant TRUE drawOrderMin 2 drawOrderMax 9 drawOrderNbBits 3",
     "OrderedGroup { order [5 2 9] }", "OrderedGroup{order [q:3, q:0, q:7]}"},
    // The field's own bounds narrow the node's: order starts at 0.
    {"FieldBoundsNarrow", "drawOrderQuant TRUE drawOrderMin -10 drawOrderMax 10 drawOrderNbBits 4",
     "OrderedGroup { order [0 10] }", "OrderedGroup{order [q:0, q:15]}"},
    // The identity and a turn of 1 about x: atan(tan 0.5) x 4/pi = 0.63662 of 127 levels.
    {"Rotations", "normalQuant TRUE normalNbBits 8", "Transform { rotation 0 0 1 0 scaleOrientation 1 0 0 1 }",
     "Transform{rotation r:0 128 128 128 scaleOrientation r:0 209 128 128}"},
    {"Normal", "normalQuant TRUE normalNbBits 5", "NormalInterpolator { keyValue [0 0 -1] }",
     "NormalInterpolator{keyValue [n:1 2 16 16]}"},
    {"EfficientFloats", "colorQuant FALSE useEfficientCoding TRUE",
     "Shape { appearance Appearance { material Material { transparency 0 shininess 0.5 ambientIntensity 1.25 } } }",
     "Shape{appearance Appearance{material Material{transparency e:0 shininess e:0.5 ambientIntensity e:1.25}}}"},
    // The fraction's bits 8..0 are dropped: 1e30 and 0.1 come back a little lower.
    {"EfficientVectorsAndLists", "colorQuant FALSE normalQuant FALSE useEfficientCoding TRUE",
     "Transform { translation 1.5 -2.5 1e30 rotation 0 1 0 0.75 } OrderedGroup { order [0.1 1 -3] }",
     "Transform{translation e:1.5 e:-2.5 e:9.99985e+29 rotation e:0 e:1 e:0 e:0.75}, "
     "OrderedGroup{order [e:0.0999985, e:1, e:-3]}"},
    {"Category13UnderANode", "colorQuant FALSE", "QuantizationParameter { colorNbBits 6 }",
     "QuantizationParameter{colorNbBits b:6}"},
    // Every flag off and efficient coding on: indices and bit counts keep their bits.
    {"Categories13And14WhateverTheFlags",
     "colorQuant FALSE textureCoordinateQuant FALSE angleQuant FALSE keyQuant FALSE normalQuant FALSE "
     "useEfficientCoding TRUE",
     "Shape { geometry IndexedFaceSet { coord Coordinate { point [0 0 0, 1 0 0, 0 1 0] } coordIndex [2 -1] } } "
     "QuantizationParameter { colorNbBits 6 }",
     "Shape{geometry IndexedFaceSet{coord Coordinate{point [e:0 e:0 e:0, e:1 e:0 e:0, e:0 e:1 e:0]} "
     "coordIndex [i:2, i:-1]}}, QuantizationParameter{colorNbBits b:6}"},
    // A local node governs the next element only.
    {"LocalNode", "isLocal TRUE colorNbBits 6",
     "Shape { appearance Appearance { material Material { diffuseColor 1 0.5 0 } } } "
     "Shape { appearance Appearance { material Material { diffuseColor 1 0.5 0 } } }",
     "Shape{appearance Appearance{material Material{diffuseColor q:63 32 0}}}, "
     "Shape{appearance Appearance{material Material{diffuseColor 1 0.5 0}}}"},
    // Three points: indices in ceil(log2 4) = 2 bits, from -1.
    {"CoordinateIndices", "colorQuant FALSE",
     "Shape { geometry IndexedFaceSet { coord Coordinate { point [0 0 0, 1 0 0, 0 1 0] } coordIndex [0 1 2 -1] } }",
     "Shape{geometry IndexedFaceSet{coord Coordinate{point [0 0 0, 1 0 0, 0 1 0]} coordIndex [i:0, i:1, i:2, i:-1]}}"},
    // A DEF'd Coordinate keeps its count for a later USE in another indexed node.
    {"CoordinatesUsedAgain", "colorQuant FALSE",
     "Shape { geometry IndexedFaceSet { coord DEF C Coordinate { point [0 0 0, 1 0 0, 0 1 0] } coordIndex [0] } } "
     "Shape { geometry IndexedFaceSet { coord USE C coordIndex [2 1 0] } }",
     "Shape{geometry IndexedFaceSet{coord DEF 0 Coordinate{point [0 0 0, 1 0 0, 0 1 0]} coordIndex [i:0]}}, "
     "Shape{geometry IndexedFaceSet{coord USE 0 coordIndex [i:2, i:1, i:0]}}"},
};

// The name function gives readable test names in place of numbers.
INSTANTIATE_TEST_SUITE_P(Forms, QuantizedFields, testing::ValuesIn(kQuantized),
                         [](const auto& info) { return std::string(info.param.name); });

// The parameter node does not govern its own fields: with no other one before it, colorNbBits is
// written as a plain integer, without the b: form seen in Category13UnderANode.
TEST(QuantizedFieldBits, Category13WithoutANodeIsRaw) {
    const CompiledScene scene = CompileScene("Group { children [ QuantizationParameter { colorNbBits 6 } ] }");
    ASSERT_EQ(scene.status, status::kOk) << scene.errors;
    EXPECT_EQ(BifsReader().ReadAccessUnit(scene.bifs[0].bytes),
              "SCENE Group{children [QuantizationParameter{colorNbBits 6}]}");
}

// Scenes with a value that the quantized form cannot hold.
class RefusedValues : public testing::TestWithParam<RefusedScene> {};

TEST_P(RefusedValues, FailWithTheirMessage) {
    const RefusedScene& c = GetParam();
    const CompiledScene scene = CompileScene(c.text);
    // Checks for failure in general, not for one status; the message tells the cases apart.
    EXPECT_TRUE(Failed(scene.status));
    EXPECT_NE(scene.errors.find(c.message), std::string::npos) << scene.errors;
    EXPECT_TRUE(scene.bifs.empty());
}

// An empty QuantizationParameter {} is enough to put its default settings in force. The index
// cases depend on order: the coordinates must be written before coordIndex, because their count
// sets the width and the limit. With 2 points the valid indices are -1, 0 and 1, so both 2 and -2
// are refused.
const RefusedScene kRefused[] = {
    {"Category13OutOfBounds",
     "Group { children [ QuantizationParameter {} QuantizationParameter { colorNbBits 40 } ] }",
     "Value outside the field's bounds"},
    {"IndicesBeforeCoordinates",
     "Group { children [ QuantizationParameter {} Shape { geometry IndexedFaceSet { coordIndex [0 1 2] "
     "coord Coordinate { point [0 0 0, 1 0 0, 0 1 0] } } } ] }",
     "Coordinate index before or without the node's coordinates"},
    {"IndicesWithoutCoordinates",
     "Group { children [ QuantizationParameter {} Shape { geometry IndexedFaceSet { coordIndex [0] } } ] }",
     "Coordinate index before or without the node's coordinates"},
    {"IndexPastTheCoordinates",
     "Group { children [ QuantizationParameter {} Shape { geometry IndexedFaceSet { "
     "coord Coordinate { point [0 0 0, 1 0 0] } coordIndex [0 1 2] } } ] }",
     "Coordinate index out of range"},
    {"AnIndexBelowTheMinimum",
     "Group { children [ QuantizationParameter {} Shape { geometry IndexedFaceSet { "
     "coord Coordinate { point [0 0 0, 1 0 0] } coordIndex [0 -2] } } ] }",
     "Coordinate index out of range"},
    {"BitCountOutOfRange",
     "Group { children [ QuantizationParameter { colorNbBits 0 } "
     "Shape { appearance Appearance { material Material { diffuseColor 1 1 1 } } } ] }",
     "Quantization bit count out of range"},
};

INSTANTIATE_TEST_SUITE_P(Values, RefusedValues, testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- one value through a quantizer, bit for bit ----

std::string Strip(const std::string& s) {
    // Lets the expected bits be written in groups, one for each syntax element.
    std::string r;
    for (char c : s)
        if (c != ' ') r += c;
    return r;
}

// Uses the QPField value as the field's index in the node. The cast is to a reference, so asking
// for the wrong field type throws std::bad_cast instead of returning null.
template <class T>
T& QPFieldOf(const NodePtr& node, QPField field) {
    return dynamic_cast<T&>(*node->GetFieldStorageByIndex(static_cast<std::int32_t>(field)));
}

// A quantizer under a QuantizationParameter node of its own and a stream
// encoder that only collects bits; a refusal leaves its message.
class OneValue : public testing::Test {
protected:
    // q_ holds pointers to min_ and max_, so a test changes the field's bounds just by assigning
    // to them.
    OneValue() {
        TheSceneLexer().Reset();
        encoder_->CreateBitBuffer();
        q_.qpNode = CreateNodeByCode(kQuantizationParameterCode);
        q_.minimum = &min_;
        q_.maximum = &max_;
        q_.hasBounds = 1;
    }
    // The lexer outlives the fixture and must not keep an input that belonged to a finished test.
    ~OneValue() override { TheSceneLexer().ReleaseInput(); }

    // Changes the parameter node in place; q_ sees the new flag with the next value.
    void Flag(QPField field, bool on) { QPFieldOf<SFBool>(q_.qpNode, field).Set(on); }

    // The bits written by code, or "refused: <message>".
    template <class Code>
    std::string Bits(Code code) {
        // Starts each value with an empty buffer and no earlier errors. The returned string then
        // holds the bits of this call alone, and the last error is its own.
        encoder_->CreateBitBuffer();
        TheSceneLexer().Reset();
        try {
            // A failed status without an exception gets its own text, so it cannot pass for a
            // refusal or for bits.
            if (Failed(code())) return "failed";
        } catch (const BifsCompileError&) {
            // The message without the "FILE:LINE: " in front of it.
            const auto& errors = TheSceneLexer().Errors();
            // The exception is not asked for its text; the message is taken from the lexer's list,
            // where the newest entry is the last.
            const std::string line = errors.empty() ? std::string() : errors.back();
            // Cuts at the last ": ", so "scene.txt:1: Coordinate index out of range" leaves the
            // message alone. A message with ": " inside it would lose its first part as well.
            const std::size_t at = line.rfind(": ");
            return "refused: " + (at == std::string::npos ? line : line.substr(at + 2));
        }
        BitBuffer* b = encoder_->GetBitBuffer();
        // The count is taken before the flush, so the bits that fill up the last byte stay out of
        // the string: the float 0 gives "0000" and not eight digits.
        const std::int32_t total = b->TotalBits();
        b->FlushByte();
        std::string bits;
        // Bits are read from the top of each byte down, the order in which they were written.
        for (std::int32_t i = 0; i < total; ++i) bits += ((b->Bytes()[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
        return bits;
    }
    // Codes the value with whatever category, bounds and flags the test has set by then.
    std::string Float(float v) { return Bits([&] { return q_.EncodeFloat(*encoder_, v); }); }
    std::string Int(std::int32_t v) { return Bits([&] { return q_.EncodeInt(*encoder_, v); }); }
    // An SFInt32 read from text and coded as the field coder does.
    std::string IntField(const char* text) {
        // The stream is kept in a local for as long as the lexer reads from it, and released from
        // the lexer before it goes out of scope.
        RefPtr<MemoryInputStream> input = MakeRef<MemoryInputStream>(text);
        TheSceneLexer().Attach(input.get(), "scene.txt");
        SFInt32 value;
        // Encode() reads the number from the lexer and codes it in one step. Bits() resets the
        // lexer after the input was attached, so this relies on Reset() leaving the input in
        // place.
        const std::string bits = Bits([&] { return value.Encode(*encoder_, &q_) ? status::kOk : status::kCommandSyntax; });
        TheSceneLexer().ReleaseInput();
        return bits;
    }

    RefPtr<BifsStreamEncoder> encoder_ = MakeRef<BifsStreamEncoder>();
    // The full float range, so a field has no narrowing bounds until a test sets them.
    float min_ = -FLT_MAX, max_ = FLT_MAX;
    Quantizer q_;
};

// A mantissa length n stands for n - 1 bits, and leading zeros of the 14 fraction bits are
// dropped. For -2.5 = -1.25 x 2 the fraction 0.25 is 01 and twelve zeros; without the first zero
// 13 bits remain, so the length is 14, 1110. The exponent's top bit is implied by its length: for
// 1e30 it is 99 = 64 + 35, length 7, and 35 is written as 100011.
TEST_F(OneValue, EfficientFloatsAsTheSyntaxWritesThem) {
    Flag(QPField::useEfficientCoding, true);
    struct {
        float value;
        const char* bits;  // mantissaLength exponentLength sign mantissa [exponentSign exponent]
    } const cases[] = {
        {0.0f, "0000"},
        {1.0f, "0001 000 0"},
        {1.5f, "1111 000 0 10000000000000"},
        {0.75f, "1111 001 0 10000000000000 1"},
        {-2.5f, "1110 001 1 1000000000000 0"},
        {1e30f, "1111 111 0 10010011111001 0 100011"},
        {0.125f, "0001 010 0 1 1"},  // exponent -3: 2^1 + 1
        {std::nextafter(1.0f, 2.0f), "0001 000 0"},  // fraction bit 0 is dropped
        {std::ldexp(1.0f, -130), "1100 111 0 10000000000 1 111111"},  // subnormal: e = -127
        {-FLT_MAX, "1111 111 1 11111111111111 0 111111"},
    };
    for (const auto& c : cases) EXPECT_EQ(Float(c.value), Strip(c.bits)) << c.value;
    // Without the bias their exponent is 128, which would need a length of 8, while the 3-bit
    // length ends at 7.
    for (const float v : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN()})
        EXPECT_EQ(Float(v), "refused: Infinity and NaN have no efficient coding") << v;
}

// Efficient coding is a form for floats; an integer keeps its 32 raw bits.
TEST_F(OneValue, IntegersKeepTheirFormUnderEfficientCoding) {
    Flag(QPField::useEfficientCoding, true);
    min_ = 0;
    max_ = 255;
    // The bounds 0 to 255 would allow 8 bits, but they do not shorten the integer.
    EXPECT_EQ(IntField("5"), "00000000000000000000000000000101");
    q_.category = 11;  // an ElevationGrid dimension under sizeQuant
    Flag(QPField::sizeQuant, true);
    EXPECT_EQ(IntField("5"), "00000000000000000000000000000101");
    // Category 13 in the field's bits from its minimum, whatever the flags.
    q_.category = 13;
    // Written as the distance from the minimum: 5 - (-1) = 6, which is 110. The maximum 6 gives 7,
    // the last code of 3 bits, so 7 has none.
    q_.nbBits = 3;
    min_ = -1;
    max_ = 6;
    EXPECT_EQ(IntField("5"), "110");
    EXPECT_EQ(IntField("7"), "refused: Value outside the field's bounds");
}

// An index is written plus one, so that the end mark -1 becomes 00.
TEST_F(OneValue, IndicesFromMinusOne) {
    q_.category = 14;
    q_.indexCount = 3;
    q_.nbBits = 2;  // ceil(log2(3 + 1))
    EXPECT_EQ(Int(0) + Int(1) + Int(2) + Int(-1), Strip("01 10 11 00"));
    // With three coordinates the last index is 2; 3 + 1 = 4 would not fit into the 2 bits either.
    for (const std::int32_t v : {3, -2}) EXPECT_EQ(Int(v), "refused: Coordinate index out of range") << v;
}

// The y and z bounds are set to differ from those of x, so that a wrong component would show in
// the bits.
TEST_F(OneValue, AScalarOfAVectorCategoryIsItsFirstComponent) {
    // speedOfSound (category 1, bounds 0 to the largest float) under position3DQuant.
    Flag(QPField::position3DQuant, true);
    QPFieldOf<SFVec3f>(q_.qpNode, QPField::position3DMin).Set(-100, 0, 0);
    QPFieldOf<SFVec3f>(q_.qpNode, QPField::position3DMax).Set(1000, 1, 1);
    QPFieldOf<SFInt32>(q_.qpNode, QPField::position3DNbBits).Set(10);
    // The field's minimum 0 replaces the node's -100, which makes the range 0 to 1000.
    min_ = 0;
    q_.category = 1;
    EXPECT_EQ(Float(340), "0101011100");  // 340 / 1000 of 1023 levels: 348
    // Position 2D and texture coordinates alike.
    Flag(QPField::position2DQuant, true);
    // The value 1 is the top of x, level 3 of 3. Against the y bounds 5 to 6 it would be clamped
    // to level 0 and give 00.
    QPFieldOf<SFVec2f>(q_.qpNode, QPField::position2DMin).Set(0, 5);
    QPFieldOf<SFVec2f>(q_.qpNode, QPField::position2DMax).Set(1, 6);
    QPFieldOf<SFInt32>(q_.qpNode, QPField::position2DNbBits).Set(2);
    // The category chooses which of the node's settings apply; the 3D flag is still on and has no
    // effect here.
    q_.category = 2;
    EXPECT_EQ(Float(1), "11");
}

// Both flags are on, so the categories used here are active and the refusals come from the
// mismatch with the value's type.
TEST_F(OneValue, RefusesOnlyWhatNoDecoderReads) {
    Flag(QPField::normalQuant, true);
    Flag(QPField::position3DQuant, true);
    const std::string refused = "refused: Quantization category does not match the field's type";
    q_.category = 9;  // normals
    EXPECT_EQ(Float(1), refused);
    EXPECT_EQ(Bits([&] { return q_.EncodeVec2f(*encoder_, {1, 0}); }), refused);
    EXPECT_EQ(Bits([&] { return q_.EncodeColor(*encoder_, {1, 0, 0}); }), refused);
    EXPECT_EQ(Bits([&] { return q_.EncodeRotation(*encoder_, 0, 0, 1, 0); }), refused);
    q_.category = 10;  // rotations
    EXPECT_EQ(Float(1), refused);
    EXPECT_EQ(Bits([&] { return q_.EncodeVec3f(*encoder_, {1, 0, 0}); }), refused);
    q_.category = 1;  // a float category on a rotation
    EXPECT_EQ(Bits([&] { return q_.EncodeRotation(*encoder_, 0, 0, 1, 0); }), refused);
    // Category 1 refuses the four components of a rotation but not a colour, which has three like
    // a 3D position.
    EXPECT_NE(Bits([&] { return q_.EncodeColor(*encoder_, {1, 0, 0}); }), refused);
}

// The same scalars in whole scenes: speedOfSound falls under the 3D position settings and the
// grid's dimensions under the size settings. What matters is that neither is refused as a
// mismatch.
TEST(QuantizedFieldBits, ScalarsOfVectorCategoriesCompile) {
    const char* const scenes[] = {
        "Group { children [ QuantizationParameter { position3DQuant TRUE } DirectiveSound { speedOfSound 340 } ] }",
        "Group { children [ QuantizationParameter { sizeQuant TRUE } Shape { geometry ElevationGrid { "
        "xDimension 2 zDimension 2 height [0 1 2 3] } } ] }",
    };
    for (const char* text : scenes) {
        const CompiledScene scene = CompileScene(text);
        EXPECT_EQ(scene.status, status::kOk) << text << "\n" << scene.errors;
    }
}

// The level is the share of the range times 2^bits - 1, rounded to the nearest with halves going
// up: 0.5 in 8 bits is 127.5, level 128. Values outside the range are clamped to the end levels,
// and NaN takes the top one. The 31-bit case, 1073741823.5 rounded up, needs the precision of
// double; float has just 24 bits.
TEST(QuantizeValue, Levels) {
    struct {
        double min, max;
        int bits;
        double value;
        std::uint32_t level;
    } const cases[] = {
        {0, 1, 8, 0.5, 128}, {0, 1, 8, 0, 0}, {0, 1, 8, -3, 0}, {0, 1, 8, 1, 255}, {0, 1, 8, 7, 255},
        {0, 1, 8, NAN, 255}, {2, 9, 3, 5, 3},  {0, 1, 31, 0.5, 1073741824},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuantizeValue(c.min, c.max, c.bits, c.value), c.level) << c.value << " in " << c.bits << " bits";
}

}  // namespace
