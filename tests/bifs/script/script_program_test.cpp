// The Script program coder: tokens, the tree each expression codes to, the
// bits of every statement kind read back by an independent reader, and the
// refusals of bad programs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bifs/script/ScriptError.h"
#include "bifs/script/ScriptParser.h"
#include "tests/bifs/script/ScriptReader.h"

namespace {

using script_test::BitSink;
using script_test::ProgramReader;

// Ten names, so a known name is at first a 4-bit index into this order. Names the cases use beyond
// these, such as s, g or Math, go through the new-name form instead. Reordering the list changes
// the coded bits, though not the text read back.
const std::vector<std::string> kNames{"a", "b", "c", "d", "f", "i", "x", "y", "obj", "t"};

// An empty error means the program was accepted. After a refusal bits holds what had been written
// up to that point, so error has to be looked at first.
struct Coded {
    std::string bits;
    std::string error;
};

// Each call has its own parser and sink, so no name learnt from one program reaches the next. The
// names are added before EncodeFunctions runs because they take the first indices; names met while
// coding come after them.
Coded Encode(const std::string& program, const std::vector<std::string>& names = kNames) {
    BitSink sink;
    Coded out;
    try {
        CParser parser(program);
        for (const std::string& n : names) parser.AddName(n);
        parser.EncodeFunctions(sink);
    } catch (const ScriptError& e) {
        out.error = e.what();
    }
    out.bits = sink.Bits();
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
    // A reader that stopped early could still return the expected text; comparing its position
    // with the number of bits written shows up anything coded after the program.
    if (reader.Position() != coded.bits.size()) return "trailing bits after: " + text;
    return text;
}

// The tree of one expression statement.
std::string Tree(const std::string& expression) {
    // The expression becomes the one statement of function t. For a = b the whole text is function
    // t() { (a = b); } and what remains after trimming is (a = b).
    const std::string text = ReadBack("function t() { " + expression + "; }");
    const std::string head = "function t() { ", tail = "; }";
    // Head and tail are 15 and 3 characters long. A shorter text, or one with another start such
    // as a refused: message, is returned whole so that the failure explains itself; the size test
    // also keeps the unsigned subtraction below from wrapping.
    if (text.rfind(head, 0) != 0 || text.size() < head.size() + tail.size()) return text;
    return text.substr(head.size(), text.size() - head.size() - tail.size());
}

// One code per token, but a text for only those tokens that carry one, so the two vectors can
// differ in length and are compared separately.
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
        // Plain numbers rather than named constants, so renumbering the tokens breaks the test.
        std::vector<std::int32_t> codes;
        std::vector<std::string> texts;
    };
    // Several rows settle where a token ends. In 0x1e-5 the e is a hex digit, so the minus is a
    // token of its own and 5 a second number, while 1e-5 is one number. a<<<b splits into << and
    // <, the longest operator first. True is a name, because the literals are accepted in
    // all-lower or all-upper case, and var scans as a name too.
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
        {"var x1 = 1e5 + 1E-5", {59, 59, 44, 61, 27, 61}, {"var", "x1", "1e5", "1E-5"}},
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
    const std::pair<std::string_view, const char*> cases[] = {
        {"a /* b", "Closing comment missing"},
        {"a /*/ b", "Closing comment missing"},
        {"a = 'abc", "Closing quote missing"},
        {"a # b", "Unrecognized symbol #"},
        {"$a", "Unrecognized symbol $"},
        {std::string_view("a \0 b", 5), "NUL byte inside the program"},
    };
    for (const auto& [text, message] : cases) {
        ScriptLexer lexer(text);
        try {
            // The error may come several tokens in, so the whole text is drained. Falling out of
            // the loop means nothing was refused, which the next line reports.
            while (lexer.NextToken() != kCtEnd) {}
            ADD_FAILURE() << text;
        } catch (const ScriptError& e) {
            EXPECT_STREQ(e.what(), message) << text;
        }
    }
    ScriptLexer end("");
    // Asking twice checks that the end repeats and that reading past it does not throw.
    EXPECT_EQ(end.NextToken(), kCtEnd);
    EXPECT_EQ(end.NextToken(), kCtEnd);
}

TEST(ScriptExpression, RootTable) {
    // Brackets in the right-hand column show the tree. Binary operators of one level group from
    // the left, assignments and ?: from the right. Brackets written in the source are a node of
    // their own, which is why (a + b) * c reads back with two pairs around a + b: one for the sum
    // and one from the source.
    const std::pair<const char*, const char*> cases[] = {
        {"a = b = c", "(a = (b = c))"},
        {"a - b - c", "((a - b) - c)"},
        {"a - b + c * d - x", "(((a - b) + (c * d)) - x)"},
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
        {"a * b + c % d / x", "((a * b) + ((c % d) / x))"},
        {"-x", "(-x)"},
        {"a - -b", "(a - (-b))"},
        {"- - a", "(-(-a))"},
        {"-a * b", "((-a) * b)"},
        {"!a && b", "((!a) && b)"},
        {"~obj.a", "(~obj.a)"},
        {"i++", "(i++)"},
        {"++i", "(++i)"},
        {"-i--", "(-(i--))"},
        {"--i", "(--i)"},
        {"x += y -= 2", "(x += (y -= 2))"},
        {"a >>>= b <<= c", "(a >>>= (b <<= c))"},
        {"a *= b /= c %= d &= x |= y ^= i >>= t", "(a *= (b /= (c %= (d &= (x |= (y ^= (i >>= t)))))))"},
        {"a >>> b", "(a >>> b)"},
        {"(a, b)", "(a, b)"},
        {"(a + b) * c", "(((a + b)) * c)"},
        {"f(x, y)", "f(x, y)"},
        {"f()", "f()"},
        {"a[i + 1] = f(a[0])", "(a[(i + 1)] = f(a[0]))"},
        {"new SFVec3f(1, 2, 3)", "new SFVec3f(1, 2, 3)"},
        {"new SFVec2f(1, 2).x", "new SFVec2f(1, 2).x"},
        {"Math.sin(t)", "Math.sin(t)"},
        {"Math.PI", "Math.PI"},
        {"obj.b = obj.a", "(obj.b = obj.a)"},
        {"a.b.c", "a.b.c"},
        {"s.length", "s.length"},
        {"obj.m(1)", "obj.m(1)"},
        {"a[0].x", "a[0].x"},
        {"f(x).y", "f(x).y"},
        {"x = 'text'", "(x = \"text\")"},
        {"x = true || FALSE", "(x = (true || false))"},
        {"f = function (a, b) { return a + b; }", "(f = function (a, b) { return (a + b); })"},
        {"f(function () { x++; })", "f(function () { (x++); })"},
    };
    for (const auto& [expression, tree] : cases) EXPECT_EQ(Tree(expression), tree) << expression;
}

TEST(ScriptExpression, Numbers) {
    // The second column is what the coded value reads back as, not the source spelling: 017 is
    // octal, 1 * 8 + 7 = 15, hex comes back in decimal, and the plus of 2E+3 is dropped.
    const std::pair<const char*, const char*> cases[] = {
        {"0x10", "16"}, {"0", "0"}, {"017", "15"}, {"2147483647", "2147483647"},
        {"2147483648", "2147483648"}, {"0xFFFFFFFF", "4294967295"}, {"1.5", "1.5"},
        {"1e-5", "1e-5"}, {"1e5", "1e5"}, {"2E+3", "2e3"}, {".25", ".25"}, {"TRUE", "true"}, {"false", "false"},
    };
    for (const auto& [number, read] : cases) EXPECT_EQ(Tree(std::string("x = ") + number), std::string("(x = ") + read + ")") << number;
    // integers in as many bits as they need (none for 0); beyond 31 bits a real
    const std::pair<const char*, std::string> bits[] = {
        {"0", "1" "00000"}, {"1", "1" "00001" "1"}, {"6", "1" "00011" "110"},
        {"2147483647", "1" "11111" + std::string(31, '1')},
        {"2147483648", "0" "0010" "0001" "0100" "0111" "0100" "1000" "0011" "0110" "0100" "1000" "1111"},
        {"1e-5", "0" "0001" "1011" "1100" "0101" "1111"},
        {"true", "1"}, {"false", "0"},
    };
    // An integer is a 1, five bits of length and the value: 6 is 1, 00011, 110. A real is a 0 and
    // then 4-bit symbols closed by 1111, so 1e-5 is 0001 for 1, 1011 for e, 1100 for the minus and
    // 0101 for 5. 2147483648 needs 32 bits and so is written digit by digit.
    for (const auto& [number, coded] : bits) {
        const std::string type = std::string(number)[0] == 't' || std::string(number)[0] == 'f' ? "110000" : "001010";
        // function t: t new; one statement; the number; end of list, block, program
        const std::string expected = "1" "0" "01110100" "00000000" "0" "1" "1" "100" + type + coded + "0" "0" "0";
        EXPECT_EQ(Encode(std::string("function t() { ") + number + "; }", {}).bits, expected) << number;
    }
}

TEST(ScriptExpression, StringsAreBytesAndAZero) {
    // t is the sole known name, so its index takes no bits: 1 1 is a known function, 0 ends the
    // empty argument list, 1 and 1 open the block and its statement, 100 is an expression and
    // 001001 a string.
    EXPECT_EQ(Encode("function t() { 'ab'; }", {"t"}).bits,
              "1" "1" "0" "1" "1" "100" "001001" "01100001" "01100010" "00000000" "0" "0" "0");
}

// Declared names start the list; a known name takes the bits its index
// needs in the list's size (none for a list of one), a new one its text.
TEST(ScriptProgram, DeclaredNamesAndIdentifierWidths) {
    // The list grows while the program is coded, and the index width with it. set_x is index 0 of
    // two names, one bit; value is new and joins the list; in the body x_changed is 01 and value
    // 10, two bits out of three names.
    const Coded coded = Encode("function set_x(value) { x_changed = value; }", {"set_x", "x_changed"});
    ASSERT_EQ(coded.error, "");
    EXPECT_EQ(coded.bits, "1" "1" "0" "1" "0" "01110110" "01100001" "01101100" "01110101" "01100101" "00000000" "0"
                          "1" "1" "100" "010001" "001011" "1" "01" "001011" "1" "10" "0" "0" "0");
    EXPECT_EQ(Encode("", {}).bits, "0");
    // f is known in a list of 1 (0 bits), 2 (1), 3 to 4 (2), 5 to 8 (3), 9 (4)
    const std::pair<int, int> widths[] = {{1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {8, 3}, {9, 4}};
    for (const auto& [size, width] : widths) {
        // size - 1 fillers n0, n1 and so on push f to the last index, the largest one the width
        // must hold. For size 5 that is index 4, written as 100; for size 1 there are no fillers
        // and no index bits.
        std::vector<std::string> names(static_cast<std::size_t>(size) - 1, "n");
        for (std::size_t i = 0; i < names.size(); ++i) names[i] += std::to_string(i);
        names.push_back("f");
        const Coded c = Encode("function f() { }", names);
        std::string expected = "1" "1";
        for (int b = width - 1; b >= 0; --b) expected += ((size - 1) >> b & 1) ? '1' : '0';
        EXPECT_EQ(c.bits, expected + "0" "1" "0" "0") << size;
        EXPECT_EQ(ReadBack("function f() { f(); }", names), "function f() { f(); }") << size;
    }
}

// The count form of the declarations, which the compiler never writes, reads
// as the list form does.
TEST(ScriptReader, DeclarationCountForm) {
    const std::string x = "01111000" "00000000";
    // The leading 0 selects the count form: 0010 is the width of the count and 10 the count, two
    // declarations. Each has 2 bits of kind, 6 of type and its name; 100011 is 32 for a list plus
    // 3, Int32. The function then names x by a one-bit index, because both declared names have
    // entered the list.
    ProgramReader reader("0" "0010" "10" "01" "000000" + x + "00" "100011" "01101110" "00000000" "0" "1" "1" "1" "0" "0" "1" "0"
                         "0", {});
    EXPECT_EQ(reader.ReadScript(), "eventIn SFBool x; field MFInt32 n; program: function x() { }");
}

TEST(ScriptProgram, EveryStatementKindReadsBack) {
    // Where the text read back differs from the source, the coding has changed the form: a case
    // with several statements becomes one block, an empty case an empty block, and var k = 2 a
    // declaration followed by an assignment. A missing comma between arguments is accepted, as the
    // first row shows.
    const std::pair<const char*, const char*> cases[] = {
        {"function f(a b) { }", "function f(a, b) { }"},
        {"function g(p, q) { return; }", "function g(p, q) { return; }"},
        {"function t() { if (a) x = 1; else { x = 2; y = 3; } }",
         "function t() { if (a) (x = 1); else { (x = 2); (y = 3); } }"},
        {"function t() { if (a < b) return a; }", "function t() { if ((a < b)) return a; }"},
        {"function t() { for (i = 0; i < 10; i++) x += i; }",
         "function t() { for ((i = 0); (i < 10); (i++)) (x += i); }"},
        {"function t() { for (;;) break; }", "function t() { for (; ; ) break; }"},
        {"function t() { for (var i = 0, j; i < j; i++) continue; }",
         "function t() { for (var i, j, (i = 0); (i < j); (i++)) continue; }"},
        {"function t() { while (x) { x--; continue; } }", "function t() { while (x) { (x--); continue; } }"},
        {"function t() { return a, b; }", "function t() { return a, b; }"},
        {"function t() { var i, j; var k = 2; }", "function t() { var i, j; var k, (k = 2); }"},
        {"function t() { switch (x) { case 1: y = 1; break; case 20: { y = 2; } default: y = 0; } }",
         "function t() { switch (x) { case 1: { (y = 1); break; } case 20: { (y = 2); } default: (y = 0); } }"},
        {"function t() { switch (x) { case 0: case 2: y = 1; } }",
         "function t() { switch (x) { case 0: { } case 2: (y = 1); } }"},
        {"function t() { switch (x) { case 1: switch (y) { case 300: a(); b(); } c(); } }",
         "function t() { switch (x) { case 1: { switch (y) { case 300: { a(); b(); } } c(); } } }"},
        {"function t() { x = 1; } function u() { x = 2; }", "function t() { (x = 1); } function u() { (x = 2); }"},
    };
    for (const auto& [program, read] : cases) EXPECT_EQ(ReadBack(program), read) << program;
}

// The case width comes once, before the cases: the bits the largest label needs.
TEST(ScriptProgram, SwitchCaseWidth) {
    // The largest label, 5, takes three bits, so the width field is 00011 and the labels are 101
    // and 010, the 2 padded to the same width. Case 5 then has a lone break, 0 and 101, while case
    // 2 and default are empty blocks, 1 0.
    EXPECT_EQ(Encode("function t() { switch (x) { case 5: break; case 2: default: } }", {"t", "x"}).bits,
              "1" "1" "0" "0" "1" "1" "111" "001011" "1" "1" "0" "00011" "101" "0" "101" "1" "010" "1" "0" "0" "1" "1" "0"
              "0" "0");
}

TEST(ScriptProgram, ListsOfAnyLength) {
    // 150 entries show that neither call arguments nor a comma expression run into a small count
    // field. The comma expression prints no brackets of its own, so its text is the list itself.
    std::string args, read;
    for (int i = 0; i < 150; ++i) {
        args += std::string(i ? ", " : "") + "x";
        read += std::string(i ? ", " : "") + "x";
    }
    EXPECT_EQ(Tree("f(" + args + ")"), "f(" + read + ")");
    EXPECT_EQ(Tree(args), read);
}

TEST(ScriptProgram, RefusesBadPrograms) {
    // Messages are compared in full, so rewording one in the parser means changing its row here.
    // Some rows turn on what the lexer hands over: x.1 fails at .1 because that is one number, and
    // case -1 stops at the minus since a label has to be a single integer token.
    const std::pair<const char*, const char*> cases[] = {
        {"x = 1;", "Error: token 'x' read, 'function' expected"},
        {"function t() { x = 1 }", "Error: Non-end compoundExpression"},
        {"function t() { ; }", "Error: illegal token ';' read"},
        {"function t() { x = ; }", "Error: illegal token ';' read"},
        {"function t() { x = a + ; }", "Error: illegal token ';' read"},
        {"function t() { f(a, ); }", "Error: illegal token ')' read"},
        {"function t() { a b; }", "Error: illegal token 'b' read"},
        {"function t() { x = 1 2; }", "Error: illegal token '2' read"},
        {"function t() { x = 'a' 'b'; }", "Error: illegal token '\"b\"' read"},
        {"function t() { for (x in y) a(); }", "Error: illegal token 'in' read"},
        {"function t() { f(x)(y); }", "Error: illegal token '(' read"},
        {"function t() { (a : b); }", "Error: illegal token ':' read"},
        {"function t() { a ? b; }", "Error: can't find : for condition test"},
        {"function t() { a ++ b; }", "Error: illegal Increment expression"},
        {"function t() { a -- 2; }", "Error: illegal Decrement expression"},
        {"function t() { a++ .x; }", "Error: illegal Increment expression"},
        {"function t() { 5 = x; }", "Error: LeftVariable expected, ET_NUMBER returned"},
        {"function t() { x = 12ab; }", "Error: 12ab is not an integer"},
        {"function t() { x = 08; }", "Error: 08 is not an integer"},
        {"function t() { x = 1.2.3; }", "Error: 1.2.3 is not an real number"},
        {"function t() { x = 0x1FFFFFFFFFFFFFFFF; }", "Error: 0x1FFFFFFFFFFFFFFFF is not an integer"},
        {"function t() { x.1 = 2; }", "Error: illegal token '.1' read"},
        {"function t() { x = a.; }", "Error: Token 'end of program' read, 'identifier' expected"},
        {"function t() { x = var; }", "Error: var stands only at the start of a statement"},
        {"function t() { var 1; }", "Error: Token '1' read, 'identifier' expected"},
        {"function t() { var a + 1; }", "Error: Token '+' read, '=' expected"},
        {"function t() { f = function g() { }; }", "Error: token 'g' read, '(' expected"},
        {"function t() { switch (x) { } }", "[CParser::switchStatement] Error no case at all"},
        {"function t() { switch (x) { default: a(); } }", "[CParser::switchStatement] Error no case at all"},
        {"function t() { switch (x) { case y: a(); } }", "Error: case label 'y' is not an integer from 0 to 2147483647"},
        {"function t() { switch (x) { case -1: a(); } }", "Error: case label '-' is not an integer from 0 to 2147483647"},
        {"function t() { switch (x) { case 1.5: a(); } }", "Error: case label '1.5' is not an integer from 0 to 2147483647"},
        {"function t() { switch (x) { case true: a(); } }", "Error: case label 'true' is not an integer from 0 to 2147483647"},
        {"function t() { switch (x) { case 2147483648: a(); } }",
         "Error: case label '2147483648' is not an integer from 0 to 2147483647"},
        {"function t() { switch (x) { case 1: a(); default: b(); case 2: c(); } }",
         "[CParser::switchStatement] Error : default has to be followed by }"},
        {"function t() { switch (x) { a(); } }",
         "[CParser::switchStatement] Error : token 'a' read, case, default or } expected"},
        {"function t() { switch (x) { case 1: { a(); } b(); } }",
         "[CParser::switchStatement] Error : token 'b' read after a case block, case, default or } expected"},
        {"function t() { switch (x) { case 1: a();",
         "[CParser::switchStatement] Error : token 'end of program' read, case, default or } expected"},
        {"function t() { x = (a; }", "Error: Non-end compoundExpression"},
        {"function t() { x = a]; }", "Error: illegal token ']' read"},
        {"function t() { x = 'a; }", "Closing quote missing"},
        {"function t() { /* x = 1; }", "Closing comment missing"},
        {"function t() { { x = 1; } }", "Error: illegal token '{' read"},
    };
    for (const auto& [program, message] : cases) EXPECT_EQ(Encode(program).error, message) << program;
}

std::string Repeated(int n, const std::string& open, const std::string& inner, const std::string& close) {
    std::string s;
    for (int i = 0; i < n; ++i) s += open;
    s += inner;
    for (int i = 0; i < n; ++i) s += close;
    return s;
}

TEST(ScriptProgram, NestingHasALimit) {
    const std::string tooDeep = "Error: nesting deeper than 256";
    // the statement, the assignment, then one level per minus and the operand
    EXPECT_EQ(Encode("function t() { x = " + Repeated(253, "- ", "1", "") + "; }").error, "");
    EXPECT_EQ(Encode("function t() { x = " + Repeated(254, "- ", "1", "") + "; }").error, tooDeep);
    // Here the count is the statement, 254 assignments and the operand, 256 in total; the next
    // line adds one and is refused.
    EXPECT_EQ(Encode("function t() { " + Repeated(254, "a = ", "1", "") + "; }").error, "");
    EXPECT_EQ(Encode("function t() { " + Repeated(255, "a = ", "1", "") + "; }").error, tooDeep);
    // At 20000 levels, code that recursed without counting could run out of stack, so the refusal
    // has to come on the way down. Brackets, nested statements, prefix operators and assignments
    // are tried in turn because each nests in its own way.
    EXPECT_EQ(Encode("function t() { x = " + Repeated(20000, "(", "1", ")") + "; }").error, tooDeep);
    EXPECT_EQ(Encode("function t() { " + Repeated(20000, "if (a) ", "x = 1;", "") + " }").error, tooDeep);
    EXPECT_EQ(Encode("function t() { x = " + Repeated(20000, "- ", "1", "") + "; }").error, tooDeep);
    EXPECT_EQ(Encode("function t() { x = " + Repeated(20000, "a = ", "1", "") + "; }").error, tooDeep);
    EXPECT_EQ(Encode("function t() { x = " + Repeated(100, "(", "1", ")") + "; }").error, "");
}

// A flat chain of one left-grouping level is one level of nesting however
// long: its operator types outermost first, then its operands.
TEST(ScriptProgram, LongChainsAreNotNesting) {
    const int n = 20000;
    std::string sum = "a";
    for (int i = 1; i < n; ++i) sum += i % 2 ? " + a" : " - a";
    const Coded coded = Encode("function t() { " + sum + "; }", {"a", "t"});
    ASSERT_EQ(coded.error, "");
    std::string expected = "1" "1" "1" "0" "1" "1" "100";
    // The chain groups from the left, so the last operator in the text is the root of the tree and
    // is written first; 100011 is the plus and 100100 the minus.
    for (int i = n - 1; i >= 1; --i) expected += i % 2 ? "100011" : "100100";
    for (int i = 0; i < n; ++i) expected += "001011" "1" "0";
    EXPECT_EQ(coded.bits, expected + "0" "0" "0");
    EXPECT_EQ(Tree("a + b - c + d"), "(((a + b) - c) + d)");
}

}  // namespace
