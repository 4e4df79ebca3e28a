// The Script program coder: tokens, the tree each expression codes to, the
// bits of every statement kind read back by an independent reader, and the
// refusals of bad programs.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "bifs/script/ScriptError.h"
#include "bifs/script/ScriptParser.h"
#include "tests/bifs/script/ScriptReader.h"

namespace {

using script_test::BitSink;
using script_test::ProgramReader;

// Node fields: obj holds a node of class 7 whose fields a, b have DEF ids
// 0 and 3 and whose eventIn c has none.
class FakeHost : public ScriptProgramHost {
public:
    std::int32_t FieldNodeCode(const char* name) const override { return std::string(name) == "obj" ? 7 : -1; }
    std::int32_t MemberDefId(std::int32_t code, const char* member) const override {
        static const std::map<std::string, std::int32_t> fields{{"a", 0}, {"b", 3}, {"c", -1}};
        const auto it = fields.find(member);
        return code == 7 && it != fields.end() ? it->second : -2;
    }
    void Report(const char* message) override { reports.push_back(message); }
    std::vector<std::string> reports;
};

const std::vector<std::string> kNames{"a", "b", "c", "d", "f", "i", "x", "y", "obj", "t"};

struct Coded {
    std::string bits;
    std::string error;
    std::vector<std::string> reports;
};

Coded Encode(const std::string& program, const std::vector<std::string>& names = kNames) {
    BitSink sink;
    FakeHost host;
    Coded out;
    try {
        CParser parser(program.c_str(), host);
        for (const std::string& n : names) parser.AddName(n.c_str());
        parser.EncodeFunctions(sink);
    } catch (const ScriptError& e) {
        out.error = e.what();
    }
    out.bits = sink.Bits();
    out.reports = host.reports;
    return out;
}

// The program as the reader sees it; every bit must be consumed.
std::string ReadBack(const std::string& program, const std::vector<std::string>& names = kNames) {
    const Coded coded = Encode(program, names);
    if (!coded.error.empty()) return "refused: " + coded.error;
    ProgramReader reader(coded.bits, names);
    std::string text;
    try {
        text = reader.ReadProgram();
    } catch (const std::exception& e) {
        return std::string("unreadable: ") + e.what() + " " + coded.bits;
    }
    if (reader.Position() != coded.bits.size()) return "trailing bits after: " + text;
    return text;
}

// The tree of one expression statement.
std::string Tree(const std::string& expression) {
    const std::string text = ReadBack("function t() { " + expression + "; }");
    const std::string head = "function t() { ", tail = "; }";
    if (text.rfind(head, 0) != 0 || text.size() < head.size() + tail.size()) return text;
    return text.substr(head.size(), text.size() - head.size() - tail.size());
}

struct Scanned {
    std::vector<std::int32_t> codes;
    std::vector<std::string> texts;
};

Scanned Scan(const char* text) {
    ScriptLexer lexer(text);
    Scanned out;
    while (lexer.NextToken() != kCtEnd) {
        out.codes.push_back(lexer.token);
        if (!lexer.tokenText.empty()) out.texts.push_back(lexer.tokenText);
    }
    return out;
}

TEST(ScriptLexer, TokenTable) {
    struct Case {
        const char* text;
        std::vector<std::int32_t> codes;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"function if else for while return break continue new switch case default",
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {}},
        {"{ } ( ) [ ] . ! ~ ++ -- * / % + - << >> >>>", {12, 13, 14, 15, 16, 17, 18, 19, 20, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31}, {}},
        {"< <= > >= == != & ^ | && || ?", {32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43}, {}},
        {"= += -= *= /= %= <<= >>= >>>= &= ^= |= , ; :", {44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58}, {}},
        {"x = 1e-5;", {59, 44, 61, 57}, {"x", "1e-5"}},
        {"2E+3 0x1e-5", {61, 61, 28, 61}, {"2E+3", "0x1e", "5"}},
        {".5 a.b", {61, 59, 18, 59}, {".5", "a", "b"}},
        {"0x1F 017 x1", {61, 61, 59}, {"0x1F", "017", "x1"}},
        {"True TRUE true FALSE false", {59, 61, 61, 61, 61}, {"True", "TRUE", "true", "FALSE", "false"}},
        {"a>>>=b a<<<b", {59, 52, 59, 59, 29, 32, 59}, {"a", "b", "a", "b"}},
        {"a // rest\nb // last", {59, 59}, {"a", "b"}},
        {"a /**/ b /* x */ c / d", {59, 59, 59, 25, 59}, {"a", "b", "c", "d"}},
        {"'say \"hi\"' \"it's\"", {60, 60}, {"say \"hi\"", "it's"}},
        {"_a_1", {59}, {"_a_1"}},
    };
    for (const Case& c : cases) {
        const Scanned s = Scan(c.text);
        EXPECT_EQ(s.codes, c.codes) << c.text;
        EXPECT_EQ(s.texts, c.texts) << c.text;
    }
}

TEST(ScriptLexer, RefusesUnclosedAndUnknown) {
    const std::pair<const char*, const char*> cases[] = {
        {"a /* b", "Closing comment missing"},
        {"a /*/ b", "Closing comment missing"},
        {"a = 'abc", "Closing quote missing"},
        {"a # b", "Unrecognized symbol #"},
        {"$a", "Unrecognized symbol $"},
    };
    for (const auto& [text, message] : cases) {
        ScriptLexer lexer(text);
        try {
            while (lexer.NextToken() != kCtEnd) {}
            ADD_FAILURE() << text;
        } catch (const ScriptError& e) {
            EXPECT_STREQ(e.what(), message) << text;
        }
    }
    ScriptLexer end("");
    EXPECT_EQ(end.NextToken(), kCtEnd);
    EXPECT_EQ(end.NextToken(), kCtEnd);
}

TEST(ScriptExpression, RootTable) {
    const std::pair<const char*, const char*> cases[] = {
        {"a = b = c", "(a = (b = c))"},
        {"a - b - c", "((a - b) - c)"},
        {"a << b + c", "(a << (b + c))"},
        {"a + b << c", "((a + b) << c)"},
        {"a != b == c", "((a != b) == c)"},
        {"a == b != c", "((a == b) != c)"},
        {"a < b > c", "((a < b) > c)"},
        {"a >= b <= c", "((a >= b) <= c)"},
        {"a < b == c", "((a < b) == c)"},
        {"a >> b < c", "((a >> b) < c)"},
        {"a || b ? c : d", "((a || b) ? c : d)"},
        {"a ? b : c ? d : x", "(a ? b : (c ? d : x))"},
        {"a ? b ? c : d : x", "(a ? (b ? c : d) : x)"},
        {"a = b ? c : d", "(a = (b ? c : d))"},
        {"a && b || c && d", "((a && b) || (c && d))"},
        {"a | b ^ c & d", "(a | (b ^ (c & d)))"},
        {"a & b == c", "(a & (b == c))"},
        {"a * b + c % d", "((a * b) + (c % d))"},
        {"-x", "(-x)"},
        {"a - -b", "(a - (-b))"},
        {"- - a", "(-(-a))"},
        {"-a * b", "((-a) * b)"},
        {"!a && b", "((!a) && b)"},
        {"~obj.a", "(~obj.#0)"},
        {"i++", "(i++)"},
        {"++i", "(++i)"},
        {"-i--", "(-(i--))"},
        {"x += y -= 2", "(x += (y -= 2))"},
        {"a >>>= b <<= c", "(a >>>= (b <<= c))"},
        {"(a, b)", "(a, b)"},
        {"(a + b) * c", "(((a + b)) * c)"},
        {"f(x, y)", "f(x, y)"},
        {"f()", "f()"},
        {"a[i + 1] = f(a[0])", "(a[(i + 1)] = f(a[0]))"},
        {"new SFVec3f(1, 2, 3)", "new SFVec3f(1, 2, 3)"},
        {"new SFVec2f(1, 2).x", "new SFVec2f(1, 2).x"},
        {"Math.sin(x)", "Math.sin(x)"},
        {"Math.PI", "Math.PI"},
        {"obj.b = obj.a", "(obj.#3 = obj.#0)"},
        {"obj.a.b", "obj.#0.b"},
        {"obj.m(1)", "obj.m(1)"},
        {"a[0].x", "a[0].x"},
        {"x = 'text'", "(x = \"text\")"},
    };
    for (const auto& [expression, tree] : cases) EXPECT_EQ(Tree(expression), tree) << expression;
}

TEST(ScriptExpression, Numbers) {
    const std::pair<const char*, const char*> cases[] = {
        {"0x10", "16"}, {"0", "0"}, {"017", "15"}, {"2147483647", "2147483647"},
        {"2147483648", "2147483648"}, {"0xFFFFFFFF", "4294967295"}, {"1.5", "1.5"},
        {"1e-5", "1e-5"}, {"1e5", "1e5"}, {"2E+3", "2e3"}, {".25", ".25"}, {"TRUE", "1"}, {"false", "0"},
    };
    for (const auto& [number, read] : cases) EXPECT_EQ(Tree(std::string("x = ") + number), std::string("(x = ") + read + ")") << number;
    // integers beyond the 5-bit width are written as reals
    const Coded big = Encode("function t() { 2147483648; }");
    EXPECT_NE(big.bits.find("0" "0010" "0001" "0100" "0111" "0100" "1000" "0011" "0110" "0100" "1000" "1111"), std::string::npos);
}

TEST(ScriptProgram, DeclaredNamesAndThirtyEightBits) {
    const Coded coded = Encode("function set_x(value) { x_changed = value; }", {"set_x", "x_changed"});
    ASSERT_EQ(coded.error, "");
    EXPECT_EQ(coded.bits, "1" "10" "10" "0" "1" "1" "100" "010001" "001011" "101" "001011" "110" "0" "0" "0");
    EXPECT_EQ(Encode("").bits, "0");
}

TEST(ScriptProgram, EveryStatementKindReadsBack) {
    const std::pair<const char*, const char*> cases[] = {
        {"function f(a b) { }", "function f(a, b) { }"},
        {"function g(p, q) { return; }", "function id10(id11, id12) { return; }"},
        {"function t() { if (a) x = 1; else { x = 2; y = 3; } }",
         "function t() { if (a) (x = 1); else { (x = 2); (y = 3); } }"},
        {"function t() { if (a < b) return a; }", "function t() { if ((a < b)) return a; }"},
        {"function t() { for (i = 0; i < 10; i++) x += i; }",
         "function t() { for ((i = 0); (i < 10); (i++)) (x += i); }"},
        {"function t() { for (;;) break; }", "function t() { for (; ; ) break; }"},
        {"function t() { while (x) { x--; continue; } }", "function t() { while (x) { (x--); continue; } }"},
        {"function t() { return a, b; }", "function t() { return a, b; }"},
        {"function t() { switch (x) { case 1: y = 1; break; case 2: { y = 2; } default: y = 0; } }",
         "function t() { switch (x) { case 1: { (y = 1); break; } case 2: { (y = 2); } default: (y = 0); } }"},
        {"function t() { switch (x) { case 1: case 2: y = 1; } }",
         "function t() { switch (x) { case 1: { } case 2: (y = 1); } }"},
        {"function t() { switch (x) { case a ? b : c: y(); } }", "function t() { switch (x) { case (a ? b : c): y(); } }"},
        {"function t() { switch (x) { case 1: switch (y) { case 2: a(); b(); } c(); } }",
         "function t() { switch (x) { case 1: { switch (y) { case 2: { a(); b(); } } c(); } } }"},
        {"function t() { x = 1; } function u() { x = 2; }", "function t() { (x = 1); } function id10() { (x = 2); }"},
    };
    for (const auto& [program, read] : cases) EXPECT_EQ(ReadBack(program), read) << program;
}

TEST(ScriptProgram, ListsOfAnyLength) {
    std::string args, read;
    for (int i = 0; i < 150; ++i) {
        args += std::string(i ? ", " : "") + "x";
        read += std::string(i ? ", " : "") + "x";
    }
    EXPECT_EQ(Tree("f(" + args + ")"), "f(" + read + ")");
    EXPECT_EQ(Tree(args), read);
}

TEST(ScriptProgram, RefusesBadPrograms) {
    const std::pair<const char*, const char*> cases[] = {
        {"x = 1;", "Error: token 59 read, 0 expected"},
        {"function t() { x = 1 }", "Error: Non-end compoundExpression"},
        {"function t() { ; }", "Error: illegal token 57 read"},
        {"function t() { x = ; }", "Error: illegal token 57 read"},
        {"function t() { x = a + ; }", "Error: illegal token 57 read"},
        {"function t() { f(a, ); }", "Error: illegal token 15 read"},
        {"function t() { a b; }", "Error: illegal token 59 read"},
        {"function t() { x = 1 2; }", "Error: illegal token 61 read"},
        {"function t() { for (x in y) a(); }", "Error: illegal token 59 read"},
        {"function t() { f(x)(y); }", "Error: illegal token 14 read"},
        {"function t() { (a : b); }", "Error: illegal token 58 read"},
        {"function t() { a ? b; }", "Error: can't find : for condition test"},
        {"function t() { a ++ b; }", "Error: illegal Increment expression"},
        {"function t() { a -- 2; }", "Error: illegal Decrement expression"},
        {"function t() { a++ .x; }", "Error: illegal Increment expression"},
        {"function t() { 5 = x; }", "Error: LeftVariable expected, ET_NUMBER returned"},
        {"function t() { v.x = 1; }", "Error: node ID of v not found"},
        {"function t() { obj.c = 1; }", "Error: -1 is not an integer"},
        {"function t() { obj.z = 1; }", "unrecognized field"},
        {"function t() { x = 12ab; }", "Error: 12ab is not an integer"},
        {"function t() { x = 08; }", "Error: 08 is not an integer"},
        {"function t() { x = 1.2.3; }", "Error: 1.2.3 is not an real number"},
        {"function t() { x = 0x1FFFFFFFFFFFFFFFF; }", "Error: 0x1FFFFFFFFFFFFFFFF is not an integer"},
        {"function t() { switch (x) { } }", "[CParser::switchStatement] Error no case at all"},
        {"function t() { switch (x) { default: a(); } }", "[CParser::switchStatement] Error no case at all"},
        {"function t() { switch (x) { case 1: a(); default: b(); case 2: c(); } }",
         "[CParser::switchStatement] Error : default has to be followed by }"},
        {"function t() { switch (x) { a(); } }",
         "[CParser::switchStatement] Error : token 59 read, case, default or } expected"},
        {"function t() { switch (x) { case 1: { a(); } b(); } }",
         "[CParser::switchStatement] Error : token 59 read after a case block, case, default or } expected"},
        {"function t() { switch (x) { case 1: a();", "[CParser::switchStatement] Error : token 62 read, case, default or } expected"},
        {"function t() { x = (a; }", "Error: Non-end compoundExpression"},
        {"function t() { x = a]; }", "Error: illegal token 17 read"},
        {"function t() { x = 'a; }", "Closing quote missing"},
        {"function t() { /* x = 1; }", "Closing comment missing"},
        {"function t() { { x = 1; } }", "Error: illegal token 12 read"},
    };
    for (const auto& [program, message] : cases) EXPECT_EQ(Encode(program).error, message) << program;
}

TEST(ScriptProgram, UnknownNewTypeIsReportedAndCoded) {
    const Coded coded = Encode("function t() { x = new SFImage(1); }");
    EXPECT_EQ(coded.error, "");
    EXPECT_EQ(coded.reports, std::vector<std::string>{"Unrecognized Object type"});
    EXPECT_EQ(ReadBack("function t() { x = new SFImage(1); }"), "function t() { (x = new ?24(1)); }");
}

TEST(ScriptProgram, NestingHasALimit) {
    const auto nested = [](int depth, const std::string& open, const std::string& inner, const std::string& close) {
        std::string s;
        for (int i = 0; i < depth; ++i) s += open;
        s += inner;
        for (int i = 0; i < depth; ++i) s += close;
        return s;
    };
    const std::string tooDeep = "Error: nesting deeper than 256";
    EXPECT_EQ(Encode("function t() { x = " + nested(100000, "(", "1", ")") + "; }").error, tooDeep);
    EXPECT_EQ(Encode("function t() { " + nested(100000, "if (a) ", "x = 1;", "") + " }").error, tooDeep);
    EXPECT_EQ(Encode("function t() { x = " + nested(100000, "- ", "1", "") + "; }").error, tooDeep);
    EXPECT_EQ(Encode("function t() { x = " + nested(100000, "a + ", "1", "") + "; }").error, tooDeep);
    EXPECT_EQ(Encode("function t() { x = " + nested(100, "(", "1", ")") + "; }").error, "");
}

}  // namespace
