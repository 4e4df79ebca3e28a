/*
 * Keeps sample bytes in one append-only temporary file and reads ranges of them back. The file is
 * created by the first append that carries bytes, in TMPDIR or else /tmp, and lives until the
 * object is destroyed. The recorded size marks where the next bytes go and bounds what may be
 * read; both transfers pass explicit positions, so neither depends on a file cursor.
 */
#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "platform/FileSizeGuard.h"
#include "engines/zarv4e/movie_model.h"

namespace zarv4e::movie {

namespace {

std::string SpoolFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = (tmp && *tmp) ? tmp : "/tmp";
    if (folder.back() != '/') folder += '/';
    return folder;
}

}  // namespace

Spool::~Spool() {
    if (_fd >= 0) ::close(_fd);
}

MP4Result Spool::Open() {
    std::string name = SpoolFolder() + "zv4e-spool-XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return MP4_IO_ERROR;
    // The name goes at once: the bytes live as long as the descriptor.
    ::unlink(name.c_str());
    _fd = fd;
    return MP4_OK;
}

MP4Result Spool::Append(const uint8_t* bytes, uint32_t count, uint64_t* offset) {
    *offset = _size;
    if (count == 0) return MP4_OK;
    if (_fd < 0) {
        const MP4Result r = Open();
        if (r != MP4_OK) return r;
    }
    zv::platform::FileSizeSignalGuard guard;
    uint64_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(_fd, bytes + done, count - done, static_cast<off_t>(_size + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return MP4_IO_ERROR;
        done += static_cast<uint64_t>(n);
    }
    // Advances only once the whole block is in, so after a failed write the next append starts at
    // the same offset and overwrites the partial bytes.
    _size += count;
    return MP4_OK;
}

MP4Result Spool::Read(uint64_t offset, uint8_t* bytes, uint32_t count) const {
    if (count == 0) return MP4_OK;
    if (_fd < 0 || offset + count > _size) return MP4_BAD_DATA;
    uint64_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(_fd, bytes + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return MP4_IO_ERROR;
        done += static_cast<uint64_t>(n);
    }
    return MP4_OK;
}

}  // namespace zarv4e::movie
