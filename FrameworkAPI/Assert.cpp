#include "FrameworkAPI/Assert.h"

#include "engines/zarv4e/Zarv4E_os.h"

void LogAssertionFailure(const char* path, std::int32_t line, const char* text) {
    // The engine library's level table decides whether the framework logs at all.
    if (static_cast<std::int8_t>(qlog_matrix[QLOG_FRAMEWORK_SLOT]) < qlog_logging) return;
    if (os_log_Message(kAssertionMessageCode, line, path) == 0) return;
    os_log_printf("ASSERTION FAILURE: \"%s\"", text);
}
