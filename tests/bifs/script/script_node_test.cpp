// The Script node in whole scenes: its body in the standard's node syntax
// (url as an MFScript of SFScripts, directOutput, mustEvaluate), read back by
// the independent readers; the instance it leaves for ROUTEs; and refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bifs/SceneCompiler.h"
#include "bifs/SceneLexer.h"
#include "bifs/script/ScriptNode.h"
#include "tests/bifs/support/BifsReader.h"
#include "tests/bifs/support/SceneCompile.h"

namespace {

std::vector<std::uint8_t> FromHex(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 3) bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

struct Compiled {
    std::string errors;  // empty on success
    std::string hex;
    std::string read;
};

Compiled Compile(const std::string& text, std::uint32_t flags = 0) {
    RegisterScriptEncoder();
    const CompiledScene scene = CompileScene(text, flags);
    Compiled out;
    if (Failed(scene.status)) {
        out.errors = scene.errors.empty() ? "failed without a message" : scene.errors;
        return out;
    }
    if (scene.bifs.empty()) return out;
    out.hex = HexBytes(scene.bifs[0].bytes);
    BifsReaderConfig config;
    config.predictive = (flags & (1u << 5)) != 0;
    out.read = BifsReader(config).ReadAccessUnit(scene.bifs[0].bytes);
    return out;
}

std::string InGroup(const std::string& script) { return "Group { children [ " + script + " ] }\n"; }

// A vector written bit by bit (Group and Script in the mask form), and
// the same text as the compiler writes it (the list form).
TEST(ScriptNode, AnnotatedVector) {
    const std::string read = "SCENE Group{children [Script{url [{eventIn SFBool x; program: function x() { }}]}]}";
    EXPECT_EQ(BifsReader().ReadAccessUnit(FromHex("c0 05 a4 ad 48 0f 00 1e 92 00 00")), read);
    const Compiled c = Compile(InGroup("Script { eventIn SFBool x url \"javascript:function x() { }\" }"));
    ASSERT_EQ(c.errors, "");
    EXPECT_EQ(c.read, read);
    EXPECT_EQ(c.hex, "c0 04 24 a0 52 03 c0 07 a7 80 00");
}

// The program of a set_x / x_changed pair, with the node around it.
TEST(ScriptNode, SetXProgram) {
    const Compiled c = Compile(InGroup(
        "Script { eventIn SFBool set_x eventOut SFBool x_changed "
        "url \"javascript:function set_x(value) { x_changed = value; }\" }"));
    ASSERT_EQ(c.errors, "");
    EXPECT_EQ(c.read, "SCENE Group{children [Script{url [{eventIn SFBool set_x; eventOut SFBool x_changed; "
                      "program: function set_x(value) { (x_changed = value); }}]}]}");
    EXPECT_EQ(c.hex, "c0 04 24 a0 52 03 9b 2b a2 fb c0 02 01 e1 7d 8d a1 85 b9 9d 95 90 03 d3 b3 0b 63 ab 28 03 "
                     "88 97 4b c3 c0 00");
}

// Every SF and MF type, an initial value of each, the flags, a bracketed url
// of two programs (each one SFScript with the declarations).
TEST(ScriptNode, DeclarationsOfEveryTypeAndFlags) {
    const Compiled c = Compile(InGroup(
        "Script {\n"
        "  field SFBool b TRUE field SFFloat f 1.5 field SFTime t 3 field SFInt32 i -2 field SFString s \"ab\"\n"
        "  field SFVec3f v 1 2 3 field SFVec2f w 4 5 field SFColor c 0 0.5 1 field SFRotation r 0 1 0 2\n"
        "  field SFImage img 1 1 1 0xFF field SFNode n NULL\n"
        "  field MFBool mb [TRUE FALSE] field MFFloat mf [1] field MFTime mt [2 3] field MFInt32 mi [4]\n"
        "  field MFString ms [\"x\" \"y\"] field MFVec3f mv [1 2 3] field MFVec2f mw [1 2] field MFColor mc [1 1 1]\n"
        "  field MFRotation mr [0 0 1 1] field MFImage mm [1 1 1 0x10] field MFNode mn [] field SFInt32 none\n"
        "  eventIn MFNode add eventOut SFTime done directOutput TRUE mustEvaluate FALSE\n"
        "  url [ \"javascript:function add(v) { }\", \"javascript:function add(v) { done = 1; }\" ] }"));
    ASSERT_EQ(c.errors, "");
    const std::string declarations =
        "field SFBool b = TRUE; field SFFloat f = 1.5; field SFTime t = 3; field SFInt32 i = -2; "
        "field SFString s = \"ab\"; field SFVec3f v = 1 2 3; field SFVec2f w = 4 5; field SFColor c = 0 0.5 1; "
        "field SFRotation r = 0 1 0 2; field SFImage img = 1 1 1 0xFF; field SFNode n = NULL; "
        "field MFBool mb = [TRUE, FALSE]; field MFFloat mf = [1]; field MFTime mt = [2, 3]; field MFInt32 mi = [4]; "
        "field MFString ms = [\"x\", \"y\"]; field MFVec3f mv = [1 2 3]; field MFVec2f mw = [1 2]; "
        "field MFColor mc = [1 1 1]; field MFRotation mr = [0 0 1 1]; field MFImage mm = [1 1 1 0x10]; "
        "field MFNode mn = []; field SFInt32 none; eventIn MFNode add; eventOut SFTime done; ";
    EXPECT_EQ(c.read, "SCENE Group{children [Script{url [{" + declarations + "program: function add(v) { }}, {" +
                          declarations + "program: function add(v) { (done = 1); }}] directOutput TRUE mustEvaluate FALSE}]}");
}

// A node value is a whole node of any type: reused (USE), NULL, or inline.
TEST(ScriptNode, NodeInitialValues) {
    const Compiled c = Compile(InGroup(
        "DEF T TimeSensor { } Script { field SFNode a USE T field SFNode b Transform { } "
        "field SFNode c DEF B Box { } field MFNode d [ USE T Shape { } ] field SFNode e NULL "
        "url \"javascript:function f() { a.enabled = b.translation.x > 0; }\" }"));
    ASSERT_EQ(c.errors, "");
    EXPECT_EQ(c.read, "SCENE Group{children [DEF 0 TimeSensor{}, Script{url [{field SFNode a = USE 0; "
                      "field SFNode b = Transform{}; field SFNode c = DEF 1 Box{}; field MFNode d = [USE 0, Shape{}]; "
                      "field SFNode e = NULL; program: function f() { (a.enabled = (b.translation.x > 0)); }}]}]}");
}

// Inside a PROTO body a declaration may be bound to the PROTO's field, and
// the node's own fields carry the IS bit.
TEST(ScriptNode, InAProtoBody) {
    const Compiled c = Compile(
        "PROTO P [ eventIn SFBool go field SFInt32 n 1 exposedField SFTime t 0 ] {\n"
        "  Script { eventIn SFBool go IS go field SFInt32 n IS n field SFTime t IS t field SFFloat own 2 "
        "mustEvaluate TRUE url \"javascript:function go(v) { n++; }\" } }\n"
        "Group { children [ P { } ] }\n");
    ASSERT_EQ(c.errors, "");
    EXPECT_NE(c.read.find("Script{url [{eventIn SFBool go IS f0; field SFInt32 n IS f1; field SFTime t IS f2; "
                          "field SFFloat own = 2; program: function go(v) { (n++); }}] mustEvaluate TRUE}"),
              std::string::npos)
        << c.read;
}

// The url list under predictive coding carries the MF field's predictive bit.
TEST(ScriptNode, PredictiveConfiguration) {
    const Compiled c = Compile(InGroup("Script { field SFInt32 n 2 url \"javascript:function f() { }\" }"), 1u << 5);
    ASSERT_EQ(c.errors, "");
    EXPECT_EQ(c.read, "SCENE Group{children [Script{url [{field SFInt32 n = 2; program: function f() { }}]}]}");
}

TEST(ScriptNode, Refusals) {
    const std::pair<const char*, const char*> cases[] = {
        {"Script", "Left brace { is expected!"},
        {"Script { exposedField SFInt32 n 0 }", "Unrecognized event type"},
        {"Script { Transform { } }", "Unrecognized event type"},
        {"Script { field SFInt32 }", "Not a valid name"},
        {"Script { field SFSomething n }", "Unrecognized Field type"},
        {"Script { field SFNode n USE Nowhere }", "Name not found"},
        {"Script { url 5 }", "Not a url string"},
        {"Script { directOutput 1 }", "Unrecognized boolean value"},
        {"Script { url \"a.js\" }", "Script url is not a \"javascript:\" program (only programs given in the text can be coded)"},
        {"Script { url [ \"javascript:function f() { }\" \"http://x/a.js\" ] }", "Script url is not a \"javascript:\" program"},
        {"Script { url \"javascript:function f() { x = ; }\" }", "Error: illegal token ';' read"},
        {"Script { url \"javascript:function f() { x = 1e5.5; }\" }", "Error: 1e5.5 is not an real number"},
        {"Script { eventIn SFBool x IS y }", "IS outside a PROTO body"},
    };
    for (const auto& [script, message] : cases) {
        const Compiled c = Compile(InGroup(script));
        EXPECT_NE(c.errors.find(message), std::string::npos) << script << ": " << c.errors;
    }
    const std::string unended = Compile("Group { children [ Script { field SFInt32 n").errors;
    EXPECT_NE(unended.find("Unexpected end of file"), std::string::npos) << unended;
    const Compiled nul = Compile(InGroup(std::string("Script { url \"javascript:function f() { x = 1; ") + '\0' +
                                         " y = 2; }\" }"));
    EXPECT_NE(nul.errors.find("NUL byte inside a Script program"), std::string::npos) << nul.errors;
    const Compiled mismatch = Compile(
        "PROTO P [ field SFFloat n 1 ] { Script { field SFInt32 n IS n } }\nGroup { children [ P { } ] }\n");
    EXPECT_NE(mismatch.errors.find("IS binds a field of another type"), std::string::npos) << mismatch.errors;
}

// The instance a body leaves: ROUTEs address the declared fields by its table.
constexpr const char* kRoutedScene =
    "Group { children [\n"
    "  DEF T TimeSensor { }\n"
    "  DEF S Script {\n"
    "    eventIn SFBool set_x\n"
    "    eventOut SFBool x_changed\n"
    "    field SFNode target USE T\n"
    "    url \"javascript:function set_x(value) { x_changed = value; target.enabled = value; }\"\n"
    "  }\n"
    "] }\n";

TEST(ScriptNode, InstanceAndRoutes) {
    const Compiled c = Compile(kRoutedScene);
    ASSERT_EQ(c.errors, "");
    EXPECT_NE(c.read.find("DEF 1 Script{url [{eventIn SFBool set_x; eventOut SFBool x_changed; field SFNode target = USE 0; "
                          "program: function set_x(value) { (x_changed = value); (target.enabled = value); }}]}"),
              std::string::npos)
        << c.read;
    const DefNameEntry& s = TheSceneLexer().DefEntry(1);
    EXPECT_EQ(s.code, kScriptNodeCode);
    ASSERT_NE(s.node, nullptr);
    EXPECT_EQ(s.node, std::static_pointer_cast<BifsNode>(TheSceneLexer().GetScriptInstance("S")));
    const BifsNode& instance = *s.node;
    EXPECT_EQ(instance.GetNodeCode(), -2);
    struct Ids {
        const char* name;
        std::int16_t def, in, out;
    };
    const Ids expected[] = {{"set_x", -1, 0, -1}, {"x_changed", -1, -1, 0}, {"target", 0, -1, -1},
                            {"directOutput", 1, -1, -1}, {"mustEvaluate", 2, -1, -1}, {"url", 3, 1, 1}};
    ASSERT_EQ(instance.GetFieldCount(), 6);
    for (int i = 0; i < 6; ++i) {
        const FieldDefinition& f = instance.GetFieldTable()[i];
        EXPECT_STREQ(f.name, expected[i].name);
        EXPECT_EQ(std::vector<int>({f.defId, f.inId, f.outId}), std::vector<int>({expected[i].def, expected[i].in, expected[i].out}))
            << f.name;
    }
    // T (node 0) isActive: OUT id 7 of 9; S (node 1) set_x: IN id 0 of 2;
    // then S x_changed: OUT id 0 of 2; T enabled: IN id 1 of TimeSensor's 5
    const CompiledScene scene = CompileScene(std::string(kRoutedScene) + "ROUTE T.isActive TO S.set_x\nROUTE S.x_changed TO T.enabled\n");
    ASSERT_TRUE(Succeeded(scene.status)) << scene.errors;
    std::string bits;
    for (const std::uint8_t b : scene.bifs[0].bytes)
        for (int k = 7; k >= 0; --k) bits += (b >> k & 1) ? '1' : '0';
    EXPECT_NE(bits.find("0000000000" "0111" "0000000001" "0"), std::string::npos);
    EXPECT_NE(bits.find("0000000001" "0" "0000000000" "001"), std::string::npos);
}

TEST(ScriptNode, FailedBodyIsNotRouted) {
    const std::pair<const char*, const char*> cases[] = {
        {"Group { children [ DEF T TimeSensor { } DEF S Script { exposedField SFBool x FALSE } ] }\n"
         "ROUTE T.isActive TO S.x\n",
         "Unrecognized event type"},
        {"Group { children [ DEF T TimeSensor { } DEF S Script { eventIn SFBool x "
         "url \"javascript:function x(v) { v = ; }\" } ] }\nROUTE T.isActive TO S.x\n",
         "Error: illegal token ';' read"},
    };
    for (const auto& [text, message] : cases) {
        const Compiled c = Compile(text);
        EXPECT_NE(c.errors.find(message), std::string::npos) << c.errors;
    }
}

// A DEF'd Script is reused by its node ID like any node of the field's type.
TEST(ScriptNode, UseOfADefinedScript) {
    const Compiled c = Compile("Group { children [ DEF S Script { } USE S ] }");
    ASSERT_EQ(c.errors, "");
    EXPECT_EQ(c.read, "SCENE Group{children [DEF 0 Script{}, USE 0]}");
    const Compiled outside = Compile("Group { children [ DEF S Script { } Shape { geometry USE S } ] }");
    EXPECT_NE(outside.errors.find("Unexpected node type"), std::string::npos) << outside.errors;
}

}  // namespace
