#include "FrameworkAPI/TempFileStream.h"

#include <cstring>
#include <string>

#include "engines/zarv4e/Zarv4E_os.h"
#include "platform/Platform.h"

namespace {
constexpr char kTempExtension[] = "mp4";
// Folder paths longer than this count as no folder.
constexpr std::size_t kMaxTempPath = 2044;
}  // namespace

TempFileStream::~TempFileStream() { CloseAndRemove(); }

Status TempFileStream::GetTempDirectory(char** out) {
    if (!out) return status::kWrongState;
    *out = nullptr;
    std::string folder = zv::platform::TempFolder();
    if (folder.size() > kMaxTempPath) folder.clear();
    // The text, its terminator and one more zero byte.
    char* copy = static_cast<char*>(os_mem_AllocClear(static_cast<std::int32_t>(folder.size() + 2)));
    if (!copy) return status::kNoMemory;
    std::memcpy(copy, folder.c_str(), folder.size());
    *out = copy;
    return status::kOk;
}

Status TempFileStream::OpenUnique() {
    if (_file && _file_name) return status::kAlreadyDone;
    // A file closed earlier but not removed goes before the next one is made.
    if (_file || _file_name) CloseAndRemove();

    char* folder = nullptr;
    GetTempDirectory(&folder);
    if (!folder || !*folder) {
        os_mem_Free(folder);
        return status::kCannotOpenFile;
    }
    os_file_RemoveTemps(folder, kTempExtension);
    // The unique name is created exclusively (mode 0600), so the file opened
    // below is ours: no other process can have put one under that name.
    Status result = os_file_UniqueName(&_file_name, folder, kTempExtension, 0);
    if (Succeeded(result)) {
        _file = os_file_Open(_file_name, "w+b");
        if (!_file) result = status::kCannotOpenFile;
    }
    os_mem_Free(folder);

    if (Failed(result)) {
        if (_file) os_file_Close(_file);
        _file = nullptr;
        if (_file_name) os_file_Remove(_file_name);
        os_mem_Free(_file_name);
        _file_name = nullptr;
    }
    return result;
}

Status TempFileStream::Close() {
    if (_file) os_file_Close(_file);
    _file = nullptr;
    return status::kOk;
}

Status TempFileStream::CloseAndRemove() {
    Close();
    if (!_file_name) return status::kNothingToRemove;
    const Status s = os_file_Remove(_file_name);
    os_mem_Free(_file_name);
    _file_name = nullptr;
    return s;
}

Status TempFileStream::Write(const void* data, std::int32_t size, std::int32_t* written) {
    if (!_file) return status::kFileNotOpen;
    return os_file_WriteBytes(_file, data, size, written);
}

Status TempFileStream::Read(void* data, std::int32_t size, std::int32_t* read) {
    if (!_file) return status::kFileNotOpen;
    if (os_file_EOF(_file) == OS_FILE_AT_END) {
        if (read) *read = 0;
        return status::kEndOfData;
    }
    return os_file_ReadBytes(_file, data, size, read);
}

Status TempFileStream::Seek(std::uint64_t position) {
    if (!_file) return status::kFileNotOpen;
    return os_file_SetPosition(_file, &position);
}

Status TempFileStream::Tell(std::uint64_t* position) {
    if (!_file) return status::kFileNotOpen;
    if (!position) return status::kWrongState;
    std::uint64_t at = 0;
    const Status s = os_file_GetPosition(_file, &at);
    *position = at;
    return s;
}
