// Helpers of the zarvel-encode tests: the tool, clips and tones made with ffmpeg.
#pragma once

#include "tests/engines/EngineHarness.h"

#include <cstdlib>
#include <string>

namespace zv::test {

inline std::string Tool() {
    const char* build = std::getenv("ZARVEL_BUILD_DIR");
    return std::string(build ? build : ".") + "/bin/zarvel-encode";
}

// Runs the tool; its exit status, and its messages in *messages.
inline int Encode(const std::string& arguments, std::string* messages = nullptr) {
    int status = -1;
    const std::string out = RunCommand(Tool() + " " + arguments + " 2>&1", &status);
    if (messages) *messages = out;
    return status;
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
