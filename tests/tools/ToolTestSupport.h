// Helpers of the tool tests: the tools, clips and tones made with ffmpeg,
// runs under a file-size limit.
#pragma once

#include "tests/engines/EngineHarness.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace zv::test {

// A tool of the build, by its file name.
inline std::string BuiltTool(const std::string& name) {
    const char* build = std::getenv("ZARVEL_BUILD_DIR");
    return std::string(build ? build : ".") + "/bin/" + name;
}

// Runs tool; its exit status, and its messages in *messages.
inline int RunTool(const std::string& tool, const std::string& arguments, std::string* messages) {
    int status = -1;
    const std::string out = RunCommand(tool + " " + arguments + " 2>&1", &status);
    if (messages) *messages = out;
    return status;
}

inline std::string Tool() { return BuiltTool("zarvel-encode"); }
inline int Encode(const std::string& arguments, std::string* messages = nullptr) {
    return RunTool(Tool(), arguments, messages);
}

inline std::string SceneTool() { return BuiltTool("zarvel-scene"); }
inline int Scene(const std::string& arguments, std::string* messages = nullptr) {
    return RunTool(SceneTool(), arguments, messages);
}

inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Runs a shell command in a child whose files may not grow past limit bytes,
// with SIGXFSZ at its default action; the exit status, or 128 + the signal.
// Its standard output and error go to log, and from there to *messages.
inline int RunUnderFileSizeLimit(const std::string& command, std::int64_t limit, const std::string& log,
                                 std::string* messages) {
    const std::string line = command + " >'" + log + "' 2>&1";
    const pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_DFL);
        const rlimit fsize{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        ::setrlimit(RLIMIT_FSIZE, &fsize);
        ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    const auto bytes = ReadFile(log);
    *messages = std::string(bytes.begin(), bytes.end());
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// A testsrc2 clip in an ffmpeg pixel format, optionally turned upside down
// for the formats stored bottom-up.
inline std::string MakeClip(const TempFolder& folder, const std::string& name, int width, int height,
                     double seconds, const std::string& pixelFormat, bool bottomUp = false,
                     const std::string& rate = "30000/1001") {
    const std::string path = folder.File(name);
    RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" +
        std::to_string(height) + ":rate=" + rate + ":duration=" + std::to_string(seconds) +
        (bottomUp ? " -vf vflip" : "") + " -pix_fmt " + pixelFormat + " -f rawvideo '" + path + "'");
    return path;
}

inline std::string MakeTone(const TempFolder& folder, const std::string& name, int sampleRate,
                     double seconds, int channels = 2) {
    const std::string path = folder.File(name);
    RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=" +
        std::to_string(sampleRate) + ":duration=" + std::to_string(seconds) + " -ac " +
        std::to_string(channels) + " -c:a pcm_s16le '" + path + "'");
    return path;
}

}  // namespace zv::test
