// The parameter log "ZvParams.log" in the current folder and the two per-user
// settings. Every line is opened, appended and closed on its own, so lines of
// two processes never split. Text that comes from the caller goes through
// LogParamsText, never through a format.
#pragma once

#include <cstdint>

namespace zv {

inline constexpr char kSettingParamsLog[] = "Params Log";
inline constexpr char kSettingDoMPEG4Elementary[] = "DoMPEG4Elementary";
inline constexpr char kParamsLogFileName[] = "ZvParams.log";
inline constexpr int kParamsLogLineBytes = 1024;

// The setting's DWORD, or the default when it cannot be read.
std::uint32_t ReadRegistryDWORD(const char* valueName, std::uint32_t defaultValue);

// The process-wide log switch; ZarvelCreateContext writes it.
void SetParamsLogSwitch(std::int32_t on);
std::int32_t ParamsLogSwitch();

void AppendParamsLogLine(const char* line);
// A diagnostic line of the codec libraries: into the log when it is on, else dropped.
void LogCodecDiagnostic(const char* line);
void LogParamsText(const char* text);
// format is the library's own, with one %d or %x conversion (%s for String).
void LogParamsInt(const char* format, std::int32_t value);
void LogParamsString(const char* format, const char* value);
void LogParamsDouble(const char* format, float value);
// One parameter line: the name padded with blanks to column width, "=", the value.
void LogParamsField(const char* name, int width, std::int32_t value);
// The slice threads the engine's video encoder runs for a picture this high.
void LogEncoderThreads(int width, std::int32_t pictureHeight);

}  // namespace zv
