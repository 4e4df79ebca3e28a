// zarvel-encode under hostile conditions: a full disk, a file-size limit,
// pipes, outputs that name an input, signals, bad DV and short WAV files.
#include "tests/tools/ToolTestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>

namespace zv::test {
namespace {

namespace fs = std::filesystem;

// 30 frames of 720x480 and a second of tone, shared by the cases of a test.
struct Inputs {
    TempFolder folder;
    std::string video = MakeClip(folder, "clip.i420", 720, 480, 1.001, "yuv420p");
    std::string audio = MakeTone(folder, "tone.wav", 48000, 1.0);
    std::string Video() const { return "--video " + video + " --width 720 --height 480 --fourcc I420"; }
};

// Every road the tool can write, with the options that make it.
struct Road {
    const char* name;
    std::string options;
    const char* output;  // file name
};
std::vector<Road> Roads(const Inputs& in) {
    return {
        {"program stream", "--mpeg-type 3 " + in.Video() + " --audio " + in.audio, "out.mpg"},
        {"MPEG-2 video stream", "--mpeg-type 3 " + in.Video(), "out.m2v"},
        {"MPEG-4 video stream", "--mpeg-type 7 --elementary --bitrate 8000000 " + in.Video(), "out.m4v"},
        {"MP4 file", "--mpeg-type 7 --bitrate 8000000 " + in.Video() + " --audio " + in.audio, "out.mp4"},
        {"two elementary streams", "--mpeg-type 3 --elementary " + in.Video() + " --audio " + in.audio, "out.m2v"},
    };
}

// Runs the tool in a child whose files may not grow past limit bytes, with
// SIGXFSZ at its default action; the exit status, or 128 + the signal.
int EncodeUnderFileSizeLimit(const std::string& arguments, std::int64_t limit, const std::string& log,
                             std::string* messages) {
    const std::string command = "exec " + Tool() + " " + arguments + " >'" + log + "' 2>&1";
    const pid_t child = ::fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_DFL);
        const rlimit fsize{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        ::setrlimit(RLIMIT_FSIZE, &fsize);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    const auto bytes = ReadFile(log);
    *messages = std::string(bytes.begin(), bytes.end());
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// ---- lost output ---------------------------------------------------------------------

// A 600 KiB tmpfs; only a machine that lets the test mount one can run it.
class SmallDisk {
public:
    explicit SmallDisk(const TempFolder& folder) : path_(folder.File("disk")) {
        fs::create_directory(path_);
        int status = -1;
        RunCommand("mount -t tmpfs -o size=600k zvtest '" + path_ + "' 2>/dev/null", &status);
        mounted_ = status == 0;
    }
    ~SmallDisk() {
        if (mounted_) RunCommand("umount '" + path_ + "'");
    }
    bool Mounted() const { return mounted_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    void Empty() const {
        for (const auto& entry : fs::directory_iterator(path_)) fs::remove(entry.path());
    }

private:
    std::string path_;
    bool mounted_ = false;
};

TEST(ToolLostOutput, AFullDiskFailsEveryRoad) {
    Inputs in;
    SmallDisk disk(in.folder);
    if (!disk.Mounted()) GTEST_SKIP() << "needs a 600 KiB tmpfs, and this machine refused the mount (no root or no mount rights)";
    for (const Road& road : Roads(in)) {
        disk.Empty();
        std::string messages;
        const std::string spool = "TMPDIR=" + in.folder.Path() + " ";  // the spool files are not on the small disk
        int status = -1;
        messages = RunCommand(spool + Tool() + " --output " + disk.File(road.output) + " " + road.options + " 2>&1",
                              &status);
        EXPECT_EQ(status, 1) << road.name << ": " << messages;
        const bool named = messages.find("ZvError -1 ") != std::string::npos ||
                           messages.find("No space left on device") != std::string::npos;
        EXPECT_TRUE(named) << road.name << ": " << messages;
    }
}

TEST(ToolLostOutput, TheFileSizeLimitIsReportedOnEveryRoad) {
    Inputs in;
    constexpr std::int64_t kLimit = 100000;
    for (const Road& road : Roads(in)) {
        const std::string out = in.folder.File(road.output);
        fs::remove(out);
        std::string messages;
        const int status = EncodeUnderFileSizeLimit(
            "--output " + out + " " + road.options, kLimit, in.folder.File("log.txt"), &messages);
        EXPECT_EQ(status, 1) << road.name << ": " << messages;
        const bool named = messages.find("ZvError -6 ") != std::string::npos ||
                           messages.find("File too large") != std::string::npos;
        EXPECT_TRUE(named) << road.name << ": " << messages;
        ASSERT_TRUE(fs::exists(out)) << road.name;
        EXPECT_LE(static_cast<std::int64_t>(fs::file_size(out)), kLimit) << road.name;
    }
    // The library's own file ends at its last whole block.
    EXPECT_EQ(fs::file_size(in.folder.File("out.mpg")), 3u * 32768);
}

}  // namespace
}  // namespace zv::test
