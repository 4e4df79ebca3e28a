// Thin POSIX layer standing in for the operating-system services the encoder
// front and the MPEG-4 side rely on. Nothing above this folder includes a
// system header for these services.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zv::platform {

// ---- Shared libraries -----------------------------------------------------
using LibraryHandle = void*;

// Loads a shared library. A name without a '/' is looked for only in the
// engines folder installed beside the library (never the current folder or
// the system search path), so no stray file can stand in for an engine.
LibraryHandle LoadLibraryFile(const char* path);
void* GetLibraryFunction(LibraryHandle library, const char* name);
void FreeLibraryFile(LibraryHandle library);
// "<lib>/zarvel/engines/" found from this code's own location; ends with '/'.
std::string EnginesFolder();

// The codec libraries the engines are built on send their diagnostics to sink,
// one line at a time (warnings and errors), instead of the standard error.
// module: where to find them; null looks in the whole process.
using DiagnosticSink = void (*)(const char* line);
void RouteCodecDiagnostics(LibraryHandle module, DiagnosticSink sink);

// ---- Files ----------------------------------------------------------------
using FileHandle = int;
constexpr FileHandle kInvalidFile = -1;

enum class OpenMode { CreateAlways, OpenExisting };
FileHandle OpenFile(const char* path, OpenMode mode);
// Writes all bytes or fails; *written receives what reached the file. A write
// past the process's file-size limit fails (see IsFileSizeLimitError) instead
// of raising a signal that would end the process.
bool WriteFile(FileHandle file, const void* data, std::size_t bytes, std::size_t* written);
// The error (from GetLastError) of a write that met the file-size limit.
bool IsFileSizeLimitError(int error);
// Cuts a regular file to size; false for other files or on failure.
bool TruncateFile(FileHandle file, std::int64_t size);
bool IsRegularFile(FileHandle file);
bool RemoveFile(const char* path);
enum class SeekFrom { Begin, Current, End };
// Returns the new position, or -1 (GetLastError tells why).
std::int64_t SetFilePointer(FileHandle file, std::int64_t offset, SeekFrom from);
// False when the close reports that written bytes did not reach the file.
bool CloseFile(FileHandle file);
int GetLastError();  // errno of the last failed call on this thread

// Name of the file system holding path: "NTFS" for those without a 4 GiB file
// limit, "FAT32" for vfat, otherwise the file system's own name; empty when
// the path's volume cannot be examined.
std::string FileSystemName(const char* path);
// Test seam: a set value is answered for every path until reset.
void SetFileSystemNameOverride(std::optional<std::string> name);

// ---- Settings (the two per-user values) -----------------------------------
// Path of the settings file: $ZARVEL_SETTINGS, else
// $XDG_CONFIG_HOME (or ~/.config)/Orlenta/Zarvel SDK/Zarvel DLL.conf
std::string SettingsFilePath();
// Reads "Name=value" (decimal or 0x hex). Absent file, value or a malformed
// line reads as absent.
std::optional<std::uint32_t> ReadSettingDword(const char* name);

// ---- Folders, time, memory ------------------------------------------------
bool FolderCanBeEntered(const char* path);  // leaves the current folder alone
std::string TempFolder();                   // $TMPDIR, else /tmp; ends with '/'
void SleepMs(unsigned milliseconds);
void* AllocLarge(std::size_t bytes);  // page-aligned, zeroed; null on failure
void FreeLarge(void* block, std::size_t bytes);

// ---- Processor --------------------------------------------------------------
struct CpuidRegisters {
    std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};
bool HasCpuid();
CpuidRegisters Cpuid(std::uint32_t leaf);
// Processors the calling thread may run on (its CPU affinity); at least 1.
int AvailableProcessors();
// Runs one SSE instruction under RunGuarded: 1 when it executes, 0 when it faults.
int ProbeSse();
// Runs work(context) with processor faults (illegal instruction, bad memory
// access, arithmetic fault) caught: true when it ran through, false when it
// faulted. work must hold nothing that needs a destructor when it faults.
bool RunGuarded(void (*work)(void*), void* context);

// Test seams: replace CPUID (nullopt from the hook means "no CPUID") and the
// probe's answer. Pass empty / nullopt to restore the real processor.
using CpuidHook = std::function<std::optional<CpuidRegisters>(std::uint32_t leaf)>;
void SetCpuidOverride(CpuidHook hook);
void SetSseProbeOverride(std::optional<int> result);
// Test seam: while set, Cpuid executes an illegal instruction instead.
void SetCpuidFault(bool fault);

}  // namespace zv::platform
