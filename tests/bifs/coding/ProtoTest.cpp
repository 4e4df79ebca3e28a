// PROTO declarations and their instances, read back by the tests' reader.
#include <gtest/gtest.h>

#include <string>

#include "FrameworkAPI/Status.h"
#include "bifs/BifsStreamEncoder.h"
#include "tests/bifs/support/BifsReader.h"
#include "tests/bifs/support/SceneCompile.h"

namespace {

#define BALL                                                                           \
    "PROTO Ball [ FIELD SFFLOAT radius 1 EXPOSEDFIELD SFCOLOR tint 1 0 0 EVENTIN SFBOOL go ] " \
    "{ Shape { geometry Sphere { radius IS radius } } }\n"

struct ProtoCase {
    const char* name;
    const char* text;
    std::uint32_t flags;
    const char* decoded;
};

void PrintTo(const ProtoCase& c, std::ostream* os) { *os << c.name; }

class Protos : public testing::TestWithParam<ProtoCase> {};

TEST_P(Protos, ReadBack) {
    const ProtoCase& c = GetParam();
    const CompiledScene scene = CompileScene(c.text, c.flags);
    ASSERT_EQ(scene.status, status::kOk) << scene.errors;
    ASSERT_EQ(scene.bifs.size(), 1u);
    EXPECT_EQ(BifsReader().ReadAccessUnit(scene.bifs[0].bytes), c.decoded);
}

const ProtoCase kProtos[] = {
    {"DeclaredAndUsed", "PROTO Ball [ FIELD SFFLOAT radius 1 ] { Sphere { radius IS radius } }\n"
                        "Group { children [ Shape { geometry Box {} } ] }",
     0, "SCENE PROTO 0 [field SFFloat f0 1] {Sphere{radius IS f0}} Group{children [Shape{geometry Box{}}]}"},
    // The instance escapes to the PROTO form of the node type; its body codes
    // fields by the interface's DEF ids (radius 0, tint 1).
    {"Instances", BALL "Group { children [ Ball { tint 0 1 0 } DEF B Ball { radius 2 } ] }", 0,
     "SCENE PROTO 0 [field SFFloat f0 1, exposedField SFColor f1 1 0 0, eventIn SFBool f2] "
     "{Shape{geometry Sphere{radius IS f0}}} Group{children [PROTO0{f1 0 1 0}, DEF 0 PROTO0{f0 2}]}"},
    // go is the second IN field (tint is the first); isActive TimeSensor's eighth OUT.
    {"RouteToAnInstance",
     BALL "Group { children [ DEF B Ball {} DEF T TimeSensor {} ] } ROUTE T.isActive TO B.go",
     0,
     "SCENE PROTO 0 [field SFFloat f0 1, exposedField SFColor f1 1 0 0, eventIn SFBool f2] "
     "{Shape{geometry Sphere{radius IS f0}}} Group{children [DEF 0 PROTO0{}, DEF 1 TimeSensor{}]} "
     "ROUTE 1.isActive TO 0.f2"},
    {"Names", "PROTO Ball [ FIELD SFFLOAT radius 1 ] { Sphere { radius IS radius } }\nGroup {}",
     BifsStreamEncoder::kCodeNames,
     "SCENE PROTO 0 'Ball' [field SFFloat radius 1] {Sphere{radius IS radius}} Group{}"},
    {"Extern", "EXTERNPROTO Ext [ EXPOSEDFIELD SFFLOAT size 1 ] \"urn:x\"\nGroup {}", 0,
     "SCENE PROTO 0 [exposedField SFFloat f0 1] EXTERN [\"urn:x\"] Group{}"},
    {"Nested",
     "PROTO Outer [ ] { PROTO Inner [ ] { Group {} } Group { children [ Inner {} ] } }\nGroup { children [ Outer {} ] }",
     0, "SCENE PROTO 0 [] {PROTO 1 [] {Group{}} Group{children [PROTO1{}]}} Group{children [PROTO0{}]}"},
};

INSTANTIATE_TEST_SUITE_P(Declarations, Protos, testing::ValuesIn(kProtos),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProtoBits, InstanceTypeEscape) {
    // Group's children: "nodeType" 0 in 6 bits, "nodeTypeV2" 1 in 3 bits,
    // then the PROTO's id in 10 bits.
    const CompiledScene scene = CompileScene("PROTO P [ ] { Group {} }\nGroup { children [ P {} ] }");
    ASSERT_EQ(scene.status, status::kOk) << scene.errors;
    // 11 000000 | 0 (names) 1 (morePROTOs) 0000000000 (id) 0 0 (moreFields,
    // isExtern) 0 (morePROTOs) 0 0101110 0 0 1 (Group among all nodes) 0 0
    // (moreNodes, hasRoutes) 0 0 (useQuant, useAnim) 0 (morePROTOs) | 0 001 0 0
    // (Group) 0 0 1 0 0 000000 001 0000000000 0 0 1 (the instance) 1 1 0 0
    EXPECT_EQ(HexBytes(scene.bifs[0].bytes), "c0 40 00 5c 40 21 00 20 01 c0 00");
}

TEST(ProtoFailures, RepeatedName) {
    const CompiledScene scene =
        CompileScene("PROTO P [ ] { Group {} } PROTO P [ ] { Group {} }\nGroup { children [ P {} ] }");
    EXPECT_EQ(scene.status, status::kCommandSyntax);
    EXPECT_NE(scene.errors.find("scene.txt:1: Name already defined"), std::string::npos) << scene.errors;
    EXPECT_TRUE(scene.bifs.empty());
}

TEST(ProtoFailures, IsOutsideTheInterface) {
    const CompiledScene scene = CompileScene("PROTO P [ FIELD SFFLOAT r 1 ] { Sphere { radius IS q } }\nGroup {}");
    EXPECT_EQ(scene.status, status::kCommandSyntax);
    EXPECT_NE(scene.errors.find("Unrecognized field name"), std::string::npos) << scene.errors;
}

TEST(ProtoFailures, NestedTooDeep) {
    std::string text;
    for (int i = 0; i < 300; ++i) text += "PROTO P" + std::to_string(i) + " [ ] { ";
    const CompiledScene scene = CompileScene(text + "Group {}");
    EXPECT_EQ(scene.status, status::kCommandSyntax);
    EXPECT_NE(scene.errors.find("Scene nested deeper than 256 levels"), std::string::npos) << scene.errors;
}

TEST(ProtoFailures, EventTypeExpected) {
    const CompiledScene scene = CompileScene("PROTO P [ SFFLOAT r 1 ] { Group {} }\nGroup {}");
    EXPECT_EQ(scene.status, status::kCommandSyntax);
    EXPECT_NE(scene.errors.find("Event type expected"), std::string::npos) << scene.errors;
}

}  // namespace
