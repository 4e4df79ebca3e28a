/*
 * Writes the tool's results so that a failed or stopped job leaves earlier files in place as far
 * as it can. A regular file that exists is replaced through a private file beside it, and files
 * for a folder wait under private names; Commit renames them and Discard removes what was not
 * committed. The order is Open, then Write or Add, then Commit, with Discard as the way out. The
 * Problem functions test the same conditions beforehand without creating anything. Stop signals
 * set a shared flag, which the open and write loops consult when a call is interrupted.
 */
#include "tools/OutputFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace zv::tool {
namespace {

// As many links as the system follows in one name.
constexpr int kMostLinks = 40;
// Short, so that a name at the system's length limit still has a private
// name beside it.
constexpr char kPrivateName[] = "/.zvout-XXXXXX";

std::string SystemReason(int error) { return std::strerror(error); }

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The folder a file of that name goes into; for a name that ends in a slash,
// the name itself (a missing folder is then what gets reported).
std::string ParentFolder(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // A bare name such as "clip.mpg" has no parent, so the current folder stands in.
    return parent.empty() ? "." : parent.string();
}

// Why a file cannot be made in folder ("" when it can).
std::string FolderTakesFilesProblem(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return "folder " + folder + ": " + SystemReason(errno);
    if (!S_ISDIR(st.st_mode)) return "folder " + folder + ": " + SystemReason(ENOTDIR);
    // Making an entry in a folder takes both write and search permission.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return "folder " + folder + ": " + SystemReason(errno);
    return "";
}

// The permissions a file made by open(0666) would have.
mode_t CreationMode() {
    // The mask can be read just by setting it, so it is cleared for a moment and put back. It
    // belongs to the whole process: no other thread should create files meanwhile. A mask of 022
    // gives 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// A new file of a private name in folder, open for writing; -1 with errno set.
int MakePrivateFile(const std::string& folder, std::string* name) {
    std::string pattern = folder + kPrivateName;
    // mkostemp writes the chosen name into pattern and makes the file with mode 0600, so callers
    // set the final permissions themselves.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) *name = pattern;
    return fd;
}

// An open that a stop signal interrupts (a FIFO waits for its reader).
int OpenUnlessStopped(const std::string& path, int flags, mode_t mode) {
    for (;;) {
        const int fd = ::open(path.c_str(), flags, mode);
        // An interruption by another signal is tried again. After a stop signal the failure is
        // returned with errno still EINTR, so waiting for a FIFO's reader can end.
        if (fd >= 0 || errno != EINTR || StopSignal()) return fd;
    }
}

// Goes on until all bytes are taken, since write may accept fewer than asked, as on a pipe.
// Returns "" on success, otherwise the system's reason.
std::string WriteAll(int fd, const void* bytes, std::size_t count) {
    const char* at = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t n = ::write(fd, at, std::min<std::size_t>(count, SSIZE_MAX));
        if (n < 0) {
            // EINTR means nothing was written by this call, so repeating it loses and doubles no
            // bytes. Once a stop is flagged, it is reported as an error instead.
            if (errno == EINTR && !StopSignal()) continue;
            return SystemReason(errno);
        }
        at += n;
        count -= static_cast<std::size_t>(n);
    }
    return "";
}

// A signal handler may portably write just this kind of variable; volatile makes normal code read
// it afresh.
volatile std::sig_atomic_t g_stopSignal = 0;
volatile std::sig_atomic_t g_exitAtOnce = 0;

void OnStopSignal(int signal) {
    // _exit may be called from a handler, but it runs no destructors. The status follows the
    // shell's custom: 130 for SIGINT, 143 for SIGTERM.
    if (g_exitAtOnce) ::_exit(128 + signal);
    g_stopSignal = signal;
}

sigset_t StopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// The mask from before the block, shared by all StopSignalsHeld objects. Their lifetimes must
// therefore not overlap, or the inner one would overwrite the saved mask.
sigset_t g_heldMask;

}  // namespace

std::string OutputFileProblem(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return SystemReason(EISDIR);
        return ::access(path.c_str(), W_OK) == 0 ? "" : SystemReason(errno);
    }
    // ENOENT alone means the file may still be made; any other error, such as a path that cannot
    // be searched, stands as the answer.
    if (errno != ENOENT) return SystemReason(errno);
    return FolderTakesFilesProblem(ParentFolder(path));
}

std::string FolderProblem(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return SystemReason(errno);
    if (!S_ISDIR(st.st_mode)) return SystemReason(ENOTDIR);
    // Asks for search permission alone, which is what opening a file by name inside the folder
    // needs.
    if (::access(folder.c_str(), X_OK) != 0) return SystemReason(errno);
    return "";
}

// Compares device and inode, so two spellings, links or hard links of one file count as the same.
// Empty or missing names match nothing.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return !a.empty() && !b.empty() && ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The entry is looked at with lstat, so a symbolic link that leads to file does not count as being
// it; a hard link does.
bool EntryIsFile(const std::string& entry, const std::string& file) {
    struct stat se {}, sf {};
    return ::lstat(entry.c_str(), &se) == 0 && ::stat(file.c_str(), &sf) == 0 && se.st_dev == sf.st_dev &&
           se.st_ino == sf.st_ino;
}

// Returns the first name on the way that is not a link, whether or not it exists, so a dangling
// link yields the file it would create. On failure it returns "" and fills error.
std::string FollowLinks(const std::string& path, std::string* error) {
    std::string at = path;
    // The bound is inclusive: after 40 links one more pass checks the name they lead to.
    for (int hop = 0; hop <= kMostLinks; ++hop) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
        // readlink cuts a long target without an error, so a full buffer is treated as too long.
        if (n < 0 || static_cast<std::size_t>(n) >= target.size()) {
            *error = SystemReason(n < 0 ? errno : ENAMETOOLONG);
            return "";
        }
        target.resize(static_cast<std::size_t>(n));
        const std::size_t slash = at.rfind('/');
        // A relative target counts from the link's own folder: out/a pointing to b becomes out/b.
        // An absolute target replaces the whole name.
        at = target.front() == '/' || slash == std::string::npos ? target : at.substr(0, slash + 1) + target;
    }
    *error = SystemReason(ELOOP);
    return "";
}

// ---- stop signals ---------------------------------------------------------------

void InstallStopHandlers() {
    // SA_RESTART is left out, so a blocked open or write returns EINTR and its loop gets to see
    // the flag.
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;  // a second signal ends the tool at once
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int StopSignal() { return g_stopSignal; }

// Affects signals that arrive from now on; one already recorded is found through StopSignal.
void ExitAtOnceOnStop(bool atOnce) { g_exitAtOnce = atOnce ? 1 : 0; }

const char* SignalName(int signal) { return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "a signal"; }

StopSignalsHeld::StopSignalsHeld() {
    const sigset_t set = StopSignalSet();
    // Blocked signals stay pending and are not lost; they can arrive once the destructor restores
    // the mask.
    sigprocmask(SIG_BLOCK, &set, &g_heldMask);
}

StopSignalsHeld::~StopSignalsHeld() { sigprocmask(SIG_SETMASK, &g_heldMask, nullptr); }

// ---- one output file ---------------------------------------------------------

// The name of a regular file resolved whole, so that the file beside it and
// the rename go to the file's own folder; links of /proc (a descriptor's
// name) resolve to the file too.
std::string RegularFileName(const std::string& path, std::string* error) {
    // With a null buffer realpath allocates the result, which is copied and freed below.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) {
        *error = SystemReason(errno);
        return "";
    }
    std::string name = resolved;
    std::free(resolved);
    return name;
}

// Follows the same branches as Open, but tests permissions instead of creating files.
std::string OutputFile::Problem(const std::string& path) {
    struct stat st {};
    std::string error;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return SystemReason(EISDIR);
        if (::access(path.c_str(), W_OK) != 0) return SystemReason(errno);
        // Devices and FIFOs are written in place, so their folder need not take new files.
        if (!S_ISREG(st.st_mode)) return "";
        const std::string name = RegularFileName(path, &error);
        return name.empty() ? error : FolderTakesFilesProblem(ParentFolder(name));
    }
    if (errno != ENOENT) return SystemReason(errno);
    const std::string target = FollowLinks(path, &error);  // a link may name a file still to be made
    return target.empty() ? error : OutputFileProblem(target);
}

std::string OutputFile::Open(const std::string& path) {
    // Discard must run before committed_ is reset: the flag tells it to keep a file that the
    // previous job finished.
    Discard();
    committed_ = false;
    std::string error;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return SystemReason(EISDIR);
        if (S_ISREG(st.st_mode)) {
            target_ = RegularFileName(path, &error);
            if (target_.empty()) return error;
            // The private file goes into the target's own folder because rename cannot cross file
            // systems. Until Commit the old file stays untouched.
            fd_ = MakePrivateFile(ParentFolder(target_), &temporary_);
            if (fd_ < 0) return "cannot make a file beside it: " + SystemReason(errno);
            ::fchmod(fd_, st.st_mode & 0777);  // the new file keeps the old one's permissions
            return "";
        }
        // A device, FIFO or socket takes the bytes as they come (a FIFO waits for its reader).
        target_ = path;
        fd_ = OpenUnlessStopped(target_, O_WRONLY | O_CLOEXEC, 0);
    } else if (errno == ENOENT) {
        target_ = FollowLinks(path, &error);
        if (target_.empty()) return error;
        // O_EXCL fails if the file has appeared since the check. created_ is thus set just for a
        // file made here, and Discard cannot delete someone else's.
        fd_ = OpenUnlessStopped(target_, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        created_ = fd_ >= 0;
    } else {
        return SystemReason(errno);
    }
    return fd_ >= 0 ? "" : SystemReason(errno);
}

std::string OutputFile::Write(const void* bytes, std::size_t count) {
    return fd_ < 0 ? SystemReason(EBADF) : WriteAll(fd_, bytes, count);
}

std::string OutputFile::Close() {
    if (fd_ < 0) return "";
    // The renamed file holds its bytes even after a crash.
    const bool synced = temporary_.empty() || ::fsync(fd_) == 0;
    // Saved at once, because close may change errno. The descriptor is closed even when the sync
    // failed.
    const int syncError = errno;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (!synced) return SystemReason(syncError);
    return closed ? "" : SystemReason(errno);
}

std::string OutputFile::Commit() {
    // Bytes must be synced and closed before the rename gives them the final name. If a step
    // fails, temporary_ stays set and Discard can still remove the private file.
    if (const std::string problem = Close(); !problem.empty()) return problem;
    if (!temporary_.empty() && ::rename(temporary_.c_str(), target_.c_str()) != 0) return SystemReason(errno);
    temporary_.clear();
    committed_ = true;
    return "";
}

void OutputFile::Discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // Removes the private file, or the new file made under its final name. A device or FIFO has
    // neither mark and is left alone.
    if (!committed_) {
        if (!temporary_.empty()) ::unlink(temporary_.c_str());
        else if (created_) ::unlink(target_.c_str());
    }
    temporary_.clear();
    created_ = false;
}

// ---- files put into a folder ---------------------------------------------------

std::string OutputFolder::Problem(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return SystemReason(ENOTDIR);
        return ::access(folder.c_str(), W_OK | X_OK) == 0 ? "" : SystemReason(errno);
    }
    if (errno != ENOENT) return SystemReason(errno);
    // The slashes must go first: the parent of "out/" would be "out" itself, the folder that is
    // missing.
    return FolderTakesFilesProblem(ParentFolder(WithoutTrailingSlashes(folder)));
}

std::string OutputFolder::EntriesProblem(const std::string& folder, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        struct stat st {};
        // A file cannot be renamed over a folder. lstat lets a link to a folder pass, since rename
        // replaces the link itself.
        if (::lstat((folder + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return name + ": " + SystemReason(EISDIR);
    }
    return "";
}

// Picks the names that the stale test accepts and keep does not list, sorted. A folder that cannot
// be opened yields an empty list.
std::vector<std::string> OutputFolder::StaleNames(const std::string& folder,
                                                  const std::function<bool(const std::string&)>& stale,
                                                  const std::vector<std::string>& keep) {
    std::vector<std::string> names;
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) return names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (stale(name) && std::find(keep.begin(), keep.end(), name) == keep.end()) names.push_back(name);
    }
    ::closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

std::string OutputFolder::Open(const std::string& folder) {
    Discard();
    committed_ = false;
    folder_ = WithoutTrailingSlashes(folder);
    // made_ is set just when the folder is new, so Discard never removes one that was there
    // before. EEXIST may also mean a plain file, which the stat below sorts out.
    if (::mkdir(folder_.c_str(), 0777) == 0) made_ = true;
    else if (errno != EEXIST) return SystemReason(errno);
    struct stat st {};
    if (::stat(folder_.c_str(), &st) != 0) return SystemReason(errno);
    return S_ISDIR(st.st_mode) ? "" : SystemReason(ENOTDIR);
}

// Writes the whole content under a private name; the file takes its real name in Commit. A failure
// removes the private file and leaves those added before.
std::string OutputFolder::Add(const std::string& name, const void* bytes, std::size_t count) {
    std::string path;
    const int fd = MakePrivateFile(folder_, &path);
    if (fd < 0) return SystemReason(errno);
    std::string problem = WriteAll(fd, bytes, count);
    // Lifts the private 0600 to what an ordinary new file would get.
    if (problem.empty() && ::fchmod(fd, CreationMode()) != 0) problem = SystemReason(errno);
    if (::close(fd) != 0 && problem.empty()) problem = SystemReason(errno);
    if (!problem.empty()) {
        ::unlink(path.c_str());
        return name + ": " + problem;
    }
    files_.emplace_back(name, path);
    return "";
}

std::string OutputFolder::Commit(const std::vector<std::string>& stale) {
    // Each file leaves the list once renamed, so after a failure Discard unlinks just those still
    // under private names. Files already renamed stay.
    while (!files_.empty()) {
        const auto& [name, path] = files_.back();
        if (::rename(path.c_str(), (folder_ + "/" + name).c_str()) != 0) return name + ": " + SystemReason(errno);
        files_.pop_back();
    }
    // Set before the clean-up, as all new files are in place by now. Earlier files go last, so a
    // failed rename leaves them there.
    committed_ = true;
    for (const std::string& name : stale) {
        const std::string path = folder_ + "/" + name;
        struct stat st {};
        // Skips names that are already gone and anything but regular files and links.
        if (::lstat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) continue;
        if (::unlink(path.c_str()) != 0) return "cannot remove the earlier " + name + ": " + SystemReason(errno);
    }
    return "";
}

void OutputFolder::Discard() {
    for (const auto& file : files_) ::unlink(file.second.c_str());
    files_.clear();
    // rmdir refuses a folder that is not empty, so files already renamed into it survive.
    if (made_ && !committed_) ::rmdir(folder_.c_str());
    made_ = false;
}

}  // namespace zv::tool
