#include "platform/Platform.h"
#include "platform/FileSizeGuard.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include <pthread.h>

#include <cpuid.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace zv::platform {

namespace {
thread_local int t_lastError = 0;

void Remember(int err) { t_lastError = err; }

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string FolderOf(const std::string& file) {
    auto slash = file.rfind('/');
    return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}
}  // namespace

// ---- Shared libraries -------------------------------------------------------

namespace {
// The file holding this code, as an absolute path. A program started by a
// relative path reports that path; resolve it through /proc so a later change
// of the current folder cannot lose the engines.
std::string OwnFile() {
    Dl_info info {};
    if (::dladdr(reinterpret_cast<void*>(&OwnFile), &info) == 0 || info.dli_fname == nullptr)
        return {};
    std::string self = info.dli_fname;
    if (self.empty() || self[0] != '/') {
        char exe[PATH_MAX];
        const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n > 0) {
            exe[n] = '\0';
            const std::string exePath(exe, static_cast<std::size_t>(n));
            const auto base = [](const std::string& p) { return p.substr(p.rfind('/') + 1); };
            if (base(exePath) == base(self)) self = exePath;
        }
    }
    char resolved[PATH_MAX];
    if (::realpath(self.c_str(), resolved) != nullptr) self = resolved;
    return self;
}
}  // namespace

std::string EnginesFolder() {
    static const std::string folder = [] {
        const std::string self = OwnFile();
        if (self.empty()) return std::string();
        const std::string dir = FolderOf(self);
        // Inside libZarvel.so: <prefix>/lib; inside a program: <prefix>/bin.
        for (const std::string& candidate : {dir + "/zarvel/engines", dir + "/../lib/zarvel/engines"})
            if (IsDirectory(candidate)) return candidate + "/";
        return dir + "/zarvel/engines/";
    }();
    return folder;
}

LibraryHandle LoadLibraryFile(const char* path) {
    if (path == nullptr || *path == '\0') return nullptr;
    std::string full = path;
    if (full.find('/') == std::string::npos) full = EnginesFolder() + full;
    void* handle = ::dlopen(full.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) Remember(ENOENT);
    return handle;
}

void* GetLibraryFunction(LibraryHandle library, const char* name) {
    if (library == nullptr || name == nullptr) return nullptr;
    return ::dlsym(library, name);
}

namespace {
// FFmpeg's log levels: messages above a warning are left out.
constexpr int kCodecLogWarning = 24;
std::atomic<DiagnosticSink> g_diagnosticSink {nullptr};

// The class record of a libavutil object: its name, then the function that
// names the object itself (as the library's own lines show it).
struct CodecClassRecord {
    const char* className;
    const char* (*itemName)(void* object);
};

// The log callback of libavutil: (object, level, format, arguments); the
// object starts with a pointer to its class record.
void CodecLogLine(void* object, int level, const char* format, va_list arguments) {
    if (level > kCodecLogWarning || format == nullptr) return;
    thread_local std::string pending;
    if (pending.empty() && object != nullptr) {
        const auto* record = *static_cast<const CodecClassRecord* const*>(object);
        const char* name = record == nullptr ? nullptr : record->itemName ? record->itemName(object) : record->className;
        if (name != nullptr) pending = std::string("[") + name + "] ";
    }
    char text[1024];
    std::vsnprintf(text, sizeof text, format, arguments);
    pending += text;
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        const DiagnosticSink sink = g_diagnosticSink.load();
        if (sink != nullptr && !line.empty()) sink(line.c_str());
    }
}
}  // namespace

void RouteCodecDiagnostics(LibraryHandle module, DiagnosticSink sink) {
    g_diagnosticSink = sink;
    using LogCallback = void (*)(void*, int, const char*, va_list);
    void* set = ::dlsym(module != nullptr ? module : RTLD_DEFAULT, "av_log_set_callback");
    if (set != nullptr) reinterpret_cast<void (*)(LogCallback)>(set)(&CodecLogLine);
}

void FreeLibraryFile(LibraryHandle library) {
    if (library != nullptr) ::dlclose(library);
}

// ---- Files ------------------------------------------------------------------

FileHandle OpenFile(const char* path, OpenMode mode) {
    if (path == nullptr) {
        Remember(EINVAL);
        return kInvalidFile;
    }
    const int flags = mode == OpenMode::CreateAlways ? (O_RDWR | O_CREAT | O_TRUNC) : O_RDWR;
    const int fd = ::open(path, flags | O_CLOEXEC, 0644);
    if (fd < 0) Remember(errno);
    return fd;
}


bool WriteFile(FileHandle file, const void* data, std::size_t bytes, std::size_t* written) {
    FileSizeSignalGuard guard;
    std::size_t done = 0;
    const auto* p = static_cast<const unsigned char*>(data);
    while (done < bytes) {
        const ssize_t n = ::write(file, p + done, bytes - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            Remember(errno);
            break;
        }
        if (n == 0) {
            Remember(ENOSPC);
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (written != nullptr) *written = done;
    return done == bytes;
}

bool IsFileSizeLimitError(int error) { return error == EFBIG; }

bool TruncateFile(FileHandle file, std::int64_t size) {
    struct stat st {};
    if (::fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (::ftruncate(file, static_cast<off_t>(size)) != 0) {
        Remember(errno);
        return false;
    }
    return true;
}

bool RemoveFile(const char* path) { return path != nullptr && ::unlink(path) == 0; }

bool IsRegularFile(FileHandle file) {
    struct stat st {};
    return ::fstat(file, &st) == 0 && S_ISREG(st.st_mode);
}

std::int64_t SetFilePointer(FileHandle file, std::int64_t offset, SeekFrom from) {
    const int whence = from == SeekFrom::Begin ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
    const off_t pos = ::lseek(file, static_cast<off_t>(offset), whence);
    if (pos < 0) {
        Remember(errno);
        return -1;
    }
    return pos;
}

bool CloseFile(FileHandle file) {
    if (file < 0) return false;
    if (::close(file) != 0 && errno != EINTR) {
        Remember(errno);
        return false;
    }
    return true;
}

int GetLastError() { return t_lastError; }

namespace {
std::mutex g_fsMutex;
std::optional<std::string> g_fsOverride;

std::string NameOfMagic(long magic) {
    switch (static_cast<unsigned long>(magic)) {
        case 0xEF53: return "NTFS";        // ext2/3/4
        case 0x58465342: return "NTFS";    // xfs
        case 0x9123683E: return "NTFS";    // btrfs
        case 0x01021994: return "NTFS";    // tmpfs
        case 0x2FC12FC1: return "NTFS";    // zfs
        case 0xF2F52010: return "NTFS";    // f2fs
        case 0x794C7630: return "NTFS";    // overlay
        case 0x5346544E: return "NTFS";    // ntfs, ntfs3
        case 0x4D44: return "FAT32";       // vfat / msdos
        case 0x6969: return "nfs";
        case 0x65735546: return "fuse";
        case 0x9660: return "iso9660";
        case 0x2011BAB0: return "exfat";
        default: {
            char text[32];
            std::snprintf(text, sizeof text, "fs-%lx", static_cast<unsigned long>(magic));
            return text;
        }
    }
}
}  // namespace

std::string FileSystemName(const char* path) {
    {
        std::lock_guard lock(g_fsMutex);
        if (g_fsOverride) return *g_fsOverride;
    }
    if (path == nullptr) return {};
    std::string probe = path;
    struct statfs info {};
    // The file may not exist yet: examine the folder that will hold it.
    while (::statfs(probe.empty() ? "." : probe.c_str(), &info) != 0) {
        if (probe.empty() || probe == "/" || probe == ".") return {};
        probe = FolderOf(probe);
    }
    return NameOfMagic(static_cast<long>(info.f_type));
}

void SetFileSystemNameOverride(std::optional<std::string> name) {
    std::lock_guard lock(g_fsMutex);
    g_fsOverride = std::move(name);
}

// ---- Settings ---------------------------------------------------------------

std::string SettingsFilePath() {
    if (const char* explicitPath = std::getenv("ZARVEL_SETTINGS"); explicitPath && *explicitPath)
        return explicitPath;
    std::string base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::string(home) + "/.config";
    } else {
        return {};
    }
    return base + "/Orlenta/Zarvel SDK/Zarvel DLL.conf";
}

namespace {
std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}
}  // namespace

std::optional<std::uint32_t> ReadSettingDword(const char* name) {
    if (name == nullptr) return std::nullopt;
    const std::string path = SettingsFilePath();
    if (path.empty()) return std::nullopt;
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::optional<std::uint32_t> found;
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos || Trim(line.substr(0, eq)) != name) continue;
        const std::string text = Trim(line.substr(eq + 1));
        if (text.empty()) continue;
        char* end = nullptr;
        errno = 0;
        const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
        if (errno != 0 || *end != '\0' || text[0] == '-' || value > 0xFFFFFFFFull) continue;
        found = static_cast<std::uint32_t>(value);  // the last good line wins
    }
    return found;
}

// ---- Folders, time, memory --------------------------------------------------

bool FolderCanBeEntered(const char* path) {
    if (path == nullptr || *path == '\0') return false;
    return IsDirectory(path) && ::access(path, X_OK) == 0;
}

std::string TempFolder() {
    std::string dir = "/tmp";
    if (const char* t = std::getenv("TMPDIR"); t && *t) dir = t;
    if (dir.back() != '/') dir += '/';
    return dir;
}

void SleepMs(unsigned milliseconds) { ::usleep(static_cast<useconds_t>(milliseconds) * 1000u); }

void* AllocLarge(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void FreeLarge(void* block, std::size_t bytes) {
    if (block != nullptr) ::munmap(block, bytes);
}

// ---- Processor ----------------------------------------------------------------

namespace {
std::mutex g_cpuMutex;
CpuidHook g_cpuidHook;
std::optional<int> g_sseOverride;
bool g_cpuidFault = false;

// One guard at a time: the signal handlers are process-wide.
std::mutex g_guardMutex;
sigjmp_buf g_guardJump;
void OnFault(int) { siglongjmp(g_guardJump, 1); }
constexpr int kGuardedSignals[] = {SIGILL, SIGSEGV, SIGBUS, SIGFPE};

void OrXmm(void*) {
#if defined(__x86_64__) || defined(__i386__)
    __asm__ volatile("orps %%xmm0, %%xmm0" ::: "xmm0");
#endif
}
}  // namespace

bool HasCpuid() {
    {
        std::lock_guard lock(g_cpuMutex);
        if (g_cpuidHook) return g_cpuidHook(0).has_value();
    }
    return __get_cpuid_max(0, nullptr) != 0;
}

CpuidRegisters Cpuid(std::uint32_t leaf) {
    bool fault = false;
    {
        std::lock_guard lock(g_cpuMutex);
        if (g_cpuidHook && !g_cpuidFault) return g_cpuidHook(leaf).value_or(CpuidRegisters {});
        fault = g_cpuidFault;
    }
    if (fault) __builtin_trap();
    CpuidRegisters r;
    __cpuid(leaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}

bool RunGuarded(void (*work)(void*), void* context) {
    std::lock_guard lock(g_guardMutex);
    struct sigaction guard {};
    struct sigaction previous[std::size(kGuardedSignals)] {};
    guard.sa_handler = OnFault;
    sigemptyset(&guard.sa_mask);
    for (std::size_t i = 0; i < std::size(kGuardedSignals); ++i)
        ::sigaction(kGuardedSignals[i], &guard, &previous[i]);
    bool ranThrough = false;
    if (sigsetjmp(g_guardJump, 1) == 0) {
        work(context);
        ranThrough = true;
    }
    for (std::size_t i = 0; i < std::size(kGuardedSignals); ++i)
        ::sigaction(kGuardedSignals[i], &previous[i], nullptr);
    return ranThrough;
}

int AvailableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

int ProbeSse() {
    {
        std::lock_guard lock(g_cpuMutex);
        if (g_sseOverride) return *g_sseOverride;
    }
#if defined(__x86_64__) || defined(__i386__)
    return RunGuarded(&OrXmm, nullptr) ? 1 : 0;
#else
    return 0;
#endif
}

void SetCpuidOverride(CpuidHook hook) {
    std::lock_guard lock(g_cpuMutex);
    g_cpuidHook = std::move(hook);
}

void SetSseProbeOverride(std::optional<int> result) {
    std::lock_guard lock(g_cpuMutex);
    g_sseOverride = result;
}

void SetCpuidFault(bool fault) {
    std::lock_guard lock(g_cpuMutex);
    g_cpuidFault = fault;
}

}  // namespace zv::platform
