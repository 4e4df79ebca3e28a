#include "bifs/InputStream.h"

#include <new>

#include "engines/zarv4e/Zarv4E_os.h"

FileInputStream::~FileInputStream() { CloseFile(); }

void FileInputStream::CloseFile() {
    if (file_) os_file_Close(file_);
    file_ = nullptr;
}

Status FileInputStream::Open(const char* name) {
    CloseFile();
    file_ = os_file_Open(name, "r");
    return file_ ? status::kOk : status::kFileNotOpen;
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
    if (!name || !*name) return status::kNoFileName;
    RefPtr<FileInputStream> stream = MakeRef<FileInputStream>();
    if (!stream) return status::kNoMemory;
    const Status s = stream->Open(name);
    if (Failed(s)) return s;
    opened_.emplace_back(name);
    out = stream.Detach();
    return status::kOk;
}
