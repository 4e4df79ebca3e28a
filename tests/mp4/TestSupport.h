// Shared helpers of the MP4 tests: a private temporary folder per test, and
// running the independent decoders (ffprobe, ffmpeg) on what was written.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace mp4test {

// Points TMPDIR at a fresh folder for the test's life, so the spool files of
// the MP4 output land where the test can see them.
class PrivateTempFolder {
public:
    PrivateTempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zvmp4test-XXXXXX").string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (char* made = mkdtemp(buf.data())) path_ = made;
        const char* old = std::getenv("TMPDIR");
        if (old) oldTmp_ = old, hadTmp_ = true;
        setenv("TMPDIR", path_.c_str(), 1);
    }
    ~PrivateTempFolder() {
        if (hadTmp_) setenv("TMPDIR", oldTmp_.c_str(), 1);
        else unsetenv("TMPDIR");
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path_)) names.insert(e.path().filename().string());
        return names;
    }

private:
    std::string path_;
    std::string oldTmp_;
    bool hadTmp_ = false;
};

// Runs a command and returns its standard output (standard error is kept apart).
inline std::string Run(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int rc = pclose(p);
    if (status) *status = rc;
    return out;
}

inline bool HaveTool(const char* tool) {
    return Run(std::string("command -v ") + tool + " >/dev/null 2>&1 && echo yes") == "yes\n";
}

// One "key=value" map per stream, from ffprobe's default/flat output.
inline std::vector<std::map<std::string, std::string>> ProbeStreams(const std::string& file, const std::string& extra = "") {
    std::string text = Run("ffprobe -v error " + extra + " -show_streams -of compact=p=0:nk=0 '" + file + "' 2>/dev/null");
    std::vector<std::map<std::string, std::string>> streams;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t eol = text.find('\n', at);
        std::string line = text.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
        at = eol == std::string::npos ? text.size() : eol + 1;
        if (line.empty()) continue;
        std::map<std::string, std::string> fields;
        std::size_t p = 0;
        while (p < line.size()) {
            std::size_t bar = line.find('|', p);
            std::string kv = line.substr(p, bar == std::string::npos ? std::string::npos : bar - p);
            std::size_t eq = kv.find('=');
            if (eq != std::string::npos) fields[kv.substr(0, eq)] = kv.substr(eq + 1);
            p = bar == std::string::npos ? line.size() : bar + 1;
        }
        streams.push_back(fields);
    }
    return streams;
}

// Decodes every stream of the file to nothing; returns ffmpeg's messages
// (empty when it decoded without complaint) and sets *ok from its exit status.
inline std::string DecodeErrors(const std::string& file, bool* ok, const std::string& inputOptions = "") {
    int status = 0;
    std::string messages = Run("ffmpeg -nostdin -v error " + inputOptions + " -i '" + file + "' -f null - 2>&1", &status);
    *ok = status == 0;
    return messages;
}

}  // namespace mp4test
