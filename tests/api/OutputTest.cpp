// Output routing, the block ring and the file writer with its size limits.
#include "tests/api/ApiTestSupport.h"

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

using namespace zv;

namespace {

// The sink behind Collect. The answer can be changed between calls, so a test can accept some
// bytes and refuse the ones that follow.
struct Collected {
    std::vector<std::uint8_t> bytes;
    int calls = 0;
    std::int32_t answer = 0;
};

// Stores the bytes before it answers, so a refused call still shows in bytes and calls. The user
// pointer must be a Collected that lives until the encoder has been closed.
std::int32_t Collect(const std::uint8_t* data, std::int32_t size, void* user) {
    auto* c = static_cast<Collected*>(user);
    c->bytes.insert(c->bytes.end(), data, data + size);
    ++c->calls;
    return c->answer;
}

// A file that cannot be opened gives an empty vector, so a missing file fails the comparison in
// the test instead of throwing.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class OutputTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        ctx_ = NewContext();
        // Every test starts with a file as its destination. Tests of failed writes put another
        // path here; tests with callbacks leave it set, which shows that the callback takes the
        // place of the file.
        job_.SetOutput(Path("out.mpg"));
    }
    // Sends the same picture each time, so differences in the result come from what the recording
    // engine was told to emit or answer.
    ZvError Frame() { return CompressVideoFrame(ctx_, frame_.data(), 0, nullptr); }
    ZarvelContext* ctx_ = nullptr;
    Job job_;
    // Members are initialised in the order of declaration, so this one has to stay below job_,
    // which it is made from.
    std::vector<std::uint8_t> frame_ = job_.Frame();
};

// The engine hands over 40000 bytes in one frame. The first 32768 fill a block, which is in the
// file when the frame returns; the other 40000 - 32768 = 7232 wait in blocks[1] until the close
// writes them.
TEST_F(OutputTest, WholeBlocksWhileRunningThePartialBlockAtClose) {
    job_.zp.bAudioEncode = 0;
    Rec().videoBytesPerFrame = 40000;
    ASSERT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_OK);
    ASSERT_EQ(Frame(), ZV_OK);
    EXPECT_EQ(FileSize(job_.output), 32768);
    EXPECT_EQ(ctx_->blocks[1].fill, 7232u);
    ASSERT_EQ(CloseZarvelEncoder(ctx_), ZV_OK);
    EXPECT_EQ(ReadFile(job_.output), std::vector<std::uint8_t>(40000, 0x5A));
}

// The engine passes all 3145733 bytes in a single callback call, which is 96 blocks of 32768 and 5
// bytes. Blocks must therefore be written and used again while that one call is still running, and
// the last 5 bytes must follow at the close.
TEST_F(OutputTest, OutputLargerThanTheRingIsWrittenNotDropped) {
    job_.zp.bAudioEncode = 0;
    Rec().videoBytesPerFrame = 3 * 1048576 + 5;
    ASSERT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_OK);
    ASSERT_EQ(Frame(), ZV_OK);
    ASSERT_EQ(CloseZarvelEncoder(ctx_), ZV_OK);
    EXPECT_EQ(FileSize(job_.output), 3 * 1048576 + 5);
}

TEST_F(OutputTest, AFailedWriteIsLoggedAndReported) {
    job_.zp.bAudioEncode = 0;
    // This device can be opened, but each write to it fails for lack of space. As 40000 bytes fill
    // a block, the first failing write falls inside the first frame and not in the close.
    job_.SetOutput("/dev/full");
    Rec().videoBytesPerFrame = 40000;
    ASSERT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_OK);
    EXPECT_EQ(Frame(), ZV_ERROR_FAILED);
    EXPECT_EQ(LogLines().back(), "ERROR Write File Failed ");
    // The failure sticks: the next frame and the close answer with it as well. After the close the
    // job is over, and the code changes to the one for a context that is not open.
    EXPECT_EQ(Frame(), ZV_ERROR_FAILED);
    EXPECT_EQ(CloseZarvelEncoder(ctx_), ZV_ERROR_FAILED);  // the close tells of it too
    EXPECT_EQ(Frame(), ZV_ERROR_NOT_OPEN);
}

TEST_F(OutputTest, SizeLimitStopsTheJobAndTheCloseWritesTheRest) {
    Rec().videoBytesPerFrame = 40000;
    ASSERT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_OK);
    // Set after the open, because the open chooses sizeLimit from the file system and would
    // overwrite a value set earlier.
    ctx_->sizeLimit = 32768;
    // This frame writes one block, which brings the file to the limit exactly (32768 of 32768).
    // Its bytes were all taken, so it still succeeds; the calls after it are refused.
    EXPECT_EQ(Frame(), ZV_OK);
    EXPECT_EQ(LogLines().back(), "Max File Size For OS");
    EXPECT_EQ(Frame(), ZV_ERROR_FILE_SIZE_LIMIT);
    std::vector<std::uint8_t> pcm(100, 0);
    const AudioBlock block {pcm.data(), 0, 100};
    // The stop applies to the job and not to one stream, so audio is refused too although it was
    // video that filled the file.
    EXPECT_EQ(CompressAudioFrame(ctx_, &block, nullptr), ZV_ERROR_FILE_SIZE_LIMIT);
    ASSERT_EQ(CloseZarvelEncoder(ctx_), ZV_OK);
    // The 7232 bytes left in the ring are written even though they take the file past the limit:
    // 32768 + 7232 = 40000. The refused second frame adds nothing.
    EXPECT_EQ(FileSize(job_.output), 40000);
}

TEST_F(OutputTest, LimitByFileSystem) {
    // The two non-zero limits lie 10,000,000 bytes below a power of two: 4294967296 - 10000000 =
    // 4284967296 and 2147483648 - 10000000 = 2137483648. The names "NTFS" and "ntfs3" must lead to
    // the same result.
    const struct {
        const char* fileSystem;
        std::int64_t limit;
        const char* line;
    } cases[] = {{"NTFS", 0, "File System is NTFS"},
                 {"ntfs3", 0, "File System is NTFS"},
                 {"FAT32", 4284967296LL, "File System is FAT32"},
                 {"fs-1234", 2137483648LL, "File System is FAT16 or UNKNOWN"},
                 {"", 2137483648LL, nullptr}};
    for (const auto& c : cases) {
        platform::SetFileSystemNameOverride(std::string(c.fileSystem));
        // With the log removed before each open, its last lines belong to this case and not to the
        // one before.
        std::filesystem::remove(Path("ZvParams.log"));
        ASSERT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_OK);
        EXPECT_EQ(ctx_->sizeLimit, c.limit) << c.fileSystem;
        const auto log = LogLines();
        if (c.line != nullptr) {
            EXPECT_EQ(log.back(), c.line);
            EXPECT_EQ(log[log.size() - 2], " ");
        } else {
            // Searching backwards from position 0 can match only at the start of the line, so this
            // checks that the line does not begin with these words.
            EXPECT_EQ(log.back().rfind("File System", 0), std::string::npos);
        }
        ASSERT_EQ(CloseZarvelEncoder(ctx_), ZV_OK);
    }
}

// The same context is used for all three opens. A missing folder and a null name must both fail
// without leaving it half open, or the last open could not succeed.
TEST_F(OutputTest, OutputFileThatCannotBeMadeFailsTheOpenCleanly) {
    job_.SetOutput(Path("no/such/folder/out.mpg"));
    EXPECT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_ERROR_FAILED);
    EXPECT_EQ(LogBlock(" Unable To Open Output File", 1).size(), 1u);
    job_.zp.outputFileName = nullptr;
    EXPECT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_ERROR_FAILED);
    job_.SetOutput(Path("out.mpg"));
    EXPECT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_OK);  // nothing was left behind
}

// ---- Lost output is never success ----------------------------------------------------------------

// Every write that fails, up to and including the close's, reaches the caller.
TEST_F(OutputTest, AWriteThatFailsAtTheEndIsReported) {
    // The first failing write falls at a different point in each case. 1000 bytes do not fill a
    // block, so nothing is written before the close. With 0 bytes per frame and 40000 at the end,
    // the engine emits only when the video encode is ended. In the last case 40000 bytes fill a
    // block during a frame for which the engine answers 1, and the failed write must win over that
    // answer.
    const struct {
        const char* name;
        std::int32_t bytesPerFrame, bytesAtEnd;
        std::deque<std::int32_t> encodeResults;
        ZvError frames, close;
    } cases[] = {
        {"the close's partial block", 1000, 0, {0}, ZV_OK, ZV_ERROR_FAILED},
        {"the end code written by the close", 0, 40000, {0}, ZV_OK, ZV_ERROR_FAILED},
        {"the frame that completes the sequence", 40000, 0, {1}, ZV_ERROR_FAILED, ZV_ERROR_FAILED},
    };
    job_.zp.bAudioEncode = 0;
    job_.SetOutput("/dev/full");
    for (const auto& c : cases) {
        // The recorder keeps its settings from one session to the next, so each case sets all
        // three values again.
        Rec().videoBytesPerFrame = c.bytesPerFrame;
        Rec().videoBytesAtEnd = c.bytesAtEnd;
        Rec().results["qdn_EncodeVideoFrame"] = c.encodeResults;
        ASSERT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_OK) << c.name;
        EXPECT_EQ(Frame(), c.frames) << c.name;
        EXPECT_EQ(CloseZarvelEncoder(ctx_), c.close) << c.name;
        EXPECT_EQ(LogLines().back(), "ERROR Write File Failed ") << c.name;
    }
}

// The codes a job in a child process met under a file-size limit (each call's
// answer), or the signal that ended the child.
struct LimitedRun {
    // Empty when the pipe could not be made, when the job could not be opened, or when a signal
    // ended the child before it sent its codes.
    std::vector<ZvError> codes;
    int signal = 0;
};
// The limit and the signal action belong to a whole process, so the job runs in a forked child and
// the test program keeps its own. The child works on a copy of the memory: settings made before
// the call apply there, but what it changes in the context or the recorder is not seen by the
// parent. Results come back through the pipe, the exit status and the files.
LimitedRun RunUnderFileSizeLimit(std::int64_t limit, const std::function<std::vector<ZvError>()>& job) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        // Signal actions are inherited by a fork. If the parent ignored this signal, a writer that
        // does not deal with it would go unnoticed.
        std::signal(SIGXFSZ, SIG_DFL);  // the default action ends the process
        // The limit counts for regular files, so sending the codes through the pipe is not
        // affected by it.
        const rlimit fsize {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        ::setrlimit(RLIMIT_FSIZE, &fsize);
        const std::vector<ZvError> codes = job();
        // The codes are sent only after the whole job has run, so a child killed on the way sends
        // none. Leaving with _exit afterwards skips the exit handlers and the buffered output that
        // were copied from the parent.
        [[maybe_unused]] const ssize_t n = ::write(fds[1], codes.data(), codes.size() * sizeof(ZvError));
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent has just closed its own writing end; with that still open, the loop below would
    // never see the end of the pipe. It reads until the child is gone and only then collects the
    // exit status.
    LimitedRun run;
    ZvError code = 0;
    while (::read(fds[0], &code, sizeof code) == static_cast<ssize_t>(sizeof code)) run.codes.push_back(code);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    return run;
}

// At the process's file-size limit the job gets -6 and lives; the file keeps
// its whole blocks up to the limit.
TEST_F(OutputTest, TheFileSizeLimitIsReportedNotASignal) {
    // After three frames 120000 bytes have arrived: 3 blocks (98304 bytes) are in the file and
    // 21696 bytes wait. The fourth frame completes a fourth block, which would end at 131072, past
    // the limit of 100000. Without a fourth frame it is the close that meets the limit, as 98304 +
    // 21696 = 120000.
    const struct {
        const char* name;
        int frames;
        std::vector<ZvError> codes;  // each frame's, then the close's
    } cases[] = {
        {"met by a frame", 5, {ZV_OK, ZV_OK, ZV_OK, ZV_ERROR_FILE_SIZE_LIMIT, ZV_ERROR_FILE_SIZE_LIMIT,
                               ZV_ERROR_FILE_SIZE_LIMIT}},
        {"met by the close", 3, {ZV_OK, ZV_OK, ZV_OK, ZV_ERROR_FILE_SIZE_LIMIT}},
    };
    job_.zp.bAudioEncode = 0;
    Rec().videoBytesPerFrame = 40000;
    for (const auto& c : cases) {
        std::filesystem::remove(job_.output);
        // The context is opened only in the child's copy, so the parent's stays unopened and can
        // serve the next case too.
        const LimitedRun run = RunUnderFileSizeLimit(100000, [&] {
            std::vector<ZvError> codes;
            if (OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp) != ZV_OK) return codes;
            for (int i = 0; i < c.frames; ++i) codes.push_back(Frame());
            codes.push_back(CloseZarvelEncoder(ctx_));
            return codes;
        });
        EXPECT_EQ(run.signal, 0) << c.name;
        EXPECT_EQ(run.codes, c.codes) << c.name;
        // The limit leaves room for another 1696 bytes, but the file must end at a whole block and
        // not hold part of the fourth.
        EXPECT_EQ(ReadFile(job_.output), std::vector<std::uint8_t>(3 * 32768, 0x5A)) << c.name;
        EXPECT_EQ(LogLines().back(), "Max File Size For OS") << c.name;
    }
}

// ---- Diagnostics of the codec libraries ------------------------------------------------------------

// The codecs' lines (warnings and errors, with the class that speaks) go to the
// library's log, never onto the application's standard error.
TEST_F(OutputTest, CodecDiagnosticsGoToTheLogNotTheStandardError) {
    using AvLog = void (*)(void*, int, const char*, ...);
    // Looked up by name among the libraries already loaded, so the test needs neither the codec's
    // headers nor a link to it.
    const auto avLog = reinterpret_cast<AvLog>(::dlsym(RTLD_DEFAULT, "av_log"));
    ASSERT_NE(avLog, nullptr) << "the codec library comes with the MPEG-4 engine library";
    // An object whose class record holds its name first (the rest zero).
    const void* classRecord[16] = {"mpeg2video"};
    // The logger takes the first pointer of the object as its class record and reads the name from
    // there, which gives the prefix in brackets. A null object has no prefix.
    const void* object[4] = {classRecord};
    testing::internal::CaptureStderr();
    // Levels rise as messages get less severe: 16 is an error, 24 a warning and 32 information.
    // The last of these must not reach the log.
    avLog(object, 16, "rc buffer underflow\n");
    // There is no line end here, so this text has to be held and joined with the next call's to
    // make one log line.
    avLog(nullptr, 24, "a warning in %d ", 2);
    avLog(nullptr, 24, "parts\n");
    avLog(nullptr, 32, "information is left out\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const auto log = LogLines();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()),
              (std::vector<std::string> {"[mpeg2video] rc buffer underflow", "a warning in 2 parts"}));
}

// ---- Routing ------------------------------------------------------------------------------------

TEST_F(OutputTest, BothStreamsGoThroughTheMultiplexerIntoTheFile) {
    Rec().videoBytesPerFrame = 1000;
    Rec().audioBytesPerBlock = 300;
    ASSERT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_OK);
    std::vector<std::uint8_t> pcm(4608, 0);
    const AudioBlock block {pcm.data(), 0, 4608};
    ASSERT_EQ(CompressAudioFrame(ctx_, &block, nullptr), ZV_OK);
    ASSERT_EQ(Frame(), ZV_OK);
    EXPECT_EQ(Rec().muxVideoBytes, 1000);
    EXPECT_EQ(Rec().muxAudioBytes, 300);
    EXPECT_EQ(Rec().lastAudioMuxUser, nullptr);  // the audio entry point gets no user data
    ASSERT_EQ(CloseZarvelEncoder(ctx_), ZV_OK);
    // The recording multiplexer adds no bytes of its own, so the file is exactly the sum of the
    // two streams.
    EXPECT_EQ(FileSize(job_.output), 1000 + 300);
}

// The frame's 1000 bytes go from the engine to the multiplexer, come back from it as 8000 bits and
// reach the callback as 1000 bytes again.
TEST_F(OutputTest, MultiplexCallbackGetsBytes) {
    Collected mux;
    job_.zp.multiplexOutputCB = &Collect;
    job_.zp.multiplexUserData = &mux;
    Rec().videoBytesPerFrame = 1000;
    ASSERT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_OK);
    ASSERT_EQ(Frame(), ZV_OK);
    EXPECT_EQ(mux.bytes.size(), 1000u);
    EXPECT_EQ(ctx_->multiplexByteCount, 2000);  // counted at the entry point and at the output
    EXPECT_FALSE(std::filesystem::exists(job_.output));
}

TEST_F(OutputTest, AMultiplexerRefusalIsReportedFromThenOn) {
    Rec().videoBytesPerFrame = 1000;
    // Accepts the first call and refuses the second. The last value in the queue stays, so a third
    // call would be refused as well.
    Rec().results["mux.video"] = {0, 1};
    ASSERT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_OK);
    EXPECT_EQ(Frame(), ZV_OK);
    EXPECT_EQ(Frame(), ZV_ERROR_OUTPUT_REFUSED);
    EXPECT_EQ(Frame(), ZV_ERROR_OUTPUT_REFUSED);
    // The multiplexer counts bytes before it answers, so the refused second frame is included: 2 x
    // 1000. The third frame is stopped before it gets there.
    EXPECT_EQ(Rec().muxVideoBytes, 2000);  // nothing more reaches it
    // The refusal must release the routing guard too; left set, it would make later output be
    // dropped.
    EXPECT_EQ(ctx_->outputBusy.load(), 0);
    EXPECT_EQ(CloseZarvelEncoder(ctx_), ZV_ERROR_OUTPUT_REFUSED);
}

// The caller's multiplex callback refusing the last bytes, written by the close, fails the close.
TEST_F(OutputTest, ARefusedEndOfTheMultiplexFailsTheClose) {
    Collected mux;
    job_.zp.multiplexOutputCB = &Collect;
    job_.zp.multiplexUserData = &mux;
    Rec().videoBytesPerFrame = 1000;
    Rec().videoBytesAtEnd = 4;
    ASSERT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_OK);
    ASSERT_EQ(Frame(), ZV_OK);
    // Set only after the frame was accepted, so the refusal falls on the 4 bytes emitted at the
    // end. The recording multiplexer ignores this callback's answer and reports success itself, so
    // the front has to remember the refusal on its own.
    mux.answer = -1;
    EXPECT_EQ(CloseZarvelEncoder(ctx_), ZV_ERROR_OUTPUT_REFUSED);
    EXPECT_EQ(mux.bytes.size(), 1004u);
}

TEST_F(OutputTest, AMultiplexerWithoutOutputRefusesTheStart) {
    // A non-zero answer means that the multiplexer did not accept its output. By then it has been
    // created, so the failed open must end it again and leave no current video context in the
    // process.
    Rec().results["qdn_AddMultiplexOutputCB"] = {1};
    EXPECT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_ERROR_NO_DESTINATION);
    const auto& t = Rec().trace;
    EXPECT_NE(std::find(t.begin(), t.end(), "qdn_EndMultiplex"), t.end());
    EXPECT_EQ(Process().videoContext, nullptr);
}

// The file name is set in every case, yet it counts only when no callback is given. Once there is
// one, a single stream needs its own callback, and two streams need either both of theirs or the
// multiplex callback.
TEST_F(OutputTest, StreamsWithoutDestinationAreRefused) {
    Collected sink;
    const struct {
        const char* name;
        std::int32_t video, audio;
        bool videoCB, audioCB, muxCB;
        ZvError result;
    } cases[] = {
        {"two streams, video callback only", 1, 1, true, false, false, ZV_ERROR_NO_DESTINATION},
        {"two streams, audio callback only", 1, 1, false, true, false, ZV_ERROR_NO_DESTINATION},
        {"video only, audio callback only", 1, 0, false, true, false, ZV_ERROR_NO_DESTINATION},
        {"video only, multiplex callback only", 1, 0, false, false, true, ZV_ERROR_NO_DESTINATION},
        {"audio only, video callback only", 0, 1, true, false, false, ZV_ERROR_NO_DESTINATION},
        {"two streams, multiplex callback only", 1, 1, false, false, true, ZV_OK},
        {"two streams, both callbacks", 1, 1, true, true, false, ZV_OK},
        {"video only, video callback", 1, 0, true, false, false, ZV_OK},
        {"two streams, no callback", 1, 1, false, false, false, ZV_OK},
    };
    for (const auto& c : cases) {
        job_.zp.bVideoEncode = c.video;
        job_.zp.bAudioEncode = c.audio;
        job_.zp.videoOutputCB = c.videoCB ? &Collect : nullptr;
        job_.zp.audioOutputCB = c.audioCB ? &Collect : nullptr;
        job_.zp.multiplexOutputCB = c.muxCB ? &Collect : nullptr;
        job_.zp.videoUserData = job_.zp.audioUserData = job_.zp.multiplexUserData = &sink;
        EXPECT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), c.result) << c.name;
        if (c.result == ZV_OK) {
            EXPECT_EQ(CloseZarvelEncoder(ctx_), ZV_OK);
        }
        EXPECT_EQ(Process().videoContext, nullptr) << c.name;
    }
}

// Two separate sinks would show user pointers that were swapped. As each stream has its own
// callback, no multiplexer may be started, which the trace confirms.
TEST_F(OutputTest, StreamCallbacksGetTheirUserData) {
    Collected video, audio;
    job_.zp.videoOutputCB = &Collect;
    job_.zp.videoUserData = &video;
    job_.zp.audioOutputCB = &Collect;
    job_.zp.audioUserData = &audio;
    Rec().videoBytesPerFrame = 500;
    Rec().audioBytesPerBlock = 200;
    ASSERT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_OK);
    std::vector<std::uint8_t> pcm(4608, 0);
    const AudioBlock block {pcm.data(), 0, 4608};
    ASSERT_EQ(CompressAudioFrame(ctx_, &block, nullptr), ZV_OK);
    ASSERT_EQ(Frame(), ZV_OK);
    EXPECT_EQ(video.bytes.size(), 500u);
    EXPECT_EQ(audio.bytes.size(), 200u);
    EXPECT_TRUE(Rec().trace.end() == std::find(Rec().trace.begin(), Rec().trace.end(), "qdn_BeginMultiplex"));
}

TEST_F(OutputTest, ReenteredRoutingDropsTheBytes) {
    Collected video;
    job_.zp.bAudioEncode = 0;
    job_.zp.videoOutputCB = &Collect;
    job_.zp.videoUserData = &video;
    ASSERT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_OK);
    const std::uint8_t bytes[4] = {1, 2, 3, 4};
    // Setting the guard by hand imitates a call that arrives while another is being routed. These
    // bytes are lost, not kept for later: after the guard is cleared, only the second call's 4
    // bytes arrive.
    ctx_->outputBusy = 1;
    VideoOutputCallback(bytes, 4, ctx_);
    EXPECT_EQ(video.calls, 0);
    ctx_->outputBusy = 0;
    VideoOutputCallback(bytes, 4, ctx_);
    EXPECT_EQ(video.bytes, std::vector<std::uint8_t>(bytes, bytes + 4));
}

TEST_F(OutputTest, MovieBytesReachTheMultiplexRoutingInBits) {
    Collected mux;
    // Nothing is opened here; the routing needs only these two fields of the context.
    ctx_->multiplexOutputCB = &Collect;
    ctx_->multiplexUserData = &mux;
    std::vector<std::uint8_t> movie(100, 7);
    EXPECT_EQ(MP4WriteCallback(movie.data(), 100, ctx_), 0);
    EXPECT_EQ(mux.bytes, movie);
    // Counted once, because movie bytes pass only the output and not the multiplexer's entry point
    // before it.
    EXPECT_EQ(ctx_->multiplexByteCount, 100);
    mux.answer = -1;
    EXPECT_EQ(MP4WriteCallback(movie.data(), 100, ctx_), 0x880D);
    // Sizes are 64-bit all the way: no wrap in size x 8.
    ctx_->multiplexOutputCB = nullptr;
    // This is 34359739168 bits, or 4294967296 + 100 bytes. Cut to 32 bits it would look like 800
    // bits, the true size of the buffer. The call has no context to route to, so the data must not
    // be read.
    EXPECT_EQ(MultiplexOutputCallback(movie.data(), (std::int64_t {1} << 32) * 8 + 800, nullptr), 0);
}

}  // namespace
