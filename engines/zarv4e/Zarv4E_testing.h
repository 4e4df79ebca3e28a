// Test seams of the MPEG-4 engine library's memory and logging services.
#pragma once

#include <cstdint>

#include "engines/zarv4e/Zarv4E_export.h"

// Allocation failure injection: counting from the next call of os_mem_Alloc,
// os_mem_AllocClear or os_mem_Resize as 1, the nth and the (count - 1) after it
// fail; count -1 fails every one from the nth on. nth 0 switches it off.
ZARV4E_API void zv4e_test_FailAllocations(int32_t nth, int32_t count);
// Allocation calls (successful or not) since start-up.
ZARV4E_API int64_t zv4e_test_AllocationCalls(void);
// Blocks handed out and not yet freed.
ZARV4E_API int64_t zv4e_test_LiveBlocks(void);

// Log capture: while on, lines go into a buffer in place of standard error.
// Turning it on empties the buffer.
ZARV4E_API void zv4e_test_CaptureLog(int32_t on);
// The captured lines, each ending in '\n'; valid until the next log call.
ZARV4E_API const char* zv4e_test_CapturedLog(void);
ZARV4E_API void zv4e_test_ClearLog(void);
// Sets qlog_matrix[896] and qlog_logging.
ZARV4E_API void zv4e_test_SetLogLevel(int8_t tableByte, int8_t threshold);
// What os_log_Message answers (default 1); 0 mutes every message.
ZARV4E_API void zv4e_test_SetMessageAnswer(int32_t answer);
// The message code the latest os_log_Message was given.
ZARV4E_API uint32_t zv4e_test_LastMessageCode(void);

// Movie files larger than this many bytes are written in the large-file form
// (co64 chunk offsets, 64-bit mdat size); 0 restores the 4 GiB limit.
ZARV4E_API void zv4e_test_SetLargeFileLimit(uint64_t bytes);

// The search effort the video encoder's codec holds now: macroblock decision,
// motion search (0 none, 1 EPZS), diamond size, motion and sub-pel comparison.
typedef struct MP4VideoEncoder* MP4VideoEncHandle;
ZARV4E_API int16_t zv4e_test_VideoSearchEffort(MP4VideoEncHandle encoder, int32_t effort[5]);
// The coder the audio encoder's codec uses now (1 two-loop, 2 fast), or -1.
typedef struct MP4AudioEncoder* MP4AudioEncHandle;
ZARV4E_API int32_t zv4e_test_AudioCoder(MP4AudioEncHandle encoder);
