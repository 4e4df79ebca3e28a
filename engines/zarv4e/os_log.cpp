// Logging services of the engine library: the level data, the message start
// (code, line, source) and the formatted line, with the capture seam.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "engines/zarv4e/Zarv4E_os.h"
#include "engines/zarv4e/Zarv4E_testing.h"

// Everything is logged until a test or the host lowers the table byte.
extern "C" {
__attribute__((visibility("default"))) std::uint8_t qlog_matrix[QLOG_MATRIX_SIZE] = {};
__attribute__((visibility("default"))) std::int8_t qlog_logging = 0;
}

namespace {

struct LogState {
    bool capturing = false;
    std::string captured;
    // Location of the message that os_log_Message started, for the next line.
    bool pending = false;
    std::string location;
    std::int32_t answer = 1;
    std::uint32_t last_code = 0;  // the code of the latest os_log_Message
};

LogState& State() {
    static LogState state;
    return state;
}

void EmitLine(const std::string& line) {
    LogState& s = State();
    if (s.capturing)
        s.captured += line;
    else
        std::fputs(line.c_str(), stderr);
}

}  // namespace

ZARV4E_API std::int32_t os_log_Message(std::uint32_t code, std::int32_t line, const char* path) {
    LogState& s = State();
    s.last_code = code;
    if (s.answer == 0) return 0;
    s.location = std::string(path ? path : "?") + ":" + std::to_string(line) + ": ";
    s.pending = true;
    return s.answer;
}

ZARV4E_API std::int32_t os_log_printf(const char* format, ...) {
    if (!format) return -1;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return -1;
    }
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    text.resize(static_cast<std::size_t>(n));

    LogState& s = State();
    std::string line;
    if (s.pending) line = s.location;
    s.pending = false;
    line += text;
    if (line.empty() || line.back() != '\n') line += '\n';
    EmitLine(line);
    return n;
}

ZARV4E_API void zv4e_test_CaptureLog(std::int32_t on) {
    State().capturing = on != 0;
    State().captured.clear();
}
ZARV4E_API const char* zv4e_test_CapturedLog(void) { return State().captured.c_str(); }
ZARV4E_API void zv4e_test_ClearLog(void) { State().captured.clear(); }
ZARV4E_API void zv4e_test_SetLogLevel(std::int8_t tableByte, std::int8_t threshold) {
    qlog_matrix[QLOG_FRAMEWORK_SLOT] = static_cast<std::uint8_t>(tableByte);
    qlog_logging = threshold;
}
ZARV4E_API void zv4e_test_SetMessageAnswer(std::int32_t answer) { State().answer = answer; }
// The message code that the latest os_log_Message was given (0 before any).
ZARV4E_API std::uint32_t zv4e_test_LastMessageCode(void) { return State().last_code; }
