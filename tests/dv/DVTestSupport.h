// Shared by the DV tests: private temp folders, DV clips made by ffmpeg's DV
// encoder, reference decodes by ffmpeg, and picture comparison.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace dvtest {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "zv-dv-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

inline bool RunCommand(const std::string& command) { return std::system(command.c_str()) == 0; }

inline std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

inline Bytes ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The two DV25 systems: 525/60 in 4:1:1 and 625/50 in 4:2:0.
struct DVSystem {
    const char* name;
    int lines;
    std::size_t frameBytes;
    const char* rate;
    const char* codedFormat;
};
inline constexpr DVSystem kNtsc {"ntsc", 480, 120'000, "30000/1001", "yuv411p"};
inline constexpr DVSystem kPal {"pal", 576, 144'000, "25", "yuv420p"};

// A raw DV file (DIF frames back to back) of a moving test picture.
inline fs::path MakeDVClip(const TempDir& dir, const DVSystem& sys, int frames) {
    const fs::path out = dir / (std::string(sys.name) + ".dv");
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=720x" +
                            std::to_string(sys.lines) + ":rate=" + sys.rate + " -frames:v " +
                            std::to_string(frames) + " -pix_fmt " + sys.codedFormat +
                            " -c:v dvvideo -f rawvideo " + Quote(out);
    return RunCommand(cmd) ? out : fs::path();
}

// ffmpeg's own decode of a DV file, optionally scaled and converted, as raw bytes.
inline Bytes FfmpegDecode(const TempDir& dir, const fs::path& dv, const std::string& filter,
                          const std::string& pixFmt) {
    const fs::path out = dir / "reference.raw";
    std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f dv -i " + Quote(dv);
    if (!filter.empty()) cmd += " -vf " + filter;
    cmd += " -pix_fmt " + pixFmt + " -f rawvideo " + Quote(out);
    return RunCommand(cmd) ? ReadBytes(out) : Bytes();
}

inline double Psnr(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    double sse = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = double(a[i]) - double(b[i]);
        sse += d * d;
    }
    if (sse == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * double(n) / sse);
}

}  // namespace dvtest
