// The Script program coder: parses a program and writes its bit syntax as it
// goes, without a syntax tree. Statements are coded as they are read;
// expressions are collected as token runs and coded as trees over the runs.
// Every failure throws ScriptError; the bits written before it stay, and the
// caller must discard the stream.
//
//   CParser parser(program);
//   for (name : declared field names) parser.AddName(name);
//   parser.EncodeFunctions(encoder);   // {1, function}... 0
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bifs/NameIndex.h"
#include "bifs/script/ScriptLexer.h"

class BitstreamCodec;

// The bits an unsigned value needs: 0 for 0.
std::int32_t BitsForValue(std::uint64_t value);

// The names a program has coded, by their index: a hashed table, so that a
// program of many names never walks the list.
class IdentifierList {
public:
    // The index of the first entry of that name; -1 when absent.
    std::int32_t Find(std::string_view name) const { return FindName(_index, name, -1); }
    void Add(std::string_view name) { _index.Emplace(name, _count++); }
    std::int32_t Count() const { return _count; }

private:
    NameMap<std::int32_t, NameCase::Exact> _index;
    std::int32_t _count = 0;
};

class CParser {
public:
    // Blocks and expressions nest at most this deep; a chain of one left-
    // grouping operator (a + b + c ...) is one level however long.
    static constexpr std::int32_t kMaxNesting = 256;

    explicit CParser(std::string_view text);

    void AddName(std::string_view name) { _identifiers.Add(name); }
    void EncodeFunctions(BitstreamCodec& encoder);

private:
    struct Token {
        std::int32_t code;
        std::int32_t text;        // index into the texts, -1 for a token without text
        std::int32_t match = -1;  // the position of the matching bracket of a (, [, {, ), ] or }
    };
    // A run of tokens read again in place of the lexer (a function literal's body).
    struct Replay {
        std::vector<Token> tokens;
        std::vector<std::string> texts;
        std::size_t next = 0;
    };
    struct PendingBits {
        std::uint64_t value;
        std::int32_t count;  // kCaseValue: a case label, written in the switch's width
        const char* name;
    };
    static constexpr std::int32_t kCaseValue = -1;
    class Recording;
    class ReplayScope;
    // Bounds the recursion of blocks and expressions.
    class Nesting {
    public:
        explicit Nesting(CParser& parser);
        ~Nesting() { --_parser._depth; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;

    private:
        CParser& _parser;
    };

    void Put(std::uint64_t value, std::int32_t count, const char* name);
    void Advance();
    void Expect(std::int32_t token) const;
    // The current token as the program writes it, for messages.
    std::string Current() const;

    // program and statements
    void EncodeFunction();
    void EncodeArguments();
    void EncodeStatementBlock();
    void EncodeStatements();
    void EncodeStatement();
    void ifStatement();
    void forStatement();
    void whileStatement();
    void returnStatement();
    void switchStatement();
    void EncodeCaseValue();
    void EncodeCaseBody();
    void EncodeOptionalExpression(bool allowVar);
    bool AtVar() const { return _token == kCtIdentifier && _text == "var"; }
    void EncodeVarList();

    // identifiers, numbers, strings
    void EncodeIdentifier(const std::string& name);
    void EncodeNumber(const std::string& text);
    void EncodeScriptInteger(std::uint64_t value);
    void EncodeScriptReal(const std::string& text);
    void EncodeScriptString(const std::string& text);

    // expression lists
    void EncodeExpressionList();  // collected from the lexer
    void EncodeExpressionList(std::int32_t start, std::int32_t end);
    void EncodeSplitList(const std::vector<std::int32_t>& splits);
    std::vector<std::int32_t> compoundExpression();
    void CollectGroup();
    void MatchBrackets();
    std::vector<std::int32_t> FindClosing(std::int32_t start, std::int32_t end) const;
    std::int32_t MoveUntil(std::int32_t closer, std::int32_t from, std::int32_t end) const;
    void AppendToQueue();

    // expressions
    std::int32_t TokenAt(std::int32_t position) const;
    const std::string& TextAt(std::int32_t position) const;
    std::string Describe(std::int32_t position) const;
    std::int32_t EncodeExpression(std::int32_t start, std::int32_t end);
    void EncodeFunctionCall(std::int32_t start, std::int32_t end);
    void EncodeNewObject(std::int32_t start, std::int32_t end);
    void EncodeMemberAccess(std::int32_t start, std::int32_t root, std::int32_t end);
    void EncodeMethodCall(std::int32_t start, std::int32_t root, std::int32_t end);
    void EncodeArrayIndex(std::int32_t start, std::int32_t root, std::int32_t end);
    void EncodeCondition(std::int32_t start, std::int32_t root, std::int32_t end);
    void EncodeFunctionLiteral(std::int32_t root, std::int32_t end);
    void EncodeParams(std::int32_t start, std::int32_t end);
    void ExpectAt(std::int32_t position, std::int32_t end, std::int32_t token) const;

    std::int32_t _token = kCtEnd;
    std::string _text;  // the current token's text
    ScriptLexer _lexer;
    Replay* _replay = nullptr;
    std::vector<Token> _tokens;
    std::vector<std::string> _texts;
    IdentifierList _identifiers;
    BitstreamCodec* _encoder = nullptr;
    std::vector<PendingBits>* _recording = nullptr;
    std::int32_t _depth = 0;
};
