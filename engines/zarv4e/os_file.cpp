// File services of the engine library over stdio, with the temporary-file
// naming and clean-up the MPEG-4 side's spool files rely on.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "engines/zarv4e/Zarv4E_os.h"
#include "platform/FileSizeGuard.h"

// Wraps stdio streams in handles that remember their last transfer and the device and inode they
// were opened on. Both ways of opening end in WrapDescriptor, which enters the handle in a set
// guarded by a mutex. Closing takes it out again, and the clean-up of temporary files asks the set
// before it unlinks anything. Reads and writes pass through PrepareFor, which puts a seek between
// transfers of opposite kinds, while the size and end queries flush pending writes first.
// Temporary names carry a process id, so the clean-up can tell whose file it has met.
struct OsFile {
    std::FILE* stream = nullptr;
    dev_t device = 0;
    ino_t inode = 0;
    // stdio needs a seek between a write and a read on an update stream.
    enum class LastOp { None, Read, Write } last = LastOp::None;
};

namespace {

constexpr char kTempPrefix[] = "zvtmp-";

// Open handles, so that the temporary-file clean-up never removes a file in use.
std::mutex g_open_mutex;
// The set does not own its handles: os_file_Close erases and deletes them.
std::set<OsFile*> g_open_files;

// Compares the file's identity, not its path, so a file opened under another name or a relative
// path is still found.
bool IsOpenFile(dev_t device, ino_t inode) {
    std::lock_guard<std::mutex> lock(g_open_mutex);
    for (const OsFile* f : g_open_files)
        if (f->device == device && f->inode == inode) return true;
    return false;
}

struct ParsedMode {
    int flags = 0;
    mode_t permissions = 0666;
    const char* stdioMode = nullptr;
};

// fopen's modes plus 'x' (exclusive, private); false for anything else.
bool ParseMode(const char* mode, ParsedMode* out) {
    if (!mode || !*mode) return false;
    const char kind = mode[0];
    bool plus = false, exclusive = false;
    // The letters after the first may come in either order: "rb+" and "r+b" give the same result,
    // and 'b' changes nothing.
    for (const char* p = mode + 1; *p; ++p) {
        if (*p == '+') plus = true;
        else if (*p == 'x') exclusive = true;
        else if (*p != 'b') return false;
    }
    switch (kind) {
    case 'r':
        // O_EXCL has a meaning only together with O_CREAT, and the 'r' modes never create.
        if (exclusive) return false;
        out->flags = plus ? O_RDWR : O_RDONLY;
        out->stdioMode = plus ? "r+" : "r";
        break;
    case 'w':
        out->flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        out->stdioMode = plus ? "w+" : "w";
        break;
    case 'a':
        out->flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        out->stdioMode = plus ? "a+" : "a";
        break;
    default:
        return false;
    }
    // "wx" thus fails on an existing file and creates a new one readable and writable by its owner
    // only. The stdio mode omits the 'x', since the descriptor is already open when fdopen sees
    // it.
    if (exclusive) {
        out->flags |= O_EXCL;
        out->permissions = 0600;
    }
    out->flags |= O_CLOEXEC;
    return true;
}

// The status of a failed transfer: the size limit told apart.
std::int16_t TransferFailure(int error) { return error == EFBIG ? OS_STATUS_FILE_TOO_LARGE : OS_STATUS_IO_ERROR; }

// The seek that turns a stream from writing to reading puts out its buffered
// bytes; their failure is the caller's.
std::int16_t PrepareFor(OsFile* f, OsFile::LastOp op) {
    std::int16_t result = OS_STATUS_OK;
    // The first transfer after opening or after os_file_SetPosition needs no seek, because last is
    // None then.
    if (f->last != OsFile::LastOp::None && f->last != op) {
        zv::platform::FileSizeSignalGuard guard;
        if (std::fseek(f->stream, 0, SEEK_CUR) != 0) result = TransferFailure(errno);
    }
    f->last = op;
    return result;
}

// Pending writes reach the file before its size is asked.
std::int16_t FlushWrites(OsFile* f) {
    // Only after a write can the stream hold bytes that fstat does not count yet. The flush leaves
    // last at Write, so a read that follows still gets its seek.
    if (f->last != OsFile::LastOp::Write) return OS_STATUS_OK;
    zv::platform::FileSizeSignalGuard guard;
    return std::fflush(f->stream) == 0 ? OS_STATUS_OK : TransferFailure(errno);
}

// The folder without trailing slashes ("/" stays).
std::string FolderPath(const char* folder) {
    std::string dir(folder);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

// Moves p past the digits and needs at least one; signs and spaces are refused.
bool ParseDecimal(const char*& p, long long* value) {
    if (*p < '0' || *p > '9') return false;
    long long v = 0;
    while (*p >= '0' && *p <= '9') {
        // Keeps v * 10 + 9 within LLONG_MAX, so the next step cannot overflow whatever the digit.
        if (v > (LLONG_MAX - 9) / 10) return false;
        v = v * 10 + (*p++ - '0');
    }
    *value = v;
    return true;
}

// "zvtmp-<pid>-<n>[.<extension>]" exactly; *pid receives the process id.
bool IsTempName(const char* name, const std::string& extension, pid_t* pid) {
    if (std::strncmp(name, kTempPrefix, sizeof kTempPrefix - 1) != 0) return false;
    const char* p = name + sizeof kTempPrefix - 1;
    long long id = 0, serial = 0;
    // For "zvtmp-412-7.m4v", id becomes 412, serial 7, and p is left at ".m4v".
    if (!ParseDecimal(p, &id) || *p++ != '-' || !ParseDecimal(p, &serial)) return false;
    // kill treats zero and negative ids as process groups, and a larger number would not survive
    // the cast to pid_t.
    if (id <= 0 || id > INT_MAX) return false;
    const std::string rest = extension.empty() ? std::string() : "." + extension;
    // The whole remainder must match: with extension "m4v", "zvtmp-412-7.m4v" passes but
    // "zvtmp-412-7.m4v.bak" does not. With no extension, the name must end after the serial.
    if (rest != p) return false;
    *pid = static_cast<pid_t>(id);
    return true;
}

// Signal 0 only tests for existence. EPERM means that the process runs under another user, so
// ESRCH alone counts as gone.
bool ProcessIsGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Whether a resolved path lies inside a resolved folder (or is the folder).
bool IsInsideFolder(const std::string& path, const std::string& folder) {
    if (folder == "/") return true;
    // The character after the prefix must be a slash: "/data/in" contains "/data/in/a" but not
    // "/data/inner".
    return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

// A stdio stream over an open descriptor, registered as an open file; null
// (the descriptor closed) on failure.
OsFile* WrapDescriptor(int fd, const struct stat& st, const char* stdioMode) {
    std::FILE* stream = ::fdopen(fd, stdioMode);
    if (!stream) {
        ::close(fd);
        return nullptr;
    }
    OsFile* f = new (std::nothrow) OsFile;
    if (!f) {
        // The stream owns the descriptor from fdopen on, so closing the stream closes both.
        std::fclose(stream);
        return nullptr;
    }
    f->stream = stream;
    f->device = st.st_dev;
    f->inode = st.st_ino;
    std::lock_guard<std::mutex> lock(g_open_mutex);
    g_open_files.insert(f);
    return f;
}

}  // namespace

ZARV4E_API OsFile* os_file_Open(const char* name, const char* mode) {
    ParsedMode parsed;
    if (!name || !*name || !ParseMode(mode, &parsed)) return nullptr;
    const int fd = ::open(name, parsed.flags, parsed.permissions);
    if (fd < 0) return nullptr;
    struct stat st {};
    // A directory can be opened read-only, so it has to be refused here. The status comes from the
    // descriptor and so describes the file really opened, whatever its name refers to by now.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return WrapDescriptor(fd, st, parsed.stdioMode);
}

// Opens an existing regular file for reading; with a folder given, it must lie inside it. *error
// receives errno where resolving, examining or opening the path fails, and stays 0 for the other
// refusals.
ZARV4E_API std::int16_t os_file_OpenRegular(OsFile** file, const char* name, const char* folder, std::int32_t* error) {
    if (error) *error = 0;
    if (!file) return OS_STATUS_BAD_ARGUMENT;
    *file = nullptr;
    if (!name || !*name) return OS_STATUS_BAD_ARGUMENT;
    // Reads errno, so it must be called straight after the failing system call.
    const auto failed = [error](std::int16_t status) {
        if (error) *error = errno;
        return status;
    };
    std::string path = name;
    if (folder) {
        char root[PATH_MAX], target[PATH_MAX];
        // Both paths are resolved before they are compared, so ".." and symbolic links cannot hide
        // where the target lies. An empty folder name means the current directory, a null one no
        // restriction.
        if (!::realpath(*folder ? folder : ".", root) || !::realpath(name, target)) return failed(OS_STATUS_CANNOT_OPEN);
        if (!IsInsideFolder(target, root)) return OS_STATUS_OUTSIDE_FOLDER;
        path = target;
    }
    // Looked at before it is opened: opening a device may act on it, and a
    // FIFO without a writer would block.
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) return failed(OS_STATUS_CANNOT_OPEN);
    if (!S_ISREG(named.st_mode)) return OS_STATUS_NOT_REGULAR_FILE;
    // O_NONBLOCK keeps the open from waiting if the name has meanwhile become a FIFO; it is
    // removed again once the file is confirmed. With a folder, the path is already resolved, so a
    // link as its last part is new and is refused.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (folder ? O_NOFOLLOW : 0));
    if (fd < 0) return failed(OS_STATUS_CANNOT_OPEN);
    // The name may have been given to another file in between.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != named.st_dev || st.st_ino != named.st_ino) {
        ::close(fd);
        return OS_STATUS_NOT_REGULAR_FILE;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    *file = WrapDescriptor(fd, st, "r");
    return *file ? OS_STATUS_OK : OS_STATUS_NO_MEMORY;
}

ZARV4E_API std::int16_t os_file_Close(OsFile* f) {
    if (!f) return OS_STATUS_IO_ERROR;
    {
        // The handle must leave the set before it is deleted, because IsOpenFile reads through the
        // stored pointers.
        std::lock_guard<std::mutex> lock(g_open_mutex);
        g_open_files.erase(f);
    }
    int rc = 0;
    {
        // Buffered bytes go out here, so the close can meet the size limit too.
        zv::platform::FileSizeSignalGuard guard;
        rc = std::fclose(f->stream);
    }
    // Saved before the delete, which may change errno. The handle is gone even when the close
    // fails, so it must not be closed again.
    const int error = errno;
    delete f;
    return rc == 0 ? OS_STATUS_OK : TransferFailure(error);
}

ZARV4E_API std::int16_t os_file_ReadBytes(OsFile* f, void* buffer, std::int32_t count, std::int32_t* got) {
    if (got) *got = 0;
    if (!f) return OS_STATUS_IO_ERROR;
    if (count < 0 || (count > 0 && !buffer)) return OS_STATUS_BAD_ARGUMENT;
    // Returns before PrepareFor, so an empty transfer does not count as a change of direction.
    if (count == 0) return OS_STATUS_OK;
    if (const std::int16_t s = PrepareFor(f, OsFile::LastOp::Read); s != OS_STATUS_OK) return s;
    const std::size_t n = std::fread(buffer, 1, static_cast<std::size_t>(count), f->stream);
    if (got) *got = static_cast<std::int32_t>(n);
    // A short read is a success: with 10 bytes left, a request for 16 returns OK and 10, and the
    // next call reports the end of data.
    if (n > 0) return OS_STATUS_OK;
    const bool error = std::ferror(f->stream) != 0;
    // Without this the end-of-file mark would stick, and later reads could miss data added to the
    // file since.
    std::clearerr(f->stream);
    return error ? OS_STATUS_IO_ERROR : OS_STATUS_END_OF_DATA;
}

ZARV4E_API std::int16_t os_file_WriteBytes(OsFile* f, const void* buffer, std::int32_t count, std::int32_t* put) {
    if (put) *put = 0;
    if (!f) return OS_STATUS_IO_ERROR;
    if (count < 0 || (count > 0 && !buffer)) return OS_STATUS_BAD_ARGUMENT;
    if (count == 0) return OS_STATUS_OK;
    if (const std::int16_t s = PrepareFor(f, OsFile::LastOp::Write); s != OS_STATUS_OK) return s;
    std::size_t n = 0;
    {
        zv::platform::FileSizeSignalGuard guard;
        n = std::fwrite(buffer, 1, static_cast<std::size_t>(count), f->stream);
    }
    const int error = errno;
    // Set before the check, so the caller learns how many bytes were taken even when the write
    // fails. Success may only mean that stdio has buffered them; a later seek, flush or close can
    // still report the failure.
    if (put) *put = static_cast<std::int32_t>(n);
    if (n != static_cast<std::size_t>(count)) {
        std::clearerr(f->stream);
        return TransferFailure(error);
    }
    return OS_STATUS_OK;
}

ZARV4E_API std::int16_t os_file_ReadString(OsFile* f, char* buffer, std::int32_t size) {
    if (!f) return OS_STATUS_IO_ERROR;
    if (!buffer || size <= 0) return OS_STATUS_BAD_ARGUMENT;
    if (const std::int16_t s = PrepareFor(f, OsFile::LastOp::Read); s != OS_STATUS_OK) return s;
    // fgets stores at most size - 1 characters and keeps the newline, so a longer line arrives in
    // pieces over several calls.
    if (!std::fgets(buffer, size, f->stream)) {
        buffer[0] = '\0';
        const bool error = std::ferror(f->stream) != 0;
        std::clearerr(f->stream);
        return error ? OS_STATUS_IO_ERROR : OS_STATUS_END_OF_DATA;
    }
    return OS_STATUS_OK;
}

ZARV4E_API std::int16_t os_file_EOF(OsFile* f) {
    if (!f) return OS_STATUS_IO_ERROR;
    if (const std::int16_t s = FlushWrites(f); s != OS_STATUS_OK) return s;
    const off_t position = ::ftello(f->stream);
    struct stat st {};
    if (position < 0 || ::fstat(::fileno(f->stream), &st) != 0) return OS_STATUS_IO_ERROR;
    // Compares position with size, so unlike feof it reports the end before a read has failed; an
    // empty file is at its end at once.
    return position >= st.st_size ? OS_FILE_AT_END : 0;
}

ZARV4E_API std::int16_t os_file_GetSize(OsFile* f, std::uint64_t* size) {
    if (!f) return OS_STATUS_IO_ERROR;
    if (!size) return OS_STATUS_BAD_ARGUMENT;
    if (const std::int16_t s = FlushWrites(f); s != OS_STATUS_OK) return s;
    struct stat st {};
    if (::fstat(::fileno(f->stream), &st) != 0) return OS_STATUS_IO_ERROR;
    *size = static_cast<std::uint64_t>(st.st_size);
    return OS_STATUS_OK;
}

ZARV4E_API std::int16_t os_file_GetPosition(OsFile* f, std::uint64_t* position) {
    if (!f) return OS_STATUS_IO_ERROR;
    if (!position) return OS_STATUS_BAD_ARGUMENT;
    // No flush is needed, since ftello takes buffered bytes into account.
    const off_t at = ::ftello(f->stream);
    if (at < 0) return OS_STATUS_IO_ERROR;
    *position = static_cast<std::uint64_t>(at);
    return OS_STATUS_OK;
}

ZARV4E_API std::int16_t os_file_SetPosition(OsFile* f, const std::uint64_t* position) {
    if (!f) return OS_STATUS_IO_ERROR;
    // off_t is signed, so a larger value would turn negative in the cast.
    if (!position || *position > static_cast<std::uint64_t>(INT64_MAX)) return OS_STATUS_BAD_ARGUMENT;
    {
        // The seek puts out buffered bytes first.
        zv::platform::FileSizeSignalGuard guard;
        if (::fseeko(f->stream, static_cast<off_t>(*position), SEEK_SET) != 0) return TransferFailure(errno);
    }
    // This seek already satisfies stdio's rule, so either kind of transfer may follow.
    f->last = OsFile::LastOp::None;
    return OS_STATUS_OK;
}

ZARV4E_API std::int16_t os_file_Remove(const char* name) {
    if (!name || !*name) return OS_STATUS_BAD_ARGUMENT;
    return ::unlink(name) == 0 ? OS_STATUS_OK : OS_STATUS_CANNOT_OPEN;
}

ZARV4E_API std::int16_t os_file_RemoveTemps(const char* folder, const char* extension) {
    if (!folder || !*folder) return OS_STATUS_BAD_ARGUMENT;
    const std::string dir = FolderPath(folder);
    const std::string ext = extension ? extension : "";
    DIR* listing = ::opendir(dir.c_str());
    if (!listing) return OS_STATUS_OK;  // nothing there to remove
    const pid_t self = ::getpid();
    const uid_t user = ::geteuid();
    while (const dirent* entry = ::readdir(listing)) {
        pid_t owner = 0;
        // The extension must match too, so temporaries with another extension stay.
        if (!IsTempName(entry->d_name, ext, &owner)) continue;
        // Ours and closed, or left by a process that no longer runs.
        if (owner != self && !ProcessIsGone(owner)) continue;
        const std::string path = (dir == "/" ? "" : dir) + "/" + entry->d_name;
        struct stat st {};
        // lstat does not follow links, so a symbolic link with a fitting name is left alone, as
        // are files of other users.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != user) continue;
        if (IsOpenFile(st.st_dev, st.st_ino)) continue;
        ::unlink(path.c_str());
    }
    ::closedir(listing);
    return OS_STATUS_OK;
}

ZARV4E_API std::int16_t os_file_UniqueName(char** name, const char* folder, const char* extension,
                                           std::int32_t /*flags*/) {
    if (!name) return OS_STATUS_BAD_ARGUMENT;
    *name = nullptr;
    if (!folder || !*folder) return OS_STATUS_BAD_ARGUMENT;
    const std::string ext = extension ? extension : "";
    // A slash would place the file in some other folder.
    if (ext.find('/') != std::string::npos) return OS_STATUS_BAD_ARGUMENT;
    std::string dir = FolderPath(folder);
    if (dir == "/") dir.clear();

    // Shared by all threads and folders, and starts again at 0 in each process.
    static std::atomic<unsigned> serial{0};
    for (int attempt = 0; attempt < 10000; ++attempt) {
        std::string path = dir + "/" + kTempPrefix + std::to_string(::getpid()) + "-" +
                           std::to_string(serial++) + (ext.empty() ? "" : "." + ext);
        // Creating the file claims the name: no one else can take it in between.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            // A leftover of an earlier process with the same id can hold the name; the next serial
            // is tried.
            if (errno == EEXIST) continue;
            return OS_STATUS_CANNOT_OPEN;
        }
        ::close(fd);
        // The caller owns the copy, to be released with os_mem_Free, and the empty file, which
        // stays in place to hold the name.
        char* copy = static_cast<char*>(os_mem_Alloc(static_cast<std::int32_t>(path.size() + 1)));
        if (!copy) {
            ::unlink(path.c_str());
            return OS_STATUS_NO_MEMORY;
        }
        std::memcpy(copy, path.c_str(), path.size() + 1);
        *name = copy;
        return OS_STATUS_OK;
    }
    return OS_STATUS_CANNOT_OPEN;
}
