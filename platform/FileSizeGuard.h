// Writes never end the process at the file-size limit: the library's block
// writer and the engine library's files both write under this guard.
#pragma once

#include <cerrno>
#include <csignal>
#include <ctime>

#include <pthread.h>

namespace zv::platform {

// A write past the process's file-size limit raises SIGXFSZ, whose default
// action ends the process. While a guard lives the signal is blocked in this
// thread, so the write fails with EFBIG instead; a SIGXFSZ raised meanwhile
// is taken off the pending set before the old mask comes back.
class FileSizeSignalGuard {
public:
    FileSizeSignalGuard() {
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGXFSZ);
        blocked_ = ::pthread_sigmask(SIG_BLOCK, &block, &previous_) == 0;
        sigset_t pending;
        pendingBefore_ = blocked_ && ::sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1;
    }
    ~FileSizeSignalGuard() {
        if (!blocked_) return;
        const int savedErrno = errno;
        sigset_t pending;
        if (!pendingBefore_ && ::sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1) {
            sigset_t only;
            sigemptyset(&only);
            sigaddset(&only, SIGXFSZ);
            const timespec now{0, 0};
            while (::sigtimedwait(&only, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
        errno = savedErrno;
    }
    FileSizeSignalGuard(const FileSizeSignalGuard&) = delete;
    FileSizeSignalGuard& operator=(const FileSizeSignalGuard&) = delete;

private:
    sigset_t previous_{};
    bool blocked_ = false;
    bool pendingBefore_ = false;
};

}  // namespace zv::platform
