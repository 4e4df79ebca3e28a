// Helpers of the MPEG-4 engine library tests: a private temporary folder,
// the independent decoders (ffprobe, ffmpeg) and a walker over ISO boxes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace mp4lib {

using Bytes = std::vector<uint8_t>;

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zv4etest-XXXXXX").string();
        if (char* made = mkdtemp(pattern.data())) _path = made;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(_path, ec);
    }
    std::string File(const std::string& name) const { return _path + "/" + name; }
    const std::string& Path() const { return _path; }

private:
    std::string _path;
};

inline Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct CommandResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a shell command; standard error is collected through a file in folder.
inline CommandResult Run(const std::string& command, const TempFolder& folder) {
    CommandResult result;
    const std::string errFile = folder.File("stderr.txt");
    FILE* pipe = popen((command + " 2>" + errFile).c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const Bytes err = ReadFile(errFile);
    result.err.assign(err.begin(), err.end());
    return result;
}

// key=value lines of ffprobe's flat output for one stream (or the format).
using ProbeFields = std::map<std::string, std::string>;

inline std::vector<ProbeFields> ProbeStreams(const std::string& file, const TempFolder& folder,
                                             const std::string& extra = "") {
    const CommandResult r = Run("ffprobe -v error " + extra +
                                    " -count_packets -show_streams -of default=noprint_wrappers=0 '" + file + "'",
                                folder);
    std::vector<ProbeFields> streams;
    size_t at = 0;
    while (at < r.out.size()) {
        size_t end = r.out.find('\n', at);
        if (end == std::string::npos) end = r.out.size();
        const std::string line = r.out.substr(at, end - at);
        at = end + 1;
        if (line == "[STREAM]") streams.emplace_back();
        const size_t eq = line.find('=');
        if (!streams.empty() && eq != std::string::npos) streams.back()[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return streams;
}

// ffmpeg decodes every stream of the file to nothing; the messages it prints.
inline CommandResult DecodeAll(const std::string& file, const TempFolder& folder, const std::string& input = "") {
    return Run("ffmpeg -nostdin -v error " + input + " -i '" + file + "' -f null -", folder);
}

// Decodes the first video stream to raw 8-bit YUV 4:2:0.
inline Bytes DecodeToYuv(const std::string& file, const TempFolder& folder) {
    const std::string out = folder.File("decoded.yuv");
    Run("ffmpeg -nostdin -v error -y -i '" + file + "' -f rawvideo -pix_fmt yuv420p '" + out + "'", folder);
    return ReadFile(out);
}

// ---- ISO boxes -----------------------------------------------------------------

inline uint32_t Be16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }
inline uint32_t Be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

struct Box {
    std::string type;
    size_t start = 0;
    size_t payload = 0;
    size_t end = 0;
};

inline std::vector<Box> Children(const Bytes& f, size_t from, size_t to) {
    std::vector<Box> boxes;
    size_t at = from;
    while (at + 8 <= to) {
        uint64_t size = Be32(&f[at]);
        size_t header = 8;
        if (size == 1) {
            size = (uint64_t(Be32(&f[at + 8])) << 32) | Be32(&f[at + 12]);
            header = 16;
        }
        if (size < header || at + size > to) break;
        boxes.push_back({std::string(reinterpret_cast<const char*>(&f[at + 4]), 4), at, at + header, at + size});
        at += size;
    }
    return boxes;
}

// Payload offsets of the boxes found by a path such as "moov/trak/mdia"; every
// match of each step is followed. Container boxes with a header of their own
// (stsd entries) are not entered.
inline std::vector<Box> Find(const Bytes& f, const std::string& path) {
    std::vector<Box> level = {{"", 0, 0, f.size()}};
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        const std::string step = path.substr(at, slash - at);
        std::vector<Box> next;
        for (const Box& parent : level)
            for (const Box& child : Children(f, parent.payload, parent.end))
                if (child.type == step) next.push_back(child);
        level = next;
        at = slash + 1;
    }
    return level;
}

}  // namespace mp4lib
