#include "bifs/script/ScriptParser.h"

#include <cstdarg>
#include <cstdio>

#include "FrameworkAPI/ACBaseCodecs.h"
#include "bifs/script/ScriptError.h"

void ScriptFail(const char* format, ...) {
    char message[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    throw ScriptError(message);
}

std::int32_t BitsForCount(std::int32_t n) {
    std::int32_t b = 1;
    while (b < 31 && (std::int64_t{1} << b) <= n) ++b;
    return b;
}

std::int32_t IntBuffer::At(std::int32_t index) const {
    if (index < 0 || index >= Count()) ScriptFail("Error: Buffer out of range (%d)", index);
    return _data[static_cast<std::size_t>(index)];
}

std::string StringQueue::Pop() {
    if (_cursor >= _data.size()) ScriptFail("Error: read from empty queue");
    return _data[_cursor++];
}

std::int32_t StringQueue::IndexOf(const std::string& text) const {
    for (std::size_t i = 0; i < _data.size(); ++i)
        if (_data[i] == text) return static_cast<std::int32_t>(i);
    return -1;
}

// Redirects the parser's bits into a list until it ends, so that a case body
// can be coded as one statement or as a block once its end is known.
class CParser::Recording {
public:
    Recording(CParser& parser, std::vector<PendingBits>& into) : _parser(parser), _saved(parser._recording) {
        parser._recording = &into;
    }
    ~Recording() { _parser._recording = _saved; }

private:
    CParser& _parser;
    std::vector<PendingBits>* _saved;
};

CParser::Nesting::Nesting(CParser& parser) : _parser(parser) {
    if (_parser._depth >= kMaxNesting) ScriptFail("Error: nesting deeper than %d", kMaxNesting);
    ++_parser._depth;
}

CParser::CParser(const char* text, ScriptProgramHost& host) : _lexer(text), _host(host) { Advance(); }

void CParser::Put(std::uint64_t value, std::int32_t count, const std::string& name) {
    if (_recording) {
        _recording->push_back({value, count, name});
        return;
    }
    if (Failed(_encoder->PutBits(value, count, name.c_str()))) ScriptFail("Error: bits cannot be written");
}

void CParser::Expect(std::int32_t token) const {
    if (_token != token) ScriptFail("Error: token %d read, %d expected", _token, token);
}

// ---- program and functions ----

void CParser::EncodeFunctions(BitstreamCodec& encoder) {
    _encoder = &encoder;
    while (_token != kCtEnd) {
        Put(1, 1, "hasFunction");
        EncodeFunction();
    }
    Put(0, 1, "No_More_Function");
}

void CParser::EncodeFunction() {
    Expect(kCtFunction);
    Advance();
    Expect(kCtIdentifier);
    EncodeIdentifier(_lexer.tokenText);
    Advance();
    Expect(kCtLeftParen);
    Advance();
    EncodeArguments();
    Expect(kCtRightParen);
    Advance();
    EncodeStatementBlock();
}

void CParser::EncodeArguments() {
    while (_token != kCtRightParen) {
        Put(1, 1, "Argument");
        Expect(kCtIdentifier);
        EncodeIdentifier(_lexer.tokenText);
        Advance();
        if (_token == kCtComma) Advance();
    }
    Put(0, 1, "No_More_Argument");
}

// ---- statements ----

void CParser::EncodeStatementBlock() {
    if (_token == kCtLeftBrace) {
        Advance();
        Put(1, 1, "Statement_Block");
        EncodeStatements();
        Expect(kCtRightBrace);
        Advance();
    } else {
        Put(0, 1, "Single Statement");
        EncodeStatement();
    }
}

void CParser::EncodeStatements() {
    while (_token != kCtRightBrace) {
        Put(1, 1, "Statement");
        EncodeStatement();
    }
    Put(0, 1, "No_More_Statement");
}

void CParser::EncodeStatement() {
    const Nesting nesting(*this);
    switch (_token) {
    case kCtIf:
        Put(0, 3, "if_Statement");
        ifStatement();
        break;
    case kCtFor:
        Put(1, 3, "for_Statement");
        forStatement();
        break;
    case kCtWhile:
        Put(2, 3, "while_Statement");
        whileStatement();
        break;
    case kCtReturn:
        Put(3, 3, "return_Statement");
        returnStatement();
        Expect(kCtSemicolon);
        Advance();
        break;
    case kCtBreak:
    case kCtContinue:
        Put(_token == kCtBreak ? 5 : 6, 3, _token == kCtBreak ? "break_Statement" : "continue_Statement");
        Advance();
        Expect(kCtSemicolon);
        Advance();
        break;
    case kCtSwitch:
        Put(7, 3, "switch_Statement");
        switchStatement();
        break;
    default:
        if (_token == kCtEnd) ScriptFail("Error: Non-end compoundExpression");
        Put(4, 3, "Compound_Expression");
        EncodeExpressionList();
        Expect(kCtSemicolon);
        Advance();
        break;
    }
}

void CParser::ifStatement() {
    Advance();
    Expect(kCtLeftParen);
    Advance();
    EncodeExpressionList();
    Expect(kCtRightParen);
    Advance();
    EncodeStatementBlock();
    if (_token == kCtElse) {
        Advance();
        Put(1, 1, "else_Statement");
        EncodeStatementBlock();
    } else {
        Put(0, 1, "No_else_Statement");
    }
}

void CParser::forStatement() {
    Advance();
    Expect(kCtLeftParen);
    Advance();
    EncodeOptionalExpression();
    Expect(kCtSemicolon);
    Advance();
    EncodeOptionalExpression();
    Expect(kCtSemicolon);
    Advance();
    EncodeOptionalExpression();
    Expect(kCtRightParen);
    Advance();
    EncodeStatementBlock();
}

void CParser::EncodeOptionalExpression() {
    if (_token == kCtSemicolon || _token == kCtRightParen) {
        Put(0, 1, "Optional_Expression_Empty");
    } else {
        Put(1, 1, "Optional_Expression");
        EncodeExpressionList();
    }
}

void CParser::whileStatement() {
    Advance();
    Expect(kCtLeftParen);
    Advance();
    EncodeExpressionList();
    Expect(kCtRightParen);
    Advance();
    EncodeStatementBlock();
}

void CParser::returnStatement() {
    Advance();
    if (_token == kCtSemicolon) {
        Put(0, 1, "return_Nothing");
    } else {
        Put(1, 1, "return_Something");
        EncodeExpressionList();
    }
}

namespace {
bool EndsCaseBody(std::int32_t token) {
    return token == kCtCase || token == kCtDefault || token == kCtRightBrace || token == kCtEnd;
}
}  // namespace

// The cases form a list whose first entry has no "hasMoreCases" bit, so a
// switch needs a case before anything else; a default must come last.
void CParser::switchStatement() {
    Advance();
    Expect(kCtLeftParen);
    Advance();
    EncodeExpressionList();
    Expect(kCtRightParen);
    Advance();
    Expect(kCtLeftBrace);
    Advance();
    bool first = true;
    for (;;) {
        if (_token == kCtCase) {
            if (!first) Put(1, 1, "hasMoreCases");
            first = false;
            Advance();
            EncodeExpressionList();
            Expect(kCtColon);
            Advance();
            EncodeCaseBody();
        } else if (first && (_token == kCtRightBrace || _token == kCtDefault)) {
            ScriptFail("[CParser::switchStatement] Error no case at all");
        } else if (_token == kCtRightBrace) {
            Put(0, 1, "hasMoreCases");
            Put(0, 1, "hasDefault");
            Advance();
            return;
        } else if (_token == kCtDefault) {
            Put(0, 1, "hasMoreCases");
            Put(1, 1, "hasDefault");
            Advance();
            Expect(kCtColon);
            Advance();
            EncodeCaseBody();
            if (_token != kCtRightBrace) ScriptFail("[CParser::switchStatement] Error : default has to be followed by }");
            Advance();
            return;
        } else {
            ScriptFail("[CParser::switchStatement] Error : token %d read, case, default or } expected", _token);
        }
    }
}

// A case body runs to the next case, default or closing brace: one
// statement is coded as such, anything else (none, several) as a block.
void CParser::EncodeCaseBody() {
    if (_token == kCtLeftBrace) {
        EncodeStatementBlock();
        if (!EndsCaseBody(_token))
            ScriptFail("[CParser::switchStatement] Error : token %d read after a case block, case, default or } expected",
                       _token);
        return;
    }
    if (EndsCaseBody(_token)) {
        Put(1, 1, "Statement_Block");
        Put(0, 1, "No_More_Statement");
        return;
    }
    std::vector<PendingBits> firstStatement;
    {
        const Recording recording(*this, firstStatement);
        EncodeStatement();
    }
    const bool single = EndsCaseBody(_token);
    if (single) {
        Put(0, 1, "Single Statement");
    } else {
        Put(1, 1, "Statement_Block");
        Put(1, 1, "Statement");
    }
    for (const PendingBits& bits : firstStatement) Put(bits.value, bits.count, bits.name);
    if (single) return;
    while (!EndsCaseBody(_token)) {
        Put(1, 1, "Statement");
        EncodeStatement();
    }
    Put(0, 1, "No_More_Statement");
}

// ---- identifiers, numbers, strings ----

void CParser::EncodeIdentifier(const std::string& name) {
    const std::int32_t index = _identifiers.IndexOf(name);
    if (index >= 0) {
        Put(1, 1, "Used_Identifier_Name");
        Put(static_cast<std::uint64_t>(index), BitsForCount(_identifiers.Count() - 1), "Used_Identifier_Code");
    } else {
        Put(0, 1, "New_Identifier_Name");
        _identifiers.Append(name);
    }
}

namespace {

bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

// A decimal real: digits with at most one point (at least one digit), then
// an optional exponent with an optional sign and at least one digit.
bool IsRealSyntax(const std::string& text) {
    std::size_t i = 0, digits = 0;
    while (i < text.size() && IsDigitChar(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') ++i;
    while (i < text.size() && IsDigitChar(text[i])) ++i, ++digits;
    if (digits == 0) return false;
    if (i == text.size()) return true;
    if (text[i] != 'e' && text[i] != 'E') return false;
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    const std::size_t exponent = i;
    while (i < text.size() && IsDigitChar(text[i])) ++i;
    return i == text.size() && i > exponent;
}

bool IsHexText(const std::string& text) { return text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'); }

bool IsRealText(const std::string& text) {
    if (text.empty() || !(IsDigitChar(text[0]) || text[0] == '.') || IsHexText(text)) return false;
    return text.find_first_of(".eE") != std::string::npos;
}

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

// The whole text in its base; false for a stray character, no digit or a
// value beyond 64 bits.
bool ParseInteger(const std::string& text, std::uint64_t* value) {
    if (text == "TRUE" || text == "true" || text == "FALSE" || text == "false") {
        *value = text[0] == 'T' || text[0] == 't';
        return true;
    }
    if (text.empty() || !IsDigitChar(text[0])) return false;
    std::size_t i = 0;
    int base = 10;
    if (IsHexText(text)) {
        base = 16;
        i = 2;
    } else if (text.size() > 1 && text[0] == '0') {
        base = 8;
        i = 1;
    }
    if (i == text.size()) return false;
    std::uint64_t v = 0;
    for (; i < text.size(); ++i) {
        const int d = DigitValue(text[i]);
        if (d >= base || v > (UINT64_MAX - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base))
            return false;
        v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    }
    *value = v;
    return true;
}

}  // namespace

// Integers that the 5-bit width cannot hold (2^31 and more) are coded as the
// real of the same value.
void CParser::EncodeNumber(const std::string& text) {
    if (IsRealText(text)) {
        Put(0, 1, "Real_Number");
        EncodeScriptReal(text);
        return;
    }
    std::uint64_t value = 0;
    if (!ParseInteger(text, &value)) ScriptFail("Error: %s is not an integer", text.c_str());
    if (value > INT32_MAX) {
        Put(0, 1, "Real_Number");
        EncodeScriptReal(std::to_string(value));
        return;
    }
    Put(1, 1, "Integer");
    EncodeScriptInteger(text, value);
}

void CParser::EncodeScriptInteger(const std::string& text, std::uint64_t value) {
    const std::int32_t n = BitsForCount(static_cast<std::int32_t>(value));
    Put(static_cast<std::uint64_t>(n), 5, "NBITS_For_Integer");
    Put(value, n, text);
}

void CParser::EncodeScriptReal(const std::string& text) {
    if (!IsRealSyntax(text)) ScriptFail("Error: %s is not an real number", text.c_str());
    for (const char c : text) {
        if (IsDigitChar(c)) Put(static_cast<std::uint64_t>(c - '0'), 4, "Digital");
        else if (c == '.') Put(10, 4, "Decimal Point");
        else if (c == 'e' || c == 'E') Put(11, 4, "Exponential");
        else if (c == '-') Put(12, 4, "MinusSign");
        // a '+' of the exponent is the default sign and has no code
    }
    Put(15, 4, "End Symbol");
}

void CParser::EncodeScriptString(const std::string& text) {
    if (text.size() > INT32_MAX) ScriptFail("Error: string too long");
    const auto length = static_cast<std::uint32_t>(text.size());
    std::int32_t lengthBits = 0;
    while (lengthBits < 32 && (length >> lengthBits) != 0) ++lengthBits;
    Put(static_cast<std::uint64_t>(lengthBits), 5, "value.lengthBits");
    Put(length, lengthBits, "value.length");
    for (const char c : text) Put(static_cast<std::uint8_t>(c), 8, "value");
}

// ---- expression lists ----

void CParser::AppendToQueue() {
    if (_token == kCtIdentifier || _token == kCtNumber || _token == kCtString) _texts.Append(_lexer.tokenText);
    _tokens.Append(_token);
}

// Collects one list from the lexer into the token queue; the result holds
// its bounds: the start, the position of each top-level comma, the end.
std::vector<std::int32_t> CParser::compoundExpression() {
    _tokens.Clear();
    std::vector<std::int32_t> splits{0};
    if (_token != kCtSemicolon && _token != kCtRightParen) {
        std::int32_t openConditions = 0;
        for (;;) {
            if (_token == kCtRightParen) break;
            if (_token == kCtEnd) ScriptFail("Error: Non-end compoundExpression");
            if (_token == kCtCondTest) ++openConditions;
            if (_token == kCtColon) {
                if (openConditions == 0) break;
                --openConditions;
            }
            AppendToQueue();
            if (_token == kCtLeftParen || _token == kCtLeftBracket) {
                std::int32_t depth = 1;
                while (depth > 0) {
                    Advance();
                    if (_token == kCtEnd) break;
                    AppendToQueue();
                    if (_token == kCtLeftParen || _token == kCtLeftBracket) ++depth;
                    if (_token == kCtRightParen || _token == kCtRightBracket) --depth;
                }
            } else if (_token == kCtComma) {
                splits.push_back(_tokens.Count() - 1);
            }
            Advance();
            if (_token == kCtSemicolon) break;
        }
    }
    if (_token == kCtEnd) ScriptFail("Error: Non-end compoundExpression");
    splits.push_back(_tokens.Count());
    if (_token == kCtSemicolon || _token == kCtRightParen) _tokens.Append(_token);
    return splits;
}

std::vector<std::int32_t> CParser::FindClosing(std::int32_t start, std::int32_t end) const {
    std::vector<std::int32_t> splits{start};
    for (std::int32_t p = start; p < end; ++p) {
        const std::int32_t t = _tokens.At(p);
        if (t == kCtLeftParen) {
            p = MoveUntil(kCtRightParen, p, end);
            if (p < 0) ScriptFail("Error: can't find closing )");
        } else if (t == kCtLeftBracket) {
            p = MoveUntil(kCtRightBracket, p, end);
            if (p < 0) ScriptFail("Error: can't find closing ]");
        } else if (t == kCtComma) {
            splits.push_back(p);
        }
    }
    splits.push_back(end);
    return splits;
}

std::int32_t CParser::MoveUntil(std::int32_t closer, std::int32_t from, std::int32_t end) const {
    std::int32_t opener;
    switch (closer) {
    case kCtRightParen: opener = kCtLeftParen; break;
    case kCtRightBracket: opener = kCtLeftBracket; break;
    case kCtColon: opener = kCtCondTest; break;
    default: ScriptFail("Error: illegal MoveUntil %d", closer);
    }
    std::int32_t depth = 0;
    for (std::int32_t p = from; p < end; ++p) {
        const std::int32_t t = _tokens.At(p);
        if (t == opener) ++depth;
        if (t == closer && --depth == 0) return p;
    }
    return -1;
}

void CParser::EncodeExpressionList() { EncodeSplitList(compoundExpression()); }

void CParser::EncodeExpressionList(std::int32_t start, std::int32_t end) { EncodeSplitList(FindClosing(start, end)); }

void CParser::EncodeSplitList(const std::vector<std::int32_t>& splits) {
    EncodeExpression(splits[0], splits[1], false);
    for (std::size_t i = 1; i + 1 < splits.size(); ++i) {
        Put(1, 1, "More_Expression");
        EncodeExpression(splits[i] + 1, splits[i + 1], false);
    }
    Put(0, 1, "No_More_Expression");
}
