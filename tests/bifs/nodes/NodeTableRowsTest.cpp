// Node rows as a decoder's tables have them: node types of the later sets
// and of the temporal type, the fields added at the end of some nodes, and
// the widths of their field ids, each read back by the test reader.
#include <gtest/gtest.h>

#include <string>

#include "tests/bifs/support/BifsReader.h"
#include "tests/bifs/support/SceneCompile.h"

namespace {

struct RowCase {
    const char* name;
    const char* text;
    const char* hex;
    const char* decoded;
};

class NodeTableRows : public testing::TestWithParam<RowCase> {};

TEST_P(NodeTableRows, BytesAndReading) {
    const RowCase& c = GetParam();
    const CompiledScene scene = CompileScene(c.text);
    ASSERT_EQ(scene.status, status::kOk) << scene.errors;
    ASSERT_EQ(scene.bifs.size(), 1u);
    EXPECT_EQ(HexBytes(scene.bifs[0].bytes), c.hex);
    EXPECT_EQ(BifsReader().ReadAccessUnit(scene.bifs[0].bytes), c.decoded);
}

// Every unit starts 11 000000 0 0 0 001 0 0 (Group as the scene) 0 0 1 (its
// children as a list) 0 0 (endFlag, isReused), and an empty node is 0 0 1
// (isUpdateable, list, endFlag). In the 3D children set 1 takes 6 bits, set 2
// 3, set 3 2 and set 4 3; a 0 escapes to the next set.
const RowCase kRows[] = {
    // 000000 000 00 101 (MediaSensor: 5 of set 4, after the three nodes not
    // built) 0 0 0 (list, endFlag; the one DEF field needs no bits) 0 1 0 0
    // 00001 1 01101101 1 (url ["m"]) 1 1 1 1 0 0
    {"MediaSensor", "Group { children [ MediaSensor { url [\"m\"] } ] }", "c0 04 20 00 a1 03 6d f0 00",
     "SCENE Group{children [MediaSensor{url [\"m\"]}]}"},
    // 000000 000 00 100 (MediaControl: 4 of set 4) 0 0 1 1 1 0 0
    {"MediaControl", "Group { children [ MediaControl {} ] }", "c0 04 20 00 87 00 00",
     "SCENE Group{children [MediaControl{}]}"},
    // 000000 000 11 (ServerCommand: 3 of set 3) 0 0 1 1 1 0 0
    {"ServerCommand", "Group { children [ ServerCommand {} ] }", "c0 04 20 03 38 00",
     "SCENE Group{children [ServerCommand{}]}"},
    // 000000 000 10 (TemporalGroup) 0 0 0 000 (children: DEF id 0 of 5) 0 1 0 0
    // then the temporal type: no bits of set 1, 0 in the 1 bit of set 2, 01
    // (TemporalTransform) in the 2 bits of set 3; 0 0 1 1 1 1 1 0 0
    {"TemporalChildren", "Group { children [ TemporalGroup { children [ TemporalTransform {} ] } ] }",
     "c0 04 20 02 01 09 f0 00", "SCENE Group{children [TemporalGroup{children [TemporalTransform{}]}]}"},
    // 100110 0 0 (Shape) 0 1 0 (geometry) 00000 10 (Hierarchical3DMesh: the
    // geometry type's set 2 holds it alone) 0 0 1 1 1 1 0 0
    {"Hierarchical3DMesh", "Group { children [ Shape { geometry Hierarchical3DMesh {} } ] }", "c0 04 24 c2 04 78 00",
     "SCENE Group{children [Shape{geometry Hierarchical3DMesh{}}]}"},
    // 100110 0 0 0 0 0 (Shape, appearance) 1 0 0 0 01 0 (Appearance, texture)
    // 010 0 0 0 1000 0 (CompositeTexture3D, repeatT: DEF id 8 in 4 bits) 1 1 1
    // 1 1 0 0
    {"CompositeTexture3D",
     "Group { children [ Shape { appearance Appearance { texture CompositeTexture3D { repeatT FALSE } } } ] }",
     "c0 04 24 c0 84 84 3e 00 00",
     "SCENE Group{children [Shape{appearance Appearance{texture CompositeTexture3D{repeatT FALSE}}}]}"},
};

INSTANTIATE_TEST_SUITE_P(Rows, NodeTableRows, testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The field ids the added fields take: MediaControl.isPreRolled is OUT id 8
// of 9 (4 bits), Anchor.activate IN id 6 of 7 (3 bits), Layout.scrollMode IN
// id 14 of 15 (4 bits).
TEST(NodeTableRowsBits, IdsOfTheAddedFields) {
    const CompiledScene scene = CompileScene(
        "Group { children [ DEF M MediaControl {} DEF A Anchor {} DEF L Layout {} ] }\n"
        "ROUTE M.isPreRolled TO A.activate\n"
        "AT 10 { REPLACE L.scrollMode BY -1 }\n");
    ASSERT_EQ(scene.status, status::kOk) << scene.errors;
    ASSERT_EQ(scene.bifs.size(), 2u);
    // 000000 000 00 100 1 0000000000 0 1 (DEF 0 MediaControl) 0 0 000001 1
    // 0000000001 0 1 (DEF 1 Anchor) 0 0 010110 1 0000000010 0 1 (DEF 2 Layout)
    // 1 1 1 (routes) 1 0 0000000000 1000 0000000001 110 0 (ROUTE 0.8 TO 1.6) 0
    EXPECT_EQ(HexBytes(scene.bifs[0].bytes), "c0 04 20 00 90 01 01 80 28 b4 02 7c 00 40 03 80 00");
    // 10 01 0000000010 1110 (node 2, IN id 14) then the value in 32 bits, 0
    EXPECT_EQ(HexBytes(scene.bifs[1].bytes), "90 0b bf ff ff ff c0 00");
    BifsReader reader;
    EXPECT_EQ(reader.ReadAccessUnit(scene.bifs[0].bytes),
              "SCENE Group{children [DEF 0 MediaControl{}, DEF 1 Anchor{}, DEF 2 Layout{}]} "
              "ROUTE 0.isPreRolled TO 1.activate");
    EXPECT_EQ(reader.ReadAccessUnit(scene.bifs[1].bytes), "REPLACE 2.scrollMode -1");
}

// Nodes outside a field's type, and the set-4 nodes not built, are refused.
TEST(NodeTableRowsBits, NodesTheTypesDoNotHold) {
    struct {
        const char* text;
        const char* error;
    } const cases[] = {
        {"Group { children [ Hierarchical3DMesh {} ] }", "Unexpected node type"},
        {"Group { children [ TemporalGroup { children [ Group {} ] } ] }", "Unexpected node type"},
        {"Group { children [ MediaBuffer {} ] }", "Unrecognized node name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const CompiledScene scene = CompileScene(c.text);
        EXPECT_NE(scene.status, status::kOk);
        EXPECT_NE(scene.errors.find(c.error), std::string::npos) << scene.errors;
    }
}

}  // namespace
