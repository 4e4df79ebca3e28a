/*
 * Wraps the engine's os_file_ calls in streams and turns their status numbers into a Status plus a
 * failure kind and text. StreamFactory::OpenInput makes a FileInputStream, opens it, then either
 * hands it to the caller or copies its failure out before the stream is released. OpenInside takes
 * the same path, lending its folder through insideFolder_.
 */
#include "bifs/InputStream.h"

#include <atomic>
#include <cstring>
#include <new>

#include "engines/zarv4e/Zarv4E_os.h"

namespace {

std::atomic<std::int64_t> g_liveFileStreams{0};

// NotFound leaves the switch to use the error number's text; error 0 gives a fixed phrase.
std::string FailureReason(OpenFailure failure, std::int32_t error) {
    switch (failure) {
        case OpenFailure::None: return {};
        case OpenFailure::NotRegularFile: return "not a regular file";
        case OpenFailure::OutsideFolder: return "outside the scene folder";
        case OpenFailure::NotFound: break;
    }
    return error ? std::strerror(error) : "cannot be opened";
}

}  // namespace

FileInputStream::FileInputStream() { ++g_liveFileStreams; }

FileInputStream::~FileInputStream() {
    CloseFile();
    --g_liveFileStreams;
}

std::int64_t FileInputStream::LiveCount() { return g_liveFileStreams.load(); }

void FileInputStream::CloseFile() {
    if (file_) os_file_Close(file_);
    // Null keeps the destructor from closing the handle again and makes later reads return
    // kWrongState.
    file_ = nullptr;
}

Status FileInputStream::Open(const char* name, const char* folder) {
    CloseFile();
    std::int32_t error = 0;
    const std::int16_t s = os_file_OpenRegular(&file_, name, folder, &error);
    failure_ = s == OS_STATUS_OK                  ? OpenFailure::None
               : s == OS_STATUS_NOT_REGULAR_FILE ? OpenFailure::NotRegularFile
               : s == OS_STATUS_OUTSIDE_FOLDER   ? OpenFailure::OutsideFolder
                                                 : OpenFailure::NotFound;
    // Running out of memory has no OpenFailure of its own: failure_ is NotFound, and only the text
    // and status differ.
    failureText_ = s == OS_STATUS_NO_MEMORY ? "out of memory" : FailureReason(failure_, error);
    if (s == OS_STATUS_NO_MEMORY) return status::kNoMemory;
    switch (failure_) {
        case OpenFailure::None: return status::kOk;
        case OpenFailure::NotFound: return status::kFileNotOpen;
        default: return status::kBadArgument;
    }
}

bool FileInputStream::IsEOF() { return file_ && os_file_EOF(file_) != 0; }

Status FileInputStream::ReadBytes(void* destination, std::int32_t count, std::int32_t* got) {
    if (got) *got = 0;
    if (!file_) return status::kWrongState;
    return os_file_ReadBytes(file_, destination, count, got);
}

Status FileInputStream::ReadString(char* destination, std::int32_t size) {
    if (!file_) return status::kWrongState;
    return os_file_ReadString(file_, destination, size);
}

Status StreamFactory::OpenInput(InputStream*& out, const char* name) {
    out = nullptr;
    lastFailure_ = OpenFailure::None;
    lastFailureText_.clear();
    if (!name || !*name) return status::kNoFileName;
    RefPtr<FileInputStream> stream = MakeRef<FileInputStream>();
    if (!stream) return status::kNoMemory;
    // An empty folder becomes ".", since null means no confinement.
    const Status s = stream->Open(name, insideFolder_ ? (insideFolder_->empty() ? "." : insideFolder_->c_str()) : nullptr);
    if (Failed(s)) {
        lastFailure_ = stream->Failure();
        lastFailureText_ = stream->FailureText();
        return s;
    }
    // Recorded before Detach, so if this throws, the RefPtr still releases the stream.
    opened_.emplace_back(name);
    out = stream.Detach();
    return status::kOk;
}

Status StreamFactory::OpenInside(InputStream*& out, const std::string& folder, const char* name) {
    // Clears the borrowed pointer on every exit, exceptions included, so no later OpenInput sees a
    // dead string.
    struct Confinement {
        const std::string*& folder;
        ~Confinement() { folder = nullptr; }
    } confinement{insideFolder_};
    insideFolder_ = &folder;
    const std::string path = folder + (name ? name : "");
    // A null or empty name goes on bare to get kNoFileName; joined, it would name the folder
    // itself.
    return OpenInput(out, name && *name ? path.c_str() : name);
}
