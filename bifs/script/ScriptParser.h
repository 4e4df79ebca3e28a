// The Script program coder: parses a program and writes its bit syntax as it
// goes, without a syntax tree. Statements are coded as they are read;
// expressions are collected as token runs and coded as trees over the runs.
// Every failure throws ScriptError; the bits written before it stay, and the
// caller must discard the stream.
//
//   CParser parser(program, host);
//   for (name : declared field names) parser.AddName(name);
//   parser.EncodeFunctions(encoder);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bifs/script/ScriptLexer.h"

class BitstreamCodec;

// What the program coder asks of the Script node whose program it codes.
class ScriptProgramHost {
public:
    virtual ~ScriptProgramHost() = default;
    // Node code of the node a declared field was given with USE; -1 when the
    // name is no such field.
    virtual std::int32_t FieldNodeCode(const char* name) const = 0;
    // DEF id of the field member of the node class code; -1 when the field
    // has none, -2 when the class or the field is unknown.
    virtual std::int32_t MemberDefId(std::int32_t code, const char* member) const = 0;
    // A report that does not stop the coding but fails the compilation.
    virtual void Report(const char* message) = 0;
};

// Smallest b >= 1 with 2^b > n.
std::int32_t BitsForCount(std::int32_t n);

// Token codes of the expression being coded; At() checks its index.
class IntBuffer {
public:
    void Append(std::int32_t value) { _data.push_back(value); }
    std::int32_t At(std::int32_t index) const;
    std::int32_t Count() const { return static_cast<std::int32_t>(_data.size()); }
    void Clear() { _data.clear(); }

private:
    std::vector<std::int32_t> _data;
};

// Owned strings read in the order they were appended.
class StringQueue {
public:
    void Append(const std::string& text) { _data.push_back(text); }
    std::string Pop();
    std::int32_t IndexOf(const std::string& text) const;
    std::int32_t Count() const { return static_cast<std::int32_t>(_data.size()); }

private:
    std::vector<std::string> _data;
    std::size_t _cursor = 0;
};

class CParser {
public:
    // Blocks and expressions nest at most this deep.
    static constexpr std::int32_t kMaxNesting = 256;

    CParser(const char* text, ScriptProgramHost& host);

    void AddName(const char* name) { _identifiers.Append(name); }
    void EncodeFunctions(BitstreamCodec& encoder);

private:
    struct PendingBits {
        std::uint64_t value;
        std::int32_t count;
        std::string name;
    };
    class Recording;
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

    void Put(std::uint64_t value, std::int32_t count, const std::string& name);
    void Advance() { _token = _lexer.NextToken(); }
    void Expect(std::int32_t token) const;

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
    void EncodeCaseBody();
    void EncodeOptionalExpression();

    // identifiers, numbers, strings
    void EncodeIdentifier(const std::string& name);
    void EncodeNumber(const std::string& text);
    void EncodeScriptInteger(const std::string& text, std::uint64_t value);
    void EncodeScriptReal(const std::string& text);
    void EncodeScriptString(const std::string& text);

    // expression lists
    void EncodeExpressionList();  // collected from the lexer
    void EncodeExpressionList(std::int32_t start, std::int32_t end);
    void EncodeSplitList(const std::vector<std::int32_t>& splits);
    std::vector<std::int32_t> compoundExpression();
    std::vector<std::int32_t> FindClosing(std::int32_t start, std::int32_t end) const;
    std::int32_t MoveUntil(std::int32_t closer, std::int32_t from, std::int32_t end) const;
    void AppendToQueue();

    // expressions
    std::int32_t EncodeExpression(std::int32_t start, std::int32_t end, bool isObject);
    void EncodeObjectIdentifier(const std::string& name);
    void EncodeFunctionCall(std::int32_t start, std::int32_t root, std::int32_t end);
    void EncodeNewObject(std::int32_t start, std::int32_t root, std::int32_t end);
    void EncodeMemberAccess(std::int32_t start, std::int32_t root, std::int32_t end);
    void EncodeMethodCall(std::int32_t start, std::int32_t root, std::int32_t end);
    void EncodeArrayIndex(std::int32_t start, std::int32_t root, std::int32_t end);
    void EncodeCondition(std::int32_t start, std::int32_t root, std::int32_t end);
    void EncodeParams(std::int32_t start, std::int32_t end);
    void ExpectAt(std::int32_t position, std::int32_t end, std::int32_t token) const;

    std::int32_t _token = kCtEnd;
    ScriptLexer _lexer;
    IntBuffer _tokens;
    StringQueue _texts;
    StringQueue _identifiers;
    std::int32_t _objectNodeCode = -1;
    ScriptProgramHost& _host;
    BitstreamCodec* _encoder = nullptr;
    std::vector<PendingBits>* _recording = nullptr;
    std::int32_t _depth = 0;
};
