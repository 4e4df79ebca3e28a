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

// Why a file did not open.
enum class OpenFailure { None, NotFound, NotRegularFile, OutsideFolder };

class FileInputStream : public InputStream {
public:
    FileInputStream();
    ~FileInputStream() override;  // closes the file

    // Opens an existing regular file, closing an open one first. A FIFO, a
    // device or a folder is refused at once (no wait for a writer). With a
    // folder, a name that leads out of it (through links too) is refused.
    // 0x8807 when the file does not open, 0x8805 when it is refused.
    Status Open(const char* name, const char* folder = nullptr);
    OpenFailure Failure() const { return failure_; }
    // The reason of the last failed Open, for messages ("No such file or directory").
    const std::string& FailureText() const { return failureText_; }
    bool IsEOF() override;                    // false without a file
    Status ReadBytes(void* destination, std::int32_t count, std::int32_t* got) override;  // 0x8804 without a file
    Status ReadString(char* destination, std::int32_t size) override;                     // 0x8804 without a file

    // File streams alive in the process.
    static std::int64_t LiveCount();

private:
    void CloseFile();
    OsFile* file_ = nullptr;
    OpenFailure failure_ = OpenFailure::None;
    std::string failureText_;
};

class StreamFactory : public RefObject {
public:
    ~StreamFactory() override = default;
    // Opens the named file as it is named; out gets the stream with one
    // reference for the caller, or null. 0x8808 for a null or empty name,
    // 0x8008 without memory, 0x8807 when the file does not open, 0x8805 when
    // it is no regular file (or lies outside the folder of OpenInside).
    virtual Status OpenInput(InputStream*& out, const char* name);
    // OpenInput of folder + name, where the file must lie inside folder
    // ("" the current one) once every link is followed.
    Status OpenInside(InputStream*& out, const std::string& folder, const char* name);
    // Why the last open failed, and its reason as text (None and "" after a success).
    OpenFailure LastFailure() const { return lastFailure_; }
    const std::string& LastFailureText() const { return lastFailureText_; }
    // The names of the files opened so far, in order, as they were opened.
    const std::vector<std::string>& OpenedNames() const { return opened_; }

protected:
    std::vector<std::string> opened_;
    OpenFailure lastFailure_ = OpenFailure::None;
    std::string lastFailureText_;

private:
    const std::string* insideFolder_ = nullptr;  // set during OpenInside
};
