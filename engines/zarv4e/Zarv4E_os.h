// Memory, file and logging services of the MPEG-4 engine library.
// Results are 16-bit status words: 0x0800 success, negative failure.
#pragma once

#include <cstdint>

#include "engines/zarv4e/Zarv4E_export.h"

// Status words of the file functions (the same convention as the MPEG-4 side).
#define OS_STATUS_OK ((int16_t)0x0800)
#define OS_STATUS_END_OF_DATA ((int16_t)0x8211)  // nothing left to read
#define OS_STATUS_CANNOT_OPEN ((int16_t)0x821B)  // open, create or remove failed
#define OS_STATUS_NO_MEMORY ((int16_t)0x8008)
#define OS_STATUS_BAD_ARGUMENT ((int16_t)0x8805)
#define OS_STATUS_IO_ERROR ((int16_t)0x8807)  // no file, or the file refused the transfer
#define OS_STATUS_FILE_TOO_LARGE ((int16_t)0x8821)  // the write met the process's file-size limit
#define OS_STATUS_NOT_REGULAR_FILE ((int16_t)0x8822)  // a FIFO, a device, a folder where a file was asked for
#define OS_STATUS_OUTSIDE_FOLDER ((int16_t)0x8823)    // the name leads out of the folder it must stay in
// os_file_EOF at the end of the data.
#define OS_FILE_AT_END ((int16_t)-3)

// ---- Memory -----------------------------------------------------------------
// Blocks of any size 0 and up; a negative size fails. Null on failure.
ZARV4E_API void* os_mem_Alloc(int32_t size);
ZARV4E_API void* os_mem_AllocClear(int32_t size);
// realloc: null block allocates; on failure null is returned and the block is kept.
ZARV4E_API void* os_mem_Resize(void* block, int32_t size);
ZARV4E_API void os_mem_Free(void* block);  // null is allowed
ZARV4E_API void os_mem_Copy(void* destination, const void* source, int32_t count);  // overlap allowed
ZARV4E_API void os_mem_Set(void* destination, int32_t byte, int32_t count);

// ---- Files --------------------------------------------------------------------
typedef struct OsFile OsFile;

// Modes as fopen: "r", "rb", "r+b", "w", "wb", "w+b", "a", "ab", "a+b"; an
// added 'x' creates exclusively (fails when the name exists) with mode 0600.
// Folders are refused. Null on failure.
ZARV4E_API OsFile* os_file_Open(const char* name, const char* mode);
// Opens an existing regular file for reading ("r") and nothing else: a FIFO,
// a device or a folder is refused (OS_STATUS_NOT_REGULAR_FILE) without
// waiting for a writer and without opening a device. With a folder, the name
// is resolved (every link followed) and refused unless it then lies inside
// the folder, itself resolved (OS_STATUS_OUTSIDE_FOLDER). *error (may be
// null) receives the errno of a failed system call, else 0.
ZARV4E_API int16_t os_file_OpenRegular(OsFile** file, const char* name, const char* folder, int32_t* error);
ZARV4E_API int16_t os_file_Close(OsFile* file);
// 0x0800 when at least one byte was read (a short read is a success);
// OS_STATUS_END_OF_DATA when none could be read. A count of 0 reads nothing and succeeds.
ZARV4E_API int16_t os_file_ReadBytes(OsFile* file, void* buffer, int32_t count, int32_t* got);
// Negative unless every byte was written; *put receives what was written.
ZARV4E_API int16_t os_file_WriteBytes(OsFile* file, const void* buffer, int32_t count, int32_t* put);
// fgets: at most size - 1 bytes, stops after '\n', always terminated;
// OS_STATUS_END_OF_DATA when nothing is left.
ZARV4E_API int16_t os_file_ReadString(OsFile* file, char* buffer, int32_t size);
// 0 while data remains after the position, OS_FILE_AT_END at or past the end.
ZARV4E_API int16_t os_file_EOF(OsFile* file);
ZARV4E_API int16_t os_file_GetSize(OsFile* file, uint64_t* size);
ZARV4E_API int16_t os_file_GetPosition(OsFile* file, uint64_t* position);
ZARV4E_API int16_t os_file_SetPosition(OsFile* file, const uint64_t* position);
ZARV4E_API int16_t os_file_Remove(const char* name);
// Removes the files that os_file_UniqueName made with this extension in the
// folder and that are no longer open: this process's own, and those left by
// processes of the same user that no longer run. Nothing else is touched.
// A name from os_file_UniqueName counts as left behind until it is opened, so
// open it right after making it.
ZARV4E_API int16_t os_file_RemoveTemps(const char* folder, const char* extension);
// Creates a new empty file "<folder>/zvtmp-<pid>-<n>.<extension>" exclusively
// (mode 0600) and returns its name in memory from os_mem_Alloc.
ZARV4E_API int16_t os_file_UniqueName(char** name, const char* folder, const char* extension, int32_t flags);

// ---- Logging --------------------------------------------------------------------
// Level data: a message is logged when (int8_t)qlog_matrix[896] >= qlog_logging.
#define QLOG_MATRIX_SIZE 1024
#define QLOG_FRAMEWORK_SLOT 896
ZARV4E_API uint8_t qlog_matrix[QLOG_MATRIX_SIZE];
ZARV4E_API int8_t qlog_logging;

// Starts a message (code, source line and path); nonzero when it is to be printed.
// The next os_log_printf line is prefixed with "<path>:<line>: ".
ZARV4E_API int32_t os_log_Message(uint32_t code, int32_t line, const char* path);
// Formats one line to standard error (a missing final newline is added).
ZARV4E_API int32_t os_log_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
