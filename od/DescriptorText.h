// The token source that descriptor text input reads from. The scene
// compiler's lexer implements it; the descriptor library sees only this, so
// it stays below the compiler. A descriptor is written as its class name and
// a brace-enclosed list of member names and values, lists in brackets:
//
//   ES_Descriptor { ES_ID 5 decConfigDescr DecoderConfigDescriptor { streamType 4 } }
#pragma once

#include <cstdint>

class DescriptorTextInput {
public:
    // Token codes of the scene text that the descriptor text form uses.
    static constexpr std::int32_t kOpenBrace = 1;
    static constexpr std::int32_t kCloseBrace = 2;
    static constexpr std::int32_t kOpenBracket = 3;
    static constexpr std::int32_t kCloseBracket = 4;
    static constexpr std::int32_t kComma = 5;
    static constexpr std::int32_t kString = 7;
    static constexpr std::int32_t kIdentifier = 60;
    static constexpr std::int32_t kEnd = 63;

    virtual std::int32_t CurrentToken() const = 0;
    // The token's bytes (never null; a string token may hold zero bytes).
    virtual const char* CurrentText() const = 0;
    virtual std::int32_t CurrentTextLength() const = 0;
    // How many tokens have been scanned: lets a list tell whether an element
    // consumed anything.
    virtual std::int64_t TokenPosition() const = 0;
    // Throws the lexer's end-of-file exception when called at the end.
    virtual void NextToken() = 0;
    // The current token as a number, consumed on success (the lexer's rules
    // for TRUE, FALSE, reals and errors).
    virtual std::int32_t ReadInteger() = 0;
    virtual double ReadNumber() = 0;
    // Records an error; parsing goes on.
    virtual void Error(const char* message, int severity = 0) = 0;
    // Each nested descriptor is a recursion of the reader: Enter throws the
    // source's input-limit exception beyond the deepest nesting it allows.
    virtual void EnterNesting() = 0;
    virtual void LeaveNesting() = 0;

    // One level for its lifetime.
    class Level {
    public:
        explicit Level(DescriptorTextInput& in) : in_(in) { in_.EnterNesting(); }
        ~Level() { in_.LeaveNesting(); }
        Level(const Level&) = delete;
        Level& operator=(const Level&) = delete;

    private:
        DescriptorTextInput& in_;
    };

protected:
    ~DescriptorTextInput() = default;
};
