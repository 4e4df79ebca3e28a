// A Script program that cannot be coded. The program coder throws it with
// the message; the Script node's body turns it into a failed compilation.
#pragma once

#include <stdexcept>
#include <string>

class ScriptError : public std::runtime_error {
public:
    explicit ScriptError(const std::string& message) : std::runtime_error(message) {}
};

// Throws ScriptError with a printf-formatted message.
[[noreturn]] void ScriptFail(const char* format, ...) __attribute__((format(printf, 1, 2)));
