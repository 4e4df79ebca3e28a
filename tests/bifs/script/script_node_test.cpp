// The Script node body: declarations, flags and program or url, read back by
// the independent reader; the instance it leaves for ROUTEs; and whole
// scenes in which a ROUTE addresses a declared field.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bifs/BifsStreamEncoder.h"
#include "bifs/InputStream.h"
#include "bifs/SceneCompiler.h"
#include "bifs/SceneLexer.h"
#include "bifs/script/ScriptNode.h"
#include "tests/bifs/script/ScriptReader.h"
#include "tests/bifs/support/SceneCompile.h"

namespace {

using script_test::ProgramReader;

class TextInput : public InputStream {
public:
    explicit TextInput(std::string text) : _text(std::move(text)) {}
    bool IsEOF() override { return _pos >= _text.size(); }
    Status ReadBytes(void* destination, std::int32_t count, std::int32_t* got) override {
        const std::size_t n = std::min(static_cast<std::size_t>(count), _text.size() - _pos);
        std::memcpy(destination, _text.data() + _pos, n);
        _pos += n;
        *got = static_cast<std::int32_t>(n);
        return n ? status::kOk : status::kEndOfData;
    }
    Status ReadString(char* destination, std::int32_t size) override {
        std::int32_t i = 0;
        while (i + 1 < size && _pos < _text.size()) {
            destination[i++] = _text[_pos];
            if (_text[_pos++] == '\n') break;
        }
        destination[i] = '\0';
        return i ? status::kOk : status::kEndOfData;
    }

private:
    std::string _text;
    std::size_t _pos = 0;
};

class BodyEncoder : public BifsStreamEncoder {
public:
    BodyEncoder() { CreateBitBuffer(); }
    std::string Bits() const { return script_test::BitString(*GetBitBuffer()); }
};

struct Body {
    bool ok = false;
    bool failed = false;  // the compilation was ended
    std::string bits;
    std::vector<std::string> errors;
    std::shared_ptr<ScriptNode> node;
    std::shared_ptr<ScriptInstance> instance;
    std::string lexerAfter;  // the token after the body
};

// Codes one body, the lexer standing on its "{"; the text is followed by a
// word so that the lexer can step past the closing brace.
Body EncodeScriptBody(const std::string& text) {
    RegisterSceneCompiler();
    SceneLexer& lexer = TheSceneLexer();
    lexer.Reset();
    auto* input = new TextInput(text + " after");
    input->AddRef();
    lexer.Attach(input, "body.txt");
    input->Release();
    BodyEncoder* encoder = nullptr;
    CreateCodec(&encoder);
    encoder->CreateBitBuffer();
    Body body;
    body.node = std::make_shared<ScriptNode>();
    body.node->defName = TextString("S");
    try {
        body.ok = body.node->EncodeBody(*encoder);
    } catch (const BifsCompileError&) {
        body.failed = true;
    }
    body.bits = encoder->Bits();
    for (const std::string& e : lexer.Errors()) body.errors.push_back(e.substr(e.find(": ") + 2));
    if (lexer.ScriptInstanceCount() > 0) body.instance = lexer.GetScriptInstance("S");
    body.lexerAfter = lexer.TokenText();
    lexer.ReleaseInput();
    encoder->Release();
    return body;
}

std::string ReadBody(const Body& body, const std::vector<std::string>& names) {
    ProgramReader reader(body.bits, {});
    try {
        std::string text = reader.ReadBody(names);
        if (reader.Position() != body.bits.size()) return "trailing bits after: " + text;
        return text;
    } catch (const std::exception& e) {
        return std::string("unreadable: ") + e.what();
    }
}

TEST(ScriptBody, DeclarationsFlagsAndProgram) {
    struct Case {
        const char* text;
        std::vector<std::string> names;
        const char* read;
    };
    const Case cases[] = {
        {"{ }", {}, "directOutput 0; mustEvaluate 0; url:"},
        {"{ eventIn SFBool set_x eventOut SFBool x_changed "
         "url \"javascript:function set_x(value) { x_changed = value; }\" }",
         {"set_x", "x_changed"},
         "eventIn SFBool set_x; eventOut SFBool x_changed; directOutput 0; mustEvaluate 0; "
         "program: function set_x(id2) { (x_changed = id2); }"},
        {"{ field SFInt32 count field SFFloat f 1.5 directOutput TRUE field MFBool m [TRUE FALSE] "
         "field SFString s \"ab\" field SFVec3f v 1 2 3 mustEvaluate TRUE field MFInt32 n 7 url \"a.js\" url \"b.js\" }",
         {"count", "f", "m", "s", "v", "n"},
         "field SFInt32 count; field SFFloat = 1.5 f; field MFBool = [TRUE FALSE] m; field SFString = \"ab\" s; "
         "field SFVec3f = 1 2 3 v; field MFInt32 = [7] n; directOutput 1; mustEvaluate 1; url: \"a.js\" \"b.js\""},
        {"{ url \"  JavaScript:function f() {}\" }", {}, "directOutput 0; mustEvaluate 0; program: function id0() { }"},
        {"{ url \"a.js\" url \"javascript:function f(a) { return a; }\" eventOut SFTime t }", {"t"},
         "eventOut SFTime t; directOutput 0; mustEvaluate 0; program: function id1(id2) { return id2; }"},
        {"{ url \"verylongschemename:function f() {}\" }", {},
         "directOutput 0; mustEvaluate 0; url: \"verylongschemename:function f() {}\""},
        {"{ url \"javascript:\" }", {}, "directOutput 0; mustEvaluate 0; program: "},
        {"{ field MFTime times [1 2.5] field SFTime t 3 }", {"times", "t"},
         "field MFTime = [1 2.5] times; field SFTime = 3 t; directOutput 0; mustEvaluate 0; url:"},
        {"{ field SFNode target eventIn MFColor c }", {"target", "c"},
         "field SFNode target; eventIn MFColor c; directOutput 0; mustEvaluate 0; url:"},
    };
    for (const Case& c : cases) {
        const Body body = EncodeScriptBody(c.text);
        EXPECT_TRUE(body.ok) << c.text;
        EXPECT_EQ(body.errors, std::vector<std::string>{}) << c.text;
        EXPECT_EQ(ReadBody(body, c.names), c.read) << c.text;
        EXPECT_EQ(body.lexerAfter, "after") << c.text;
    }
}

TEST(ScriptBody, EventDeclarationBitsAndInstanceIds) {
    const Body body = EncodeScriptBody("{ eventIn SFBool set_x eventOut SFBool x_changed }");
    ASSERT_TRUE(body.ok);
    EXPECT_EQ(body.bits.substr(0, 18), "1" "00" "000010" "1" "01" "000010");
    ASSERT_NE(body.instance, nullptr);
    const ScriptInstance& instance = *body.instance;
    EXPECT_EQ(instance.GetNodeCode(), -2);
    ASSERT_EQ(instance.GetFieldCount(), 5);
    struct Ids {
        const char* name;
        std::int16_t def, in, out, offset;
    };
    const Ids expected[] = {
        {"set_x", -1, 0, -1, 0}, {"x_changed", -1, -1, 0, -1}, {"directOutput", 0, -1, -1, -2},
        {"mustEvaluate", 1, -1, -1, -3}, {"url", 2, 1, 1, -4},
    };
    for (int i = 0; i < 5; ++i) {
        const FieldDefinition& f = instance.GetFieldTable()[i];
        EXPECT_STREQ(f.name, expected[i].name);
        EXPECT_EQ(f.defId, expected[i].def) << f.name;
        EXPECT_EQ(f.inId, expected[i].in) << f.name;
        EXPECT_EQ(f.outId, expected[i].out) << f.name;
        EXPECT_EQ(f.valueOffset, expected[i].offset) << f.name;
        EXPECT_EQ(f.dynId, -1);
        EXPECT_EQ(f.quantCategory, 255);
    }
    const FieldCodingInfo& info = instance.GetFieldCodingInfo();
    EXPECT_EQ(std::vector<int>({info.nDEF, info.nIN, info.nOUT, info.nAll, info.bitsDEF, info.bitsIN, info.bitsOUT}),
              std::vector<int>({3, 2, 2, 5, 2, 1, 1}));
    // a ROUTE's field references against the instance's table
    struct Reference {
        const char* text;
        bool in;
        const char* bits;
    };
    const Reference references[] = {
        {". set_x", true, "0000000001" "0"}, {". url", true, "0000000001" "1"},
        {". x_changed", false, "0000000001" "0"}, {". url", false, "0000000001" "1"},
    };
    for (const Reference& r : references) {
        SceneLexer& lexer = TheSceneLexer();
        auto* input = new TextInput(std::string(r.text) + " after");
        input->AddRef();
        lexer.Attach(input, "route.txt");
        input->Release();
        BodyEncoder* encoder = nullptr;
        CreateCodec(&encoder);
        body.instance->nodeID = 1;
        EXPECT_TRUE(Succeeded(body.instance->EncodeFieldReference(*encoder, r.in))) << r.text;
        EXPECT_EQ(encoder->Bits(), r.bits) << r.text;
        lexer.ReleaseInput();
        encoder->Release();
    }
    auto* instanceNode = const_cast<ScriptInstance*>(&instance);
    ASSERT_NE(instanceNode->GetInterfaceField(2), nullptr);
    EXPECT_EQ(instanceNode->GetInterfaceField(2)->TypeCode(), kSFBool);
    EXPECT_EQ(instanceNode->GetInterfaceField(4)->TypeCode(), kMFString);
}

TEST(ScriptBody, Refusals) {
    struct Case {
        const char* text;
        bool failed;  // the compilation ends at once
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"Script", true, {"Left brace { is expected!"}},
        {"{ exposedField SFInt32 n 0 }", true, {"Unrecognized event type"}},
        {"{ Transform { } }", true, {"Unrecognized event type"}},
        {"{ field MFNode n }", false, {"Unexpected symbol", "Unrecognized Field type"}},
        {"{ field MFNode n [] }", true, {"Unexpected symbol", "Unrecognized Field type", "No initial value for a field of this type"}},
        {"{ field SFInt32 }", false, {"Not a valid name"}},
        {"{ field SFNode n USE }", false, {"Unexpected symbol"}},
        {"{ field SFNode n USE Nowhere }", false, {"Name not found"}},
        {"{ field SFNode n 5 }", true, {"No initial value for a field of this type"}},
        {"{ url 5 }", false, {"Not a url string"}},
        {"{ directOutput 1 }", false, {"Unrecognized boolean value"}},
        {"{ url \"javascript:function f() { x = ; }\" }", true, {"Error: illegal token 57 read"}},
        {"{ url \"javascript:function f() { x = new SFImage(1); }\" }", false, {"Unrecognized Object type"}},
        {"{ url \"javascript:function f() { x = 1e5.5; }\" }", true, {"Error: 1e5.5 is not an real number"}},
    };
    for (const Case& c : cases) {
        const Body body = EncodeScriptBody(c.text);
        EXPECT_EQ(body.failed, c.failed) << c.text;
        EXPECT_EQ(body.errors, c.errors) << c.text;
        if (c.failed) {
            EXPECT_EQ(body.instance, nullptr) << c.text;
        }
    }
}

// Whole scenes: the body inside a scene, a field given by USE addressing the
// node's fields, and a ROUTE into a declared eventIn.
constexpr const char* kScriptScene =
    "Group { children [\n"
    "  DEF T TouchSensor { }\n"
    "  DEF S Script {\n"
    "    eventIn SFBool set_x\n"
    "    eventOut SFBool x_changed\n"
    "    field SFNode target USE T\n"
    "    url \"javascript:function set_x(value) { x_changed = value; target.enabled = value; }\"\n"
    "  }\n"
    "] }\n";

std::string UnitBits(const CompiledUnit& unit) {
    std::string out;
    for (const std::uint8_t b : unit.bytes)
        for (int k = 7; k >= 0; --k) out += (b >> k & 1) ? '1' : '0';
    return out;
}

TEST(ScriptScene, BodyInAScene) {
    RegisterScriptEncoder();
    const CompiledScene scene = CompileScene(kScriptScene);
    ASSERT_TRUE(Succeeded(scene.status)) << scene.errors;
    ASSERT_EQ(scene.bifs.size(), 1u);
    const std::string bits = UnitBits(scene.bifs[0]);
    // the body: three declarations, target = USE T (node 0), the flags,
    // then the program; enabled is TouchSensor's DEF id 0
    const std::string body = std::string("1" "00" "000010") + "1" "01" "000010" + "1" "10" "000000" "1" "0000000000" +
                             "0" "0" "0" "1" +
                             "1" "100" "1" "0" "0" "1" "1" "100" "010001" "001011" "101" "001011" "111" "0" +
                             "1" "100" "010001" "001110" "001011" "0" "110" "1" "00001" "0" "001011" "111" "0" +
                             "0" "0";
    EXPECT_NE(bits.find(body), std::string::npos) << bits;
    // S's DEF entry leads to its instance, whose table ROUTEs address
    const DefNameEntry& s = TheSceneLexer().DefEntry(1);
    EXPECT_STREQ(s.name.c_str(), "S");
    EXPECT_EQ(s.code, kScriptNodeCode);
    ASSERT_NE(s.node, nullptr);
    EXPECT_EQ(s.node->GetNodeCode(), -2);
    EXPECT_EQ(s.node, std::static_pointer_cast<BifsNode>(TheSceneLexer().GetScriptInstance("S")));
    EXPECT_EQ(s.node->GetFieldCount(), 6);
}

TEST(ScriptScene, RouteToADeclaredField) {
    RegisterScriptEncoder();
    const CompiledScene scene = CompileScene(std::string(kScriptScene) + "ROUTE T.isActive TO S.set_x\nROUTE S.x_changed TO T.enabled\n");
    ASSERT_TRUE(Succeeded(scene.status)) << scene.errors;
    ASSERT_EQ(scene.bifs.size(), 1u);
    const std::string bits = UnitBits(scene.bifs[0]);
    // T (node 0) isActive: OUT id 4 of 7; S (node 1) set_x: IN id 0 of 2;
    // then S x_changed: OUT id 0 of 2; T enabled: IN id 0 of TouchSensor's 1
    EXPECT_NE(bits.find("0000000000" "100" "0000000001" "0"), std::string::npos) << bits;
    EXPECT_NE(bits.find("0000000001" "0" "0000000000"), std::string::npos) << bits;
}

// A DEF'd Script is reused by its node ID like any node of the field's type:
// its DEF entry leads to the instance, but keeps the Script's node code.
TEST(ScriptScene, UseOfADefinedScript) {
    RegisterScriptEncoder();
    const CompiledScene scene = CompileScene("Group { children [ DEF S Script { } USE S ] }");
    ASSERT_TRUE(Succeeded(scene.status)) << scene.errors;
    ASSERT_EQ(scene.bifs.size(), 1u);
    // after the Script: endFlag 0, isReused 1, nodeID 0, then the list's endFlag 1
    EXPECT_NE(UnitBits(scene.bifs[0]).find("0" "1" "0000000000" "1"), std::string::npos);
    const CompiledScene outside = CompileScene("Group { children [ DEF S Script { } Shape { geometry USE S } ] }");
    EXPECT_TRUE(Failed(outside.status));
    EXPECT_NE(outside.errors.find("Unexpected node type"), std::string::npos) << outside.errors;
}

TEST(ScriptScene, FailedBodyIsNotRouted) {
    RegisterScriptEncoder();
    const std::pair<const char*, const char*> cases[] = {
        {"Group { children [ DEF T TouchSensor { } DEF S Script { exposedField SFBool x FALSE } ] }\n"
         "ROUTE T.isActive TO S.x\n",
         "Unrecognized event type"},
        {"Group { children [ DEF T TouchSensor { } DEF S Script { eventIn SFBool x "
         "url \"javascript:function x(v) { v = ; }\" } ] }\nROUTE T.isActive TO S.x\n",
         "Error: illegal token 57 read"},
    };
    for (const auto& [text, message] : cases) {
        const CompiledScene scene = CompileScene(text);
        EXPECT_TRUE(Failed(scene.status)) << text;
        EXPECT_NE(scene.errors.find(message), std::string::npos) << scene.errors;
    }
}

}  // namespace
