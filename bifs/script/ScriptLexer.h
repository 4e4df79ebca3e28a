// The tokens of a Script node's program: a subset of ECMAScript. The lexer
// works on its own copy of the program and knows nothing of the scene text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Token codes; they are also the operator codes the expression coder reads.
enum CTID : std::int32_t {
    kCtFunction = 0, kCtIf, kCtElse, kCtFor, kCtWhile, kCtReturn, kCtBreak, kCtContinue, kCtNew,
    kCtSwitch, kCtCase, kCtDefault,
    kCtLeftBrace = 12, kCtRightBrace, kCtLeftParen, kCtRightParen, kCtLeftBracket, kCtRightBracket,
    kCtMember = 18, kCtNot, kCtOnesComp,
    kCtUnaryMinus = 21,  // never scanned: marks a unary minus for the expression coder
    kCtIncrement = 22, kCtDecrement,
    kCtMultiply = 24, kCtDivide, kCtMod, kCtPlus, kCtMinus, kCtLShift, kCtRShift, kCtRShiftFill,
    kCtLT = 32, kCtLE, kCtGT, kCtGE, kCtEQ, kCtNE,
    kCtAnd = 38, kCtXor, kCtOr, kCtLAnd, kCtLOr, kCtCondTest,
    kCtAssign = 44, kCtPlusEq, kCtMinusEq, kCtMultiplyEq, kCtDivideEq, kCtModEq, kCtLShiftEq,
    kCtRShiftEq, kCtRShiftFillEq, kCtAndEq, kCtXorEq, kCtOrEq,
    kCtComma = 56, kCtSemicolon, kCtColon,
    kCtIdentifier = 59, kCtString, kCtNumber, kCtEnd
};

// How a token code is written in a program ("function", ";", "identifier"),
// for messages.
const char* TokenSpelling(std::int32_t code);

// The words the lexer gives as numbers that are the booleans.
inline bool IsBooleanWord(std::string_view text) {
    return text == "TRUE" || text == "true" || text == "FALSE" || text == "false";
}

class ScriptLexer {
public:
    explicit ScriptLexer(std::string_view text);

    // Scans the next token and returns its code; kCtEnd at the end of the
    // text and on every call after it. Bad input (an unclosed comment or
    // string, a character that starts no token, a NUL byte) throws ScriptError.
    std::int32_t NextToken();

    std::int32_t token = kCtEnd;
    std::string tokenText;  // identifiers, numbers and strings; empty otherwise

private:
    char Peek(std::size_t ahead = 0) const;
    void SkipBlanksAndComments();
    void ReadIdentifier();
    void ReadNumber();
    void ReadString();
    void ReadOperator();

    std::string _text;
    std::size_t _position = 0;
};
