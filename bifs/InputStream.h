// The scene compiler's byte streams: the scene text, its included sources,
// image sources and predictive side files are all read through reference-
// counted input streams that a StreamFactory makes over the engine library's
// file functions. Nothing else of the compiler touches files.
//
//   InputStream* in = nullptr;
//   if (Succeeded(factory->OpenInput(in, "scene.txt"))) { ... in->Release(); }
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FrameworkAPI/RefObject.h"
#include "FrameworkAPI/Status.h"

struct OsFile;

class InputStream : public RefObject {
public:
    ~InputStream() override = default;
    // True once the input is exhausted.
    virtual bool IsEOF() = 0;
    // Up to count bytes; *got receives how many. Negative when nothing more
    // can be read.
    virtual Status ReadBytes(void* destination, std::int32_t count, std::int32_t* got) = 0;
    // One line (with its line feed) of at most size - 1 bytes, zero-terminated.
    virtual Status ReadString(char* destination, std::int32_t size) = 0;
};

class FileInputStream : public InputStream {
public:
    FileInputStream() = default;
    ~FileInputStream() override;  // closes the file

    // Closes an open file first; 0x8807 when the named file does not open.
    virtual Status Open(const char* name);
    bool IsEOF() override;                    // false without a file
    Status ReadBytes(void* destination, std::int32_t count, std::int32_t* got) override;  // 0x8804 without a file
    Status ReadString(char* destination, std::int32_t size) override;                     // 0x8804 without a file

private:
    void CloseFile();
    OsFile* file_ = nullptr;
};

class StreamFactory : public RefObject {
public:
    ~StreamFactory() override = default;
    // Opens the named file as it is named; out gets the stream with one
    // reference for the caller, or null. 0x8808 for a null or empty name,
    // 0x8008 without memory, 0x8807 when the file does not open.
    virtual Status OpenInput(InputStream*& out, const char* name);
    // The names of the files opened so far, in order, as they were opened.
    const std::vector<std::string>& OpenedNames() const { return opened_; }

protected:
    std::vector<std::string> opened_;
};
