// The one scanner of the scene text, and the name tables of the scene being
// compiled: DEF names with their node IDs, ROUTE names, PROTO names and the
// Script instances. Everything that reads scene text (the stream encoder and
// its command, node and field parsers, the field values, descriptor text
// input, the predictive side files and the Script encoder) works on the one
// instance, TheSceneLexer(). It is not re-entrant: one compilation at a time.
//
// A compilation runs:
//   SceneLexer& lexer = TheSceneLexer();
//   lexer.Reset();                         // fresh tables, no errors
//   lexer.SetStreamFactory(factory);
//   lexer.Attach(input, "scenes/a.txt");   // reads the first token
//   while (lexer.token != kTokenEnd) { ... lexer.NextToken(); ... }
//   if (lexer.HasError()) { /* lexer.Errors(): "scenes/a.txt:12: Number expected" */ }
//   lexer.ReleaseInput(); lexer.ReleaseStreamFactory();
//
// Errors: Error() records "FILE:LINE: message" (the line where the current
// token starts) and parsing goes on with the caller's fallback; every
// recorded error makes the compilation fail. The first kMostErrors are kept,
// the rest only counted. Reading past the end throws ExceptionEndOfFile.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "FrameworkAPI/Status.h"
#include "bifs/NameIndex.h"
#include "bifs/TextString.h"
#include "od/DescriptorText.h"

class BifsNode;
using NodePtr = std::shared_ptr<BifsNode>;
class ProtoDeclaration;
class ScriptInstance;
class InputStream;
class StreamFactory;

// The keywords in code order, from 8 (USE) to 59 (PREDICTIVE); matched
// without regard to case.
#define ZV_SCENE_KEYWORDS(X)                                                                                  \
    X(USE) X(DEF) X(FALSE) X(TRUE) X(ROUTE) X(TO) X(AT) X(INSERT) X(REPLACE) X(DELETE) X(APPEND) X(LAST)      \
    X(SCENE) X(BY) X(UPDATE) X(REMOVE) X(OD) X(ESD) X(IN) X(IPMPD) X(FROM) X(FILE) X(PROTO) X(EXTERNPROTO)   \
    X(FIELD) X(EXPOSEDFIELD) X(EVENTIN) X(EVENTOUT) X(SFBOOL) X(SFFLOAT) X(SFTIME) X(SFINT32) X(SFSTRING)     \
    X(SFVEC3F) X(SFVEC2F) X(SFCOLOR) X(SFROTATION) X(SFIMAGE) X(SFNODE) X(MFBOOL) X(MFFLOAT) X(MFTIME)         \
    X(MFINT32) X(MFSTRING) X(MFVEC3F) X(MFVEC2F) X(MFCOLOR) X(MFROTATION) X(MFIMAGE) X(MFNODE) X(IS)          \
    X(PREDICTIVE)

enum TokenCode : std::int32_t {
    kTokenNone = 0,  // internal: nothing scanned yet
    kTokenOpenBrace = 1,
    kTokenCloseBrace = 2,
    kTokenOpenBracket = 3,
    kTokenCloseBracket = 4,
    kTokenComma = 5,
    kTokenPeriod = 6,
    kTokenString = 7,  // also the text of an include
#define ZV_SCENE_KEYWORD_CODE(word) kToken##word,
    ZV_SCENE_KEYWORDS(ZV_SCENE_KEYWORD_CODE)
#undef ZV_SCENE_KEYWORD_CODE
    kTokenIdentifier = 60,
    kTokenReal = 61,
    kTokenInteger = 62,
    kTokenEnd = 63,
};
static_assert(kTokenUSE == 8 && kTokenSFBOOL == 36 && kTokenMFBOOL == 47 && kTokenPREDICTIVE == 59);

// The text of the keyword with that code (8 to 59; "" for 7 and anything else).
const char* KeywordText(std::int32_t code);

// Reading past the end of the scene text: NextToken at the end, or the end
// inside a string literal or an include name. Line() is where the
// unfinished token began.
class ExceptionEndOfFile : public std::runtime_error {
public:
    ExceptionEndOfFile(const char* what, std::int64_t line) : std::runtime_error(what), line_(line) {}
    std::int64_t Line() const { return line_; }

private:
    std::int64_t line_;
};

// A scene beyond what the compiler holds: nesting deeper than
// SceneLexer::kDeepestNesting (scene and descriptor text alike), a token
// longer than kLongestToken. It ends
// the compilation with its message, before the stack or memory runs out.
class ExceptionInputLimit : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One DEF name; its index in the table is the node ID.
struct DefNameEntry {
    static constexpr std::int32_t kFree = 0x7fffffff;
    TextString name;
    std::int32_t code = kFree;  // kFree: a free slot; 0: just defined; else the node's code
    NodePtr node;               // set by the node writer
};

struct ProtoNameEntry {
    TextString name;
    std::shared_ptr<ProtoDeclaration> declaration;
};

struct ScriptInstanceEntry {
    TextString name;  // the Script node's DEF name
    std::shared_ptr<ScriptInstance> instance;
};

class SceneLexer final : public DescriptorTextInput {
public:
    // Node, ROUTE and PROTO IDs are coded in 10 bits.
    // Node, ROUTE and PROTO IDs are this wide in the stream.
    static constexpr std::int32_t kIdBits = 10;
    static constexpr std::int32_t kLargestId = (1 << kIdBits) - 1;
    // Nodes in nodes, command buffers in nodes, PROTOs in PROTOs: each level
    // is a recursion of the parsers, so the depth is bounded well inside the
    // stack of every build.
    static constexpr std::int32_t kDeepestNesting = 256;
    // The longest token text (a string, an include's contents, a word).
    static constexpr std::int32_t kLongestToken = 16 << 20;
    // What all the files that the text names (includes, pixel sources, side
    // files) may give together: a few bytes of text cannot make the compiler
    // read without end.
    static constexpr std::int64_t kMostIncludedBytes = std::int64_t{256} << 20;
    // Errors kept in full; beyond them one line tells how many more there were.
    static constexpr std::int32_t kMostErrors = 100;

    // One level of nesting for its lifetime; throws ExceptionInputLimit
    // "Scene nested deeper than 256 levels" beyond kDeepestNesting.
    using NestingLevel = DescriptorTextInput::Level;
    std::int32_t Nesting() const { return nesting_; }

    SceneLexer();
    ~SceneLexer();
    SceneLexer(const SceneLexer&) = delete;
    SceneLexer& operator=(const SceneLexer&) = delete;

    // At the start of each compilation: empty DEF, ROUTE and PROTO tables,
    // no Script instances, no errors. The input and the factory stay.
    void Reset();

    // ---- Input ------------------------------------------------------------------
    // Keeps a counted reference (null allowed), releasing the previous one.
    void SetStreamFactory(StreamFactory* factory);
    void ReleaseStreamFactory();
    StreamFactory* GetStreamFactory() const { return factory_; }
    // Keeps a counted reference to the scene text and reads its first token
    // (which may throw ExceptionEndOfFile). fileName names the text in
    // messages, and its folder is where the files that the text names are
    // looked for. The text is read through ReadBytes.
    void Attach(InputStream* input, const char* fileName = nullptr);
    void ReleaseInput();
    // Opens a file that the scene text names (an include, an image source, a
    // predictive side file), relative to the scene file's folder; out gets
    // one reference for the caller. An absolute name, one with a ".." part,
    // one that leads out of the folder through a link ("File outside the
    // scene folder refused: NAME") and one that is no regular file are
    // refused with a recorded error and 0x8805. Without a factory out is null
    // and the result 0x8804; otherwise the factory's result (0x8808 empty
    // name, 0x8807 no such file). What the stream gives counts against
    // kMostIncludedBytes: beyond it reads fail with a recorded error.
    Status OpenInclude(InputStream*& out, const char* name);

    // ---- Tokens -------------------------------------------------------------------
    // The current token's code (read directly, as the parsers do).
    TokenCode token = kTokenNone;
    const TextString& Text() const { return text_; }
    const char* TokenText() const { return text_.c_str(); }  // never null
    std::int64_t TokenLine() const { return tokenLine_; }

    // Scans the next token (blanks and comments skipped). Throws
    // ExceptionEndOfFile when the token is already kTokenEnd.
    void NextToken() override;
    // TRUE 1, FALSE 0, an integer token (sign, decimal or 0x hexadecimal,
    // 32 bits) consumed; a real token "Integer number expected", 0,
    // consumed; anything else the same error, 0, not consumed. Text after
    // the digits and values beyond 32 bits are errors too.
    std::int32_t ReadInteger() override;
    // TRUE and FALSE consumed; a real token "Boolean expected", false,
    // consumed; anything else the same error, false, not consumed.
    bool ReadBoolean();
    // A real or integer token read as a decimal number (the same in every
    // locale) and consumed; anything else "Number expected", 0, not consumed.
    // Text after the number, a second sign and values beyond the double
    // range are "Number expected" too (0, consumed); a value too small for a
    // double is 0.
    double ReadNumber() override;
    // ReadNumber for a 32-bit float: a finite value beyond the float range
    // is "Number out of range", 0.
    float ReadFloat();
    // The current token's text extended with what follows it up to the next
    // blank, TAB, line end or end of input (not for strings).
    const char* ReadWord();

    // ---- Errors -----------------------------------------------------------------
    // The severity of the report that ends a compilation (out of memory, an
    // input limit): it is kept even beyond kMostErrors, after the count.
    static constexpr int kEndingError = 2;
    // Records "FILE:LINE: message" for the current token's line; beyond
    // kMostErrors only counts it.
    void Error(const char* message, int severity = 0) override;
    bool HasError() const { return errorCount_ > 0; }
    // Every error recorded, kept or not.
    std::int64_t ErrorCount() const { return errorCount_; }
    // The kept messages, then "N more errors" when some were only counted,
    // then an ending report that came beyond them.
    std::vector<std::string> Errors() const;

    // ---- DEF names ----------------------------------------------------------------
    // Lookups compare the current token text with case, newest entry first;
    // -1 when absent.
    std::int32_t FindDefName() const;
    // Enters the current token text and returns its node ID: "id_<n>" (any
    // case, n > 0) fixes n; other names take the first free entry. -1 when
    // entry n is in use (nothing recorded: the caller reports); -1 with a
    // recorded error when n or the next free ID exceeds kLargestId.
    std::int32_t DefineName();
    std::int32_t DefCount() const { return static_cast<std::int32_t>(defNames_.size()); }
    DefNameEntry& DefEntry(std::int32_t id) { return defNames_[static_cast<std::size_t>(id)]; }
    const DefNameEntry& DefEntry(std::int32_t id) const { return defNames_[static_cast<std::size_t>(id)]; }

    // ---- ROUTE and PROTO names -------------------------------------------------------
    std::int32_t FindRouteName() const;
    // Appends the current token text; its index is the route ID (-1 and an
    // error once the table holds kLargestId + 1 names).
    std::int32_t AddRouteName();
    std::int32_t RouteCount() const { return static_cast<std::int32_t>(routeNames_.size()); }
    const TextString& RouteName(std::int32_t id) const { return routeNames_[static_cast<std::size_t>(id)]; }

    std::int32_t FindProtoName(std::shared_ptr<ProtoDeclaration>* declaration = nullptr) const;
    std::int32_t AddProtoName(std::shared_ptr<ProtoDeclaration> declaration);
    std::int32_t ProtoCount() const { return static_cast<std::int32_t>(protoNames_.size()); }
    const ProtoNameEntry& ProtoEntry(std::int32_t id) const { return protoNames_[static_cast<std::size_t>(id)]; }

    // ---- Script instances -----------------------------------------------------------
    // Kept for the rest of the compilation under the Script node's DEF name.
    void AddScriptInstance(const TextString& name, std::shared_ptr<ScriptInstance> instance);
    // The first instance of exactly that name; null (after the diagnostic
    // line on standard output) when there is none.
    std::shared_ptr<ScriptInstance> GetScriptInstance(const char* name) const;
    std::int32_t ScriptInstanceCount() const { return static_cast<std::int32_t>(scripts_.size()); }

    // ---- Descriptor text input ----------------------------------------------------------
    std::int32_t CurrentToken() const override { return token; }
    const char* CurrentText() const override { return text_.c_str(); }
    std::int32_t CurrentTextLength() const override { return text_.Length(); }
    std::int64_t TokenPosition() const override { return tokenCount_; }
    void EnterNesting() override;
    void LeaveNesting() override { --nesting_; }

private:
    class IncludedInput;

    void SkipByteOrderMark();
    std::int32_t ReadRawChar();
    std::int32_t ReadChar();
    std::int32_t PeekChar();
    void UnreadChar(std::int32_t c);
    void SkipToLineEnd();
    void SkipBufferedBlanks();
    void AppendTokenChar(char c);
    // How many bytes from the read position are of the byte classes, without a read-back
    // or a refill; then appended to the token and consumed.
    std::size_t BufferedRun(std::uint8_t classes) const;
    void AppendTokenRun(std::size_t n);
    void AppendTokenBytes(const char* bytes, std::size_t n);
    void ScanWhile(std::int32_t first, std::uint8_t classes);
    void ScanNumber(std::int32_t first);
    void ScanString();
    void ScanStringByte(std::int32_t c);
    void ScanInclude();
    void LookUpKeyword();
    std::int32_t ConvertInteger();
    std::int32_t TableLimitError(const char* message);

    StreamFactory* factory_ = nullptr;
    InputStream* input_ = nullptr;
    std::string fileName_;
    std::string folder_;  // with its trailing '/', or empty

    TextString text_;
    std::int64_t line_ = 1;       // line of the next character
    std::int64_t tokenLine_ = 1;  // line where the current token began
    std::int64_t tokenCount_ = 0;
    std::vector<std::uint8_t> buffer_;
    std::size_t bufferPos_ = 0;
    std::vector<std::int32_t> pushedBack_;  // characters read ahead, the next last
    bool inputEnded_ = false;

    std::int32_t nesting_ = 0;

    std::int64_t includedBytes_ = 0;

    std::vector<std::string> errors_;  // at most kMostErrors
    std::string endingError_;          // an ending report beyond them
    std::int64_t errorCount_ = 0;
    std::vector<DefNameEntry> defNames_;
    std::size_t firstFreeId_ = 0;  // where the search for a free DEF entry starts
    std::vector<TextString> routeNames_;
    std::vector<ProtoNameEntry> protoNames_;
    std::vector<ScriptInstanceEntry> scripts_;
    // Each name with the entry a lookup answers: the highest index for DEF,
    // ROUTE and PROTO names, the first instance for Script names.
    NameMap<std::int32_t, NameCase::Exact> defIndex_, routeIndex_, protoIndex_, scriptIndex_;
};

// The lexer of the process.
SceneLexer& TheSceneLexer();
