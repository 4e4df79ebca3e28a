// Reading the catalogue's default texts. The texts are ours, so a text that
// does not read is a fault of the table and is refused with its reason; the
// numbers go through from_chars so that no locale can change a default and
// every value is the nearest of its own precision.
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bifs/nodes/NodeCatalogue.h"

namespace {

// One lexical piece of a default text. The quoted flag keeps the string "[" apart from a list
// bracket and "TRUE" apart from the flag word, since the quotes themselves are not stored in text.
struct Token {
    std::string text;
    bool quoted = false;
};

// Declared noreturn so that value-returning readers such as ReadFlag may end in a call to it. The
// NodeClass constructor catches the exception and puts the node and field name in front.
[[noreturn]] void Refuse(const std::string& why) { throw std::invalid_argument(why); }

// The comma counts as blank space, so "[1 1, 1 -1]" and "[1 1 1 -1]" give the same tokens and a
// comma does not check the grouping.
bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ','; }

// Blanks and commas separate; brackets stand alone; strings are quoted with
// backslash escapes.
std::vector<Token> Tokenize(std::string_view text) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (IsSeparator(c)) {
            ++i;
        } else if (c == '[' || c == ']') {
            tokens.push_back({std::string(1, c), false});
            ++i;
        } else if (c == '"') {
            // The token is pushed even when its text stays empty, so a written pair of quotes
            // counts as one value, unlike an empty default text.
            Token token{"", true};
            for (++i;; ++i) {
                if (i >= text.size()) Refuse("unterminated string");
                if (text[i] == '"') break;
                // A backslash makes the next character literal, so an escaped quote does not end
                // the string; there are no control escapes, and \n yields the letter n.
                if (text[i] == '\\' && i + 1 < text.size()) ++i;
                token.text.push_back(text[i]);
            }
            ++i;
            tokens.push_back(std::move(token));
        } else {
            // The character at i is neither separator, bracket nor quote, so the scan takes at
            // least one character and the outer loop advances.
            std::size_t start = i;
            while (i < text.size() && !IsSeparator(text[i]) && text[i] != '[' && text[i] != ']' && text[i] != '"') ++i;
            tokens.push_back({std::string(text.substr(start, i - start)), false});
        }
    }
    return tokens;
}

// The target type decides what is accepted: "1.5" reads as float or double but is refused as an
// integer, because from_chars stops at the point.
template <class T>
T ReadNumber(const Token& token) {
    T value{};
    const char* first = token.text.data();
    const char* last = first + token.text.size();
    auto [end, error] = std::from_chars(first, last, value);
    // The whole token must be used up, so "1x" fails on end, and a number beyond the range of T
    // fails on error.
    if (token.quoted || error != std::errc() || end != last) Refuse("not a number: " + token.text);
    return value;
}

// Only the exact upper-case words are flags; "true", "1" and a quoted "TRUE" are refused.
bool ReadFlag(const Token& token) {
    if (!token.quoted && token.text == "TRUE") return true;
    if (!token.quoted && token.text == "FALSE") return false;
    Refuse("not TRUE or FALSE: " + token.text);
}

// Returns a reference into the token, valid only while the token list lives; the callers pass it
// on within the same expression.
const std::string& ReadString(const Token& token) {
    if (!token.quoted) Refuse("not a quoted string: " + token.text);
    return token.text;
}

// The checked cast turns a mismatch between fieldClass and the actual object into an exception. T
// may be a common base: SFVec3f and SFColor are both reached through SFVec3Base.
template <class T>
T& As(FieldValue& value) {
    auto* typed = dynamic_cast<T*>(&value);
    if (!typed) Refuse("value object of another class");
    return *typed;
}

// The element tokens of a list: [ ... ] or one bare value.
std::vector<Token> ListElements(std::vector<Token> tokens) {
    // Without an opening bracket the tokens are taken as they are, so "0 0 0" and "[0 0 0]" both
    // give one MFColor element. A quoted "[" is an element, not a bracket.
    if (tokens.empty() || tokens.front().quoted || tokens.front().text != "[") return tokens;
    if (tokens.size() < 2 || tokens.back().quoted || tokens.back().text != "]") Refuse("unterminated list");
    // "[]" yields no elements. An inner bracket stays in the result and is refused later by the
    // element reader.
    return {tokens.begin() + 1, tokens.end() - 1};
}

void RequireCount(const std::vector<Token>& tokens, std::size_t n) {
    if (tokens.size() != n) Refuse("expected " + std::to_string(n) + " values, got " + std::to_string(tokens.size()));
}

// An empty list passes, as 0 is a multiple of n. The check must precede the stepping loops, which
// read up to t[i + n - 1] without testing the size.
void RequireMultiple(const std::vector<Token>& tokens, std::size_t n) {
    if (tokens.size() % n != 0) Refuse("list of " + std::to_string(n) + "-component values cut short");
}

// Sets value from exactly as many tokens as the class has components. Brackets count as tokens
// here, so "[1]" for an SFFloat is three tokens and is refused.
void ReadSingle(FieldValue& value, FieldClass fieldClass, const std::vector<Token>& t) {
    switch (fieldClass) {
    case FieldClass::SFBool:
    case FieldClass::SFBool2:
    case FieldClass::SFBool3: RequireCount(t, 1); As<SFBool>(value).Set(ReadFlag(t[0])); return;
    case FieldClass::SFFloat: RequireCount(t, 1); As<SFFloat>(value).Set(ReadNumber<float>(t[0])); return;
    case FieldClass::SFTime: RequireCount(t, 1); As<SFTime>(value).Set(ReadNumber<double>(t[0])); return;
    case FieldClass::SFInt32: RequireCount(t, 1); As<SFInt32>(value).Set(ReadNumber<std::int32_t>(t[0])); return;
    case FieldClass::SFVec2f:
        RequireCount(t, 2);
        As<SFVec2f>(value).Set(ReadNumber<float>(t[0]), ReadNumber<float>(t[1]));
        return;
    case FieldClass::SFVec3f:
    case FieldClass::SFColor:
        RequireCount(t, 3);
        As<SFVec3Base>(value).Set(ReadNumber<float>(t[0]), ReadNumber<float>(t[1]), ReadNumber<float>(t[2]));
        return;
    case FieldClass::SFRotation:
        RequireCount(t, 4);
        As<SFRotation>(value).Set(ReadNumber<float>(t[0]), ReadNumber<float>(t[1]), ReadNumber<float>(t[2]),
                                  ReadNumber<float>(t[3]));
        return;
    case FieldClass::SFString:
    case FieldClass::SFCommandBuffer:
        RequireCount(t, 1);
        As<SFString>(value).Set(ReadString(t[0]).c_str());
        return;
    case FieldClass::SFImage:
        // width, height, components: an image without pixel data
        RequireCount(t, 3);
        As<SFImage>(value).Set(ReadNumber<std::int32_t>(t[0]), ReadNumber<std::int32_t>(t[1]),
                               ReadNumber<std::int32_t>(t[2]));
        return;
    default: Refuse("no default for this value class");
    }
}

// Appends to value without emptying it first, so value should be fresh. A bad element throws after
// the earlier ones were appended, leaving a partly filled object for the caller to drop.
void ReadList(FieldValue& value, FieldClass fieldClass, const std::vector<Token>& t) {
    switch (fieldClass) {
    case FieldClass::MFBool:
        for (const Token& e : t) As<MFBool>(value).Append(ReadFlag(e));
        return;
    case FieldClass::MFFloat:
        for (const Token& e : t) As<MFFloat>(value).Append(ReadNumber<float>(e));
        return;
    case FieldClass::MFTime:
        for (const Token& e : t) As<MFTime>(value).Append(ReadNumber<double>(e));
        return;
    case FieldClass::MFInt32:
        for (const Token& e : t) As<MFInt32>(value).Append(ReadNumber<std::int32_t>(e));
        return;
    case FieldClass::MFVec2f:
        RequireMultiple(t, 2);
        for (std::size_t i = 0; i < t.size(); i += 2)
            As<MFVec2f>(value).Append(ReadNumber<float>(t[i]), ReadNumber<float>(t[i + 1]));
        return;
    case FieldClass::MFVec3f:
        RequireMultiple(t, 3);
        for (std::size_t i = 0; i < t.size(); i += 3)
            As<MFVec3f>(value).Append(ReadNumber<float>(t[i]), ReadNumber<float>(t[i + 1]), ReadNumber<float>(t[i + 2]));
        return;
    case FieldClass::MFColor:
        RequireMultiple(t, 3);
        for (std::size_t i = 0; i < t.size(); i += 3)
            As<MFColor>(value).Append(ReadNumber<float>(t[i]), ReadNumber<float>(t[i + 1]), ReadNumber<float>(t[i + 2]));
        return;
    case FieldClass::MFRotation:
        RequireMultiple(t, 4);
        for (std::size_t i = 0; i < t.size(); i += 4)
            As<MFRotation>(value).Append(ReadNumber<float>(t[i]), ReadNumber<float>(t[i + 1]),
                                         ReadNumber<float>(t[i + 2]), ReadNumber<float>(t[i + 3]));
        return;
    case FieldClass::MFString:
        for (const Token& e : t) As<MFString>(value).Append(ReadString(e).c_str());
        return;
    case FieldClass::MFURL:
        for (const Token& e : t) As<MFURL>(value).Append(ReadString(e).c_str());
        return;
    default: Refuse("no default for this value class");
    }
}

// Must name the same classes as the cases of ReadList: a list class left out here would go to
// ReadSingle and be refused there.
bool IsList(FieldClass fieldClass) {
    switch (fieldClass) {
    case FieldClass::MFBool:
    case FieldClass::MFFloat:
    case FieldClass::MFTime:
    case FieldClass::MFInt32:
    case FieldClass::MFVec2f:
    case FieldClass::MFVec3f:
    case FieldClass::MFColor:
    case FieldClass::MFRotation:
    case FieldClass::MFString:
    case FieldClass::MFURL: return true;
    default: return false;
    }
}

}  // namespace

void ReadDefaultValue(FieldValue& value, FieldClass fieldClass, const char* text) {
    std::vector<Token> tokens = Tokenize(text ? std::string_view(text) : std::string_view());
    // Returning before the class is looked at is what lets node-valued fields have the default "":
    // neither reader has a case for them. Null and blank texts end here too.
    if (tokens.empty()) return;
    if (IsList(fieldClass)) {
        ReadList(value, fieldClass, ListElements(std::move(tokens)));
    } else {
        ReadSingle(value, fieldClass, tokens);
    }
}
