// Large scene texts: each is compiled in memory proportional to what it
// codes, or refused with its message before anything of that size is built.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "FrameworkAPI/Status.h"
#include "bifs/BifsNode.h"
#include "bifs/FieldValue.h"
#include "bifs/SceneLexer.h"
#include "tests/bifs/support/BifsReader.h"
#include "tests/bifs/support/SceneCompile.h"

namespace {

#ifdef __SANITIZE_ADDRESS__
constexpr bool kSanitized = true;  // several times slower: smaller sizes of the same cases
#else
constexpr bool kSanitized = false;
#endif

// A ScalarInterpolator whose key list holds n copies of "0.5".
std::string KeyList(std::size_t n) {
    std::string text = "OrderedGroup { children [ ScalarInterpolator { key [";
    text.reserve(text.size() + 4 * n + 16);
    for (std::size_t i = 0; i < n; ++i) text += " 0.5";
    return text + " ] } ] }";
}

TEST(LargeInput, MillionsOfFieldValuesAreCompiled) {
    // Each further element costs its end flag and 32 bits: eight of them 33 bytes.
    constexpr std::size_t kSmall = 8, kLarge = kSanitized ? 1'000'000 : 3'000'000;
    const CompiledScene small = CompileScene(KeyList(kSmall));
    const CompiledScene large = CompileScene(KeyList(kLarge));
    ASSERT_EQ(small.status, status::kOk) << small.errors;
    ASSERT_EQ(large.status, status::kOk) << large.errors;
    ASSERT_EQ(small.bifs.size(), 1u);
    ASSERT_EQ(large.bifs.size(), 1u);
    EXPECT_EQ(large.bifs[0].bytes.size(), small.bifs[0].bytes.size() + (kLarge - kSmall) / 8 * 33);
}

TEST(LargeInput, DefinedNodesOutliveTheReleasedListsAroundThem) {
    // Coded nodes that are not DEF'd are let go; a DEF'd one deep inside them
    // still serves USE, ROUTEs and commands exactly as one at the top does.
    const std::string later = "\nROUTE X.translation TO Y.translation"
                              "\nAT 100 { REPLACE X.translation BY 1 2 APPEND TO Y.children USE X }\n";
    const CompiledScene nested = CompileScene(
        "OrderedGroup { children [ Transform2D { children [ Transform2D { children [ DEF X Transform2D { } ] } ] } "
        "DEF Y Transform2D { } ]}" + later);
    const CompiledScene top = CompileScene("OrderedGroup { children [ DEF X Transform2D { } DEF Y Transform2D { } ]}" + later);
    ASSERT_EQ(nested.status, status::kOk) << nested.errors;
    ASSERT_EQ(top.status, status::kOk) << top.errors;
    ASSERT_EQ(nested.bifs.size(), 2u);
    ASSERT_EQ(top.bifs.size(), 2u);
    EXPECT_EQ(nested.bifs[1].bytes, top.bifs[1].bytes);
}

// A PROTO of n SFBool interface fields, then a scene.
std::string ProtoWithFields(int n) {
    std::string text = "PROTO P [";
    for (int i = 0; i < n; ++i) text += " field SFBool f" + std::to_string(i) + " FALSE";
    return text + " ] { Group { } } Group { }";
}

TEST(LargeInput, ProtoInterfaceAtItsLimitIsCompiled) {
    const CompiledScene scene = CompileScene(ProtoWithFields(32768));
    EXPECT_EQ(scene.status, status::kOk) << scene.errors.substr(0, 500);
    EXPECT_EQ(scene.bifs.size(), 1u);
}

class LargeInputRefused : public testing::TestWithParam<RefusedScene> {};

TEST_P(LargeInputRefused, WithItsMessage) {
    const RefusedScene& c = GetParam();
    const CompiledScene scene = CompileScene(c.text);
    EXPECT_TRUE(Failed(scene.status));
    EXPECT_TRUE(scene.bifs.empty());
    EXPECT_NE(scene.errors.find(c.message), std::string::npos) << scene.errors.substr(0, 500);
}

std::string WithString(const std::string& text) {
    return "OrderedGroup { children [ WorldInfo { title \"" + text + "\" } ] }";
}

INSTANTIATE_TEST_SUITE_P(
    Limits, LargeInputRefused,
    testing::Values(
        // Image sides are 12-bit fields: refused before any pixel is stored.
        RefusedScene{"Image10000x10000",
                    "OrderedGroup { children [ Shape { appearance Appearance { texture PixelTexture { image "
                    "10000 10000 3 0xFF0000 } } } ] }",
                    "scene.txt:1: Image size out of range"},
        RefusedScene{"String100MB", WithString(std::string(100u << 20, 'a')), "scene.txt:1: Token longer than 16 MiB"},
        RefusedScene{"WordOverLimit",
                    "OrderedGroup { children [ WorldInfo { title w" + std::string(16u << 20, '.') + " } ] }",
                    "scene.txt:1: Token longer than 16 MiB"},
        // Field numbers are 16-bit: one more would wrap onto another field.
        RefusedScene{"ProtoInterfaceOverLimit", ProtoWithFields(32769),
                    "scene.txt:1: PROTO with more than 32768 interface fields"},
        RefusedScene{"IdentifierOverLimit", "OrderedGroup { children [ " + std::string((16u << 20) + 1, 'N') + " ] }",
                    "scene.txt:1: Token longer than 16 MiB"}),
    [](const testing::TestParamInfo<RefusedScene>& info) { return std::string(info.param.name); });

// The report with the scene's temporary folder left out of every line.
std::string WithoutFolder(std::string errors) {
    const std::string folder = errors.substr(0, errors.find("scene.txt"));
    for (std::size_t at; !folder.empty() && (at = errors.find(folder)) != std::string::npos;) errors.erase(at, folder.size());
    return errors;
}

// Names beyond the 10-bit node IDs get one message each: the first hundred
// are reported and the rest counted.
TEST(LargeInput, ErrorsAreKeptToTheFirstHundred) {
    std::string names = "OrderedGroup { children [";
    for (int i = 0; i < 1024 + 150; ++i) names += "\nDEF n" + std::to_string(i) + " Transform2D { }";
    const CompiledScene defined = CompileScene(names + " ] }");
    EXPECT_TRUE(Failed(defined.status));
    // ID 1023 stands for NULL: the 1,024th name is the first refused.
    std::string expected = "scene.txt:1025: Too many DEF names: the last node ID stands for NULL\n";
    for (int line = 1026; line < 1025 + 100; ++line)
        expected += "scene.txt:" + std::to_string(line) + ": Too many DEF names (node IDs are 10 bits)\n";
    EXPECT_EQ(WithoutFolder(defined.errors), expected + "51 more errors\n");
}

TEST(LargeInput, StringAtTheLimitIsCompiled) {
    if (kSanitized) GTEST_SKIP() << "the refused cases cover the limit here";
    const CompiledScene scene = CompileScene(WithString(std::string(16u << 20, 's')));
    ASSERT_EQ(scene.status, status::kOk) << scene.errors;
    ASSERT_EQ(scene.bifs.size(), 1u);
    EXPECT_GT(scene.bifs[0].bytes.size(), std::size_t{16u << 20});
}

// The first reading error inside a value list or an image ends it: one
// message, and the rest of the list is passed over uncoded.
TEST(LargeInput, FirstReadingErrorEndsTheList) {
    const struct {
        std::string scene, errors;
    } cases[] = {
        // 4095 x 4095 pixels missing.
        {"Group { children [ Shape { appearance Appearance { texture PixelTexture { image 4095 4095 4 } } } ] }",
         "scene.txt:1: Integer number expected\n"},
        {"Group { children [ Shape { appearance Appearance { texture PixelTexture { image 2 2 1 1.5 3 4 } } } ] }",
         "scene.txt:1: Integer number expected\n"},
        {"Group { children [ PositionInterpolator { key [0 Shape 1 2] } ] }", "scene.txt:1: Number expected\n"},
        {"Group { children [ Shape { geometry IndexedFaceSet { coordIndex [0 1.5 2 3] } } ] }",
         "scene.txt:1: Integer number expected\n"},
        {"Group { children [ Shape { geometry IndexedFaceSet { coord Coordinate { point [0 0 0, 1 x 0, 2 2 2] } } } ] }",
         "scene.txt:1: Number expected\n"},
        {"Group { children [ OrientationInterpolator { keyValue [0 1 0 1.5, 0 1 ] } ] }",
         "scene.txt:1: Number expected\n"},
    };
    for (const auto& c : cases) {
        const CompiledScene scene = CompileScene(c.scene);
        EXPECT_EQ(scene.status, status::kCommandSyntax) << c.scene.substr(0, 100);
        EXPECT_EQ(WithoutFolder(scene.errors), c.errors) << c.scene.substr(0, 100);
        EXPECT_TRUE(scene.bifs.empty());
    }
}

// Values are coded as they are read: no list keeps its elements and no image
// its pixels, so DEF'd nodes hold their defaults after coding, whatever the
// size of what was coded. What later fields need stays known: the coordinate
// count gives the index width of a USE'd Coordinate.
TEST(LargeInput, CodedValuesAreNotKept) {
    std::string points, pixels;
    for (int i = 0; i < 1000; ++i) points += " 1 2 3,";
    for (int i = 0; i < 64 * 64; ++i) pixels += " 0x11223344";
    const CompiledScene scene = CompileScene(
        "Group { children [ QuantizationParameter { colorQuant FALSE } "
        "Shape { appearance Appearance { texture DEF T PixelTexture { image 64 64 4" + pixels + " } } "
        "geometry IndexedFaceSet { coord DEF C Coordinate { point [" + points + "] } } } "
        "DEF P PositionInterpolator { key [0 0.5 1] keyValue [" + points + "] } "
        "DEF W WorldInfo { info [\"a\" \"b\"] } "
        "Shape { geometry IndexedFaceSet { coord USE C coordIndex [999] } } ] }");
    ASSERT_EQ(scene.status, status::kOk) << scene.errors;
    ASSERT_EQ(scene.bifs.size(), 1u);
    const std::string read = BifsReader().ReadAccessUnit(scene.bifs[0].bytes);
    const std::string last = "Shape{geometry IndexedFaceSet{coord USE 1 coordIndex [i:999]}}]}";
    EXPECT_EQ(read.substr(read.size() - std::min(read.size(), last.size())), last);

    const SceneLexer& lexer = TheSceneLexer();
    const auto value = [](const BifsNode& node, const char* field) {
        return node.GetFieldStorage(*node.FindFieldDefinition(field));
    };
    const struct {
        std::int32_t id;
        const char* field;
    } lists[] = {{1, "point"}, {2, "key"}, {2, "keyValue"}, {3, "info"}};
    for (const auto& l : lists) {
        const NodePtr coded = lexer.DefEntry(l.id).node;
        const NodePtr fresh = CreateNodeByCode(coded->GetNodeCode());
        const auto* codedList = dynamic_cast<const MFField*>(value(*coded, l.field));
        const auto* freshList = dynamic_cast<const MFField*>(value(*fresh, l.field));
        ASSERT_TRUE(codedList && freshList) << l.field;
        EXPECT_EQ(codedList->GetCount(), freshList->GetCount()) << l.field;
    }
    const auto* image = dynamic_cast<const SFImage*>(value(*lexer.DefEntry(0).node, "image"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->Value().width, 64);
    EXPECT_EQ(image->Value().data, nullptr);
}

// A unit's bits are counted in 31 bits: three 4095 x 4095 x 4 images (192 MiB
// of pixels) are refused at the unit bound rather than dropped or wrapped.
TEST(LargeInput, AccessUnitOverItsBoundIsRefused) {
    if (kSanitized) GTEST_SKIP() << "a gigabit of pixels one bit at a time";
    std::string scene = "Group { children [";
    for (int i = 0; i < 3; ++i) scene += " Shape { appearance Appearance { texture PixelTexture { image 4095 4095 4 px.raw } } }";
    const CompiledScene refused = CompileScene(scene + " ] }", 0, {{"px.raw", std::string(4095u * 4095u * 4u, '\x5a')}});
    EXPECT_EQ(refused.status, status::kCommandSyntax);
    EXPECT_NE(refused.errors.find("scene.txt:1: Access unit larger than 128 MiB"), std::string::npos) << refused.errors;
    EXPECT_TRUE(refused.bifs.empty());
}

}  // namespace
