// PROTO declarations and their instances, read back by the tests' reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FrameworkAPI/Status.h"
#include "bifs/BifsStreamEncoder.h"
#include "tests/bifs/support/BifsReader.h"
#include "tests/bifs/support/SceneCompile.h"

namespace {

// Compiles short scene texts with PROTO and EXTERNPROTO declarations and checks the resulting
// stream. Most scenes go through CompileScene() and back through BifsReader, whose text is
// compared with the expected one; a few are compared as bytes or single bits, which also catches
// an error that encoder and reader might share. The refused scenes check the status and the
// message instead. BALL is the declaration shared by two of the table's cases, with a FIELD, an
// EXPOSEDFIELD and an EVENTIN, so that DEF, IN and OUT numbering differ.
#define BALL                                                                           \
    "PROTO Ball [ FIELD SFFLOAT radius 1 EXPOSEDFIELD SFCOLOR tint 1 0 0 EVENTIN SFBOOL go ] " \
    "{ Shape { geometry Sphere { radius IS radius } } }\n"

// One scene and what the reader makes of it; flags go to the encoder, and 0 leaves names out of
// the stream.
struct ProtoCase {
    const char* name;
    const char* text;
    std::uint32_t flags;
    const char* decoded;
};

// GoogleTest finds this by argument-dependent lookup and prints the case by its name; it has to
// stay in the namespace of ProtoCase.
void PrintTo(const ProtoCase& c, std::ostream* os) { *os << c.name; }

class Protos : public testing::TestWithParam<ProtoCase> {};

TEST_P(Protos, ReadBack) {
    const ProtoCase& c = GetParam();
    const CompiledScene scene = CompileScene(c.text, c.flags);
    ASSERT_EQ(scene.status, status::kOk) << scene.errors;
    // A scene without timed commands gives a single access unit; the check also guards the [0]
    // below.
    ASSERT_EQ(scene.bifs.size(), 1u);
    EXPECT_EQ(BifsReader().ReadAccessUnit(scene.bifs[0].bytes), c.decoded);
}

// Without kCodeNames the reader has no names to show, so it numbers things itself: Ball becomes
// PROTO0, its fields f0, f1 and f2 in order of declaration, and DEF names their node IDs. In
// RouteToAnInstance, B is 0 and T is 1, and the IN index of go is turned back into f2, its place
// in the whole interface.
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
    {"Extern",
     "EXTERNPROTO Ext [ EXPOSEDFIELD SFFLOAT size 1 EVENTIN MFNODE add FIELD MFVEC2F pts [ 1 2 ] ] \"urn:x\"\n"
     "Group { children [ Ext { size 2 } ] }",
     0,
     "SCENE PROTO 0 [exposedField SFFloat f0 1, eventIn M:World f1, field MFVec2f f2 [1 2]] EXTERN [\"urn:x\"] "
     "Group{children [PROTO0{f0 2}]}"},
    // An SFNode default is a node of the all-nodes type; NULL is the reused node of ID 1023.
    {"NodeDefaults",
     "PROTO P [ FIELD SFNODE a Group {} FIELD SFNODE b NULL FIELD MFNODE c [ NULL Shape {} ] ] { Group {} }\n"
     "Group { children [ P { a NULL } ] }",
     0,
     "SCENE PROTO 0 [field N:World f0 Group{}, field N:World f1 NULL, field M:World f2 [NULL, Shape{}]] {Group{}} "
     "Group{children [PROTO0{f0 NULL}]}"},
    // Reference cycles through a PROTO's own fields: the instance is the declaration, so a
    // field of its own interface never owns it (LeakSanitizer sees the rest).
    {"InstanceInsideItsOwnField",
     "PROTO A [ EXPOSEDFIELD MFNODE n [] ] { Group { children IS n } }\n"
     "Group { children [ DEF X A { n [ A {} ] } ] }",
     0,
     "SCENE PROTO 0 [exposedField M:World f0 []] {Group{children IS f0}} "
     "Group{children [DEF 0 PROTO0{f0 [PROTO0{}]}]}"},
    {"InstanceAsItsOwnDefault", "PROTO P [ FIELD SFNODE n P {} ] { Group {} }\nGroup { children [ P {} ] }", 0,
     "SCENE PROTO 0 [field N:World f0 PROTO0{}] {Group{}} Group{children [PROTO0{}]}"},
    {"Nested",
     "PROTO Outer [ ] { PROTO Inner [ ] { Group {} } Group { children [ Inner {} ] } }\nGroup { children [ Outer {} ] }",
     0, "SCENE PROTO 0 [] {PROTO 1 [] {Group{}} Group{children [PROTO1{}]}} Group{children [PROTO0{}]}"},
};

// The case names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Declarations, Protos, testing::ValuesIn(kProtos),
                         [](const auto& info) { return std::string(info.param.name); });

// The shortest scene with an instance, compared byte for byte. The 6 and 3 bits are the widths
// that Children3D has in node sets 1 and 2: code 0 in set 1 leads on to set 2, where code 1
// announces a PROTO's id instead of a node.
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

// The 6-bit "fieldType" of the first interface field, after the command
// code, the scene's reserved bits, the names flag, "morePROTOs", the 10-bit
// PROTO id, "moreFields" and "eventType" (23 bits).
std::uint32_t FirstFieldType(const std::vector<std::uint8_t>& unit) {
    // Bits are numbered from the top of byte 0, so the six bits straddle two bytes: bit 23 is the
    // lowest of byte 2 and bits 24 to 28 are the top five of byte 3. With bytes 08 09, as for an
    // SFFloat field, that is 0 and 00001, code 1. The unit must have at least four bytes.
    std::uint32_t v = 0;
    for (std::size_t bit = 23; bit < 29; ++bit) v = (v << 1) | ((unit[bit / 8] >> (7 - bit % 8)) & 1);
    return v;
}

// Checks the raw code as well as the reader's text, since a wrong code could be read back wrongly
// in the same way. An MF type has bit 5 set on top of its SF code: SFVec2f is 6, MFVec2f 38.
TEST(ProtoBits, EveryFieldTypeInItsStreamCode) {
    struct Case {
        const char* type;
        const char* value;     // as written
        std::uint32_t code;    // SF code, 32 plus it for MF
        const char* decoded;   // the declaration as the reader gives it
    };
    const Case cases[] = {
        {"SFBool", "TRUE", 0, "SFBool f0 TRUE"},
        {"SFFloat", "1.5", 1, "SFFloat f0 1.5"},
        {"SFTime", "2", 2, "SFTime f0 2"},
        {"SFInt32", "-3", 3, "SFInt32 f0 -3"},
        {"SFString", "\"s\"", 4, "SFString f0 \"s\""},
        {"SFVec3f", "1 2 3", 5, "SFVec3f f0 1 2 3"},
        {"SFVec2f", "1 2", 6, "SFVec2f f0 1 2"},
        {"SFColor", "1 0 0.5", 7, "SFColor f0 1 0 0.5"},
        {"SFRotation", "0 1 0 1.5", 8, "SFRotation f0 0 1 0 1.5"},
        {"SFImage", "1 1 1 0xFF", 9, "SFImage f0 1 1 1 0xFF"},
        {"SFNode", "Group {}", 10, "N:World f0 Group{}"},
        {"MFBool", "[TRUE FALSE]", 32, "MFBool f0 [TRUE, FALSE]"},
        {"MFFloat", "[1 2]", 33, "MFFloat f0 [1, 2]"},
        {"MFTime", "[4]", 34, "MFTime f0 [4]"},
        {"MFInt32", "[1 -1]", 35, "MFInt32 f0 [1, -1]"},
        {"MFString", "[\"a\" \"b\"]", 36, "MFString f0 [\"a\", \"b\"]"},
        {"MFVec3f", "[1 2 3]", 37, "MFVec3f f0 [1 2 3]"},
        {"MFVec2f", "[1 2]", 38, "MFVec2f f0 [1 2]"},
        {"MFColor", "[0 0 1]", 39, "MFColor f0 [0 0 1]"},
        {"MFRotation", "[0 0 1 0]", 40, "MFRotation f0 [0 0 1 0]"},
        {"MFImage", "[1 1 1 0x0A]", 41, "MFImage f0 [1 1 1 0x0A]"},
        {"MFNode", "[Group {} NULL]", 42, "M:World f0 [Group{}, NULL]"},
    };
    for (const Case& c : cases) {
        // The PROTO is declared but not used, so the field's type and default are what varies
        // between the units. It must be the first PROTO and v its first field, or FirstFieldType()
        // would look at the wrong bits.
        const std::string text = std::string("PROTO P [ FIELD ") + c.type + " v " + c.value + " ] { Group {} }\nGroup {}";
        const CompiledScene scene = CompileScene(text);
        ASSERT_EQ(scene.status, status::kOk) << text << scene.errors;
        ASSERT_EQ(scene.bifs.size(), 1u);
        EXPECT_EQ(FirstFieldType(scene.bifs[0].bytes), c.code) << text;
        EXPECT_EQ(BifsReader().ReadAccessUnit(scene.bifs[0].bytes),
                  std::string("SCENE PROTO 0 [field ") + c.decoded + "] {Group{}} Group{}")
            << text;
    }
}

// Spells the keywords as field and SFFloat where other scenes use FIELD and SFFLOAT; both forms
// are accepted.
TEST(ProtoBits, FieldTypeAfterTheEventType) {
    // 11 000000 0 1 | 0000000000 (Ball) 1 (moreFields) 00 (field) 000001 (SFFloat)
    // then the default 1.0 in 32 bits, 0 (moreFields), 0 (isExtern), the body
    // (Transform2D among all nodes), Group with the instance {radius 2}.
    const CompiledScene scene = CompileScene(
        "PROTO Ball [ field SFFloat radius 1 ] { Transform2D {} } Group { children [ Ball { radius 2 } ] }");
    ASSERT_EQ(scene.status, status::kOk) << scene.errors;
    ASSERT_EQ(scene.bifs.size(), 1u);
    // The default 1.0 is 3F800000 and starts at bit 29, right after the field type. Its first
    // three bits 001 end the byte 09, and the next eight make fc.
    EXPECT_EQ(HexBytes(scene.bifs[0].bytes), "c0 40 08 09 fc 00 00 00 5f 20 10 80 10 00 20 00 00 00 70 00");
    EXPECT_EQ(BifsReader().ReadAccessUnit(scene.bifs[0].bytes),
              "SCENE PROTO 0 [field SFFloat f0 1] {Transform2D{}} Group{children [PROTO0{f0 2}]}");
}

// Scenes that must fail to compile, each with a part of the message expected.
class RefusedProtos : public testing::TestWithParam<RefusedScene> {};

// The message is looked for as a substring, but it includes the file and line where the table
// gives them. A refused scene must leave no access unit behind, not even for the declarations
// before the error.
TEST_P(RefusedProtos, FailWithTheirMessage) {
    const RefusedScene& c = GetParam();
    const CompiledScene scene = CompileScene(c.text);
    EXPECT_EQ(scene.status, status::kCommandSyntax);
    EXPECT_NE(scene.errors.find(c.message), std::string::npos) << scene.errors;
    // The field is read to its end: one message, nothing after it.
    EXPECT_EQ(std::count(scene.errors.begin(), scene.errors.end(), '\n'), 1) << scene.errors;
    EXPECT_TRUE(scene.bifs.empty());
}

const RefusedScene kRefusedProtos[] = {
    {"UrlType", "PROTO P [ FIELD MFURL u [] ] { Group {} }\nGroup {}",
     "scene.txt:1: PROTO interface field of a type without a stream code: MFURL"},
    {"FieldNamedTwice", "PROTO P [ FIELD SFFLOAT r 1\nEXPOSEDFIELD SFCOLOR r 1 0 0 ] { Group {} }\nGroup {}",
     "scene.txt:2: PROTO interface field declared twice: r"},
    {"IsToAnotherType", "PROTO P [ FIELD SFSTRING r \"\" ] {\nSphere { radius IS r } }\nGroup {}",
     "scene.txt:2: Field radius cannot be bound to r, a field of another type"},
    {"IsSFToMF", "PROTO P [ FIELD MFFLOAT r [] ] { Sphere { radius IS r } }\nGroup {}",
     "scene.txt:1: Field radius cannot be bound to r, a field of another type"},
};

// ValuesIn() copies the table's entries, and the name of each becomes its test name.
INSTANTIATE_TEST_SUITE_P(Interfaces, RefusedProtos, testing::ValuesIn(kRefusedProtos),
                         [](const auto& info) { return std::string(info.param.name); });

// Node IDs have 10 bits, 0 to 1023, and 1023 is the one that codes NULL.
TEST(NullNode, TheLastNodeIdIsNeverDefined) {
    std::string text = "Group { children [";
    // N0 to N1022 would take the IDs 0 to 1022, so the 1024th name, N1023, is the one that finds
    // no ID left.
    for (int i = 0; i < 1024; ++i) text += " DEF N" + std::to_string(i) + " Group {}";
    const CompiledScene scene = CompileScene(text + " ] }");
    EXPECT_EQ(scene.status, status::kCommandSyntax);
    EXPECT_NE(scene.errors.find("Too many DEF names: the last node ID stands for NULL"), std::string::npos)
        << scene.errors;
}

// The second declaration repeats the first exactly, so the name alone is the reason for the
// refusal. The instance that follows does not rescue the scene: nothing is emitted.
TEST(ProtoFailures, RepeatedName) {
    const CompiledScene scene =
        CompileScene("PROTO P [ ] { Group {} } PROTO P [ ] { Group {} }\nGroup { children [ P {} ] }");
    EXPECT_EQ(scene.status, status::kCommandSyntax);
    EXPECT_NE(scene.errors.find("scene.txt:1: Name already defined"), std::string::npos) << scene.errors;
    EXPECT_TRUE(scene.bifs.empty());
}

// q is not declared in the interface, so the failure is an unknown name and not a mismatch of
// types as in the refused IS cases above.
TEST(ProtoFailures, IsOutsideTheInterface) {
    const CompiledScene scene = CompileScene("PROTO P [ FIELD SFFLOAT r 1 ] { Sphere { radius IS q } }\nGroup {}");
    EXPECT_EQ(scene.status, status::kCommandSyntax);
    EXPECT_NE(scene.errors.find("Unrecognized field name"), std::string::npos) << scene.errors;
}

// Nested PROTO bodies count towards the nesting limit of the scene, which must end in a message
// instead of exhausting the stack.
TEST(ProtoFailures, NestedTooDeep) {
    std::string text;
    // 300 levels pass the limit of 256. Each PROTO has its own name, so a repeated name cannot be
    // the cause, and the braces stay open because the limit is met on the way down.
    for (int i = 0; i < 300; ++i) text += "PROTO P" + std::to_string(i) + " [ ] { ";
    const CompiledScene scene = CompileScene(text + "Group {}");
    EXPECT_EQ(scene.status, status::kCommandSyntax);
    EXPECT_NE(scene.errors.find("Scene nested deeper than 256 levels"), std::string::npos) << scene.errors;
}

// An interface entry must begin with its event type, here left out in front of SFFLOAT.
TEST(ProtoFailures, EventTypeExpected) {
    const CompiledScene scene = CompileScene("PROTO P [ SFFLOAT r 1 ] { Group {} }\nGroup {}");
    EXPECT_EQ(scene.status, status::kCommandSyntax);
    EXPECT_NE(scene.errors.find("Event type expected"), std::string::npos) << scene.errors;
}

}  // namespace
