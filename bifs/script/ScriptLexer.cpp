/*
 * Cuts the text of a Script program into tokens, one for each NextToken call. A call skips blanks
 * and comments, then picks a reader by the next character or two; the reader moves _position past
 * what it takes and leaves its result in token and tokenText. The next call overwrites both, so a
 * caller that needs them longer must copy them. Before the first call token already holds kCtEnd,
 * which then says nothing about the text. The spelling tables serve scanning and, in the other
 * direction, TokenSpelling.
 */
#include "bifs/script/ScriptLexer.h"

#include <cstring>

#include "bifs/script/ScriptError.h"

namespace {

struct Spelling {
    const char* text;
    CTID code;
};

constexpr Spelling kKeywords[] = {
    {"function", kCtFunction}, {"if", kCtIf}, {"else", kCtElse}, {"for", kCtFor},
    {"while", kCtWhile}, {"return", kCtReturn}, {"break", kCtBreak}, {"continue", kCtContinue},
    {"new", kCtNew}, {"switch", kCtSwitch}, {"case", kCtCase}, {"default", kCtDefault},
};

// Every punctuator and operator; the longest one that matches is taken.
constexpr Spelling kOperators[] = {
    {"{", kCtLeftBrace}, {"}", kCtRightBrace}, {"(", kCtLeftParen}, {")", kCtRightParen},
    {"[", kCtLeftBracket}, {"]", kCtRightBracket}, {".", kCtMember}, {"!", kCtNot},
    {"~", kCtOnesComp}, {"++", kCtIncrement}, {"--", kCtDecrement}, {"*", kCtMultiply},
    {"/", kCtDivide}, {"%", kCtMod}, {"+", kCtPlus}, {"-", kCtMinus}, {"<<", kCtLShift},
    {">>", kCtRShift}, {">>>", kCtRShiftFill}, {"<", kCtLT}, {"<=", kCtLE}, {">", kCtGT},
    {">=", kCtGE}, {"==", kCtEQ}, {"!=", kCtNE}, {"&", kCtAnd}, {"^", kCtXor}, {"|", kCtOr},
    {"&&", kCtLAnd}, {"||", kCtLOr}, {"?", kCtCondTest}, {"=", kCtAssign}, {"+=", kCtPlusEq},
    {"-=", kCtMinusEq}, {"*=", kCtMultiplyEq}, {"/=", kCtDivideEq}, {"%=", kCtModEq},
    {"<<=", kCtLShiftEq}, {">>=", kCtRShiftEq}, {">>>=", kCtRShiftFillEq}, {"&=", kCtAndEq},
    {"^=", kCtXorEq}, {"|=", kCtOrEq}, {",", kCtComma}, {";", kCtSemicolon}, {":", kCtColon},
};

// Plain ASCII ranges keep the result independent of the locale; a byte above 127 starts no token.
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexLetter(char c) { return (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

}  // namespace

const char* TokenSpelling(std::int32_t code) {
    for (const Spelling& k : kKeywords)
        if (k.code == code) return k.text;
    for (const Spelling& op : kOperators)
        if (op.code == code) return op.text;
    // Codes without a fixed spelling in the tables end up here. Unary minus is one, since scanning
    // a "-" gives kCtMinus.
    switch (code) {
    case kCtUnaryMinus: return "-";
    case kCtIdentifier: return "identifier";
    case kCtString: return "string";
    case kCtNumber: return "number";
    case kCtEnd: return "end of program";
    default: return "?";
    }
}

ScriptLexer::ScriptLexer(std::string_view text) : _text(text) {}

// Gives '\0' past the end, so lookahead needs no bounds check. A real NUL looks the same; only
// _position tells them apart.
char ScriptLexer::Peek(std::size_t ahead) const {
    const std::size_t at = _position + ahead;
    return at < _text.size() ? _text[at] : '\0';
}

void ScriptLexer::SkipBlanksAndComments() {
    // Loops because a comment may be followed by more blanks or another comment.
    for (;;) {
        while (IsBlank(Peek())) ++_position;
        if (Peek() == '/' && Peek(1) == '/') {
            const std::size_t lf = _text.find('\n', _position + 2);
            // A line comment on the last line may lack a newline and then runs to the end of the
            // text.
            _position = lf == std::string::npos ? _text.size() : lf + 1;
        } else if (Peek() == '/' && Peek(1) == '*') {
            const std::size_t close = _text.find("*/", _position + 2);
            if (close == std::string::npos) ScriptFail("Closing comment missing");
            _position = close + 2;
        } else {
            return;
        }
    }
}

std::int32_t ScriptLexer::NextToken() {
    SkipBlanksAndComments();
    tokenText.clear();
    const char c = Peek();
    // Must come before the NUL test, as Peek() gives '\0' here too.
    if (_position >= _text.size()) {
        token = kCtEnd;
    } else if (c == '\0') {
        ScriptFail("NUL byte inside the program");
    } else if (IsLetter(c) || c == '_') {
        ReadIdentifier();
    } else if (IsDigit(c) || (c == '.' && IsDigit(Peek(1)))) {
        // ".5" is a number, but a dot with no digit after it goes to ReadOperator as kCtMember.
        ReadNumber();
    } else if (c == '"' || c == '\'') {
        ReadString();
    } else {
        ReadOperator();
    }
    return token;
}

void ScriptLexer::ReadIdentifier() {
    while (IsLetter(Peek()) || IsDigit(Peek()) || Peek() == '_') tokenText += _text[_position++];
    token = kCtIdentifier;
    // Compared only once the whole word is read, so "iffy" stays an identifier.
    for (const Spelling& k : kKeywords)
        if (tokenText == k.text) token = k.code;
    if (token != kCtIdentifier) {
        tokenText.clear();
        return;
    }
    // The text is kept, so IsBooleanWord can tell these from numerals.
    if (tokenText == "TRUE" || tokenText == "true" || tokenText == "FALSE" || tokenText == "false")
        token = kCtNumber;
}

void ScriptLexer::ReadNumber() {
    // In hex an e is a digit: "0x1e+2" gives 0x1e, + and 2, where "1e+2" is one number.
    const bool hex = Peek() == '0' && (Peek(1) == 'x' || Peek(1) == 'X');
    for (;;) {
        const char c = Peek();
        if (!(IsDigit(c) || c == 'x' || c == 'X' || IsHexLetter(c) || c == '.')) break;
        tokenText += c;
        ++_position;
        // The exponent's sign belongs to the number (1e-5 is one real).
        if (!hex && (c == 'e' || c == 'E') && (Peek() == '-' || Peek() == '+') && IsDigit(Peek(1)))
            tokenText += _text[_position++];
    }
    token = kCtNumber;
}

void ScriptLexer::ReadString() {
    // Only the same quote ends the string, so "it's" in double quotes stays whole.
    const char quote = _text[_position];
    const std::size_t close = _text.find(quote, _position + 1);
    if (close == std::string::npos) ScriptFail("Closing quote missing");
    tokenText.assign(_text, _position + 1, close - _position - 1);
    _position = close + 1;
    token = kCtString;
}

void ScriptLexer::ReadOperator() {
    const Spelling* best = nullptr;
    std::size_t bestLength = 0;
    // Table order does not matter: for ">>=" the match grows from ">>" to ">>=", and the equally
    // long ">=" cannot replace ">>".
    for (const Spelling& op : kOperators) {
        const std::size_t n = std::strlen(op.text);
        if (n > bestLength && _text.compare(_position, n, op.text) == 0) {
            best = &op;
            bestLength = n;
        }
    }
    if (!best) ScriptFail("Unrecognized symbol %c", Peek());
    _position += bestLength;
    token = best->code;
}
