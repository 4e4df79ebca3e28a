#include "bifs/SceneLexer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <string_view>

#include "bifs/InputStream.h"
#include "od/CompareNoCase.h"

namespace {

// Indexed by token code: 1 to 6 the punctuation, 7 the empty text (so the
// empty string literal stays a string), 8 to 59 the keywords.
constexpr const char* kKeywordTable[] = {
    "", "{", "}", "[", "]", ",", ".", "",
#define ZV_SCENE_KEYWORD_TEXT(word) #word,
    ZV_SCENE_KEYWORDS(ZV_SCENE_KEYWORD_TEXT)
#undef ZV_SCENE_KEYWORD_TEXT
};
static_assert(std::size(kKeywordTable) == kTokenIdentifier);

constexpr std::int32_t kReadChunk = 4096;
constexpr std::int32_t kEndOfInput = -1;

constexpr const char kIntegerExpected[] = "Integer number expected";
constexpr const char kIntegerOutOfRange[] = "Integer number out of 32-bit range";
constexpr const char kBooleanExpected[] = "Boolean expected";
constexpr const char kNumberExpected[] = "Number expected";
constexpr const char kNumberOutOfRange[] = "Number out of range";
constexpr const char kInvalidSymbol[] = "Invalid symbol";
constexpr const char kSourceNotFound[] = "Source not found";

constexpr bool IsLetter(std::int32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool IsDigit(std::int32_t c) { return c >= '0' && c <= '9'; }
bool IsBlank(std::int32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The byte classes the scanner takes runs of: none holds a line end.
enum ByteClass : std::uint8_t {
    kIdentifierByte = 1,
    kNumberByte = 2,
    kWordByte = 4,         // up to a blank; CR left to ReadChar
    kPlainStringByte = 8,  // stored as it is: no escape, quote or UTF-8 check
};
constexpr std::array<std::uint8_t, 256> kByteClasses = [] {
    std::array<std::uint8_t, 256> classes{};
    for (std::int32_t c = 0; c < 256; ++c) {
        std::uint8_t bits = 0;
        if (IsLetter(c) || IsDigit(c) || c == '_' || c == '$' || c == '-') bits |= kIdentifierByte;
        if (IsLetter(c) || IsDigit(c) || c == '-' || c == '+' || c == '.') bits |= kNumberByte;
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') bits |= kWordByte;
        if (c < 0x80 && c != '\\' && c != '"' && c != '\r' && c != '\n') bits |= kPlainStringByte;
        classes[static_cast<std::size_t>(c)] = bits;
    }
    return classes;
}();

// Whether c (a byte, or kEndOfInput) is of a class in mask.
bool InClass(std::int32_t c, std::uint8_t mask) {
    return c >= 0 && c < 256 && (kByteClasses[static_cast<std::size_t>(c)] & mask) != 0;
}

std::int32_t DigitValue(char c, int base) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    return d < base ? d : -1;
}

// The sign and the "0x" of an integer text: where the digits start.
std::size_t DigitsStart(std::string_view text, bool* negative, int* base) {
    std::size_t p = 0;
    *negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) *negative = text[p++] == '-';
    *base = 10;
    if (p + 1 < text.size() && text[p] == '0' && (text[p + 1] == 'x' || text[p + 1] == 'X')) {
        *base = 16;
        p += 2;
    }
    return p;
}

// The length in bytes of the well-formed UTF-8 sequence a lead byte starts
// (0 when the byte cannot start one), and the range its second byte must lie
// in (no overlong forms, no surrogates, nothing above U+10FFFF).
int Utf8SequenceLength(std::int32_t lead, std::int32_t* lo, std::int32_t* hi) {
    *lo = 0x80;
    *hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (lead == 0xE0) *lo = 0xA0;
        if (lead == 0xED) *hi = 0x9F;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (lead == 0xF0) *lo = 0x90;
        if (lead == 0xF4) *hi = 0x8F;
        return 4;
    }
    return 0;
}

// A number text that from_chars finds out of range: true when its magnitude
// is below 1 (an underflow, read as 0) rather than an overflow.
bool IsTinyMagnitude(std::string_view text) {
    std::size_t p = 0;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) ++p;
    bool seenDigit = false, afterPoint = false;
    std::int64_t integerDigits = 0, leadingFractionZeros = 0;
    for (; p < text.size() && (IsDigit(text[p]) || text[p] == '.'); ++p) {
        if (text[p] == '.') {
            afterPoint = true;
            continue;
        }
        if (!seenDigit && text[p] == '0') {
            if (afterPoint) ++leadingFractionZeros;
            continue;
        }
        if (!afterPoint) ++integerDigits;
        seenDigit = true;
    }
    // The decimal exponent of the first significant digit.
    std::int64_t exponent = integerDigits > 0 ? integerDigits - 1 : -(leadingFractionZeros + 1);
    if (p < text.size() && (text[p] == 'e' || text[p] == 'E')) {
        std::size_t q = p + 1;
        const bool negative = q < text.size() && text[q] == '-';
        if (q < text.size() && (text[q] == '-' || text[q] == '+')) ++q;
        std::int64_t e = 0;
        const auto result = std::from_chars(text.data() + q, text.data() + text.size(), e);
        if (result.ec == std::errc::result_out_of_range) return negative;
        // The digits before the point are far fewer than what overflows here.
        constexpr std::int64_t kFar = std::int64_t{1} << 62;
        e = std::min(e, kFar);
        exponent += negative ? -e : e;
    }
    return exponent < 0;
}

// The text with each NUL byte written as \0, for a message.
std::string Printable(const std::string& text) {
    std::string out;
    for (const char c : text) out += c == '\0' ? std::string("\\0") : std::string(1, c);
    return out;
}

}  // namespace

const char* KeywordText(std::int32_t code) {
    return code >= kTokenUSE && code <= kTokenPREDICTIVE ? kKeywordTable[code] : "";
}

SceneLexer& TheSceneLexer() {
    static SceneLexer lexer;
    return lexer;
}

SceneLexer::SceneLexer() = default;

SceneLexer::~SceneLexer() {
    ReleaseInput();
    ReleaseStreamFactory();
}

void SceneLexer::Reset() {
    defNames_.clear();
    firstFreeId_ = 0;
    includedBytes_ = 0;
    routeNames_.clear();
    protoNames_.clear();
    scripts_.clear();
    defIndex_.Clear();
    routeIndex_.Clear();
    protoIndex_.Clear();
    scriptIndex_.Clear();
    errors_.clear();
    // Room for every kept message up front: recording the report of a
    // failed allocation allocates no more than its own line.
    errors_.reserve(kMostErrors);
    endingError_.clear();
    errorCount_ = 0;
}

void SceneLexer::EnterNesting() {
    if (nesting_ >= kDeepestNesting)
        throw ExceptionInputLimit("Scene nested deeper than " + std::to_string(kDeepestNesting) + " levels");
    ++nesting_;
}

// ---- Input ---------------------------------------------------------------------

void SceneLexer::SetStreamFactory(StreamFactory* factory) { ReplaceRef(factory_, factory); }

void SceneLexer::ReleaseStreamFactory() { ReleaseRef(factory_); }

void SceneLexer::Attach(InputStream* input, const char* fileName) {
    ReplaceRef(input_, input);
    buffer_.clear();
    bufferPos_ = 0;
    pushedBack_.clear();
    inputEnded_ = false;
    fileName_ = fileName ? fileName : "";
    const std::size_t slash = fileName_.rfind('/');
    folder_ = slash == std::string::npos ? std::string() : fileName_.substr(0, slash + 1);
    line_ = 1;
    tokenLine_ = 1;
    token = kTokenNone;
    text_.AssignBuffer("", 0);
    SkipByteOrderMark();
    NextToken();
}

// A byte-order mark may open a UTF-8 text: it is no part of the scene.
void SceneLexer::SkipByteOrderMark() {
    constexpr std::int32_t kMark[] = {0xEF, 0xBB, 0xBF};
    std::int32_t seen[3] = {};
    int n = 0;
    while (n < 3 && (seen[n] = ReadRawChar()) == kMark[n]) ++n;
    if (n == 3) return;
    // Not a mark: the bytes read are read again, the first one next.
    if (seen[n] != kEndOfInput) pushedBack_.push_back(seen[n]);
    for (int i = n; i-- > 0;) pushedBack_.push_back(seen[i]);
}

void SceneLexer::ReleaseInput() {
    ReleaseRef(input_);
    buffer_.clear();
    bufferPos_ = 0;
    pushedBack_.clear();
}

// A stream that the scene text named: what it gives is charged to the
// compilation's budget of included bytes.
class SceneLexer::IncludedInput final : public InputStream {
public:
    IncludedInput(SceneLexer& lexer, InputStream* source, std::string name)
        : lexer_(lexer), source_(source), name_(std::move(name)) {}
    bool IsEOF() override { return source_->IsEOF(); }
    Status ReadBytes(void* destination, std::int32_t count, std::int32_t* got) override {
        if (got) *got = 0;
        if (overBudget_) return status::kFileTooLarge;
        std::int32_t n = 0;
        const Status s = source_->ReadBytes(destination, count, &n);
        if (!Charge(n)) return status::kFileTooLarge;
        if (got) *got = n;
        return s;
    }
    Status ReadString(char* destination, std::int32_t size) override {
        if (overBudget_) return status::kFileTooLarge;
        const Status s = source_->ReadString(destination, size);
        if (Succeeded(s) && destination && !Charge(static_cast<std::int64_t>(std::strlen(destination)))) {
            *destination = 0;
            return status::kFileTooLarge;
        }
        return s;
    }

private:
    bool Charge(std::int64_t n) {
        if (n <= 0) return true;
        if (lexer_.includedBytes_ + n <= kMostIncludedBytes) {
            lexer_.includedBytes_ += n;
            return true;
        }
        overBudget_ = true;
        lexer_.Error(("Files that the scene includes exceed " + std::to_string(kMostIncludedBytes >> 20) +
                      " MiB in all: " + name_)
                         .c_str());
        return false;
    }

    SceneLexer& lexer_;
    RefPtr<InputStream> source_;
    std::string name_;
    bool overBudget_ = false;
};

Status SceneLexer::OpenInclude(InputStream*& out, const char* name) {
    out = nullptr;
    if (!factory_) return status::kWrongState;
    if (!name || !*name) return factory_->OpenInput(out, name);
    // Opening what the scene names is the job; reading any file of the
    // machine is not: the name stays inside the scene file's folder. Its text
    // may not climb (an absolute name would else be read below the folder),
    // which is refused without asking the file system whether the file is
    // there; the open then refuses a name that a link leads out.
    const std::string_view path(name);
    bool climbs = path.front() == '/';
    for (std::size_t start = 0; !climbs && start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        climbs = path.substr(start, end - start) == "..";
        start = end + 1;
    }
    if (climbs) {
        Error(("File outside the scene folder refused: " + std::string(path)).c_str());
        return status::kBadArgument;
    }
    InputStream* opened = nullptr;
    const Status s = factory_->OpenInside(opened, folder_, name);
    switch (factory_->LastFailure()) {
        case OpenFailure::OutsideFolder: Error(("File outside the scene folder refused: " + std::string(path)).c_str()); break;
        case OpenFailure::NotRegularFile: Error(("Source is not a regular file: " + std::string(path)).c_str()); break;
        default: break;
    }
    if (Failed(s) || !opened) return s;
    RefPtr<InputStream> held = RefPtr<InputStream>::Adopt(opened);
    out = new (std::nothrow) IncludedInput(*this, held.get(), name);
    if (!out) return status::kNoMemory;
    out->AddRef();
    return s;
}

// ---- Characters ----------------------------------------------------------------

std::int32_t SceneLexer::ReadRawChar() {
    if (!pushedBack_.empty()) {
        const std::int32_t c = pushedBack_.back();
        pushedBack_.pop_back();
        return c;
    }
    if (bufferPos_ == buffer_.size()) {
        if (inputEnded_ || !input_) return kEndOfInput;
        buffer_.resize(kReadChunk);
        std::int32_t got = 0;
        const Status s = input_->ReadBytes(buffer_.data(), kReadChunk, &got);
        // A read that gives no bytes ends the input as a failed one does.
        if (Failed(s) || got <= 0) {
            buffer_.clear();
            bufferPos_ = 0;
            inputEnded_ = true;
            return kEndOfInput;
        }
        buffer_.resize(static_cast<std::size_t>(std::min(got, kReadChunk)));
        bufferPos_ = 0;
    }
    return buffer_[bufferPos_++];
}

// CRLF is one line end, and so is a CR alone (the old Macintosh form).
std::int32_t SceneLexer::ReadChar() {
    std::int32_t c = ReadRawChar();
    if (c == '\r') {
        const std::int32_t next = ReadRawChar();
        if (next != '\n' && next != kEndOfInput) pushedBack_.push_back(next);
        c = '\n';
    }
    if (c == '\n') ++line_;
    return c;
}

void SceneLexer::UnreadChar(std::int32_t c) {
    if (c == kEndOfInput) return;
    if (c == '\n') --line_;
    pushedBack_.push_back(c);
}

std::int32_t SceneLexer::PeekChar() {
    if (pushedBack_.empty() && bufferPos_ < buffer_.size() && buffer_[bufferPos_] != '\r') return buffer_[bufferPos_];
    const std::int32_t c = ReadChar();
    UnreadChar(c);
    return c;
}

void SceneLexer::SkipToLineEnd() {
    for (std::int32_t c = ReadChar(); c != '\n' && c != kEndOfInput; c = ReadChar()) {
    }
}

// ---- Tokens -----------------------------------------------------------------------

// Blanks that the read buffer holds, skipped in one pass; a CR is left to
// ReadChar, which pairs it with its LF.
void SceneLexer::SkipBufferedBlanks() {
    if (!pushedBack_.empty()) return;
    for (; bufferPos_ < buffer_.size(); ++bufferPos_) {
        const std::uint8_t c = buffer_[bufferPos_];
        if (c == '\n') ++line_;
        else if (c != ' ' && c != '\t') return;
    }
}

void SceneLexer::NextToken() {
    if (token == kTokenEnd) throw ExceptionEndOfFile("Read past the end of the scene text", tokenLine_);
    for (;;) {
        SkipBufferedBlanks();
        const std::int32_t c = ReadChar();
        if (IsBlank(c)) continue;
        if (c == '#' || (c == '/' && PeekChar() == '/')) {
            SkipToLineEnd();
            continue;
        }
        tokenLine_ = line_;
        ++tokenCount_;
        text_.AssignBuffer("", 0);
        if (c == kEndOfInput) {
            token = kTokenEnd;
            return;
        }
        token = kTokenNone;
        if (IsLetter(c) || c == '_' || c == '$') {
            ScanWhile(c, kIdentifierByte);
            token = kTokenIdentifier;
        } else if (IsDigit(c) || c == '-' || c == '+') {
            ScanNumber(c);
            return;  // no keyword starts with a digit or a sign
        } else if (c == '"') {
            ScanString();
            token = kTokenString;
        } else if (c == '<') {
            ScanInclude();
            return;  // an include is never a keyword
        } else {
            text_.AppendChar(static_cast<char>(c));
        }
        LookUpKeyword();
        if (token != kTokenNone) return;
        Error(kInvalidSymbol);
    }
}

void SceneLexer::AppendTokenChar(char c) {
    if (text_.Length() >= kLongestToken)
        throw ExceptionInputLimit("Token longer than " + std::to_string(kLongestToken >> 20) + " MiB");
    text_.AppendChar(c);
}

std::size_t SceneLexer::BufferedRun(std::uint8_t classes) const {
    if (!pushedBack_.empty()) return 0;
    std::size_t end = bufferPos_;
    while (end < buffer_.size() && (kByteClasses[buffer_[end]] & classes) != 0) ++end;
    return end - bufferPos_;
}

void SceneLexer::AppendTokenRun(std::size_t n) {
    AppendTokenBytes(reinterpret_cast<const char*>(buffer_.data() + bufferPos_), n);
    bufferPos_ += n;
}

void SceneLexer::AppendTokenBytes(const char* bytes, std::size_t n) {
    if (static_cast<std::size_t>(text_.Length()) + n > static_cast<std::size_t>(kLongestToken))
        throw ExceptionInputLimit("Token longer than " + std::to_string(kLongestToken >> 20) + " MiB");
    text_.AppendBytes(bytes, static_cast<std::int32_t>(n));
}

// Runs of accepted characters that the read buffer holds are taken whole;
// no class holds a line end, so no line counting is skipped.
void SceneLexer::ScanWhile(std::int32_t first, std::uint8_t classes) {
    AppendTokenChar(static_cast<char>(first));
    for (;;) {
        if (const std::size_t run = BufferedRun(classes)) AppendTokenRun(run);
        if (!InClass(PeekChar(), classes)) return;
        AppendTokenChar(static_cast<char>(ReadChar()));
    }
}

void SceneLexer::ScanNumber(std::int32_t first) {
    ScanWhile(first, kNumberByte);
    const std::string_view text(text_.c_str(), static_cast<std::size_t>(text_.Length()));
    bool negative = false;
    int base = 10;
    DigitsStart(text, &negative, &base);
    const bool real = base == 10 && text.find_first_of(".eE") != std::string_view::npos;
    token = real ? kTokenReal : kTokenInteger;
}

void SceneLexer::ScanString() {
    for (;;) {
        if (const std::size_t run = BufferedRun(kPlainStringByte)) AppendTokenRun(run);
        std::int32_t c = ReadChar();
        if (c == '\\') c = ReadChar();  // the next character as it is
        else if (c == '"') return;
        if (c == kEndOfInput) throw ExceptionEndOfFile("End of the scene text inside a string", tokenLine_);
        ScanStringByte(c);
    }
}

// Bytes that already form UTF-8 are kept; any other byte above 0x7F is a
// Latin-1 character and stored as its two-byte UTF-8 form.
void SceneLexer::ScanStringByte(std::int32_t c) {
    if (c < 0x80) {
        AppendTokenChar(static_cast<char>(c));
        return;
    }
    std::int32_t lo = 0, hi = 0;
    const int length = Utf8SequenceLength(c, &lo, &hi);
    std::int32_t sequence[4] = {c, 0, 0, 0};
    int got = 1;
    bool wellFormed = length > 0;
    while (wellFormed && got < length) {
        const std::int32_t next = ReadChar();
        sequence[got++] = next;
        wellFormed = next >= lo && next <= hi;
        lo = 0x80;
        hi = 0xBF;
    }
    if (wellFormed) {
        for (int i = 0; i < got; ++i) AppendTokenChar(static_cast<char>(sequence[i]));
        return;
    }
    AppendTokenChar(static_cast<char>(0xC0 | (c >> 6)));
    AppendTokenChar(static_cast<char>(0x80 | (c & 0x3F)));
    for (int i = got - 1; i >= 1; --i) UnreadChar(sequence[i]);  // read again, one by one
}

void SceneLexer::ScanInclude() {
    std::string name;
    for (std::int32_t c = ReadChar(); c != '>'; c = ReadChar()) {
        if (c == kEndOfInput) throw ExceptionEndOfFile("End of the scene text inside an include name", tokenLine_);
        if (name.size() >= static_cast<std::size_t>(kLongestToken))
            throw ExceptionInputLimit("Token longer than " + std::to_string(kLongestToken >> 20) + " MiB");
        name.push_back(static_cast<char>(c));
    }
    token = kTokenString;
    InputStream* source = nullptr;
    // A NUL would cut the name short where the file is looked for.
    const bool hasNul = name.find('\0') != std::string::npos;
    const Status s = hasNul ? status::kBadArgument : OpenInclude(source, name.c_str());
    if (Failed(s)) {
        if (hasNul) Error(("Include name with a NUL byte refused: " + Printable(name)).c_str());
        else if (s != status::kBadArgument && name.empty()) Error(kSourceNotFound);
        else if (s != status::kBadArgument) Error((std::string(kSourceNotFound) + ": " + name).c_str());
        text_.AssignBuffer(name.data(), static_cast<std::int32_t>(name.size()));
        return;
    }
    // The source's bytes as they are: an include may hold binary data. They
    // are the token's text and never scanned again, so includes do not nest.
    RefPtr<InputStream> held = RefPtr<InputStream>::Adopt(source);
    std::vector<char> chunk(kReadChunk);
    for (;;) {
        std::int32_t got = 0;
        if (Failed(held->ReadBytes(chunk.data(), kReadChunk, &got)) || got <= 0) break;
        AppendTokenBytes(chunk.data(), static_cast<std::size_t>(std::min(got, kReadChunk)));
    }
}

namespace {

// The punctuation and keyword texts, each with its first code.
const NameMap<std::int32_t, NameCase::Ignore>& KeywordIndex() {
    static const NameMap<std::int32_t, NameCase::Ignore> index = [] {
        NameMap<std::int32_t, NameCase::Ignore> map;
        for (std::int32_t code = kTokenOpenBrace; code < kTokenIdentifier; ++code) map.Emplace(kKeywordTable[code], code);
        return map;
    }();
    return index;
}

constexpr std::int32_t LongestKeyword() {
    std::int32_t longest = 0;
    for (const std::string_view text : kKeywordTable) longest = std::max(longest, static_cast<std::int32_t>(text.size()));
    return longest;
}
constexpr std::int32_t kLongestKeyword = LongestKeyword();

// Whether some keyword has this length and first character (folded): most
// names are ruled out before they are hashed.
bool MayBeKeyword(std::int32_t length, char first) {
    static const auto kStarts = [] {
        std::array<std::array<bool, 256>, kLongestKeyword + 1> starts{};
        for (const std::string_view text : kKeywordTable)
            starts[text.size()][text.empty() ? 0 : name_index::Fold(static_cast<unsigned char>(text[0]), NameCase::Ignore)] = true;
        return starts;
    }();
    const auto c = static_cast<unsigned char>(first);
    return length <= kLongestKeyword && kStarts[static_cast<std::size_t>(length)][name_index::Fold(c, NameCase::Ignore)];
}

}  // namespace

void SceneLexer::LookUpKeyword() {
    if (!MayBeKeyword(text_.Length(), text_[0])) return;
    const std::int32_t code = FindName(KeywordIndex(), std::string_view(text_.c_str(), static_cast<std::size_t>(text_.Length())),
                                       std::int32_t{kTokenNone});
    if (code != kTokenNone) token = static_cast<TokenCode>(code);
}

std::int32_t SceneLexer::ConvertInteger() {
    const std::string_view text(text_.c_str(), static_cast<std::size_t>(text_.Length()));
    bool negative = false;
    int base = 10;
    std::size_t p = DigitsStart(text, &negative, &base);
    if (p == text.size()) {
        Error(kIntegerExpected);
        return 0;
    }
    std::uint64_t value = 0;
    for (; p < text.size(); ++p) {
        const std::int32_t digit = DigitValue(text[p], base);
        if (digit < 0) {
            Error(kIntegerExpected);  // the value so far stands
            break;
        }
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        if (value > std::numeric_limits<std::uint32_t>::max()) break;
    }
    // Values up to 0xFFFFFFFF are 32-bit patterns; negative ones down to -2^31.
    if (value > (negative ? std::uint64_t{0x80000000} : std::uint64_t{0xFFFFFFFF})) {
        Error(kIntegerOutOfRange);
        return 0;
    }
    const std::uint64_t bits = negative ? (~value + 1) : value;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
}

std::int32_t SceneLexer::ReadInteger() {
    std::int32_t value = 0;
    switch (token) {
        case kTokenTRUE: value = 1; break;
        case kTokenFALSE: value = 0; break;
        case kTokenInteger: value = ConvertInteger(); break;
        case kTokenReal: Error(kIntegerExpected); break;
        default: Error(kIntegerExpected); return 0;
    }
    NextToken();
    return value;
}

bool SceneLexer::ReadBoolean() {
    bool value = false;
    switch (token) {
        case kTokenTRUE: value = true; break;
        case kTokenFALSE: value = false; break;
        case kTokenReal: Error(kBooleanExpected); break;
        default: Error(kBooleanExpected); return false;
    }
    NextToken();
    return value;
}

double SceneLexer::ReadNumber() {
    if (token != kTokenReal && token != kTokenInteger) {
        Error(kNumberExpected);
        return 0.0;
    }
    const std::string_view text(text_.c_str(), static_cast<std::size_t>(text_.Length()));
    // Decimal only, the same in every locale; from_chars takes no '+' (and
    // after one no second sign either).
    const std::size_t start = !text.empty() && text[0] == '+' ? 1 : 0;
    const bool secondSign = start == 1 && text.size() > 1 && (text[1] == '+' || text[1] == '-');
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data() + start, text.data() + text.size(), value,
                                           std::chars_format::general);
    const bool whole = end == text.data() + text.size() && !secondSign;
    if (ec == std::errc::result_out_of_range && whole && IsTinyMagnitude(text)) {
        value = 0.0;
    } else if (ec != std::errc() || !whole || !std::isfinite(value)) {
        Error(kNumberExpected);
        if (ec != std::errc() || !std::isfinite(value) || secondSign) value = 0.0;
    }
    NextToken();
    return value;
}

float SceneLexer::ReadFloat() {
    const double value = ReadNumber();
    if (std::fabs(value) <= std::numeric_limits<float>::max()) return static_cast<float>(value);
    Error(kNumberOutOfRange);
    return 0.0f;
}

const char* SceneLexer::ReadWord() {
    if (token == kTokenString) return text_.c_str();
    for (;;) {
        if (const std::size_t run = BufferedRun(kWordByte)) AppendTokenRun(run);
        const std::int32_t c = PeekChar();
        if (c == kEndOfInput || c == ' ' || c == '\t' || c == '\n') break;
        AppendTokenChar(static_cast<char>(ReadChar()));
    }
    return text_.c_str();
}

// ---- Errors --------------------------------------------------------------------------

void SceneLexer::Error(const char* message, int severity) {
    ++errorCount_;
    const bool kept = errors_.size() < static_cast<std::size_t>(kMostErrors);
    if (!kept && severity != kEndingError) return;
    std::string line = fileName_.empty() ? std::string() : fileName_ + ":";
    line += std::to_string(tokenLine_);
    line += ": ";
    line += message ? message : "";
    if (kept) errors_.push_back(std::move(line));
    else endingError_ = std::move(line);
}

std::vector<std::string> SceneLexer::Errors() const {
    std::vector<std::string> all = errors_;
    const std::int64_t more =
        errorCount_ - static_cast<std::int64_t>(errors_.size()) - (endingError_.empty() ? 0 : 1);
    if (more > 0) all.push_back(std::to_string(more) + " more errors");
    if (!endingError_.empty()) all.push_back(endingError_);
    return all;
}

std::int32_t SceneLexer::TableLimitError(const char* message) {
    Error(message);
    return -1;
}

// ---- Name tables ------------------------------------------------------------------------

namespace {

std::string_view View(const TextString& text) { return {text.c_str(), static_cast<std::size_t>(text.Length())}; }

// Names entered later at a higher index answer first.
void IndexHighest(NameMap<std::int32_t, NameCase::Exact>& index, const TextString& name, std::int32_t id) {
    const auto [stored, added] = index.Emplace(View(name), id);
    if (!added && *stored < id) *stored = id;
}

}  // namespace

std::int32_t SceneLexer::FindDefName() const {
    const std::int32_t id = FindName(defIndex_, View(text_), std::int32_t{-1});
    if (id < 0 || defNames_[static_cast<std::size_t>(id)].code != DefNameEntry::kFree) return id;
    // An entry marked free again: the next lower one of that name.
    for (std::size_t i = static_cast<std::size_t>(id); i-- > 0;)
        if (defNames_[i].code != DefNameEntry::kFree && defNames_[i].name.Equals(text_))
            return static_cast<std::int32_t>(i);
    return -1;
}

std::int32_t SceneLexer::DefineName() {
    const std::string_view text(text_.c_str(), static_cast<std::size_t>(text_.Length()));
    std::int64_t explicitId = 0;
    if (text.size() > 3 && CompareNoCase(std::string(text.substr(0, 3)).c_str(), "id_") == 0) {
        // The number as atoi reads it: a sign, then the digits.
        std::size_t p = 3;
        const bool negative = p < text.size() && text[p] == '-';
        if (p < text.size() && (text[p] == '-' || text[p] == '+')) ++p;
        for (; p < text.size() && IsDigit(text[p]) && explicitId <= kLargestId; ++p)
            explicitId = explicitId * 10 + (text[p] - '0');
        if (negative) explicitId = -explicitId;
    }
    std::size_t id = 0;
    if (explicitId > 0) {
        // Node IDs are coded in 10 bits: a larger one would grow the table for nothing.
        if (explicitId > kLargestId) return TableLimitError("Node ID beyond 1023 in DEF name");
        id = static_cast<std::size_t>(explicitId);
        if (id < defNames_.size() && defNames_[id].code != DefNameEntry::kFree) return -1;
    } else {
        id = firstFreeId_;
        while (id < defNames_.size() && defNames_[id].code != DefNameEntry::kFree) ++id;
        firstFreeId_ = id;
        if (id > static_cast<std::size_t>(kLargestId)) return TableLimitError("Too many DEF names (node IDs are 10 bits)");
    }
    if (id >= defNames_.size()) defNames_.resize(id + 1);
    DefNameEntry& entry = defNames_[id];
    entry.name = text_;
    entry.code = 0;
    entry.node.reset();
    IndexHighest(defIndex_, text_, static_cast<std::int32_t>(id));
    return static_cast<std::int32_t>(id);
}

std::int32_t SceneLexer::FindRouteName() const { return FindName(routeIndex_, View(text_), std::int32_t{-1}); }

std::int32_t SceneLexer::AddRouteName() {
    if (routeNames_.size() > static_cast<std::size_t>(kLargestId))
        return TableLimitError("Too many ROUTE names (route IDs are 10 bits)");
    routeNames_.push_back(text_);
    const auto id = static_cast<std::int32_t>(routeNames_.size() - 1);
    IndexHighest(routeIndex_, text_, id);
    return id;
}

std::int32_t SceneLexer::FindProtoName(std::shared_ptr<ProtoDeclaration>* declaration) const {
    const std::int32_t id = FindName(protoIndex_, View(text_), std::int32_t{-1});
    if (id >= 0 && declaration) *declaration = protoNames_[static_cast<std::size_t>(id)].declaration;
    return id;
}

std::int32_t SceneLexer::AddProtoName(std::shared_ptr<ProtoDeclaration> declaration) {
    if (protoNames_.size() > static_cast<std::size_t>(kLargestId))
        return TableLimitError("Too many PROTO names (PROTO IDs are 10 bits)");
    protoNames_.push_back({text_, std::move(declaration)});
    const auto id = static_cast<std::int32_t>(protoNames_.size() - 1);
    IndexHighest(protoIndex_, text_, id);
    return id;
}

void SceneLexer::AddScriptInstance(const TextString& name, std::shared_ptr<ScriptInstance> instance) {
    scripts_.push_back({name, std::move(instance)});
    scriptIndex_.Emplace(View(name), static_cast<std::int32_t>(scripts_.size() - 1));
}

std::shared_ptr<ScriptInstance> SceneLexer::GetScriptInstance(const char* name) const {
    const std::int32_t i = FindName(scriptIndex_, std::string_view(name ? name : ""), std::int32_t{-1});
    if (i >= 0) return scripts_[static_cast<std::size_t>(i)].instance;
    std::printf("[Token(Script)::GetInstance] Pas trouvé : %s \n", name ? name : "");
    return nullptr;
}
