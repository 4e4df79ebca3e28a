// Drives an engine library through its qdn_ functions the way the front
// does, and checks what comes out with ffprobe and ffmpeg.
#pragma once

#include "api/EngineInterface.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zv::test {

// One engine library, loaded by path, with every export bound.
class Engine {
public:
    explicit Engine(const std::string& fileName);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    bool Loaded() const { return library_ != nullptr; }
    int MissingExports() const { return missing_; }

#define ZV_ENGINE_SLOT(result, name, params) name##_fn name = nullptr;
    QDN_ENGINE_FUNCTIONS(ZV_ENGINE_SLOT)
#undef ZV_ENGINE_SLOT

private:
    void* library_ = nullptr;
    int missing_ = 0;
};

std::string EngineFolder();

// A private temporary folder, removed with its files.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> ReadFile(const std::string& path);
// Runs a shell command; its standard output, and *status its exit status.
std::string RunCommand(const std::string& command, int* status = nullptr);
// ffprobe's value of one stream entry ("codec_name", "pix_fmt", ...) of the
// first stream of a type ("v" or "a").
std::string Probe(const std::string& file, const std::string& stream, const std::string& entry);
// Frames ffprobe counts by decoding.
int CountFrames(const std::string& file, const std::string& stream);
// Decodes fully; the messages ffmpeg printed at level "error" (empty when clean).
std::string DecodeErrors(const std::string& file);
// Picture types of the video frames in display order ("IBBPBBP...").
std::string PictureTypes(const std::string& file);
// Decoded planar frames in a pixel format ("yuv420p").
std::vector<std::uint8_t> DecodeRaw(const std::string& file, const std::string& pixelFormat);

// A moving synthetic picture in planar 4:2:0 or 4:2:2 at a stride; frames
// from kCutFrames on are flat and dark instead, a scene cut.
struct Pattern {
    static constexpr int kCutFrames = 10000;
    int width, height;
    bool chroma422;
    void Fill(int frame, std::uint8_t* y, std::uint8_t* u, std::uint8_t* v, int lumaStride,
              int chromaStride) const;
    std::vector<std::uint8_t> Frame(int frame) const;  // tightly packed planes
};

double LumaPsnr(const std::uint8_t* a, const std::uint8_t* b, int width, int height);

// Counts the start codes 00 00 01 code in a stream.
int CountStartCodes(const std::vector<std::uint8_t>& bytes, std::uint8_t code);

}  // namespace zv::test
