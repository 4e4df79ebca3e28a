/*
 * Formats parameter lines and appends them to the log file. The Log functions, directly or through
 * one another, test the process-wide switch first, build the line in a stack buffer and hand it to
 * AppendParamsLogLine, which does the writing. ReadRegistryDWORD stands apart and reads one
 * setting through the platform layer.
 */
#include "api/ParamsLog.h"

#include <cstdio>

#include "platform/Platform.h"
#include "platform/SliceThreads.h"

namespace zv {

namespace {
std::int32_t g_logSwitch = 0;

// Cuts to the line buffer the same way for every entry point.
void AppendCut(const char* text) {
    char line[kParamsLogLineBytes];
    // Longer text is cut to 1023 characters plus the terminator; "%s" keeps percent signs in the
    // text from being read as conversions.
    std::snprintf(line, sizeof line, "%s", text);
    AppendParamsLogLine(line);
}
}  // namespace

std::uint32_t ReadRegistryDWORD(const char* valueName, std::uint32_t defaultValue) {
    return platform::ReadSettingDword(valueName).value_or(defaultValue);
}

void SetParamsLogSwitch(std::int32_t on) { g_logSwitch = on; }
std::int32_t ParamsLogSwitch() { return g_logSwitch; }

// Does not test the switch itself. If the file cannot be opened the line is dropped silently, so
// callers need no error path.
void AppendParamsLogLine(const char* line) {
    std::FILE* file = std::fopen(kParamsLogFileName, "a");
    if (file == nullptr) return;
    std::fprintf(file, "%s\n", line);
    std::fclose(file);
}

void LogParamsText(const char* text) {
    if (g_logSwitch == 0) return;
    AppendCut(text != nullptr ? text : "");
}

void LogCodecDiagnostic(const char* line) { LogParamsText(line); }

void LogParamsField(const char* name, int width, std::int32_t value) {
    if (g_logSwitch == 0) return;
    char line[kParamsLogLineBytes];
    // At width 19, the nine letters of frameMode get ten blanks before the "=", which lines up the
    // values; a longer name is not cut.
    std::snprintf(line, sizeof line, "%-*s=%d", width, name, static_cast<int>(value));
    AppendParamsLogLine(line);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void LogParamsInt(const char* format, std::int32_t value) {
    if (g_logSwitch == 0) return;
    char line[kParamsLogLineBytes];
    std::snprintf(line, sizeof line, format, value);
    AppendParamsLogLine(line);
}

void LogParamsString(const char* format, const char* value) {
    if (g_logSwitch == 0) return;
    char line[kParamsLogLineBytes];
    std::snprintf(line, sizeof line, format, value != nullptr ? value : "");
    AppendParamsLogLine(line);
}

void LogParamsDouble(const char* format, float value) {
    if (g_logSwitch == 0) return;
    char line[kParamsLogLineBytes];
    std::snprintf(line, sizeof line, format, static_cast<double>(value));
    AppendParamsLogLine(line);
}
#pragma GCC diagnostic pop

void LogEncoderThreads(int width, std::int32_t pictureHeight) {
    LogParamsField("Encoder Threads", width,
                   platform::SliceThreadCount(platform::AvailableProcessors(), pictureHeight));
}

}  // namespace zv
