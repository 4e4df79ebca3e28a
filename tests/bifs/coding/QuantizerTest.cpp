// Field values under a QuantizationParameter node: the quantized and the
// efficient forms, bit-exact where the bits are the point and read back by
// the tests' reader everywhere.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "FrameworkAPI/Status.h"
#include "bifs/Quantizer.h"
#include "tests/bifs/support/BifsReader.h"
#include "tests/bifs/support/SceneCompile.h"

namespace {

struct QuantCase {
    const char* name;
    const char* qp;      // the QuantizationParameter's fields
    const char* nodes;   // children after it
    const char* decoded; // the reader's text of the children after the QP node
};

void PrintTo(const QuantCase& c, std::ostream* os) { *os << c.name; }

class QuantizedFields : public testing::TestWithParam<QuantCase> {};

TEST_P(QuantizedFields, ReadBack) {
    const QuantCase& c = GetParam();
    const CompiledScene scene =
        CompileScene(std::string("Group { children [ QuantizationParameter { ") + c.qp + " } " + c.nodes + " ] }");
    ASSERT_EQ(scene.status, status::kOk) << scene.errors;
    ASSERT_EQ(scene.bifs.size(), 1u);
    const std::string text = BifsReader().ReadAccessUnit(scene.bifs[0].bytes);
    const std::size_t after = text.find("}, ");
    ASSERT_NE(after, std::string::npos) << text;
    EXPECT_EQ(text.substr(after + 3), std::string(c.decoded) + "]}");
}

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
    {"Category13UnderANode", "colorQuant FALSE", "QuantizationParameter { colorNbBits 6 }",
     "QuantizationParameter{colorNbBits b:6}"},
    // A local node governs the next element only.
    {"LocalNode", "isLocal TRUE colorNbBits 6",
     "Shape { appearance Appearance { material Material { diffuseColor 1 0.5 0 } } } "
     "Shape { appearance Appearance { material Material { diffuseColor 1 0.5 0 } } }",
     "Shape{appearance Appearance{material Material{diffuseColor q:63 32 0}}}, "
     "Shape{appearance Appearance{material Material{diffuseColor 1 0.5 0}}}"},
    // Three points: indices in ceil(log2 4) = 2 bits, -1 as all ones.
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

INSTANTIATE_TEST_SUITE_P(Forms, QuantizedFields, testing::ValuesIn(kQuantized),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QuantizedFieldBits, Category13WithoutANodeIsRaw) {
    const CompiledScene scene = CompileScene("Group { children [ QuantizationParameter { colorNbBits 6 } ] }");
    ASSERT_EQ(scene.status, status::kOk) << scene.errors;
    EXPECT_EQ(BifsReader().ReadAccessUnit(scene.bifs[0].bytes),
              "SCENE Group{children [QuantizationParameter{colorNbBits 6}]}");
}

struct RefusedCase {
    const char* name;
    const char* text;
    const char* message;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedValues : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedValues, FailWithTheirMessage) {
    const RefusedCase& c = GetParam();
    const CompiledScene scene = CompileScene(c.text);
    EXPECT_TRUE(Failed(scene.status));
    EXPECT_NE(scene.errors.find(c.message), std::string::npos) << scene.errors;
    EXPECT_TRUE(scene.bifs.empty());
}

const RefusedCase kRefused[] = {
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
    // 1.5 has the top bit of its 15 mantissa bits set: a length of 16.
    {"MantissaTooLong",
     "Group { children [ QuantizationParameter { colorQuant FALSE useEfficientCoding TRUE } "
     "Shape { appearance Appearance { material Material { shininess 1.5 } } } ] }",
     "Value needs more mantissa bits than the efficient coding holds"},
    {"BitCountOutOfRange",
     "Group { children [ QuantizationParameter { colorNbBits 0 } "
     "Shape { appearance Appearance { material Material { diffuseColor 1 1 1 } } } ] }",
     "Quantization bit count out of range"},
};

INSTANTIATE_TEST_SUITE_P(Values, RefusedValues, testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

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
