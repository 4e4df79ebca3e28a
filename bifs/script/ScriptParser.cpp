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

std::int32_t BitsForValue(std::uint64_t value) {
    std::int32_t b = 0;
    while (value >> b) ++b;
    return b;
}

// Redirects the parser's bits into a list until it ends, so that a case body
// can be coded as one statement or as a block once its end is known, and a
// switch's case width once all its labels are.
class CParser::Recording {
public:
    Recording(CParser& parser, std::vector<PendingBits>& into) : _parser(parser), _saved(parser._recording) {
        parser._recording = &into;
    }
    ~Recording() { _parser._recording = _saved; }
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

private:
    CParser& _parser;
    std::vector<PendingBits>* _saved;
};

// Reads a replay in place of the current token source until it ends; the
// expression being coded is kept aside and comes back after.
class CParser::ReplayScope {
public:
    ReplayScope(CParser& parser, Replay& replay)
        : _parser(parser), _saved(parser._replay), _token(parser._token), _text(std::move(parser._text)),
          _tokens(std::move(parser._tokens)), _texts(std::move(parser._texts)) {
        parser._replay = &replay;
        parser._tokens.clear();
        parser._texts.clear();
    }
    ~ReplayScope() {
        _parser._replay = _saved;
        _parser._token = _token;
        _parser._text = std::move(_text);
        _parser._tokens = std::move(_tokens);
        _parser._texts = std::move(_texts);
    }
    ReplayScope(const ReplayScope&) = delete;
    ReplayScope& operator=(const ReplayScope&) = delete;

private:
    CParser& _parser;
    Replay* _saved;
    std::int32_t _token;
    std::string _text;
    std::vector<Token> _tokens;
    std::vector<std::string> _texts;
};

CParser::Nesting::Nesting(CParser& parser) : _parser(parser) {
    if (_parser._depth >= kMaxNesting) ScriptFail("Error: nesting deeper than %d", kMaxNesting);
    ++_parser._depth;
}

CParser::CParser(std::string_view text) : _lexer(text) { Advance(); }

void CParser::Advance() {
    if (!_replay) {
        _token = _lexer.NextToken();
        _text = _lexer.tokenText;
        return;
    }
    if (_replay->next >= _replay->tokens.size()) {
        _token = kCtEnd;
        _text.clear();
        return;
    }
    const Token& t = _replay->tokens[_replay->next++];
    _token = t.code;
    _text = t.text >= 0 ? _replay->texts[static_cast<std::size_t>(t.text)] : std::string();
}

void CParser::Put(std::uint64_t value, std::int32_t count, const char* name) {
    if (_recording) {
        _recording->push_back({value, count, name});
        return;
    }
    if (Failed(_encoder->PutBits(value, count, name))) ScriptFail("Error: bits cannot be written");
}

namespace {
// A token as the program writes it: the text of an identifier or a number,
// a string in quotes, the spelling of anything else.
std::string Spelled(std::int32_t code, const std::string& text) {
    if (code == kCtString) return "\"" + text + "\"";
    if (code == kCtIdentifier || code == kCtNumber) return text;
    return TokenSpelling(code);
}
}  // namespace

std::string CParser::Current() const { return Spelled(_token, _text); }

// The token at position as the program writes it ("end of program" past the queue).
std::string CParser::Describe(std::int32_t position) const {
    if (position < 0 || static_cast<std::size_t>(position) >= _tokens.size()) return TokenSpelling(kCtEnd);
    const Token& t = _tokens[static_cast<std::size_t>(position)];
    return Spelled(t.code, t.text >= 0 ? _texts[static_cast<std::size_t>(t.text)] : std::string());
}

void CParser::Expect(std::int32_t token) const {
    if (_token != token) ScriptFail("Error: token '%s' read, '%s' expected", Current().c_str(), TokenSpelling(token));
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
    EncodeIdentifier(_text);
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
        EncodeIdentifier(_text);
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
        if (AtVar()) EncodeVarList();
        else EncodeExpressionList();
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
    EncodeOptionalExpression(true);
    Expect(kCtSemicolon);
    Advance();
    EncodeOptionalExpression(false);
    Expect(kCtSemicolon);
    Advance();
    EncodeOptionalExpression(false);
    Expect(kCtRightParen);
    Advance();
    EncodeStatementBlock();
}

void CParser::EncodeOptionalExpression(bool allowVar) {
    if (_token == kCtSemicolon || _token == kCtRightParen) {
        Put(0, 1, "Optional_Expression_Empty");
        return;
    }
    Put(1, 1, "Optional_Expression");
    if (allowVar && AtVar()) EncodeVarList();
    else EncodeExpressionList();
}

// "var a, b = 1, c" is the list of one var expression naming a, b and c,
// followed by the assignments of those given a value, in their order.
void CParser::EncodeVarList() {
    Advance();
    const std::vector<std::int32_t> splits = compoundExpression();
    Put(49, 6, "ET_VAR");
    for (std::size_t i = 0; i + 1 < splits.size(); ++i) {
        const std::int32_t begin = i == 0 ? splits[0] : splits[i] + 1, end = splits[i + 1];
        ExpectAt(begin, end, kCtIdentifier);
        if (end - begin > 1) ExpectAt(begin + 1, end, kCtAssign);
        Put(1, 1, "Var_Identifier");
        EncodeIdentifier(TextAt(begin));
    }
    Put(0, 1, "No_More_Var_Identifier");
    for (std::size_t i = 0; i + 1 < splits.size(); ++i) {
        const std::int32_t begin = i == 0 ? splits[0] : splits[i] + 1, end = splits[i + 1];
        if (end - begin <= 1) continue;
        Put(1, 1, "More_Expression");
        EncodeExpression(begin, end);
    }
    Put(0, 1, "No_More_Expression");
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

// The case width comes before the first case, so the cases are recorded
// until every label is known. The first case has no "hasMoreCases" bit
// before it, so a switch needs a case before anything else; a default must
// come last.
void CParser::switchStatement() {
    Advance();
    Expect(kCtLeftParen);
    Advance();
    EncodeExpressionList();
    Expect(kCtRightParen);
    Advance();
    Expect(kCtLeftBrace);
    Advance();
    std::vector<PendingBits> cases;
    {
        const Recording recording(*this, cases);
        bool first = true, done = false;
        while (!done) {
            if (_token == kCtCase) {
                if (!first) Put(1, 1, "hasMoreCases");
                first = false;
                Advance();
                EncodeCaseValue();
                Expect(kCtColon);
                Advance();
                EncodeCaseBody();
            } else if (first && (_token == kCtRightBrace || _token == kCtDefault)) {
                ScriptFail("[CParser::switchStatement] Error no case at all");
            } else if (_token == kCtRightBrace) {
                Put(0, 1, "hasMoreCases");
                Put(0, 1, "hasDefault");
                Advance();
                done = true;
            } else if (_token == kCtDefault) {
                Put(0, 1, "hasMoreCases");
                Put(1, 1, "hasDefault");
                Advance();
                Expect(kCtColon);
                Advance();
                EncodeCaseBody();
                if (_token != kCtRightBrace)
                    ScriptFail("[CParser::switchStatement] Error : default has to be followed by }");
                Advance();
                done = true;
            } else {
                ScriptFail("[CParser::switchStatement] Error : token '%s' read, case, default or } expected",
                           Current().c_str());
            }
        }
    }
    std::uint64_t largest = 0;
    for (const PendingBits& bits : cases)
        if (bits.count == kCaseValue && bits.value > largest) largest = bits.value;
    const std::int32_t caseBits = BitsForValue(largest);
    Put(static_cast<std::uint64_t>(caseBits), 5, "caseBits");
    for (const PendingBits& bits : cases) Put(bits.value, bits.count == kCaseValue ? caseBits : bits.count, bits.name);
}

namespace {
bool ParseInteger(const std::string& text, std::uint64_t* value);
}  // namespace

// A case label is a number: an integer of at most 31 bits, not negative.
void CParser::EncodeCaseValue() {
    std::uint64_t value = 0;
    if (_token != kCtNumber || IsBooleanWord(_text) || !ParseInteger(_text, &value) || value > INT32_MAX)
        ScriptFail("Error: case label '%s' is not an integer from 0 to %d", Current().c_str(), INT32_MAX);
    _recording->push_back({value, kCaseValue, "caseValue"});
    Advance();
}

// A case body runs to the next case, default or closing brace: one
// statement is coded as such, anything else (none, several) as a block.
void CParser::EncodeCaseBody() {
    if (_token == kCtLeftBrace) {
        EncodeStatementBlock();
        if (!EndsCaseBody(_token))
            ScriptFail("[CParser::switchStatement] Error : token '%s' read after a case block, case, default or } expected",
                       Current().c_str());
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

// function (a, b) { ... }: the arguments, then the body, whose statements
// are read again from the queue as the statement coder reads a program.
void CParser::EncodeFunctionLiteral(std::int32_t root, std::int32_t end) {
    std::int32_t p = root + 2;
    while (TokenAt(p) != kCtRightParen) {
        ExpectAt(p, end, kCtIdentifier);
        Put(1, 1, "Argument");
        EncodeIdentifier(TextAt(p));
        if (TokenAt(++p) == kCtComma) ++p;
    }
    Put(0, 1, "No_More_Argument");
    Replay body;
    for (std::int32_t q = p + 1; q < end; ++q) {
        const Token& t = _tokens[static_cast<std::size_t>(q)];
        std::int32_t text = -1;
        if (t.text >= 0) {
            text = static_cast<std::int32_t>(body.texts.size());
            body.texts.push_back(_texts[static_cast<std::size_t>(t.text)]);
        }
        body.tokens.push_back({t.code, text, -1});
    }
    const ReplayScope scope(*this, body);
    Advance();
    EncodeStatementBlock();
    if (_token != kCtEnd) ScriptFail("Error: illegal token '%s' read", Current().c_str());
}

// ---- identifiers, numbers, strings ----

// A known name by its index in as many bits as the list's size needs; a new
// one by its text, which then joins the list.
void CParser::EncodeIdentifier(const std::string& name) {
    const std::int32_t index = _identifiers.Find(name);
    if (index >= 0) {
        Put(1, 1, "received");
        Put(static_cast<std::uint64_t>(index), BitsForValue(static_cast<std::uint64_t>(_identifiers.Count() - 1)),
            "identifierCode");
        return;
    }
    Put(0, 1, "received");
    EncodeScriptString(name);
    _identifiers.Add(name);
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
    EncodeScriptInteger(value);
}

void CParser::EncodeScriptInteger(std::uint64_t value) {
    const std::int32_t n = BitsForValue(value);
    Put(static_cast<std::uint64_t>(n), 5, "NBITS_For_Integer");
    Put(value, n, "value");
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

// The bytes and a zero byte; the program holds no NUL, so no string does.
void CParser::EncodeScriptString(const std::string& text) {
    for (const char c : text) Put(static_cast<std::uint8_t>(c), 8, "char");
    Put(0, 8, "end of string");
}

// ---- expression lists ----

void CParser::AppendToQueue() {
    std::int32_t text = -1;
    if (_token == kCtIdentifier || _token == kCtNumber || _token == kCtString) {
        text = static_cast<std::int32_t>(_texts.size());
        _texts.push_back(_text);
    }
    _tokens.push_back({_token, text, -1});
}

// The current "(", "[" or "{" and everything up to its match, by depth, or
// to the end of the text; the match stays current.
void CParser::CollectGroup() {
    std::int32_t depth = 1;
    AppendToQueue();
    while (depth > 0) {
        Advance();
        if (_token == kCtEnd) return;
        AppendToQueue();
        if (_token == kCtLeftParen || _token == kCtLeftBracket || _token == kCtLeftBrace) ++depth;
        if (_token == kCtRightParen || _token == kCtRightBracket || _token == kCtRightBrace) --depth;
    }
}

// Collects one list from the current token source into the token queue; the
// result holds its bounds: the start, the position of each top-level comma,
// the end. A function literal is taken whole, its body included.
std::vector<std::int32_t> CParser::compoundExpression() {
    _tokens.clear();
    _texts.clear();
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
            if (_token == kCtLeftParen || _token == kCtLeftBracket) {
                CollectGroup();
            } else if (_token == kCtFunction) {
                AppendToQueue();
                Advance();
                Expect(kCtLeftParen);
                CollectGroup();
                Advance();
                Expect(kCtLeftBrace);
                CollectGroup();
            } else {
                AppendToQueue();
                if (_token == kCtComma) splits.push_back(static_cast<std::int32_t>(_tokens.size()) - 1);
            }
            if (_token == kCtEnd) break;
            Advance();
            if (_token == kCtSemicolon) break;
        }
    }
    if (_token == kCtEnd) ScriptFail("Error: Non-end compoundExpression");
    splits.push_back(static_cast<std::int32_t>(_tokens.size()));
    if (_token == kCtSemicolon || _token == kCtRightParen) _tokens.push_back({_token, -1, -1});
    MatchBrackets();
    return splits;
}

// Pairs each bracket with its match once, each kind counted on its own, so
// that finding a group's end never walks it again.
void CParser::MatchBrackets() {
    static constexpr std::int32_t kOpeners[] = {kCtLeftParen, kCtLeftBracket, kCtLeftBrace};
    static constexpr std::int32_t kClosers[] = {kCtRightParen, kCtRightBracket, kCtRightBrace};
    std::vector<std::int32_t> open[3];
    for (std::size_t i = 0; i < _tokens.size(); ++i) {
        for (std::size_t kind = 0; kind < 3; ++kind) {
            if (_tokens[i].code == kOpeners[kind]) {
                open[kind].push_back(static_cast<std::int32_t>(i));
            } else if (_tokens[i].code == kClosers[kind] && !open[kind].empty()) {
                _tokens[i].match = open[kind].back();
                _tokens[static_cast<std::size_t>(open[kind].back())].match = static_cast<std::int32_t>(i);
                open[kind].pop_back();
            }
        }
    }
}

std::vector<std::int32_t> CParser::FindClosing(std::int32_t start, std::int32_t end) const {
    std::vector<std::int32_t> splits{start};
    for (std::int32_t p = start; p < end; ++p) {
        const std::int32_t t = TokenAt(p);
        if (t == kCtLeftParen) {
            p = MoveUntil(kCtRightParen, p, end);
            if (p < 0) ScriptFail("Error: can't find closing )");
        } else if (t == kCtLeftBracket) {
            p = MoveUntil(kCtRightBracket, p, end);
            if (p < 0) ScriptFail("Error: can't find closing ]");
        } else if (t == kCtLeftBrace) {
            p = MoveUntil(kCtRightBrace, p, end);
            if (p < 0) ScriptFail("Error: can't find closing }");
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
    case kCtRightBrace: opener = kCtLeftBrace; break;
    case kCtColon: opener = kCtCondTest; break;
    default: ScriptFail("Error: illegal MoveUntil %s", TokenSpelling(closer));
    }
    if (closer != kCtColon && from < end && TokenAt(from) == opener) {
        const std::int32_t match = _tokens[static_cast<std::size_t>(from)].match;
        return match >= 0 && match < end ? match : -1;
    }
    std::int32_t depth = 0;
    for (std::int32_t p = from; p < end; ++p) {
        const std::int32_t t = TokenAt(p);
        if (t == opener) ++depth;
        if (t == closer && --depth == 0) return p;
    }
    return -1;
}

void CParser::EncodeExpressionList() { EncodeSplitList(compoundExpression()); }

void CParser::EncodeExpressionList(std::int32_t start, std::int32_t end) { EncodeSplitList(FindClosing(start, end)); }

void CParser::EncodeSplitList(const std::vector<std::int32_t>& splits) {
    EncodeExpression(splits[0], splits[1]);
    for (std::size_t i = 1; i + 1 < splits.size(); ++i) {
        Put(1, 1, "More_Expression");
        EncodeExpression(splits[i] + 1, splits[i + 1]);
    }
    Put(0, 1, "No_More_Expression");
}
