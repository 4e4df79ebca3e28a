/*
 * Loads an engine library and binds its exports, draws the synthetic pictures it codes, and
 * measures the result. The probing functions each build a command line, hand it to RunCommand and
 * reduce the printed text to a value, so a tool that fails shows up in that text or its absence
 * and not as an exception. File names stand between single quotes in those commands, so a path may
 * not contain one. DecodeRaw and Pattern::Frame give planes in the same packed order, which lets
 * LumaPsnr compare them byte by byte.
 */
#include "tests/engines/EngineHarness.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zv::test {

std::string EngineFolder() {
    const char* build = std::getenv("ZARVEL_BUILD_DIR");
    return std::string(build ? build : ".") + "/lib/zarvel/engines/";
}

Engine::Engine(const std::string& fileName) {
    // RTLD_LOCAL matters because the engine libraries export the same names: one loaded engine
    // must not satisfy another's symbols. RTLD_NOW turns an unresolved symbol into a failed load.
    library_ = dlopen((EngineFolder() + fileName).c_str(), RTLD_NOW | RTLD_LOCAL);
    // After a failed load every pointer is null while the missing count stays 0, so ask Loaded()
    // first.
    if (!library_) return;
#define ZV_ENGINE_BIND(result, name, params)                                     \
    name = reinterpret_cast<name##_fn>(dlsym(library_, #name));                  \
    if (!name) ++missing_;
    QDN_ENGINE_FUNCTIONS(ZV_ENGINE_BIND)
#undef ZV_ENGINE_BIND
}

// The bound pointers are dead once the library is closed, so an Engine must outlive each EngineJob
// that refers to it.
Engine::~Engine() {
    if (library_) dlclose(library_);
}

TempFolder::TempFolder() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/zv-engine-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // With an error_code a failed removal cannot throw out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string RunCommand(const std::string& command, int* status) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        if (status) *status = -1;
        return out;
    }
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int raw = pclose(pipe);
    if (status) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

namespace {
std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}
}  // namespace

std::string Probe(const std::string& file, const std::string& stream, const std::string& entry) {
    return Trim(RunCommand("ffprobe -v error -select_streams " + stream + ":0 -show_entries stream=" +
                    entry + " -of default=nw=1:nk=1 '" + file + "'"));
}

int CountFrames(const std::string& file, const std::string& stream) {
    const std::string n = Trim(RunCommand("ffprobe -v error -count_frames -select_streams " + stream +
                                   ":0 -show_entries stream=nb_read_frames -of default=nw=1:nk=1 '" +
                                   file + "'"));
    // No output, as for a missing stream, gives -1 and so differs from a counted 0.
    return n.empty() ? -1 : std::atoi(n.c_str());
}

std::string DecodeErrors(const std::string& file) {
    // ffmpeg writes its messages to standard error, which RunCommand does not read, so the shell
    // folds it into standard output.
    return Trim(RunCommand("ffmpeg -nostdin -v error -i '" + file + "' -f null - 2>&1"));
}

std::string PictureTypes(const std::string& file) {
    std::string types = RunCommand("ffprobe -v error -select_streams v:0 -show_entries frame=pict_type "
                            "-of default=nw=1:nk=1 '" + file + "'");
    std::string compact;
    for (char c : types)
        if (c == 'I' || c == 'P' || c == 'B') compact += c;
    return compact;
}

std::vector<std::uint8_t> DecodeRaw(const std::string& file, const std::string& pixelFormat) {
    const std::string raw = file + "." + pixelFormat;
    RunCommand("ffmpeg -nostdin -v error -y -i '" + file + "' -f rawvideo -pix_fmt " + pixelFormat + " '" +
        raw + "'");
    return ReadFile(raw);
}

void Pattern::Fill(int frame, std::uint8_t* y, std::uint8_t* u, std::uint8_t* v, int lumaStride,
                   int chromaStride) const {
    // Smooth waves drifting across the picture and a bright square moving
    // over them: motion an encoder can follow, detail it must keep.
    const int boxX = (frame * 6) % (width > 48 ? width - 32 : 1);
    // Wrapping 32 short of each edge keeps the square inside the picture: at 176x144, frame 30
    // puts it at (180 % 144, 90 % 112) = (36, 90). In a dimension of 48 or less it stays at 0.
    const int boxY = (frame * 3) % (height > 48 ? height - 32 : 1);
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
            if (frame >= kCutFrames) {
                y[row * lumaStride + col] = 40;
                continue;
            }
            const double wave = std::sin((col + 2.0 * frame) / 23.0) * std::cos((row + frame) / 17.0);
            int value = 128 + static_cast<int>(70.0 * wave);
            if (col >= boxX && col < boxX + 32 && row >= boxY && row < boxY + 32) value = 225;
            y[row * lumaStride + col] = static_cast<std::uint8_t>(value);
        }
    }
    const int chromaRows = chroma422 ? height : height / 2;
    for (int row = 0; row < chromaRows; ++row) {
        for (int col = 0; col < width / 2; ++col) {
            u[row * chromaStride + col] = static_cast<std::uint8_t>(128 + (col + frame) % 64 - 32);
            // The remainder turns negative once frame exceeds twice the row, but halved it stays
            // within -31..31, so the sample lies in 97..159 and needs no clamp.
            v[row * chromaStride + col] = static_cast<std::uint8_t>(128 + (row * 2 - frame) % 64 / 2);
        }
    }
}

std::vector<std::uint8_t> Pattern::Frame(int frame) const {
    const std::size_t luma = static_cast<std::size_t>(width) * height;
    const std::size_t chroma = chroma422 ? luma / 2 : luma / 4;
    std::vector<std::uint8_t> planes(luma + 2 * chroma);
    Fill(frame, planes.data(), planes.data() + luma, planes.data() + luma + chroma, width, width / 2);
    return planes;
}

double LumaPsnr(const std::uint8_t* a, const std::uint8_t* b, int width, int height) {
    double sum = 0.0;
    const std::size_t n = static_cast<std::size_t>(width) * height;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    // Equal pictures would divide by zero; 99 dB stands for a perfect match. If every sample is
    // off by one, sum equals n and the result is 20 * log10(255), about 48.1 dB.
    if (sum == 0.0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) / sum);
}

int CountStartCodes(const std::vector<std::uint8_t>& bytes, std::uint8_t code) {
    int count = 0;
    for (std::size_t i = 0; i + 3 < bytes.size(); ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == code) ++count;
    return count;
}

}  // namespace zv::test
