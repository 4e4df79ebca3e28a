// Assertions of the MPEG-4 side: a broken invariant is logged through the
// engine library's logger and execution goes on; the code after the check
// handles the condition itself.
#pragma once

#include <cstdint>

// Message code of every assertion.
inline constexpr std::uint32_t kAssertionMessageCode = 0xC0038006u;

// Level test, os_log_Message(0xC0038006, line, path), then
// os_log_printf("ASSERTION FAILURE: \"%s\"", text).
void LogAssertionFailure(const char* path, std::int32_t line, const char* text);

// line: the check's line number in the catalogue of assertions (kept stable so
// that logs stay comparable); text: the condition as the log shows it.
#define ZV_ASSERT(cond, line, text)                                  \
    do {                                                             \
        if (!(cond)) ::LogAssertionFailure(__FILE__, (line), (text)); \
    } while (0)
