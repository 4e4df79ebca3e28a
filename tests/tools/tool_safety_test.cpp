// zarvel-encode under hostile conditions: a full disk, a file-size limit,
// pipes, outputs that name an input, signals, bad DV and short WAV files.
#include "tests/tools/ToolTestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>

namespace zv::test {
namespace {

namespace fs = std::filesystem;

// 30 frames of 720x480 and a second of tone, shared by the cases of a test.
struct Inputs {
    // Members are built in the order they are declared, so folder has to stay ahead of video and
    // audio, whose initialisers write into it.
    TempFolder folder;
    std::string video = MakeClip(folder, "clip.i420", 720, 480, 1.001, "yuv420p");
    std::string audio = MakeTone(folder, "tone.wav", 48000, 1.0);
    // Only the video options; the roads add audio, type and output themselves. The path goes in
    // unquoted, so the folder's path must hold no blanks.
    std::string Video() const { return "--video " + video + " --width 720 --height 480 --fourcc I420"; }
};

// Every road the tool can write, with the options that make it.
struct Road {
    // Shown in failure messages, and also compared: the pipe test skips the road named "two
    // elementary streams", so renaming that one brings it back into a test that cannot hold it.
    const char* name;
    std::string options;
    // Two roads share out.m2v, so a test that keeps outputs between roads must clear or overwrite
    // them. The file-size test looks up out.mpg by name after its loop.
    const char* output;  // file name
};
// The options leave out --output, so that each test can send the same job to a disk, a file or a
// pipe. The lost-output tests need every road to write more than 600 KiB and more than 100,000
// bytes: a road that fitted would end with status 0 and fail them.
std::vector<Road> Roads(const Inputs& in) {
    return {
        {"program stream", "--mpeg-type 3 " + in.Video() + " --audio " + in.audio, "out.mpg"},
        {"MPEG-2 video stream", "--mpeg-type 3 " + in.Video(), "out.m2v"},
        {"MPEG-4 video stream", "--mpeg-type 7 --elementary --bitrate 8000000 " + in.Video(), "out.m4v"},
        {"MP4 file", "--mpeg-type 7 --bitrate 8000000 " + in.Video() + " --audio " + in.audio, "out.mp4"},
        {"two elementary streams", "--mpeg-type 3 --elementary " + in.Video() + " --audio " + in.audio, "out.m2v"},
    };
}

// Runs the tool under a file-size limit, its spool files in spool.
int EncodeUnderFileSizeLimit(const std::string& arguments, std::int64_t limit, const std::string& spool,
                             const std::string& log, std::string* messages) {
    // The assignment before exec puts TMPDIR in the tool's environment, and exec lets the tool
    // take the shell's place, so the status that comes back is the tool's own.
    return RunUnderFileSizeLimit("TMPDIR='" + spool + "' exec " + Tool() + " " + arguments, limit, log, messages);
}

// Bytes in the MP4 spool files of a folder; -1 when there are none.
std::int64_t SpoolBytes(const std::string& folder) {
    // Starts at -1 to tell "no spool files" from "empty spool files": the first match lifts the
    // sum to 0 before adding its size, so one empty file gives 0.
    std::int64_t bytes = -1;
    // The signal test calls this while the tool is running, so a file can vanish between the
    // listing and the size query. The overload with an error code does not throw then; it returns
    // the largest unsigned value, which the cast turns into -1, so a lone vanished file counts as
    // none.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind("zvtmp-", 0) == 0)
            bytes = std::max<std::int64_t>(bytes, 0) + static_cast<std::int64_t>(fs::file_size(entry.path(), error));
    return bytes;
}
// Compares with 0 and not with "more than 0", so that a spool file left behind empty is found too.
bool HasSpoolFiles(const std::string& folder) { return SpoolBytes(folder) >= 0; }

// ---- lost output ---------------------------------------------------------------------

// A 600 KiB tmpfs; only a machine that lets the test mount one can run it.
class SmallDisk {
public:
    // A refused mount is no failure here: it leaves mounted_ false, and the caller has to ask
    // Mounted() before using the disk. Without that question the files would land in an ordinary
    // folder with no size limit.
    explicit SmallDisk(const TempFolder& folder) : path_(folder.File("disk")) {
        fs::create_directory(path_);
        int status = -1;
        RunCommand("mount -t tmpfs -o size=600k zvtest '" + path_ + "' 2>/dev/null", &status);
        mounted_ = status == 0;
    }
    // Unmounts only what the constructor mounted; otherwise umount would be run on a plain folder.
    ~SmallDisk() {
        if (mounted_) RunCommand("umount '" + path_ + "'");
    }
    bool Mounted() const { return mounted_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    // The 600 KiB are shared by everything on the disk. What a failed road left there would shrink
    // the room for the next, so the test empties the disk ahead of each one.
    void Empty() const {
        for (const auto& entry : fs::directory_iterator(path_)) fs::remove(entry.path());
    }

private:
    std::string path_;
    bool mounted_ = false;
};

TEST(ToolLostOutput, AFullDiskFailsEveryRoad) {
    Inputs in;
    // Declared after the inputs and so destroyed before them: the disk is unmounted before the
    // folder that holds its mount point goes away.
    SmallDisk disk(in.folder);
    if (!disk.Mounted()) GTEST_SKIP() << "needs a 600 KiB tmpfs, and this machine refused the mount (no root or no mount rights)";
    for (const Road& road : Roads(in)) {
        disk.Empty();
        std::string messages;
        const std::string spool = "TMPDIR=" + in.folder.Path() + " ";  // the spool files are not on the small disk
        int status = -1;
        // The standard error is joined to the captured output, because the checks below look for
        // the reason of the failure in the text.
        messages = RunCommand(spool + Tool() + " --output " + disk.File(road.output) + " " + road.options + " 2>&1",
                              &status);
        EXPECT_EQ(status, 1) << road.name << ": " << messages;
        // Either wording will do: the library's error code, or the system's text for a full disk.
        // The blank after -1 is part of the search, so that codes such as -12 do not match.
        const bool named = messages.find("ZvError -1 ") != std::string::npos ||
                           messages.find("No space left on device") != std::string::npos;
        EXPECT_TRUE(named) << road.name << ": " << messages;
        // The spool files lie on the roomy disk, so a failed job could leave them behind
        // unnoticed; they have to be gone on the failure path as well.
        EXPECT_FALSE(HasSpoolFiles(in.folder.Path())) << road.name;
    }
}

TEST(ToolLostOutput, TheFileSizeLimitIsReportedOnEveryRoad) {
    Inputs in;
    // Deliberately no multiple of the 32,768-byte block: three blocks make 98,304 bytes and fit, a
    // fourth would reach 131,072. The check after the loop can therefore tell a file of whole
    // blocks from one cut at the limit itself.
    constexpr std::int64_t kLimit = 100000;
    for (const Road& road : Roads(in)) {
        const std::string out = in.folder.File(road.output);
        // Takes away what an earlier road left under the same name, so that the existence check
        // below speaks of this run.
        fs::remove(out);
        std::string messages;
        const int status = EncodeUnderFileSizeLimit(
            "--output " + out + " " + road.options, kLimit, in.folder.Path(), in.folder.File("log.txt"), &messages);
        EXPECT_EQ(status, 1) << road.name << ": " << messages;
        // The blank after -6 keeps -603, the code for a refused picture format, from passing as
        // the file-size error.
        const bool named = messages.find("ZvError -6 ") != std::string::npos ||
                           messages.find("File too large") != std::string::npos;
        EXPECT_TRUE(named) << road.name << ": " << messages;
        // An assertion and not an expectation, because file_size throws when the file is missing
        // and would end the test without this message.
        ASSERT_TRUE(fs::exists(out)) << road.name;
        EXPECT_LE(static_cast<std::int64_t>(fs::file_size(out)), kLimit) << road.name;
        EXPECT_FALSE(HasSpoolFiles(in.folder.Path())) << road.name;
    }
    // The library's own file ends at its last whole block.
    EXPECT_EQ(fs::file_size(in.folder.File("out.mpg")), 3u * 32768);
}

// ---- pipes -----------------------------------------------------------------------------

// A pipe, a FIFO and a character device take the same bytes as a file, the
// last partial block included.
TEST(ToolPipes, OutputThroughAPipeOrFifoEqualsTheFile) {
    Inputs in;
    // One FIFO serves all the roads. It keeps no bytes once both ends are closed, so a road starts
    // with it empty.
    const std::string fifo = in.folder.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string spool = "TMPDIR=" + in.folder.Path() + " ";
    for (const Road& road : Roads(in)) {
        // Made a std::string first, since comparing two const char pointers would compare
        // addresses and not the text.
        if (std::string(road.name) == "two elementary streams") continue;  // two files: no single pipe
        const std::string file = in.folder.File(road.output), piped = in.folder.File("piped"),
                          fromFifo = in.folder.File("fifo.out");
        int status = -1;
        // The plain file comes first and is the measure for both other ways, so a failure here
        // ends the test.
        std::string messages = RunCommand(spool + Tool() + " --output " + file + " " + road.options + " 2>&1", &status);
        ASSERT_EQ(status, 0) << road.name << ": " << messages;
        // The standard error is not joined in here: the standard output is the encoded stream, and
        // a message mixed into it would spoil the comparison.
        RunCommand(spool + Tool() + " --output /dev/stdout " + road.options + " | cat > " + piped, &status);
        EXPECT_EQ(status, 0) << road.name;
        // Opening a FIFO blocks until the other end is open too, so the reader goes into the
        // background before the tool starts. The tool's status is saved in s because wait would
        // overwrite it, and wait is needed so that cat has finished fifo.out before the test reads
        // it.
        RunCommand("cat " + fifo + " > " + fromFifo + " & " + spool + Tool() + " --output " + fifo + " " +
                       road.options + "; s=$?; wait; exit $s",
                   &status);
        EXPECT_EQ(status, 0) << road.name;
        const auto expected = ReadFile(file);
        // With a size that is an exact multiple of 32,768 the comparison would pass even if the
        // last partial block were lost on a pipe, so the case must prove that it has one.
        EXPECT_GT(expected.size() % 32768, 0u) << road.name << ": the case needs a partial last block";
        // Compared inside EXPECT_TRUE, so that a mismatch prints the two sizes and not the
        // contents of both files.
        EXPECT_TRUE(ReadFile(piped) == expected) << road.name << ": " << fs::file_size(piped) << " bytes through the pipe, "
                                                 << expected.size() << " in the file";
        EXPECT_TRUE(ReadFile(fromFifo) == expected) << road.name << ": " << fs::file_size(fromFifo)
                                                    << " bytes through the FIFO";
    }
}

// ---- an output that names an input -----------------------------------------------------

TEST(ToolOutputSafety, AnOutputThatIsAnInputIsRefusedAndTheInputKept) {
    TempFolder folder;
    const std::string video = MakeClip(folder, "clip.i420", 352, 240, 0.2, "yuv420p");
    const std::string audio = MakeTone(folder, "tone.wav", 48000, 0.2);
    // The symbolic link has to be followed to see that it is the video. The hard links below have
    // no target to follow: they are further names of the audio file itself, found by the file's
    // identity and not by its path.
    fs::create_symlink(video, folder.File("video-link"));
    fs::create_hard_link(audio, folder.File("audio-link.wav"));
    // No case names this file. With --elementary and the output beside.m2v the audio goes to
    // beside.mp2, so a check of the --output path alone would miss it.
    fs::create_hard_link(audio, folder.File("beside.mp2"));
    // Read before the first case, so that damage done by any of them shows.
    const auto videoBytes = ReadFile(video), audioBytes = ReadFile(audio);
    const std::string inputs = "--video " + video + " --width 352 --height 240 --fourcc I420 --audio " + audio;
    const struct {
        std::string output, extra;
        const char* message;
    } cases[] = {
        {video, "", " is the video input "},
        {audio, "", " is the audio input "},
        {folder.File("video-link"), "", " is the video input "},
        {folder.File("audio-link.wav"), "--mpeg-type 7", " is the audio input "},
        {folder.File("beside.m2v"), "--elementary", " is the audio input "},  // the audio goes to beside.mp2
    };
    for (const auto& c : cases) {
        std::string messages;
        // Status 2 marks a job turned down over its arguments or inputs; failures that carry a
        // ZvError end with 1.
        EXPECT_EQ(Encode("--output " + c.output + " " + c.extra + " " + inputs, &messages), 2) << c.output;
        EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
        EXPECT_NE(messages.find("not overwriting it"), std::string::npos) << messages;
        // Both inputs are read again after each case, because the next case relies on them being
        // whole.
        EXPECT_TRUE(ReadFile(video) == videoBytes) << c.output;
        EXPECT_TRUE(ReadFile(audio) == audioBytes) << c.output;
    }
}

// A job whose start fails leaves an earlier output file as it was.
TEST(ToolOutputSafety, AFailedStartLeavesAnEarlierOutputWhole) {
    TempFolder folder;
    // Bare DV frames, one after another with no container around them, which is how the tool is
    // given DV.
    const std::string dv = folder.File("clip.dv");
    RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x480:rate=30000/1001:duration=0.1 "
               "-pix_fmt yuv411p -c:v dvvideo -f rawvideo '" + dv + "'");
    const std::string video = MakeClip(folder, "clip.i420", 352, 240, 0.1, "yuv420p");
    const std::string audio = MakeTone(folder, "tone.wav", 48000, 0.1);
    // The engines without the DV codec library.
    const std::string engines = folder.File("engines");
    fs::create_directory(engines);
    // Two steps up from the tool's file and then down into lib, so Tool() has to be a plain path
    // with no arguments after it. The links made below carry these paths as their targets, and a
    // relative target would be looked up from the new folder, so the path must be absolute too.
    const fs::path shipped = fs::path(Tool()).parent_path().parent_path() / "lib/zarvel/engines";
    for (const auto& entry : fs::directory_iterator(shipped))
        if (entry.path().filename() != "DEDoro.dll") fs::create_symlink(entry.path(), engines / entry.path().filename());
    // A folder with nothing in it, so the second case fails for want of any engine, while the
    // first finds its engines and lacks just the DV library.
    const std::string empty = folder.File("empty");
    fs::create_directory(empty);
    const struct {
        const char* name;
        std::string arguments;
        const char* message;
    } cases[] = {
        {"DV without its codec library", "--video " + dv + " --width 720 --height 480 --fourcc dvsd --engine-dir " + engines,
         "ZvError -5 "},
        {"two elementary streams without an engine",
         "--elementary --video " + video + " --width 352 --height 240 --fourcc I420 --audio " + audio +
             " --engine-dir " + empty,
         "ZvError -4 "},
    };
    // Short and unlike any encoded stream: an output opened with truncation, even with nothing
    // written to it, would differ.
    const std::vector<std::uint8_t> earlier{'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    for (const auto& c : cases) {
        // Both files are put back before each case, so that damage from one case is not blamed on
        // the next.
        WriteFile(folder.File("out.m2v"), earlier);
        WriteFile(folder.File("out.mp2"), earlier);
        std::string messages;
        EXPECT_EQ(Encode("--output " + folder.File("out.m2v") + " " + c.arguments, &messages), 1) << c.name;
        EXPECT_NE(messages.find(c.message), std::string::npos) << c.name << ": " << messages;
        EXPECT_EQ(ReadFile(folder.File("out.m2v")), earlier) << c.name;
        // The job with two elementary streams has a second output, which must be left alone just
        // like the one named by --output.
        EXPECT_EQ(ReadFile(folder.File("out.mp2")), earlier) << c.name;
    }
}

// ---- stop signals ----------------------------------------------------------------------

// SIGINT and SIGTERM during an encode close the job: what was encoded so far
// is a whole file, the spool files are gone, and the tool ends with 128 + the signal.
TEST(ToolSignals, AStopSignalClosesTheJob) {
    TempFolder folder;
    // Four seconds come to 120 frames, long enough for the signal to arrive while the encode is
    // still going on.
    const std::string video = MakeClip(folder, "clip.i420", 720, 480, 4.0, "yuv420p");
    const std::string audio = MakeTone(folder, "tone.wav", 48000, 4.0);
    const std::string spool = folder.File("spool");
    fs::create_directory(spool);
    const std::string inputs = " --video " + video + " --width 720 --height 480 --fourcc I420 --audio " + audio;
    // The number is what is sent, the name is what the tool must print. Each case has an output
    // file of its own: one left by the case before would end the wait below at once.
    const struct {
        int signal;
        const char* name;
        std::string options, output;
    } cases[] = {
        {SIGTERM, "SIGTERM", "--mpeg-type 7" + inputs, folder.File("out.mp4")},
        {SIGINT, "SIGINT", "--mpeg-type 3" + inputs, folder.File("out.mpg")},
    };
    for (const auto& c : cases) {
        const std::string log = folder.File("log.txt");
        // Because of exec the process that gets the signal and is waited for is the tool.
        // Otherwise it could be the shell, and the exit status would say nothing about how the
        // tool closed its job.
        const std::string command = "exec " + Tool() + " --output " + c.output + " " + c.options + " >'" + log + "' 2>&1";
        const pid_t child = ::fork();
        // The child does no more than set TMPDIR and start the shell. If that fails, _exit leaves
        // at once without running the test program's exit handlers or writing its buffered output
        // a second time.
        if (child == 0) {
            ::setenv("TMPDIR", spool.c_str(), 1);
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // The job is well under way once it has spooled some frames (MP4) or written its first block.
        std::error_code error;
        // Waits at most 60,000 turns of half a millisecond, some 30 seconds. If nothing has been
        // written by then the signal is sent all the same, and the checks below report what came
        // of it.
        for (int i = 0; i < 60000; ++i) {
            // The output does not exist at first. The call then sets error and returns the largest
            // unsigned value, which is more than 0, so the result counts only when error is clear.
            const auto written = fs::file_size(c.output, error);
            if (SpoolBytes(spool) > 100000 || (!error && written > 0)) break;
            ::usleep(500);
        }
        ::kill(child, c.signal);
        int status = 0;
        ::waitpid(child, &status, 0);
        const auto logBytes = ReadFile(log);
        const std::string messages(logBytes.begin(), logBytes.end());
        // A tool ended by the signal's default action has not exited in this sense, and
        // WEXITSTATUS has a meaning only after a normal exit.
        ASSERT_TRUE(WIFEXITED(status)) << c.name << ": " << messages;
        // 128 + 15 = 143 for SIGTERM and 128 + 2 = 130 for SIGINT, as a shell reports them.
        EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal) << c.name << ": " << messages;
        EXPECT_NE(messages.find(std::string("stopped by ") + c.name + " after "), std::string::npos) << messages;
        EXPECT_FALSE(HasSpoolFiles(spool)) << c.name;
        EXPECT_EQ(DecodeErrors(c.output), "") << c.name;
        // More than none and fewer than the clip's 120: the job was really stopped midway and
        // still kept the frames it had encoded.
        const int frames = CountFrames(c.output, "v");
        EXPECT_GT(frames, 0) << c.name;
        EXPECT_LT(frames, 120) << c.name;
    }
}

// ---- DV that does not decode ----------------------------------------------------------------

TEST(ToolDv, UndecodableDvIsToldAndAFirstBadFrameFailsTheJob) {
    TempFolder folder;
    // Both files come to 720,000 bytes: six NTSC frames of 120,000 or five PAL frames of 144,000.
    // Either one is therefore a whole number of frames when read as the other system, and the
    // mistake has to show in the decoding, not in the file size.
    const std::string ntsc = folder.File("ntsc.dv"), pal = folder.File("pal.dv");
    RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x480:rate=30000/1001:duration=0.2 "
               "-pix_fmt yuv411p -c:v dvvideo -f rawvideo '" + ntsc + "'");
    RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=720x576:rate=25:duration=0.2 "
               "-pix_fmt yuv420p -c:v dvvideo -f rawvideo '" + pal + "'");
    const auto good = ReadFile(ntsc);
    // The frame arithmetic below rests on this size; zeroing the third frame would run past the
    // end of a shorter file.
    ASSERT_EQ(good.size(), 6u * 120000);
    // Works on a copy, so good stays whole for the next call. zeroed(2) clears bytes 240,000 to
    // 359,999.
    auto zeroed = [&](std::size_t frame) {
        auto bytes = good;
        std::fill(bytes.begin() + frame * 120000, bytes.begin() + (frame + 1) * 120000, 0);
        return bytes;
    };
    std::vector<std::uint8_t> noise(good.size());
    // A fixed seed gives the same noise on every run. The top byte is taken because the low bits
    // of such a generator repeat after a short period.
    std::uint32_t seed = 7;
    for (auto& b : noise) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    WriteFile(folder.File("noise.dv"), noise);
    WriteFile(folder.File("first-zero.dv"), zeroed(0));
    WriteFile(folder.File("third-zero.dv"), zeroed(2));
    // What decides the status is whether a good frame came before the bad one. The third frame can
    // be replaced by the second, so that job ends with 0 and a warning; a bad first frame has
    // nothing to stand in for it.
    const struct {
        const char* name;
        std::string file;
        int height, status;
        const char* message;
    } cases[] = {
        {"noise", folder.File("noise.dv"), 480, 1, "CompressVideoFrame failed: ZvError -12 "},
        {"PAL read as NTSC", pal, 480, 1, "CompressVideoFrame failed: ZvError -12 "},
        {"NTSC read as PAL", ntsc, 576, 1, "CompressVideoFrame failed: ZvError -12 "},
        {"a first frame of zeros", folder.File("first-zero.dv"), 480, 1, "CompressVideoFrame failed: ZvError -12 "},
        {"a third frame of zeros", folder.File("third-zero.dv"), 480, 0,
         "warning: 1 of 6 DV frames could not be decoded; the frame before stood in for each"},
    };
    for (const auto& c : cases) {
        const std::string out = folder.File("out.m2v");
        std::string messages;
        EXPECT_EQ(Encode("--output " + out + " --video " + c.file + " --width 720 --height " +
                             std::to_string(c.height) + " --fourcc dvsd",
                         &messages),
                  c.status)
            << c.name << ": " << messages;
        EXPECT_NE(messages.find(c.message), std::string::npos) << c.name << ": " << messages;
        // The picture checks below hold for the job that succeeds; the others have been judged by
        // status and message.
        if (c.status != 0) continue;
        // The frame before stands in: the third picture is the second again, not black.
        const auto decoded = DecodeRaw(out, "yuv420p");
        // A luma byte for each pixel and two quarter-size chroma planes: 518,400 bytes.
        const std::size_t frameBytes = 720 * 480 * 3 / 2;
        ASSERT_EQ(decoded.size(), 6 * frameBytes) << c.name;
        // Pictures count from 0, so this compares the second with the third. 40 dB leaves room for
        // the encoder's loss but not for a different picture.
        EXPECT_GE(LumaPsnr(decoded.data() + frameBytes, decoded.data() + 2 * frameBytes, 720, 480), 40.0);
        // The counter-check: the fourth picture must differ from the third. If the clip stood
        // still, the line above would pass whichever frame had been used.
        EXPECT_LT(LumaPsnr(decoded.data() + 3 * frameBytes, decoded.data() + 2 * frameBytes, 720, 480), 40.0);
    }
}

// ---- what was written ----------------------------------------------------------------------

TEST(ToolNotes, TheFormWrittenIsToldWhenTheTypeNamesAnother) {
    TempFolder folder;
    const std::string video = MakeClip(folder, "clip.i420", 352, 240, 0.2, "yuv420p");
    const std::string audio = MakeTone(folder, "tone.wav", 48000, 0.2);
    // Both strings begin with a blank, so that they can be joined straight onto the options in the
    // cases.
    const std::string v = " --video " + video + " --width 352 --height 240 --fourcc I420", a = " --audio " + audio;
    const struct {
        std::string options;
        const char* note;        // null: no note
        const char* formatName;  // ffprobe's format of the output
    } cases[] = {
        {"--mpeg-type 8" + v, "note: --mpeg-type 8 names a program stream, but a job of video alone is written as its "
                              "bare video elementary stream", "mpegvideo"},
        {"--mpeg-type 2" + a, "note: --mpeg-type 2 names a program stream, but a job of audio alone is written as its "
                              "bare audio elementary stream", "mp3"},
        {"--mpeg-type 7 --elementary" + v + a,
         "note: --elementary takes one stream for MPEG-4; with video and audio an MP4 file is written", "mov,mp4,m4a,3gp,3g2,mj2"},
        {"--mpeg-type 8" + v + a, nullptr, "mpeg"},
        {"--mpeg-type 3 --elementary" + v, nullptr, "mpegvideo"},
        {"--mpeg-type 7 --elementary" + v, nullptr, "m4v"},
    };
    for (const auto& c : cases) {
        // The name has no extension, so neither the tool nor ffprobe can take the form from it;
        // ffprobe has to judge by the content.
        const std::string out = folder.File("out");
        std::string messages;
        ASSERT_EQ(Encode("--output " + out + " " + c.options, &messages), 0) << c.options << ": " << messages;
        // A case without a note must print none at all, so the search is for the bare prefix and
        // not for one of the texts.
        if (c.note) EXPECT_NE(messages.find(c.note), std::string::npos) << messages;
        else EXPECT_EQ(messages.find("note:"), std::string::npos) << messages;
        // These options make ffprobe print the bare value and a line end, hence the line end added
        // below. For MP4 the value is the whole list of names its reader goes by.
        EXPECT_EQ(RunCommand("ffprobe -v error -show_entries format=format_name -of default=nw=1:nk=1 '" + out + "'"),
                  std::string(c.formatName) + "\n")
            << c.options;
    }
}

// ---- a WAV file cut short -------------------------------------------------------------------

TEST(ToolWav, ACutShortWavIsToldAndItsAudioEncoded) {
    TempFolder folder;
    const std::string tone = MakeTone(folder, "tone.wav", 48000, 1.0);
    auto bytes = ReadFile(tone);
    // A second at 48,000 Hz is 192,000 bytes of samples, 4 bytes for each moment, and the header
    // comes on top. Taking 96,000 bytes off the end leaves 96,000 bytes of samples, 0.500 s: the
    // figures the warning must give.
    ASSERT_GT(bytes.size(), 192000u);
    bytes.resize(bytes.size() - 96000);  // half a second left; the header still says a second
    WriteFile(folder.File("cut.wav"), bytes);
    const std::string out = folder.File("out.mp2");
    std::string messages;
    ASSERT_EQ(Encode("--output " + out + " --audio " + folder.File("cut.wav"), &messages), 0) << messages;
    EXPECT_NE(messages.find("warning: " + folder.File("cut.wav") +
                            " is cut short: its data chunk says 192000 bytes, the file holds 96000 (0.500 s of audio)"),
              std::string::npos)
        << messages;
    // MPEG audio comes in frames of 1,152 samples, 24 ms at this rate, so the length cannot be
    // exactly half a second.
    EXPECT_NEAR(std::atof(Probe(out, "a", "duration").c_str()), 0.5, 0.05);
    // The uncut file is the counter-check: the warning has to come from the missing bytes and not
    // from WAV input as such.
    Encode("--output " + out + " --audio " + tone, &messages);
    EXPECT_EQ(messages.find("warning"), std::string::npos) << messages;
}

// ---- the codecs' diagnostics -------------------------------------------------------------------

// A starved rate makes the multiplexer complain: into the parameter log when it
// is on, never onto the tool's standard error.
TEST(ToolDiagnostics, CodecLinesGoToTheLogNotTheStandardError) {
    TempFolder folder;
    const std::string video = MakeClip(folder, "clip.i420", 720, 480, 0.5, "yuv420p");
    const std::string audio = MakeTone(folder, "tone.wav", 48000, 0.5);
    // The text "Params Log=1" with a line end, spelled out because WriteFile takes bytes.
    WriteFile(folder.File("settings.conf"), {'P', 'a', 'r', 'a', 'm', 's', ' ', 'L', 'o', 'g', '=', '1', '\n'});
    for (const bool logged : {false, true}) {
        fs::remove(folder.File("ZvParams.log"));
        // none.conf is never created, so that run gets no settings and the parameter log stays
        // off.
        const std::string settings = logged ? folder.File("settings.conf") : folder.File("none.conf");
        int status = -1;
        // Run from inside the test's folder, because the output has a relative name and the log is
        // looked for there afterwards.
        const std::string messages =
            RunCommand("cd '" + folder.Path() + "' && ZARVEL_SETTINGS='" + settings + "' " + Tool() + " --output out.mpg" +
                           " --mpeg-type 3 --bitrate 1000 --video " + video +
                           " --width 720 --height 480 --fourcc I420 --audio " + audio + " 2>&1",
                       &status);
        EXPECT_EQ(status, 0) << messages;
        // The capture holds the standard output as well, so a job that succeeds must print nothing
        // whatever, with the log on or off.
        EXPECT_EQ(messages, "") << "the standard error is the application's";
        const auto log = ReadFile(folder.File("ZvParams.log"));
        const bool underflowLogged =
            std::string(log.begin(), log.end()).find("[vob] buffer underflow") != std::string::npos;
        // Checked both ways. The line in the log proves that the starved rate really caused an
        // underflow; without that proof the silence on the standard error would mean nothing.
        EXPECT_EQ(underflowLogged, logged);
    }
}

// ---- disc sectors ----------------------------------------------------------------------------

// Walks one pack: the packets after its header, then what follows them (a VCD
// pack ends with zero bytes). Returns the bytes after the packets and sets
// *endCode when the program end code closes them.
std::vector<std::uint8_t> AfterThePackets(const std::vector<std::uint8_t>& pack, bool* endCode) {
    // An MPEG-2 pack header has the bits 01 at the top of byte 4; it is 14 bytes long, and the low
    // three bits of byte 13 count the stuffing bytes that follow. An MPEG-1 header is 12 bytes.
    // The pack must hold at least 14 bytes, which a whole sector does.
    std::size_t at = (pack[4] & 0xC0) == 0x40 ? 14 + (pack[13] & 7u) : 12;
    *endCode = false;
    // Goes on as long as a start code prefix follows. Four bytes must be left, since the byte
    // after the prefix is read as well.
    while (at + 4 <= pack.size() && pack[at] == 0 && pack[at + 1] == 0 && pack[at + 2] == 1) {
        // The end code has no length field, so it is four bytes long and nothing after it is read
        // as a packet.
        if (pack[at + 3] == 0xB9) {
            *endCode = true;
            at += 4;
            break;
        }
        if (at + 6 > pack.size()) break;
        // The length is two bytes, high byte first, and counts what comes after it. In an MPEG-1
        // pack one packet that fills the sector says 0x0902, 2,306 bytes: 12 + 6 + 2,306 = 2,324.
        // A length of zero still moves on by 6, so the loop ends.
        at += 6 + ((static_cast<std::size_t>(pack[at + 4]) << 8) | pack[at + 5]);
    }
    // A length that points past the pack is held to its end, so the iterator stays in range and
    // the result is empty.
    return std::vector<std::uint8_t>(pack.begin() + static_cast<std::ptrdiff_t>(std::min(at, pack.size())), pack.end());
}

// VCD and SVCD files are whole 2,324-byte sectors, each one pack, and the
// program end code sits inside the last.
TEST(ToolDiscs, VcdAndSvcdFilesAreWholeSectors) {
    TempFolder folder;
    const std::string tone = MakeTone(folder, "tone.wav", 44100, 0.5);
    const struct {
        int type, width, height;
    } cases[] = {{2, 352, 240}, {4, 480, 480}, {5, 352, 240}};
    for (const auto& c : cases) {
        const std::string video = MakeClip(folder, "clip.i420", c.width, c.height, 0.5, "yuv420p");
        const std::string out = folder.File("disc.mpg");
        std::string messages;
        ASSERT_EQ(Encode("--output " + out + " --mpeg-type " + std::to_string(c.type) + " --video " + video +
                             " --width " + std::to_string(c.width) + " --height " + std::to_string(c.height) +
                             " --fourcc I420 --audio " + tone,
                         &messages),
                  0)
            << messages;
        const auto bytes = ReadFile(out);
        constexpr std::size_t kSector = 2324;
        // Has to hold before the loop, which copies a full sector at each step and would read past
        // the end of an odd last one.
        ASSERT_EQ(bytes.size() % kSector, 0u) << "type " << c.type;
        int endCodes = 0;
        for (std::size_t at = 0; at < bytes.size(); at += kSector) {
            const std::vector<std::uint8_t> pack(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                                 bytes.begin() + static_cast<std::ptrdiff_t>(at + kSector));
            // Checked first, because AfterThePackets takes it for granted that a pack header
            // stands at the start.
            ASSERT_EQ(std::vector<std::uint8_t>(pack.begin(), pack.begin() + 4), (std::vector<std::uint8_t>{0, 0, 1, 0xBA}))
                << "type " << c.type << ", sector " << at / kSector;
            bool endCode = false;
            const auto rest = AfterThePackets(pack, &endCode);
            endCodes += endCode;
            // A sector filled to its last byte leaves nothing over, and all_of is true for an
            // empty range, so it passes too.
            EXPECT_TRUE(std::all_of(rest.begin(), rest.end(), [](std::uint8_t b) { return b == 0; }))
                << "type " << c.type << ", sector " << at / kSector << ": " << rest.size() << " bytes after the packets";
            if (endCode) {
                EXPECT_EQ(at + kSector, bytes.size()) << "type " << c.type << ": the end code ends the stream";
            }
        }
        // Together with the check inside the loop this means one end code, in the last sector. It
        // also fails an empty file, which would pass the size check with no sector looked at.
        EXPECT_EQ(endCodes, 1) << "type " << c.type;
        EXPECT_EQ(DecodeErrors(out), "") << "type " << c.type;
        EXPECT_EQ(CountFrames(out, "v"), 15) << "type " << c.type;
    }
}

// ---- frame rates as ratios ----------------------------------------------------------------

TEST(ToolOptions, RatioFrameRatesAreReadWhole) {
    TempFolder folder;
    const std::string video = MakeClip(folder, "clip.i420", 352, 240, 0.2, "yuv420p");
    // 50/2 must come out as 25/1, which shows that the ratio is worked out and not just matched as
    // text. The refused ones lack a number on one side or carry a character too many.
    const struct {
        const char* fps;
        int status;
        const char* rate;  // r_frame_rate of the stream, when it is made
    } cases[] = {
        {"30000/1001", 0, "30000/1001"}, {"24000/1001", 0, "24000/1001"}, {"50/2", 0, "25/1"},
        {"30000/", 2, nullptr},          {"/1001", 2, nullptr},           {"30000/1001x", 2, nullptr},
    };
    for (const auto& c : cases) {
        const std::string out = folder.File("out.m2v");
        // Without this, a job that made no file would leave the one before it to be probed.
        fs::remove(out);
        std::string messages;
        EXPECT_EQ(Encode("--output " + out + " --video " + video + " --width 352 --height 240 --fourcc I420 --fps " +
                             c.fps,
                         &messages),
                  c.status)
            << c.fps << ": " << messages;
        if (c.rate) EXPECT_EQ(Probe(out, "v", "r_frame_rate"), c.rate) << c.fps;
        else EXPECT_NE(messages.find("--fps takes"), std::string::npos) << messages;
    }
}

}  // namespace
}  // namespace zv::test
