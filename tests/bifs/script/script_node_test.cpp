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

// Reads two digits at a stride of three, so the text must be byte pairs with exactly one character
// between them: "c0 05" is read at offsets 0 and 3 and gives 0xC0, 0x05. The bound i + 1 < size
// lets the last pair stand without a trailing space and makes an empty string give no bytes.
// std::stoul throws on a pair that does not start with a number.
std::vector<std::uint8_t> FromHex(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 3) bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The outcome of one compile in the three forms the tests compare. After a failure only errors is
// filled; hex and read describe the first access unit and stay empty when there is none.
struct Compiled {
    std::string errors;  // empty on success
    std::string hex;
    std::string read;
};

// Compiles a text, then reads the first access unit back with a fresh BifsReader, so read comes
// from the emitted bits and not from the compiler's own state. Later access units are ignored;
// CompileUnits is the helper for scenes that have them.
Compiled Compile(const std::string& text, std::uint32_t flags = 0) {
    // Done in both compile helpers and not in the tests, so each test can run alone or in any
    // order.
    RegisterScriptEncoder();
    const CompiledScene scene = CompileScene(text, flags);
    Compiled out;
    if (Failed(scene.status)) {
        // A failure that carries no text gets a placeholder, because the tests take an empty
        // errors string as success.
        out.errors = scene.errors.empty() ? "failed without a message" : scene.errors;
        return out;
    }
    // Guards the bifs[0] below. A success without access units returns three empty strings, which
    // a test then sees as a mismatch in read.
    if (scene.bifs.empty()) return out;
    out.hex = HexBytes(scene.bifs[0].bytes);
    BifsReaderConfig config;
    // Bit 5 of the flags is passed on to the reader because predictive coding changes the bit
    // syntax: with the two sides set differently the reader would take the wrong bits from there
    // on.
    config.predictive = (flags & (1u << 5)) != 0;
    out.read = BifsReader(config).ReadAccessUnit(scene.bifs[0].bytes);
    return out;
}

// Gives a Script a legal place in a scene. The closing " ] }" also matters to the refusals: a bare
// "Script" is followed by "]", which is what the parser finds where it wants the left brace.
std::string InGroup(const std::string& script) { return "Group { children [ " + script + " ] }\n"; }

// A vector written bit by bit (Group and Script in the mask form), and
// the same text as the compiler writes it (the list form).
TEST(ScriptNode, AnnotatedVector) {
    const std::string read = "SCENE Group{children [Script{url [{eventIn SFBool x; program: function x() { }}]}]}";
    // The SFScript has the same bits here as in the compiler's output, only at another offset.
    // After the NUL that ends the name x they are 1 (declarations end), 1 (reserved), 1 (a
    // function follows), 1 (name by index, in zero bits since x is the only entry), 0 (no
    // arguments), 1 0 (an empty block), 0 (no more functions).
    EXPECT_EQ(BifsReader().ReadAccessUnit(FromHex("c0 05 a4 ad 48 0f 00 1e 92 00 00")), read);
    const Compiled c = Compile(InGroup("Script { eventIn SFBool x url \"javascript:function x() { }\" }"));
    ASSERT_EQ(c.errors, "");
    EXPECT_EQ(c.read, read);
    // Both forms print the same text, so only the bytes show that the list form was written.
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
    // Pins the identifier coding, which the printed text hides. With two declared names the
    // function's name is index 0 in one bit; value is new, so it is spelled out and becomes entry
    // 2. Three names need two bits, so in the body x_changed is 01 and value is 10.
    EXPECT_EQ(c.hex, "c0 04 24 a0 52 03 9b 2b a2 fb c0 02 01 e1 7d 8d a1 85 b9 9d 95 90 03 d3 b3 0b 63 ab 28 03 "
                     "88 97 4b c3 c0 00");
}

// Every SF and MF type, an initial value of each, the flags, a bracketed url
// of two programs (each one SFScript with the declarations).
TEST(ScriptNode, DeclarationsOfEveryTypeAndFlags) {
    // The 25 declarations are 11 SF types, the 11 MF types, then a field without a value, an
    // eventIn and an eventOut. The flags stand before url in the text but are expected after it in
    // the output.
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
    // Expected once for each program: ProgramReader clears its names at every SFScript, so the
    // second program can use an index for done only if its own SFScript declares it again. The
    // field none has no " = " because its value bit is 0.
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
    // The program mixes member access, a comparison and an assignment, so the parentheses in the
    // result show the tree: "." binds tighter than ">", and ">" tighter than "=".
    const Compiled c = Compile(InGroup(
        "DEF T TimeSensor { } Script { field SFNode a USE T field SFNode b Transform { } "
        "field SFNode c DEF B Box { } field MFNode d [ USE T Shape { } ] field SFNode e NULL "
        "url \"javascript:function f() { a.enabled = b.translation.x > 0; }\" }"));
    ASSERT_EQ(c.errors, "");
    // Node IDs run on through the values inside the Script: T, defined before it, is 0, and B,
    // defined within a field's value, is 1.
    EXPECT_EQ(c.read, "SCENE Group{children [DEF 0 TimeSensor{}, Script{url [{field SFNode a = USE 0; "
                      "field SFNode b = Transform{}; field SFNode c = DEF 1 Box{}; field MFNode d = [USE 0, Shape{}]; "
                      "field SFNode e = NULL; program: function f() { (a.enabled = (b.translation.x > 0)); }}]}]}");
}

// Inside a PROTO body a declaration may be bound to the PROTO's field, and
// the node's own fields carry the IS bit.
TEST(ScriptNode, InAProtoBody) {
    // In a PROTO body every declaration has one more bit after its name. A 1 is followed by the
    // index of the PROTO field, two bits wide for three fields, and no initial value; a 0, as for
    // own, is followed by the usual value bit.
    const Compiled c = Compile(
        "PROTO P [ eventIn SFBool go field SFInt32 n 1 exposedField SFTime t 0 ] {\n"
        "  Script { eventIn SFBool go IS go field SFInt32 n IS n field SFTime t IS t field SFFloat own 2 "
        "mustEvaluate TRUE url \"javascript:function go(v) { n++; }\" } }\n"
        "Group { children [ P { } ] }\n");
    ASSERT_EQ(c.errors, "");
    // The reader prints the PROTO's fields as f0, f1 and f2 in the order go, n, t. Only the Script
    // is searched for, so the test does not depend on how the rest of the PROTO is printed.
    EXPECT_NE(c.read.find("Script{url [{eventIn SFBool go IS f0; field SFInt32 n IS f1; field SFTime t IS f2; "
                          "field SFFloat own = 2; program: function go(v) { (n++); }}] mustEvaluate TRUE}"),
              std::string::npos)
        << c.read;
}

// The url list under predictive coding carries the MF field's predictive bit.
TEST(ScriptNode, PredictiveConfiguration) {
    const Compiled c = Compile(InGroup("Script { field SFInt32 n 2 url \"javascript:function f() { }\" }"), 1u << 5);
    ASSERT_EQ(c.errors, "");
    // The predictive bit is not printed. It shows only in that the text after it still reads
    // correctly, since a bit too many or too few would shift everything that follows.
    EXPECT_EQ(c.read, "SCENE Group{children [Script{url [{field SFInt32 n = 2; program: function f() { }}]}]}");
}

// Each text must fail with a message that contains the given part. The "declared twice" rows show
// the rule for names: they clash even when only their case differs (x and X), when one is an
// eventIn and the other an eventOut, when their types differ, and when one is a field the node
// already has, such as url.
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
        {"Script { eventIn SFBool x eventOut SFBool X }", "Script field declared twice: X"},
        {"Script { field SFBool directOutput TRUE }", "Script field declared twice: directOutput"},
        {"Script { eventIn MFString url }", "Script field declared twice: url"},
        {"Script { field SFNode n NULL eventIn MFNode N }", "Script field declared twice: N"},
        {"Script { field SFImage i 0 0 0 eventOut MFImage I }", "Script field declared twice: I"},
    };
    for (const auto& [script, message] : cases) {
        const Compiled c = Compile(InGroup(script));
        // Also catches a text that compiles after all: its errors string is empty, so the search
        // returns npos.
        EXPECT_NE(c.errors.find(message), std::string::npos) << script << ": " << c.errors;
    }
    // Does not use InGroup, whose closing brackets would keep the input from ending right after
    // the field name.
    const std::string unended = Compile("Group { children [ Script { field SFInt32 n").errors;
    EXPECT_NE(unended.find("Unexpected end of file"), std::string::npos) << unended;
    // Built as a std::string with '\0' added as a char. In the table above, whose entries are
    // const char*, the text would be cut at the NUL and the compiler would never see it.
    const Compiled nul = Compile(InGroup(std::string("Script { url \"javascript:function f() { x = 1; ") + '\0' +
                                         " y = 2; }\" }"));
    EXPECT_NE(nul.errors.find("NUL byte inside a Script program"), std::string::npos) << nul.errors;
    // Stands apart from the table because a PROTO has to be declared outside the Group that
    // InGroup writes.
    const Compiled mismatch = Compile(
        "PROTO P [ field SFFloat n 1 ] { Script { field SFInt32 n IS n } }\nGroup { children [ P { } ] }\n");
    EXPECT_NE(mismatch.errors.find("IS binds a field of another type"), std::string::npos) << mismatch.errors;
}

// The instance a body leaves: ROUTEs and commands address the Script's
// fields by a table of the node's own fields (url, directOutput,
// mustEvaluate) followed by the declarations in text order.
constexpr const char* kRoutedScene =
    "Group { children [\n"
    "  DEF T TimeSensor { }\n"
    "  DEF S Script { eventIn SFBool x eventOut SFBool y field SFInt32 z 4 }\n"
    "  DEF U Script { }\n"
    "  DEF V Script { eventIn SFBool a eventIn SFBool b eventIn MFInt32 m }\n"
    "] }\n";
// S and V give no url in the text, yet they read back with one: the declarations travel inside an
// SFScript, here with an empty program. U declares nothing and so has no url at all.
constexpr const char* kRoutedSceneRead =
    "SCENE Group{children [DEF 0 TimeSensor{}, DEF 1 Script{url [{eventIn SFBool x; eventOut SFBool y; "
    "field SFInt32 z = 4; program: }]}, DEF 2 Script{}, DEF 3 Script{url [{eventIn SFBool a; eventIn SFBool b; "
    "eventIn MFInt32 m; program: }]}]}";

// The outcome of a compile with all its access units. hex[i] and read[i] belong to the same unit;
// unit 0 is the scene, and the commands of an AT block come in a later one.
struct Units {
    std::string errors;
    std::vector<std::string> hex, read;  // per access unit, read by one reader in turn
};

Units CompileUnits(const std::string& text) {
    RegisterScriptEncoder();
    const CompiledScene scene = CompileScene(text);
    Units out;
    if (Failed(scene.status)) out.errors = scene.errors.empty() ? "failed without a message" : scene.errors;
    // Declared outside the loop because a command names its target by node ID and field ID only.
    // To read "REPLACE S.x" in unit 1 the reader needs the field table it built for node 1 while
    // reading unit 0.
    BifsReader reader;
    for (const CompiledUnit& unit : scene.bifs) {
        out.hex.push_back(HexBytes(unit.bytes));
        out.read.push_back(reader.ReadAccessUnit(unit.bytes));
    }
    return out;
}

// Looks at the tables the compile leaves in the shared scene lexer, so the compile must come first
// and no other may run before the checks are done. DefEntry takes the node ID: 0 is T, 1 is S, 2
// is U, 3 is V.
TEST(ScriptFieldTable, NodeFieldsFirstThenDeclarations) {
    ASSERT_EQ(CompileUnits(kRoutedScene).errors, "");
    const DefNameEntry& s = TheSceneLexer().DefEntry(1);
    EXPECT_EQ(s.code, kScriptNodeCode);
    ASSERT_NE(s.node, nullptr);
    // The entry used for ROUTEs and the instance found by the name S must be one object, not two
    // with equal contents.
    EXPECT_EQ(s.node, std::static_pointer_cast<BifsNode>(TheSceneLexer().GetScriptInstance("S")));
    const BifsNode& instance = *s.node;
    EXPECT_EQ(instance.GetNodeCode(), -2);
    struct Ids {
        const char* name;
        std::int16_t def, in, out;
    };
    // An ID of -1 means the field cannot be addressed in that mode. Each mode counts separately: z
    // follows the node's three fields as DEF 3, while x and y are both 1, because only url comes
    // before them in the IN and OUT counts.
    const Ids expected[] = {{"url", 0, 0, 0},   {"directOutput", 1, -1, -1}, {"mustEvaluate", 2, -1, -1},
                            {"x", -1, 1, -1}, {"y", -1, -1, 1},          {"z", 3, -1, -1}};
    // An ASSERT, so that the loop over six entries does not run past a shorter table.
    ASSERT_EQ(instance.GetFieldCount(), 6);
    for (int i = 0; i < 6; ++i) {
        const FieldDefinition& f = instance.GetFieldTable()[i];
        EXPECT_STREQ(f.name, expected[i].name);
        EXPECT_EQ(std::vector<int>({f.defId, f.inId, f.outId}), std::vector<int>({expected[i].def, expected[i].in, expected[i].out}))
            << f.name;
    }
    const FieldCodingInfo& info = instance.GetFieldCodingInfo();
    // Widths follow from the number of IDs in each mode. S has four DEF fields (2 bits), two IN (1
    // bit) and two OUT (1 bit).
    EXPECT_EQ(std::vector<int>({info.bitsDEF, info.bitsIN, info.bitsOUT}), std::vector<int>({2, 1, 1}));
    const FieldCodingInfo& none = TheSceneLexer().DefEntry(2).node->GetFieldCodingInfo();
    // Without declarations three DEF fields still need 2 bits, but url is alone in IN and OUT, so
    // its ID takes no bits there.
    EXPECT_EQ(std::vector<int>({none.bitsDEF, none.bitsIN, none.bitsOUT}), std::vector<int>({2, 0, 0}));
    const FieldCodingInfo& v = TheSceneLexer().DefEntry(3).node->GetFieldCodingInfo();
    // The three eventIns make four IN fields with url, hence 2 bits; nothing is added to OUT,
    // which stays at 0.
    EXPECT_EQ(std::vector<int>({v.bitsDEF, v.bitsIN, v.bitsOUT}), std::vector<int>({2, 2, 0}));
}

// Each ROUTE: isUpdateable 0, the out node (10 bits) and its OUT id, the in
// node and its IN id, in the widths of the two tables (TimeSensor: OUT 9
// fields, 4 bits; IN 5, 3 bits; S: OUT url 0, y 1, 1 bit; IN url 0, x 1,
// 1 bit; U: only url, 0 bits; V: IN url 0, a 1, b 2, m 3, 2 bits).
TEST(ScriptFieldTable, Routes) {
    // In the bits column each literal is one part of the ROUTE, and "" marks an ID of zero width,
    // as for U.url. In the first row node 1 sends its OUT field 1 (y) to node 0's IN field 1
    // (enabled), written 001 in three bits.
    struct Case {
        const char* route;
        const char* bits;
        const char* read;
    };
    const Case cases[] = {
        {"ROUTE S.y TO T.enabled", "0" "0000000001" "1" "0000000000" "001", "ROUTE 1.y TO 0.enabled"},
        {"ROUTE T.isActive TO S.x", "0" "0000000000" "0111" "0000000001" "1", "ROUTE 0.isActive TO 1.x"},
        {"ROUTE S.url TO U.url", "0" "0000000001" "0" "0000000010" "", "ROUTE 1.url TO 2.url"},
        {"ROUTE U.url TO S.url", "0" "0000000010" "" "0000000001" "0", "ROUTE 2.url TO 1.url"},
        {"ROUTE S.y TO V.b", "0" "0000000001" "1" "0000000011" "10", "ROUTE 1.y TO 3.b"},
    };
    for (const Case& c : cases) {
        const Units u = CompileUnits(std::string(kRoutedScene) + c.route + "\n");
        ASSERT_EQ(u.errors, "") << c.route;
        ASSERT_EQ(u.read.size(), 1u);
        EXPECT_EQ(u.read[0], std::string(kRoutedSceneRead) + " " + c.read) << c.route;
        // the scene's node, then 1 routes given, 1 list form, the route, 0 no more routes
        const std::vector<std::uint8_t> bytes = FromHex(u.hex[0]);
        std::string bits;
        for (const std::uint8_t b : bytes)
            for (int k = 7; k >= 0; --k) bits += (b >> k & 1) ? '1' : '0';
        // The ROUTE need not begin on a byte boundary, so it is searched for in the expanded bits.
        // The check of read above is what ties it to its place after the scene.
        EXPECT_NE(bits.find(std::string("11") + c.bits + "0"), std::string::npos) << c.route << ": " << bits;
    }
    const Units all = CompileUnits(std::string(kRoutedScene) + "ROUTE S.y TO T.enabled\nROUTE T.isActive TO S.x\n"
                                   "ROUTE S.url TO U.url\nROUTE U.url TO S.url\n");
    ASSERT_EQ(all.errors, "");
    EXPECT_EQ(all.read[0], std::string(kRoutedSceneRead) +
                               " ROUTE 1.y TO 0.enabled ROUTE 0.isActive TO 1.x ROUTE 1.url TO 2.url ROUTE 2.url TO 1.url");
    EXPECT_EQ(all.hex[0], "c0 04 25 b0 01 25 80 20 a4 07 80 04 03 c8 00 0d e8 02 00 00 00 09 b2 58 04 92 c0 30 52 03 08 "
                          "01 01 88 00 c6 da 01 bf 00 30 00 c0 03 80 38 01 00 50 04 00 80 00");
}

// Field commands address a Script's field by its IN id: the url 0, then the
// eventIns in their order; a field (DEF id only) has none.
TEST(ScriptFieldTable, FieldCommands) {
    // The AT block becomes one access unit that holds all five commands. V.m is the last of V's
    // four IN fields, ID 3, and takes commands on the whole list as well as on single elements.
    const Units u = CompileUnits(std::string(kRoutedScene) +
                                 "AT 100 { REPLACE S.x BY TRUE REPLACE V.m BY [1 2] INSERT AT V.m[1] 7 "
                                 "DELETE V.m[0] REPLACE V.m[2] BY 9 }\n");
    ASSERT_EQ(u.errors, "");
    ASSERT_EQ(u.read.size(), 2u);
    EXPECT_EQ(u.read[0], kRoutedSceneRead);
    // Deleting element 0 reads back as "first" and not as an index, unlike the insert at 1 and the
    // replace at 2.
    EXPECT_EQ(u.read[1], "REPLACE 1.x TRUE; REPLACE 3.m [1, 2]; INSERT 3.m 1 7; DELETE 3.m first; REPLACE 3.m 2 9");
    EXPECT_EQ(u.hex[1], "90 07 c8 07 a0 00 00 00 10 00 00 00 16 40 1e 00 00 80 00 00 03 d8 03 ed 00 78 00 04 00 00 00 "
                        "12 00");
    // z and directOutput have no IN ID, x has no OUT ID and y no IN ID, so those lookups fail; w
    // is in no table. url does have an IN ID and can be the end of a ROUTE, which is why commands
    // on it need a refusal of their own.
    const std::pair<const char*, const char*> refused[] = {
        {"AT 100 REPLACE S.z BY 5", "Not an 'in' field"},
        {"AT 100 REPLACE S.directOutput BY TRUE", "Not an 'in' field"},
        {"AT 100 REPLACE S.url BY \"javascript:function f() { }\"", "A Script url is coded with its node only, not by a command"},
        {"AT 100 INSERT AT S.url[0] \"javascript:\"", "A Script url is coded with its node only, not by a command"},
        {"ROUTE T.isActive TO S.y", "Not an 'in' field"},
        {"ROUTE S.x TO T.enabled", "Not an 'out' field"},
        {"ROUTE S.z TO T.enabled", "Not an 'out' field"},
        {"ROUTE S.w TO T.enabled", "Unrecognized field name"},
    };
    for (const auto& [command, message] : refused) {
        const Units r = CompileUnits(std::string(kRoutedScene) + command + "\n");
        EXPECT_NE(r.errors.find(message), std::string::npos) << command << ": " << r.errors;
    }
}

// Inside a PROTO body a ROUTE reaches a Script of the body by the same table.
TEST(ScriptFieldTable, RouteInAProtoBody) {
    // T and S get the IDs 0 and 1 within the body. y and t are both ID 1, in OUT and in IN, each
    // after url.
    const Units u = CompileUnits(
        "PROTO P [ ] { Group { children [ DEF T TimeSensor { } DEF S Script { eventOut SFBool y eventIn SFTime t } ] }\n"
        "  ROUTE S.y TO T.enabled ROUTE T.time TO S.t }\n"
        "Group { children [ P { } ] }\n");
    ASSERT_EQ(u.errors, "");
    // The closing brace in the searched text shows that these are the last ROUTEs and that they
    // lie inside the PROTO body.
    EXPECT_NE(u.read[0].find("ROUTE 1.y TO 0.enabled ROUTE 0.time TO 1.t}"), std::string::npos) << u.read[0];
}

// A ROUTE follows a Script whose body was refused, and the compile still has to report the body's
// own error. In the first text the declaration of x fails; in the second x is declared properly
// and the program after it fails.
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
    // The same USE is refused as a geometry: being defined is not enough, the node must also fit
    // the type of the field that reuses it.
    const Compiled outside = Compile("Group { children [ DEF S Script { } Shape { geometry USE S } ] }");
    EXPECT_NE(outside.errors.find("Unexpected node type"), std::string::npos) << outside.errors;
}

}  // namespace
