// Scene commands after a scene that DEFs their targets: exact reading of
// every command form by the tests' reader.
#include <gtest/gtest.h>

#include <string>

#include "FrameworkAPI/Status.h"
#include "bifs/BifsStreamEncoder.h"
#include "tests/bifs/support/BifsReader.h"
#include "tests/bifs/support/SceneCompile.h"

namespace {

// T 0, P 1, S 2, W 3; the ROUTE R is 0.
const char kScene[] =
    "Group { children [ DEF T Transform {} DEF P PositionInterpolator {} DEF S TimeSensor {} DEF W WorldInfo {} ] }\n"
    "ROUTE DEF R S.fraction_changed TO P.set_fraction\n";

struct CommandCase {
    const char* name;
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
    reader.ReadAccessUnit(scene.bifs[0].bytes);
    EXPECT_EQ(reader.ReadAccessUnit(scene.bifs[1].bytes), c.decoded);
    if (c.hex) {
        EXPECT_EQ(HexBytes(scene.bifs[1].bytes), c.hex);
    }
}

const CommandCase kCommands[] = {
    {"InsertFirst", "INSERT AT T.children[0] Shape {}", "INSERT NODE 0 first Shape{}", nullptr},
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

struct RefusedCase {
    const char* name;
    const char* command;
    const char* message;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedCommands : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedCommands, FailWithTheirMessage) {
    const RefusedCase& c = GetParam();
    const CompiledScene scene = CompileScene(std::string(kScene) + "AT 100 " + c.command);
    EXPECT_EQ(scene.status, status::kCommandSyntax);
    EXPECT_NE(scene.errors.find(c.message), std::string::npos) << scene.errors;
    EXPECT_EQ(scene.bifs.size(), 1u);  // the scene, not the failed frame
}

const RefusedCase kRefused[] = {
    {"InsertWithoutIndex", "INSERT AT P.key 0.5", "[ exptected"},
    {"InsertUnknownNode", "INSERT AT X.children[0] Shape {}", "Undefined node name"},
    {"InsertBadKeyword", "INSERT T", "Unexpected symbol"},
    {"DeleteWithoutIndex", "DELETE P.key", "[ exptected"},
    {"ReplaceOutField", "REPLACE S.isActive BY TRUE", "Not an 'in' field"},
    {"ReplaceWithoutBy", "REPLACE T.translation 1 2 3", "BY expected"},
    {"SceneWithoutBy", "REPLACE SCENE Group {}", "BY expected"},
    {"RouteWithoutTo", "INSERT ROUTE S.fraction_changed P.set_fraction", "TO expected"},
    {"PositionTooLarge", "INSERT AT T.children[256] Shape {}", "Position does not fit its field"},
    {"UnknownField", "REPLACE T.nothing BY 1", "Unrecognized field name"},
    {"ChildOutsideItsType", "APPEND TO T.children Box {}", "Unexpected node type"},
};

INSTANTIATE_TEST_SUITE_P(Forms, RefusedCommands, testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
