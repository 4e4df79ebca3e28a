/*
 * Feeds short texts to the scene lexer and checks the tokens, values, line numbers, messages and
 * name tables that come out. LexText attaches a text to one shared lexer, clears what the previous
 * text left and stops on the first token, so a test looks at the current token before it calls
 * NextToken, and loops until kTokenEnd. The Read methods work on the current token and may move
 * past it, while the naming methods file its text in a table and leave it current. Messages
 * collect in the lexer and must be read before the next LexText.
 */
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FrontTestSupport.h"

namespace {

// A token reduced to what the tables compare. The defaulted equality lets whole vectors be checked
// at once, and the stream operator makes GoogleTest print them readably when they differ.
struct Token {
    std::int32_t code;
    std::string text;
    bool operator==(const Token&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Token& t) { return os << t.code << ":" << t.text; }

// Every token up to the end of the text, the end itself not listed.
std::vector<Token> Scan(const std::string& text) {
    // The first token is already current after LexText, so the loop records before it advances;
    // the other way round would lose it.
    SceneLexer& lexer = LexText(text);
    std::vector<Token> tokens;
    while (lexer.token != kTokenEnd) {
        // The text is copied by its stored length and not up to a terminating zero, so the whole
        // token is compared.
        tokens.push_back({lexer.token, std::string(lexer.TokenText(), static_cast<std::size_t>(lexer.Text().Length()))});
        lexer.NextToken();
    }
    return tokens;
}

// Reads the shared lexer, so it gives the messages of the text attached last.
std::vector<std::string> Errors() { return TheSceneLexer().Errors(); }

TEST(SceneLexerTokens, TableOfTexts) {
    struct Case {
        const char* text;
        std::vector<Token> tokens;
        std::vector<std::string> errors;
    };
    // The codes are written as numbers, so a change in the token numbering fails here. Keywords
    // match in any case and also inside quotes: "TRUE" gives 11 like a bare true, while a string
    // that is no keyword gives 7. A backslash before a quote is dropped from the text, but "x\\y"
    // keeps both of its backslashes. Digits followed by letters stay one token, as 12abc with code
    // 62. A bad symbol is reported and skipped, and scanning goes on: "a /b ?" still gives a and
    // b, with two messages.
    const Case cases[] = {
        {"{ } [ ] , .", {{1, "{"}, {2, "}"}, {3, "["}, {4, "]"}, {5, ","}, {6, "."}}, {}},
        {R"("a\"b" "x\\y" "")", {{7, "a\"b"}, {7, "x\\y"}, {7, ""}}, {}},
        {"DEF def Def USE use", {{9, "DEF"}, {9, "def"}, {9, "Def"}, {8, "USE"}, {8, "use"}}, {}},
        {"in To AT is od Scene last field FILE", {{26, "in"}, {13, "To"}, {14, "AT"}, {58, "is"}, {24, "od"},
                                                  {20, "Scene"}, {19, "last"}, {32, "field"}, {29, "FILE"}}, {}},
        {R"(true "TRUE" "ROUTE" sfvec3f MFNode Predictive)",
         {{11, "true"}, {11, "TRUE"}, {12, "ROUTE"}, {41, "sfvec3f"}, {57, "MFNode"}, {59, "Predictive"}}, {}},
        {"$id my-name _x a1$-b", {{60, "$id"}, {60, "my-name"}, {60, "_x"}, {60, "a1$-b"}}, {}},
        {"1.5 2e3 -.5 1E-3", {{61, "1.5"}, {61, "2e3"}, {61, "-.5"}, {61, "1E-3"}}, {}},
        {"-12 +7 0x1E -0XfE 12abc 7", {{62, "-12"}, {62, "+7"}, {62, "0x1E"}, {62, "-0XfE"}, {62, "12abc"}, {62, "7"}}, {}},
        {"# a comment\n// another\nUSE # tail\nx//y\n", {{8, "USE"}, {60, "x"}}, {}},
        {"", {}, {}},
        {"a /b ?", {{60, "a"}, {60, "b"}}, {"scene.txt:1: Invalid symbol", "scene.txt:1: Invalid symbol"}},
        {"a\n\n  @\nb", {{60, "a"}, {60, "b"}}, {"scene.txt:3: Invalid symbol"}},
        {"\"\xff\" b", {{7, "\xc3\xbf"}, {60, "b"}}, {}},  // 0xFF is a character, not the end
        // A UTF-8 byte-order mark opening the text is no part of it; anywhere else it is three symbols.
        {"\xef\xbb\xbf" "a", {{60, "a"}}, {}},
        {"\xef\xbb\xbf", {}, {}},
        {"\xef\xbb" "a", {{60, "a"}}, {"scene.txt:1: Invalid symbol", "scene.txt:1: Invalid symbol"}},
        {"\xef\n\n", {}, {"scene.txt:1: Invalid symbol"}},
        {"a \xef\xbb\xbf", {{60, "a"}},
         {"scene.txt:1: Invalid symbol", "scene.txt:1: Invalid symbol", "scene.txt:1: Invalid symbol"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Scan(c.text), c.tokens) << c.text;
        EXPECT_EQ(Errors(), c.errors) << c.text;
    }
}

TEST(SceneLexerTokens, EndOfInputAndUnfinishedTokens) {
    SceneLexer& lexer = LexText("a");
    // The end is a token of its own and may be reached once; asking for another token beyond it
    // throws.
    lexer.NextToken();
    EXPECT_EQ(lexer.token, kTokenEnd);
    EXPECT_THROW(lexer.NextToken(), ExceptionEndOfFile);

    // A string or include name left open ends the text inside a token; the
    // exception and the next message carry the line where it began.
    for (const char* text : {"x\ny\n \"abc\n\ndef", "x\ny\n<abc\n"}) {
        // The empty text resets the lexer first. The real text is then attached inside the try
        // block, because Attach already scans a token and could throw as well.
        SceneLexer& l = LexText("");
        RefPtr<MemoryInputStream> input = MakeRef<MemoryInputStream>(text);
        std::int32_t line = 0;
        try {
            l.Attach(input.get(), "s.txt");
            l.NextToken();
            l.NextToken();
        } catch (const ExceptionEndOfFile& e) {
            line = e.Line();
        }
        EXPECT_EQ(line, 3) << text;
        // The message is made after the exception was caught, so the lexer itself must still hold
        // the starting line.
        l.Error("Unexpected end of file");
        EXPECT_EQ(l.Errors(), std::vector<std::string>{"s.txt:3: Unexpected end of file"}) << text;
    }
}

TEST(SceneLexerReading, IntegersBooleansAndNumbers) {
    enum Reader { Integer, Boolean, Number, Float };
    struct Case {
        Reader reader;
        const char* text;
        // A double holds each 32-bit integer exactly, so one field serves all four readers.
        double value;       // what the reader gives (booleans as 0 and 1)
        // Whether the reader moved past the token. One that stays put leaves the token for the
        // caller to deal with.
        bool consumed;
        const char* error;  // null: none
    };
    // Integers are taken from -2147483648 to 4294967295, the upper half wrapping to negative:
    // 4294967295 has all 32 bits set and gives -1. Integer and number readers consume a token that
    // begins like a number even when it is faulty, so 12abc gives 12 with a message, whereas "}"
    // or a string stays current. Too small is not an error and gives 0; too large is one. The
    // float reader has its own limit: 1e39 fits a double but not a float and is "out of range",
    // while 1e999 already fails as a double.
    const Case cases[] = {
        {Integer, "-12", -12, true, nullptr},
        {Integer, "+7", 7, true, nullptr},
        {Integer, "0x1E", 30, true, nullptr},
        {Integer, "-0XfF", -255, true, nullptr},
        {Integer, "4294967295", -1, true, nullptr},
        {Integer, "0xFFFFFFFF", -1, true, nullptr},
        {Integer, "-2147483648", INT_MIN, true, nullptr},
        {Integer, "TRUE", 1, true, nullptr},
        {Integer, "false", 0, true, nullptr},
        {Integer, "12abc", 12, true, "Integer number expected"},
        {Integer, "4294967296", 0, true, "Integer number out of 32-bit range"},
        {Integer, "-2147483649", 0, true, "Integer number out of 32-bit range"},
        {Integer, "99999999999999999999999", 0, true, "Integer number out of 32-bit range"},
        {Integer, "-", 0, true, "Integer number expected"},
        {Integer, "1.5", 0, true, "Integer number expected"},
        {Integer, "}", 0, false, "Integer number expected"},
        {Integer, "\"5\"", 0, false, "Integer number expected"},
        {Boolean, "TRUE", 1, true, nullptr},
        {Boolean, "False", 0, true, nullptr},
        {Boolean, "1.0", 0, true, "Boolean expected"},
        {Boolean, "1", 0, false, "Boolean expected"},
        {Number, "1.5", 1.5, true, nullptr},
        {Number, "-.5", -0.5, true, nullptr},
        {Number, "2e3", 2000.0, true, nullptr},
        {Number, "+4", 4.0, true, nullptr},
        {Number, "7", 7.0, true, nullptr},
        {Number, "0.1", 0.1, true, nullptr},
        {Number, "1e-999", 0.0, true, nullptr},  // below the smallest double: 0
        {Number, "1e999", 0.0, true, "Number expected"},
        {Number, "0x1E", 0.0, true, "Number expected"},  // decimal only
        {Number, "1.5.2", 1.5, true, "Number expected"},
        {Number, "-inf", 0.0, true, "Number expected"},
        {Number, "abc", 0.0, false, "Number expected"},
        {Number, "10e9223372036854775807", 0.0, true, "Number expected"},  // the exponent stays in range
        {Number, "1e-9223372036854775807", 0.0, true, nullptr},
        {Number, "1e-999junk", 0.0, true, "Number expected"},
        {Number, "+-0.5", 0.0, true, "Number expected"},
        {Number, "-+0.5", 0.0, true, "Number expected"},
        {Number, "++1", 0.0, true, "Number expected"},
        {Float, "3.4e38", 3.4e38f, true, nullptr},
        {Float, "-1e-50", -0.0f, true, nullptr},
        {Float, "1e39", 0.0, true, "Number out of range"},
        {Float, "-1e300", 0.0, true, "Number out of range"},
        {Float, "1e999", 0.0, true, "Number expected"},
        {Float, "inf", 0.0, false, "Number expected"},
    };
    for (const Case& c : cases) {
        // The word next follows every value, so consumption shows as a change of the current
        // token.
        SceneLexer& lexer = LexText(std::string(c.text) + " next");
        // All results widen to double without loss and are compared exactly, so 0.1 must come out
        // as the nearest double and 3.4e38 as the nearest float.
        const double value = c.reader == Integer   ? lexer.ReadInteger()
                             : c.reader == Boolean ? (lexer.ReadBoolean() ? 1.0 : 0.0)
                             : c.reader == Float   ? lexer.ReadFloat()
                                                   : lexer.ReadNumber();
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(std::string(lexer.TokenText()) == "next", c.consumed) << c.text;
        EXPECT_EQ(Errors(), c.error ? std::vector<std::string>{std::string("scene.txt:1: ") + c.error}
                                    : std::vector<std::string>{})
            << c.text;
    }
}

TEST(SceneLexerReading, ReadWordTakesTheRestOfTheWord) {
    // As plain tokens the first word would break at the slash. ReadWord extends the current token
    // up to the next blank or line end and leaves it current, so a NextToken is needed after each
    // call.
    SceneLexer& lexer = LexText("abc/def:g.h next \"s t\" u\rv w\r\nx");
    EXPECT_STREQ(lexer.ReadWord(), "abc/def:g.h");
    lexer.NextToken();
    EXPECT_STREQ(lexer.ReadWord(), "next");
    lexer.NextToken();
    EXPECT_STREQ(lexer.ReadWord(), "s t");  // a string stays as it is
    lexer.NextToken();
    EXPECT_STREQ(lexer.ReadWord(), "u");  // a lone carriage return ends the line, and the word
    lexer.NextToken();
    EXPECT_STREQ(lexer.ReadWord(), "v");
    EXPECT_EQ(lexer.TokenLine(), 2);
    lexer.NextToken();
    EXPECT_STREQ(lexer.ReadWord(), "w");  // CRLF ends it
    lexer.NextToken();
    EXPECT_STREQ(lexer.TokenText(), "x");
    EXPECT_EQ(lexer.TokenLine(), 3);
}

TEST(SceneLexerText, CrlfIsOneLineEnd) {
    // The same text with LF, CRLF and CR alone gives the same tokens on the same lines.
    for (const char* eol : {"\n", "\r\n", "\r"}) {
        const std::string e = eol;
        SceneLexer& lexer = LexText("a" + e + "\"s" + e + "t\"" + e + "# c" + e + "b" + e);
        std::vector<std::pair<std::string, std::int32_t>> seen;
        while (lexer.token != kTokenEnd) {
            seen.emplace_back(lexer.TokenText(), lexer.TokenLine());
            lexer.NextToken();
        }
        // A token carries the line where it begins, hence 2 for the string, and a line end inside
        // a string is stored as a single \n whatever the source used.
        const std::vector<std::pair<std::string, std::int32_t>> expected = {{"a", 1}, {"s\nt", 2}, {"b", 5}};
        EXPECT_EQ(seen, expected) << (e.size() == 2 ? "CRLF" : e == "\r" ? "CR" : "LF");
    }
    // A CRLF split between two reads of the input is still one line end.
    const std::string word(4095, 'w');
    SceneLexer& lexer = LexText(word + "\r\nb", 4096);
    EXPECT_EQ(std::string(lexer.ReadWord()), word);
    lexer.NextToken();
    EXPECT_STREQ(lexer.TokenText(), "b");
    EXPECT_EQ(lexer.TokenLine(), 2);
}

// Line ends, then one word: a text too long to keep in memory.
class LineEnds : public InputStream {
public:
    // The count is 64 bits wide because the test asks for more lines than a 32-bit integer holds.
    explicit LineEnds(std::int64_t lines) : left_(lines) {}
    // True only once the closing word is out; running out of line ends alone is not the end.
    bool IsEOF() override { return done_; }
    Status ReadBytes(void* destination, std::int32_t count, std::int32_t* got) override {
        *got = 0;
        // Reads after the end give no bytes and say so by status, which keeps a caller that tries
        // again from getting a second word.
        if (done_) return status::kEndOfData;
        auto* bytes = static_cast<char*>(destination);
        // The word comes in a read of its own, after the last line end.
        if (left_ == 0) {
            std::memcpy(bytes, "x", 1);
            *got = 1;
            done_ = true;
            return status::kOk;
        }
        // The smaller value is picked in 64 bits and only then narrowed: it is at most count, so
        // the cast cannot overflow even while left_ is above 2^31.
        const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(count, left_));
        std::memset(bytes, '\n', static_cast<std::size_t>(n));
        left_ -= n;
        *got = n;
        return status::kOk;
    }
    Status ReadString(char*, std::int32_t) override { return status::kNotImplemented; }

private:
    std::int64_t left_;
    bool done_ = false;
};

TEST(SceneLexerText, LinesAreCountedBeyond32Bits) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "2 GiB of line ends: the plain build counts them";
#endif
    constexpr std::int64_t kLines = (std::int64_t{1} << 31) + 5;
    // Attaching an empty text clears earlier messages and tables before the long stream takes its
    // place.
    SceneLexer& lexer = LexText("");
    RefPtr<LineEnds> input = MakeRef<LineEnds>(kLines);
    lexer.Attach(input.get(), "scene.txt");
    EXPECT_STREQ(lexer.TokenText(), "x");
    EXPECT_EQ(lexer.TokenLine(), kLines + 1);
    // The line number has to survive formatting too, not only counting.
    lexer.Error("Invalid symbol");
    EXPECT_EQ(Errors(), std::vector<std::string>{"scene.txt:2147483654: Invalid symbol"});
}

TEST(SceneLexerText, TokensAcrossReadPieces) {
    // Names, numbers, strings, words, blanks and line ends cut at every place
    // by small reads give the tokens, texts and lines of one whole read.
    const std::string text = "Transform2D {\r\n translation -12.5e+1 0x1F\n\t title \"a b\nc\\\"d caf\xc3\xa9\" "
                             "# note\r\n word/x:y\r\n  \"\" end";
    const auto tokens = [](SceneLexer& lexer) {
        std::vector<std::pair<std::string, std::int32_t>> seen;
        while (lexer.token != kTokenEnd) {
            const bool word = lexer.token == kTokenIdentifier && std::string(lexer.TokenText()) == "word";
            seen.emplace_back(word ? lexer.ReadWord() : lexer.TokenText(), lexer.TokenLine() * 100 + lexer.token);
            lexer.NextToken();
        }
        return seen;
    };
    const auto whole = tokens(LexText(text));
    ASSERT_EQ(whole.size(), 10u);
    EXPECT_EQ(whole[7], (std::pair<std::string, std::int32_t>{"word/x:y", 5 * 100 + kTokenIdentifier}));
    // Pieces of one byte cut between any two bytes: inside the CRLF, the escape, the exponent and
    // the two-byte character. The other sizes shift the cuts.
    for (const std::int32_t piece : {1, 2, 3, 5, 7}) EXPECT_EQ(tokens(LexText(text, piece)), whole) << piece;
}

TEST(SceneLexerText, Utf8KeptLatin1Encoded) {
    struct Case {
        const char* literal;  // between the quotes
        const char* bytes;    // the token text
    };
    // Bytes that form valid UTF-8 are kept; otherwise each byte is taken as one Latin-1 character
    // and written as two. So 0xE9 becomes c3 a9, and the overlong e0 80 80 is not kept as a unit
    // but gives three characters, c3 a0 c2 80 c2 80. After a broken lead byte the next byte is
    // looked at afresh: in c3 78 the x stays an x.
    const Case cases[] = {
        {"\xe9", "\xc3\xa9"},                          // Latin-1 e acute
        {"\xc3\xa9", "\xc3\xa9"},                      // already UTF-8
        {"a\xe2\x82\xac" "b", "a\xe2\x82\xac" "b"},    // euro sign
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},      // four bytes
        {"\xc3x", "\xc3\x83x"},                        // a lead byte without its continuation
        {"\xa9", "\xc2\xa9"},                          // a continuation byte alone
        {"\xe0\x80\x80", "\xc3\xa0\xc2\x80\xc2\x80"},  // overlong form
        {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},  // surrogate
        {"\xf4\x90\x80\x80", "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80"},  // beyond U+10FFFF
        {"\xe2\x82", "\xc3\xa2\xc2\x82"},              // cut short by the closing quote
        {"\\\xe9", "\xc3\xa9"},                        // escaped, still one character
    };
    for (const Case& c : cases) {
        // The z after the string shows that an incomplete sequence did not swallow the closing
        // quote as a continuation byte.
        const auto tokens = Scan(std::string("\"") + c.literal + "\" z");
        ASSERT_EQ(tokens.size(), 2u) << ToHex(BytesOf(c.literal));
        // Compared as hex, since broken encodings would be unreadable in a failure message.
        EXPECT_EQ(ToHex(BytesOf(tokens[0].text)), ToHex(BytesOf(c.bytes))) << ToHex(BytesOf(c.literal));
        EXPECT_EQ(tokens[1], (Token{60, "z"}));
    }
}

TEST(SceneLexerErrors, TheFirstHundredAreKeptTheRestCounted) {
    // No @ makes a token, so LexText alone runs through all 150 symbols and stops at the end. The
    // 99 on the first line leave room for one message from the second, which is number 100.
    SceneLexer& lexer = LexText(std::string(99, '@') + "\n" + std::string(51, '@'));
    EXPECT_EQ(lexer.token, kTokenEnd);
    EXPECT_EQ(lexer.ErrorCount(), 150);
    std::vector<std::string> expected(99, "scene.txt:1: Invalid symbol");
    expected.push_back("scene.txt:2: Invalid symbol");
    // 150 errors less the 100 kept.
    expected.push_back("50 more errors");
    EXPECT_EQ(Errors(), expected);
    // The report that ends the compilation is kept all the same, after the count.
    lexer.Error("Out of memory", SceneLexer::kEndingError);
    // The total rises to 151 but the summary line still says 50, because the ending error is
    // listed itself and not counted among the dropped ones.
    EXPECT_EQ(lexer.ErrorCount(), 151);
    expected.push_back("scene.txt:2: Out of memory");
    EXPECT_EQ(Errors(), expected);
}

TEST(SceneLexerNames, DefIdRule) {
    // A name of the form id_N, in any case, asks for ID N; other names take the lowest free ID.
    // Thus id_5 gets 5 and opens 0 to 4 as free, and plain gets 0. The second id_5 gives -1 with
    // no message. ID_7 leaves 6 free. id_0 finds its number held by plain and falls back to 1,
    // other gets 2, and id_x, having no number, gets 3. The last two are beyond 1023 and give -1
    // with a message.
    SceneLexer& lexer = LexText("id_5 plain id_5 ID_7 id_0 other id_x id_1024 id_99999999999");
    std::vector<std::int32_t> ids;
    while (lexer.token != kTokenEnd) {
        ids.push_back(lexer.DefineName());
        lexer.NextToken();
    }
    EXPECT_EQ(ids, (std::vector<std::int32_t>{5, 0, -1, 7, 1, 2, 3, -1, -1}));
    // The count is the highest ID plus one, so it includes the unused slots 4 and 6.
    EXPECT_EQ(lexer.DefCount(), 8);
    const char* names[] = {"plain", "id_0", "other", "id_x", "", "id_5", "", "ID_7"};
    for (std::int32_t id = 0; id < 8; ++id) {
        EXPECT_STREQ(lexer.DefEntry(id).name.c_str(), names[id]) << id;
        // An unused slot has an empty name and the code kFree, so a walk over the table has to
        // expect such gaps.
        EXPECT_EQ(lexer.DefEntry(id).code, *names[id] ? 0 : DefNameEntry::kFree) << id;
    }
    EXPECT_EQ(Errors(), (std::vector<std::string>{"scene.txt:1: Node ID beyond 1023 in DEF name",
                                                  "scene.txt:1: Node ID beyond 1023 in DEF name"}));

    // Lookups match with case, the newest entry first.
    SceneLexer& again = LexText("Box box Box");
    again.DefineName();
    again.NextToken();
    again.DefineName();
    again.NextToken();
    // The current token is the second Box: it finds entry 0 and passes over box at 1. Defining it
    // again is allowed and adds entry 2, which then hides entry 0 from lookups.
    EXPECT_EQ(again.FindDefName(), 0);
    EXPECT_EQ(again.DefineName(), 2);
    EXPECT_EQ(again.FindDefName(), 2);
}

TEST(SceneLexerNames, TablesEndAtTenBitIds) {
    std::string text;
    // One name more than the 1024 that ten bits can number, 0 to 1023.
    for (int i = 0; i < 1025; ++i) text += "n" + std::to_string(i) + " ";
    SceneLexer& lexer = LexText(text);
    std::int32_t last = 0, lastRoute = 0, lastProto = 0;
    while (lexer.token != kTokenEnd) {
        // Each token goes into all three tables, because the naming calls do not advance. Only the
        // results of the last round are kept, those of name 1025.
        last = lexer.DefineName();
        lastRoute = lexer.AddRouteName();
        lastProto = lexer.AddProtoName(nullptr);
        lexer.NextToken();
    }
    EXPECT_EQ(last, -1);
    EXPECT_EQ(lastRoute, -1);
    EXPECT_EQ(lastProto, -1);
    EXPECT_EQ(lexer.DefCount(), 1024);
    EXPECT_EQ(lexer.RouteCount(), 1024);
    EXPECT_EQ(lexer.ProtoCount(), 1024);
    // One message for each table: the refused name is reported once and the count stays at 1024.
    EXPECT_EQ(Errors(), (std::vector<std::string>{"scene.txt:1: Too many DEF names (node IDs are 10 bits)",
                                                  "scene.txt:1: Too many ROUTE names (route IDs are 10 bits)",
                                                  "scene.txt:1: Too many PROTO names (PROTO IDs are 10 bits)"}));
}

// Fills every table and logs an error with the first text, then checks that none of it is visible
// to the second, which uses the same names on purpose.
TEST(SceneLexerNames, SecondCompilationSeesFreshTables) {
    SceneLexer& first = LexText("shared r p");
    first.DefineName();
    first.NextToken();
    first.AddRouteName();
    first.NextToken();
    first.AddProtoName(nullptr);
    first.AddScriptInstance(TextString("s"), nullptr);
    first.Error("an error of the first text");
    EXPECT_EQ(first.ScriptInstanceCount(), 1);

    SceneLexer& second = LexText("shared r p");
    // Both references are the same object, so the fresh state comes from resetting it and not from
    // building a new lexer.
    EXPECT_EQ(&first, &second);
    EXPECT_FALSE(second.HasError());
    EXPECT_EQ(second.FindDefName(), -1);
    // ID 0 again: numbering restarts with each text.
    EXPECT_EQ(second.DefineName(), 0);
    second.NextToken();
    EXPECT_EQ(second.FindRouteName(), -1);
    second.NextToken();
    EXPECT_EQ(second.FindProtoName(), -1);
    EXPECT_EQ(second.ScriptInstanceCount(), 0);
    EXPECT_EQ(second.DefCount(), 1);
    EXPECT_EQ(second.RouteCount(), 0);
    EXPECT_EQ(second.ProtoCount(), 0);
}

TEST(SceneLexerNames, ScriptInstancesByExactName) {
    SceneLexer& lexer = LexText("x");
    // The test only compares the pointer and never looks behind it, so a heap int can serve. The
    // deleter casts back to int*, because deleting it through the ScriptInstance type would be
    // undefined behaviour.
    auto instance = std::shared_ptr<ScriptInstance>(reinterpret_cast<ScriptInstance*>(new int(7)),
                                                    [](ScriptInstance* p) { delete reinterpret_cast<int*>(p); });
    lexer.AddScriptInstance(TextString("Mover"), instance);
    // Returns the very instance that was added, not a copy.
    EXPECT_EQ(lexer.GetScriptInstance("Mover"), instance);
    // A failed lookup prints to standard output; the capture must begin before the call so that
    // the exact text, with its trailing blank, can be checked.
    testing::internal::CaptureStdout();
    EXPECT_EQ(lexer.GetScriptInstance("mover"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Token(Script)::GetInstance] Pas trouv\xc3\xa9 : mover \n");
}

}  // namespace
