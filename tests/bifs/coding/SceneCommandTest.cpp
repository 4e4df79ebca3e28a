// Scene commands after a scene that DEFs their targets: exact reading of
// every command form by the tests' reader.
#include <gtest/gtest.h>

#include <string>

#include "FrameworkAPI/Status.h"
#include "bifs/BifsStreamEncoder.h"
#include "tests/bifs/support/BifsReader.h"
#include "tests/bifs/support/SceneCompile.h"

namespace {

// T 0, P 1, S 2, W 3, SH 4; the ROUTE R is 0.
const char kScene[] =
    "Group { children [ DEF T Transform {} DEF P PositionInterpolator {} DEF S TimeSensor {} DEF W WorldInfo {} "
    "DEF SH Shape {} ] }\n"
    "ROUTE DEF R S.fraction_changed TO P.set_fraction\n";

// One command run against kScene in a frame of its own at 100 ms. The expected reading names nodes
// and routes by the numbers they got in that scene, so a DEF added to kScene ahead of the others
// shifts the IDs in the rows.
struct CommandCase {
    const char* name;
    // Appended to "AT 100 ", so it is either a single command or, as in the Frame row, a braced
    // group.
    const char* command;
    const char* decoded;
    const char* hex;  // when the bits themselves are the point
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class SceneCommands : public testing::TestWithParam<CommandCase> {};

TEST_P(SceneCommands, ReadBack) {
    const CommandCase& c = GetParam();
    const CompiledScene scene = CompileScene(std::string(kScene) + "AT 100 " + c.command);
    ASSERT_EQ(scene.status, status::kOk) << scene.errors;
    ASSERT_EQ(scene.bifs.size(), 2u);
    EXPECT_EQ(scene.bifs[1].time, 100u);
    BifsReader reader;
    // The text it returns is not needed, but the read is. A command carries node numbers without
    // types, so the reader must have met the DEFs to know, for example, that node 0 is a Transform
    // and which fields it has.
    reader.ReadAccessUnit(scene.bifs[0].bytes);
    EXPECT_EQ(reader.ReadAccessUnit(scene.bifs[1].bytes), c.decoded);
    if (c.hex) {
        EXPECT_EQ(HexBytes(scene.bifs[1].bytes), c.hex);
    }
}

// Positions take three forms, two bits each: 10 for index 0, read back as "first", 11 for the end,
// and 00 followed by the index in eight bits. A ROUTE added with DEF gets the next free number, 1,
// since R holds 0.
const CommandCase kCommands[] = {
    // An inserted node is coded in the children field's type: Shape is 38 of
    // Transform's 3D children, in 6 bits: 00 00 0000000000 10 0 100110 0 0 1 then "continue" 0.
    {"InsertFirst", "INSERT AT T.children[0] Shape {}", "INSERT NODE 0 first Shape{}", "00 02 4c 40 00"},
    {"InsertAtIndex", "INSERT AT T.children[3] Shape {}", "INSERT NODE 0 3 Shape{}", nullptr},
    {"Append", "APPEND TO T.children Shape {}", "INSERT NODE 0 last Shape{}", nullptr},
    // A node of the children's type may be reused: 00 00 0000000000 10 1 0000000001 (P) then "continue" 0.
    {"InsertUse", "INSERT AT T.children[0] USE P", "INSERT NODE 0 first USE 1", "00 02 80 20 00"},
    {"InsertValue", "INSERT AT P.key[2] 0.5", "INSERT 1.key 2 0.5", nullptr},
    // 01 00 0000000000 then "continue" 0.
    {"DeleteNode", "DELETE T", "DELETE NODE 0", "40 00 00"},
    {"DeleteLast", "DELETE LAST P.key", "DELETE 1.key last", nullptr},
    {"DeleteAtIndex", "DELETE P.keyValue[1]", "DELETE 1.keyValue 1", nullptr},
    {"ReplaceNode", "REPLACE W BY WorldInfo { title \"x\" }", "REPLACE NODE 3 WorldInfo{title \"x\"}", nullptr},
    {"ReplaceField", "REPLACE T.translation BY 1 2 3", "REPLACE 0.translation 1 2 3", nullptr},
    {"ReplaceList", "REPLACE P.key BY [0 1]", "REPLACE 1.key [0, 1]", nullptr},
    // NULL is the reused node of ID 1023: 10 01 0000000100 1 (geometry) 1 1111111111 then 0.
    {"ReplaceByNull", "REPLACE SH.geometry BY NULL", "REPLACE 4.geometry NULL", "90 13 ff c0 00"},
    {"ReplaceIndexed", "REPLACE P.key[1] BY 0.25", "REPLACE 1.key 1 0.25", nullptr},
    {"ReplaceLast", "REPLACE LAST P.key BY 0.75", "REPLACE 1.key last 0.75", nullptr},
    {"InsertRoute", "INSERT ROUTE S.fraction_changed TO P.set_fraction", "INSERT ROUTE 2.fraction_changed TO 1.set_fraction", nullptr},
    {"InsertNamedRoute", "INSERT ROUTE DEF R2 S.fraction_changed TO P.set_fraction",
     "INSERT ROUTE DEF 1 2.fraction_changed TO 1.set_fraction", nullptr},
    {"DeleteRoute", "DELETE ROUTE R", "DELETE ROUTE 0", nullptr},
    {"ReplaceRoute", "REPLACE ROUTE R BY S.fraction_changed TO P.set_fraction",
     "REPLACE ROUTE 0 BY 2.fraction_changed TO 1.set_fraction", nullptr},
    {"ReplaceScene", "REPLACE SCENE BY Group {}", "SCENE Group{}", "c0 04 80 00"},
    {"Frame", "{ DELETE T DELETE ROUTE R }", "DELETE NODE 0; DELETE ROUTE 0", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Forms, SceneCommands, testing::ValuesIn(kCommands),
                         [](const auto& info) { return std::string(info.param.name); });

// These commands share one status and differ in their message, so the fixture checks
// kCommandSyntax for them all.
class RefusedCommands : public testing::TestWithParam<RefusedScene> {};

TEST_P(RefusedCommands, FailWithTheirMessage) {
    const RefusedScene& c = GetParam();
    const CompiledScene scene = CompileScene(std::string(kScene) + "AT 100 " + c.text);
    EXPECT_EQ(scene.status, status::kCommandSyntax);
    EXPECT_NE(scene.errors.find(c.message), std::string::npos) << scene.errors;
    EXPECT_EQ(scene.bifs.size(), 1u);  // the scene, not the failed frame
}

// Messages are matched as they are emitted, letter for letter. In PositionTooLarge, index 256 is
// the first that eight bits cannot hold; 255 would still fit. Rows with "scene.txt:3:" also pin
// the line of the command behind the two-line scene. InsertUnknownNode and DeleteUndefinedRoute
// show that node and route names are looked up with separate messages.
const RefusedScene kRefused[] = {
    {"InsertWithoutIndex", "INSERT AT P.key 0.5", "[ exptected"},
    {"InsertUnknownNode", "INSERT AT X.children[0] Shape {}", "Undefined node name"},
    {"InsertBadKeyword", "INSERT T", "Unexpected symbol"},
    {"DeleteWithoutIndex", "DELETE P.key", "[ exptected"},
    {"ReplaceOutField", "REPLACE S.isActive BY TRUE", "Not an 'in' field"},
    {"ReplaceWithoutBy", "REPLACE T.translation 1 2 3", "BY expected"},
    {"SceneWithoutBy", "REPLACE SCENE Group {}", "BY expected"},
    {"RouteWithoutTo", "INSERT ROUTE S.fraction_changed P.set_fraction", "TO expected"},
    {"PositionTooLarge", "INSERT AT T.children[256] Shape {}", "Position does not fit its field"},
    {"DeleteUndefinedRoute", "DELETE ROUTE Nope", "scene.txt:3: Undefined ROUTE name Nope"},
    {"ReplaceUndefinedRoute", "REPLACE ROUTE Nope BY S.fraction_changed TO P.set_fraction",
     "scene.txt:3: Undefined ROUTE name Nope"},
    {"UnknownField", "REPLACE T.nothing BY 1", "Unrecognized field name"},
    {"ChildOutsideItsType", "APPEND TO T.children Box {}", "Unexpected node type"},
};

INSTANTIATE_TEST_SUITE_P(Forms, RefusedCommands, testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

// Insertions into other scenes: a 2D children field, and PROTO instances.
struct InsertionCase {
    const char* name;
    // Given without a final newline; the test adds one before the AT frame.
    const char* scene;
    const char* command;
    const char* decoded;
    const char* hex;
};

void PrintTo(const InsertionCase& c, std::ostream* os) { *os << c.name; }

// Runs as Children/Insertions, which keeps this fixture apart from the plain TEST in the
// Insertions suite below.
class Insertions : public testing::TestWithParam<InsertionCase> {};

TEST_P(Insertions, CodedInTheChildrenType) {
    const InsertionCase& c = GetParam();
    // Unlike the command tests above, the frame is braced, so these rows also cover a command
    // inside a group.
    const CompiledScene scene = CompileScene(std::string(c.scene) + "\nAT 10 { " + c.command + " }");
    ASSERT_EQ(scene.status, status::kOk) << scene.errors;
    ASSERT_EQ(scene.bifs.size(), 2u);
    BifsReader reader;
    reader.ReadAccessUnit(scene.bifs[0].bytes);
    EXPECT_EQ(reader.ReadAccessUnit(scene.bifs[1].bytes), c.decoded);
    if (c.hex) {
        EXPECT_EQ(HexBytes(scene.bifs[1].bytes), c.hex);
    }
}

// Macros rather than constants, so that the compiler can join them with a neighbouring literal, as
// the last test does. G is node 0 here.
#define SCENE_2D "OrderedGroup { children [ DEF G Transform2D {} ] }"
// T is node 0 and G is node 1. Ball is the first PROTO and radius its first field, which the
// reader shows as PROTO0 and f0.
#define SCENE_BALL                                                                         \
    "PROTO Ball [ FIELD SFFLOAT radius 1 ] { Shape { geometry Sphere { radius IS radius } } }\n" \
    "Group { children [ DEF T Transform {} DEF G Transform2D {} ] }"

// The same Shape takes different bits depending on the field it goes into, so the encoder must
// look up the target's children type. An index other than 0 costs a byte: InsertInto2D has 01 in
// third place. InsertInstance comes to 16 + 1 + 6 + 3 + 10 + 4 = 40 bits, exactly five bytes, and
// the closing zero byte is still there.
const InsertionCase kInsertions[] = {
    // Shape is 23 of the 2D children, in 5 bits: 00 00 0000000000 11 0 10111 0 0 1 then 0.
    {"AppendTo2D", SCENE_2D, "APPEND TO G.children Shape {}", "INSERT NODE 0 last Shape{}", "00 03 5c 80 00"},
    {"InsertInto2D", SCENE_2D, "INSERT AT G.children[1] Shape {}", "INSERT NODE 0 1 Shape{}", "00 00 01 5c 80 00"},
    {"InsertTransform2DInto2D", SCENE_2D, "INSERT AT G.children[0] Transform2D { children [ Shape {} ] }",
     "INSERT NODE 0 first Transform2D{children [Shape{}]}", nullptr},
    {"Append3DInto3D", SCENE_BALL, "APPEND TO T.children Transform { children [ Shape {} ] }",
     "INSERT NODE 0 last Transform{children [Shape{}]}", nullptr},
    // A PROTO instance escapes to its id: nodeType 0 (6 bits), nodeTypeV2 1 (3 bits), id 0 (10 bits).
    {"InsertInstance", SCENE_BALL, "INSERT AT T.children[0] Ball {}", "INSERT NODE 0 first PROTO0{}",
     "00 02 00 40 02 00"},
    {"AppendInstance", SCENE_BALL, "APPEND TO T.children Ball { radius 2 }", "INSERT NODE 0 last PROTO0{f0 2}",
     nullptr},
    {"AppendInstanceTo2D", SCENE_BALL, "APPEND TO G.children Ball { radius 2 }", "INSERT NODE 1 last PROTO0{f0 2}",
     nullptr},
};

INSTANTIATE_TEST_SUITE_P(Children, Insertions, testing::ValuesIn(kInsertions),
                         [](const auto& info) { return std::string(info.param.name); });

// Transform belongs to the 3D children, whereas the Shape of the rows above is in both types. The
// refusal is by the type of the target field, and the first unit stays as the one delivered.
TEST(Insertions, A3DNodeIsRefusedIn2DChildren) {
    const CompiledScene scene = CompileScene(SCENE_2D "\nAT 10 APPEND TO G.children Transform {}");
    EXPECT_EQ(scene.status, status::kCommandSyntax);
    EXPECT_NE(scene.errors.find("scene.txt:2: Unexpected node type"), std::string::npos) << scene.errors;
    EXPECT_EQ(scene.bifs.size(), 1u);
}

}  // namespace
