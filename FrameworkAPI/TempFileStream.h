// A temporary file with a unique name in the system's temporary folder, open
// for reading and writing, removed when closed for good.
#pragma once

#include <cstdint>

#include "FrameworkAPI/RefObject.h"
#include "FrameworkAPI/Status.h"

struct OsFile;

class TempFileStream : public RefObject {
public:
    TempFileStream() = default;
    ~TempFileStream() override;  // CloseAndRemove

    // *out = the temporary folder ($TMPDIR, else /tmp) in memory from
    // os_mem_Alloc that the caller frees; "" when there is none. 0x8008.
    virtual Status GetTempDirectory(char** out);

    // 0x0801 when already open; 0x821B for no folder or when the file cannot
    // be created; on success the unique-name word. A failed open leaves no
    // file and no name.
    Status OpenUnique();
    // Closes the file; it stays on disk with its name kept.
    Status Close();
    // Close, then removes the file: 0x020B without a name, else the remove's word.
    Status CloseAndRemove();

    // 0x8807 when no file is open; otherwise the file function's word.
    Status Write(const void* data, std::int32_t size, std::int32_t* written);
    // 0x8211 at the end of the file (nothing read).
    Status Read(void* data, std::int32_t size, std::int32_t* read);
    Status Seek(std::uint64_t position);
    Status Tell(std::uint64_t* position);

    bool IsOpen() const { return _file != nullptr; }
    const char* FileName() const { return _file_name; }

protected:
    OsFile* _file = nullptr;
    char* _file_name = nullptr;
};
