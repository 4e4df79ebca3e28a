// The job from create to delete: codes of every export by state, one encoder
// per process, the close sequence, and what a failure leaves behind.
#include "tests/api/ApiTestSupport.h"

#include <filesystem>
#include <cstring>
#include <functional>

using namespace zv;

namespace {

// rfind with position 0 can match at the start of the line alone, so this is a starts-with test
// whose result adds 0 or 1. A prefix also matches longer names and numbers: "qdn_DropVideoFrames
// 3" would count a drop of 30 as well.
std::size_t CountCalls(const RecordingState& rec, const std::string& prefix) {
    std::size_t n = 0;
    for (const std::string& line : rec.trace) n += line.rfind(prefix, 0) == 0;
    return n;
}

// Walks the trace backwards and stops at the first match. With no match it returns an empty
// string, so a comparison with an expected call fails cleanly.
std::string LastCall(const RecordingState& rec, const std::string& prefix) {
    for (auto it = rec.trace.rbegin(); it != rec.trace.rend(); ++it)
        if (it->rfind(prefix, 0) == 0) return *it;
    return {};
}

TEST_F(ApiTest, MinimalJobWritesTheEngineOutputToTheFile) {
    ZarvelContext* ctx = NewContext();
    Job job;
    job.zp.bAudioEncode = 0;
    job.SetOutput(Path("out.m1v"));
    // Three frames of 1000 bytes give the 3000 bytes expected in the file. Audio is off, so no
    // multiplexer adds bytes of its own.
    Rec().videoBytesPerFrame = 1000;
    ASSERT_EQ(OpenZarvelEncoder(ctx, &job.zp, &job.qp), ZV_OK);
    const auto frame = job.Frame();
    // Starts at -1 so that the 0 expected after the loop proves the call wrote it.
    std::int32_t lead = -1;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(CompressVideoFrame(ctx, frame.data(), 0, &lead), ZV_OK);
    EXPECT_EQ(lead, 0);
    EXPECT_EQ(Rec().lastInputFrameResult, 0);  // the YUY2 converter ran on the engine's picture
    EXPECT_EQ(CloseZarvelEncoder(ctx), ZV_OK);
    EXPECT_EQ(FileSize(job.output), 3000);
    DeleteContext(ctx);
}

TEST_F(ApiTest, SecondOpenIsRefusedWhileAJobRuns) {
    ZarvelContext* first = NewContext();
    ZarvelContext* second = NewContext();
    Job job;
    job.SetOutput(Path("a.mpg"));
    ASSERT_EQ(OpenZarvelEncoder(first, &job.zp, &job.qp), ZV_OK);
    // The log already holds the lines of the first open, so the refusals are counted from here:
    // two refused opens, two new lines.
    const std::size_t before = LogLines().size();
    EXPECT_EQ(OpenZarvelEncoder(second, &job.zp, &job.qp), ZV_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(OpenZarvelEncoderEx(second, &job.zp, &job.qx), ZV_ERROR_NOT_AVAILABLE);
    const auto log = LogLines();
    ASSERT_EQ(log.size(), before + 2);
    EXPECT_EQ(log[before], "Init Compression Returning Device Not Available");
    // The context that owns the running job is refused as well. An open never restarts or replaces
    // a job.
    EXPECT_EQ(OpenZarvelEncoder(first, &job.zp, &job.qp), ZV_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(OpenZarvelEncoderEx(first, &job.zp, &job.qx), ZV_ERROR_NOT_AVAILABLE);
    // The refused opens left the running job as it was.
    std::vector<std::uint8_t> pcm(4608, 0);
    const AudioBlock block {pcm.data(), 0, 4608};
    EXPECT_EQ(CompressAudioFrame(first, &block, nullptr), ZV_OK);
    EXPECT_EQ(CompressVideoFrame(first, job.Frame().data(), 0, nullptr), ZV_OK);
    ASSERT_EQ(CloseZarvelEncoder(first), ZV_OK);
    job.SetOutput(Path("b.mpg"));
    EXPECT_EQ(OpenZarvelEncoder(second, &job.zp, &job.qp), ZV_OK);
    EXPECT_EQ(CloseZarvelEncoder(second), ZV_OK);
    // A second close finds no job and reports that, instead of ending the engine contexts twice.
    EXPECT_EQ(CloseZarvelEncoder(second), ZV_ERROR_NOT_OPEN);
}

TEST_F(ApiTest, PlainOpenRefusesImxAndMpeg4WithoutLoading) {
    ZarvelContext* ctx = NewContext();
    Job job;
    // The refusal depends on mpeg_type alone and comes before the engine search. That is why
    // neither a log line nor a reference may appear below.
    for (std::int32_t type : {6, 7}) {
        job.qp.mpeg_type = type;
        EXPECT_EQ(OpenZarvelEncoder(ctx, &job.zp, &job.qp), ZV_ERROR_NOT_AVAILABLE);
    }
    EXPECT_TRUE(LogLines().empty());
    EXPECT_EQ(EngineReferenceCount(), 0);
}

TEST_F(ApiTest, OpenSequence) {
    // Mapping, validators, begin calls, then the multiplexer, whose entry
    // points are asked for last.
    const std::vector<std::string> start = {
        "qdn_ValidateVideoParams", "qdn_ValidateAudioParams", "qdn_BeginVideoEncode", "qdn_BeginAudioEncode",
        "qdn_GetSizeOfAudioInputBlock", "qdn_CreateMultiplexContext", "qdn_SetCurrentMultiplexContext 1",
        "qdn_BeginMultiplex", "qdn_AddMultiplexOutputCB", "qdn_SetMultiplexParameter 0 1",
        "qdn_SetMultiplexParameter 4 1", "qdn_SetMultiplexParameter 10 1", "qdn_SetMultiplexParameter 3 224",
        "qdn_SetMultiplexParameter 7 1", "qdn_GetAudioMultiplexFn", "qdn_GetVideoMultiplexFn"};
    // These calls and the start list are the same for both kinds of open, so they are written once
    // and appended to each expectation.
    const std::vector<std::string> audio = {"qdn_CreateAudioContext", "qdn_SetAudioParameters 1 11 16 2 48000",
                                            "qdn_SetAudioOutputCB"};
    // The plain open sets the closed GOP mode before the sequence header mode; the extended one
    // does it the other way round and then reads the parameters again. The lists are compared in
    // order, so swapping two calls fails the test.
    std::vector<std::string> plain = {"qdn_CreateVideoContext", "qdn_GetVideoParameters", "qdn_SetInputFrameCB 1 1",
                                      "qdn_SetVideoOutputCB", "qdn_SetVideoParameters",
                                      "qdn_GetInterlacedFormatParam", "qdn_SetInterlacedFormatParam 0 0",
                                      "qdn_SetClosedGOPmode 1", "qdn_SetSequenceHeaderMode 1"};
    std::vector<std::string> extended = {"qdn_CreateVideoContext", "qdn_GetVideoParametersEx 1 2 21 7",
                                         "qdn_SetInputFrameCB 1 1", "qdn_SetVideoOutputCB",
                                         "qdn_SetVideoParametersEx", "qdn_SetSequenceHeaderMode 1",
                                         "qdn_SetClosedGOPmode 1", "qdn_GetVideoParametersEx 1 2 21 7",
                                         "qdn_GetParametersConstrainsMode"};
    for (auto* expected : {&plain, &extended}) {
        expected->insert(expected->end(), audio.begin(), audio.end());
        expected->insert(expected->end(), start.begin(), start.end());
    }
    ZarvelContext* ctx = NewContext();
    Job job;
    job.SetOutput(Path("out.mpg"));
    ASSERT_EQ(OpenZarvelEncoder(ctx, &job.zp, &job.qp), ZV_OK);
    EXPECT_EQ(TraceNames(Rec()), plain);
    ASSERT_EQ(CloseZarvelEncoder(ctx), ZV_OK);
    // The first job and its close are already in the trace. Starting at this mark leaves just the
    // calls of the extended open.
    const std::size_t mark = Rec().trace.size();
    ASSERT_EQ(OpenZarvelEncoderEx(ctx, &job.zp, &job.qx), ZV_OK);
    EXPECT_EQ(TraceNames(Rec(), mark), extended);
}

TEST_F(ApiTest, CompressCallsOfAStreamThatIsOffGiveMinus3) {
    ZarvelContext* ctx = NewContext();
    Job job;
    job.SetOutput(Path("out.mpg"));
    std::vector<std::uint8_t> pcm(4608, 0);
    const AudioBlock block {pcm.data(), 0, 4608};
    // Each half of the test turns one stream off. The job itself is open, so the refusal comes
    // from the missing stream and not from the state of the context.
    job.zp.bAudioEncode = 0;
    ASSERT_EQ(OpenZarvelEncoder(ctx, &job.zp, &job.qp), ZV_OK);
    EXPECT_EQ(CompressAudioFrame(ctx, &block, nullptr), ZV_ERROR_NOT_OPEN);
    ASSERT_EQ(CloseZarvelEncoder(ctx), ZV_OK);
    job.zp.bAudioEncode = 1;
    job.zp.bVideoEncode = 0;
    ASSERT_EQ(OpenZarvelEncoder(ctx, &job.zp, &job.qp), ZV_OK);
    EXPECT_EQ(CompressVideoFrame(ctx, job.Frame().data(), 0, nullptr), ZV_ERROR_NOT_OPEN);
    // The refused video call must not reach the engine. The audio call after it shows that the job
    // is unharmed by the refusal.
    EXPECT_EQ(CountCalls(Rec(), "qdn_EncodeVideoFrame"), 0u);
    EXPECT_EQ(CompressAudioFrame(ctx, &block, nullptr), ZV_OK);
}

TEST_F(ApiTest, AnAudioOnlyJobNeedsNoDVCodec) {
    ZarvelContext* ctx = NewContext();
    Job job;
    job.SetOutput(Path("out.mpg"));
    job.zp.bAudioEncode = 0;
    job.video.biWidth = 720;
    job.video.biHeight = 480;
    // The DV format stays in place for both opens. The second one differs in its stream switches
    // alone, so its success shows that the codec is looked for just when video is encoded.
    job.video.biCompression = ZV_FOURCC('d', 'v', 's', 'd');
    // No DV codec beside the engines: the DV job cannot start.
    EXPECT_NE(OpenZarvelEncoder(ctx, &job.zp, &job.qp), ZV_OK);
    job.zp.bAudioEncode = 1;
    job.zp.bVideoEncode = 0;
    EXPECT_EQ(OpenZarvelEncoder(ctx, &job.zp, &job.qp), ZV_OK);
    EXPECT_EQ(ctx->dvModule, nullptr);
    EXPECT_EQ(CloseZarvelEncoder(ctx), ZV_OK);
}

// ---- Codes of every export by state --------------------------------------------------------

struct ExportCase {
    const char* name;
    // Takes the context as an argument so that one row can be run on the test's context in each
    // state and on a null context too.
    std::function<ZvError(ZarvelContext*)> call;
    ZvError created;
    ZvError open;
    // Differs from the created state where the engine answers. A close keeps the engine bound, so
    // SetSceneChangedCallback still returns the engine's 3 here, while before the first open it
    // returned -1.
    ZvError closed;
};

TEST_F(ApiTest, ExportCodesByState) {
    ZarvelContext* ctx = NewContext();
    Job job;
    job.SetOutput(Path("out.mpg"));
    const auto frame = job.Frame();
    std::vector<std::uint8_t> pcm(4608, 0);
    const AudioBlock block {pcm.data(), 0, 4608};
    ValidationReport report;
    QdnParamsEx params;
    std::uint8_t out[64];
    std::int32_t lead = 0;
    // One queued value serves several calls: 17 is returned in the open and in the closed state.
    // The open calls this validator too and must still succeed, so a validator's result does not
    // stop a job.
    Rec().results["qdn_ValidateVideoParams"] = {17};
    Rec().results["qdn_SetSceneChangedCallback"] = {3};
    // The order of the rows matters. CloseZarvelEncoder must stay last, since it ends the job that
    // the other rows need for their open codes. The OpenZarvelEncoder row passes null parameters,
    // so it fails with -1 in each state and never starts a job of its own.
    const std::vector<ExportCase> cases = {
        {"CompressVideoFrame", [&](auto c) { return CompressVideoFrame(c, frame.data(), 0, &lead); }, -3, 0, -3},
        {"CompressAudioFrame", [&](auto c) { return CompressAudioFrame(c, &block, &lead); }, -3, 0, -3},
        {"GetZarvelParamsEx", [&](auto c) { return GetZarvelParamsEx(c, &params); }, 0, 0, 0},
        {"GetVBVStatus", [&](auto c) { return GetVBVStatus(c, out); }, -3, 0, -3},
        {"GetDLLVersionNumberEx", [&](auto c) { return GetDLLVersionNumberEx(c, out); }, -3, 0, -3},
        {"InsertIPicture", [&](auto c) { return InsertIPicture(c, 1); }, -3, 0, -3},
        // Before any open no engine is bound: the missing function answers -1.
        {"SetSceneChangedCallback", [&](auto c) { return SetSceneChangedCallback(c, nullptr, nullptr); }, -1, 3, 3},
        {"SetVideoErrorCB", [&](auto c) { return SetVideoErrorCB(c, nullptr, nullptr); }, -1, 0, 0},
        {"SetAudioErrorCB", [&](auto c) { return SetAudioErrorCB(c, nullptr, nullptr); }, -1, 0, 0},
        {"ValidateVideoParams", [&](auto c) { return ValidateVideoParams(c, &report); }, 0, 17, 17},
        {"ValidateAudioParams", [&](auto c) { return ValidateAudioParams(c, nullptr); }, 0, 0, 0},
        {"SetCompressionSpeed", [&](auto c) { return SetCompressionSpeed(c, 5); }, -3, 0, -3},
        {"SetQuantScale", [&](auto c) { return SetQuantScale(c, 5); }, -3, -652, -3},
        {"SetAverageBitRate", [&](auto c) { return SetAverageBitRate(c, 5); }, -3, -652, -3},
        {"OpenZarvelEncoder", [&](auto c) { return OpenZarvelEncoder(c, nullptr, &job.qp); }, -1, -1, -1},
        {"CloseZarvelEncoder", [&](auto c) { return CloseZarvelEncoder(c); }, -3, 0, -3},
    };
    for (const ExportCase& c : cases) EXPECT_EQ(c.call(ctx), c.created) << c.name << " created";
    // A null context gives the same code for each export, also for those that answer 0 or -1 on a
    // context that was just created.
    for (const ExportCase& c : cases) EXPECT_EQ(c.call(nullptr), ZV_ERROR_NOT_OPEN) << c.name << " null context";
    // Wiped after the calls in the created state, so that the word checked below can come from
    // nothing but the calls made with the job open.
    report = ValidationReport {};
    ASSERT_EQ(OpenZarvelEncoder(ctx, &job.zp, &job.qp), ZV_OK);
    for (const ExportCase& c : cases) {
        EXPECT_EQ(c.call(ctx), c.open) << c.name << " open";
        // Leaves the loop once the close row has run, so a row added after it would not be tested
        // in the open state.
        if (std::string(c.name) == "CloseZarvelEncoder") break;
    }
    EXPECT_EQ(report.words[0], 0x7654);
    for (const ExportCase& c : cases) EXPECT_EQ(c.call(ctx), c.closed) << c.name << " closed";
}

TEST_F(ApiTest, RateAdjustmentsFollowTheRateMode) {
    ZarvelContext* ctx = NewContext();
    Job job;
    job.SetOutput(Path("out.mpg"));
    // The first job uses vbr_mode 3, where both adjustments are refused. The second changes just
    // that field to 2, and both are accepted.
    job.qp.bit_rate_mode = 2;
    job.qp.vbr_mode = 3;
    ASSERT_EQ(OpenZarvelEncoder(ctx, &job.zp, &job.qp), ZV_OK);
    EXPECT_EQ(SetQuantScale(ctx, 4), ZV_ERROR_RATE_VBR_MODE);
    EXPECT_EQ(SetAverageBitRate(ctx, 4), ZV_ERROR_RATE_VBR_MODE);
    ASSERT_EQ(CloseZarvelEncoder(ctx), ZV_OK);
    job.qp.vbr_mode = 2;
    ASSERT_EQ(OpenZarvelEncoder(ctx, &job.zp, &job.qp), ZV_OK);
    EXPECT_EQ(SetQuantScale(ctx, 4), ZV_OK);
    // As an unsigned 32-bit number, -1 is 4294967295, which is the value the engine must receive.
    EXPECT_EQ(SetAverageBitRate(ctx, -1), ZV_OK);  // taken as unsigned
    EXPECT_EQ(Rec().trace.back(), "qdn_SetCurrentAverageBitrate 4294967295");
}

// ---- InsertIPicture -------------------------------------------------------------------------

TEST_F(ApiTest, InsertIPictureMapsTheCallerFlags) {
    ZarvelContext* ctx = NewContext();
    Job job;
    job.SetOutput(Path("out.mpg"));
    ASSERT_EQ(OpenZarvelEncoder(ctx, &job.zp, &job.qp), ZV_OK);
    // Each caller bit maps to one engine bit: 1 to 32, 2 to 64, 4 to 2 and 8 to 8. Bits combine,
    // so 5 is 1 + 4 and gives 32 + 2 = 34. Bits above these four are dropped: 0xFF gives 32 + 64 +
    // 2 + 8 = 106.
    const struct {
        std::int32_t flags;
        const char* engine;
    } cases[] = {{0, "qdn_videoInsertIpicture 0"},  {1, "qdn_videoInsertIpicture 32"},
                 {2, "qdn_videoInsertIpicture 64"}, {4, "qdn_videoInsertIpicture 2"},
                 {8, "qdn_videoInsertIpicture 8"},  {5, "qdn_videoInsertIpicture 34"},
                 {0xFF, "qdn_videoInsertIpicture 106"}};
    for (const auto& c : cases) {
        EXPECT_EQ(InsertIPicture(ctx, c.flags), ZV_OK);
        EXPECT_EQ(Rec().trace.back(), c.engine);
    }
    Rec().results["qdn_videoInsertIpicture"] = {7};
    // An engine result other than 0 is moved into a range of its own: 7 - 850 = -843.
    EXPECT_EQ(InsertIPicture(ctx, 1), 7 - 850);
}

// ---- Compress ---------------------------------------------------------------------------------

TEST_F(ApiTest, DroppedFramesReachTheEngineAndTheLead) {
    ZarvelContext* ctx = NewContext();
    Job job;
    job.SetOutput(Path("out.mpg"));
    ASSERT_EQ(OpenZarvelEncoder(ctx, &job.zp, &job.qp), ZV_OK);
    std::int32_t lead = 0;
    // A null frame is valid together with a drop count. The drop goes to the engine as one call
    // with the count, not as three calls, and nothing is encoded.
    EXPECT_EQ(CompressVideoFrame(ctx, nullptr, 3, &lead), ZV_OK);
    EXPECT_EQ(lead, 3);
    EXPECT_EQ(CountCalls(Rec(), "qdn_DropVideoFrames 3"), 1u);
    EXPECT_EQ(CountCalls(Rec(), "qdn_EncodeVideoFrame"), 0u);
    // A negative count is refused, so the lead cannot be lowered through this argument.
    EXPECT_EQ(CompressVideoFrame(ctx, nullptr, -1, &lead), ZV_ERROR_FAILED);
    EXPECT_EQ(CompressVideoFrame(ctx, nullptr, 0, &lead), ZV_ERROR_FAILED);  // neither a frame nor a drop
    // Drops of any size: the lead saturates instead of wrapping.
    EXPECT_EQ(CompressVideoFrame(ctx, nullptr, INT32_MAX, &lead), ZV_OK);
    // The lead stood at 3, so even the first of these two calls passes the largest 32-bit value.
    // The second checks that a lead already at the limit stays there.
    EXPECT_EQ(CompressVideoFrame(ctx, nullptr, INT32_MAX, &lead), ZV_OK);
    EXPECT_EQ(lead, INT32_MAX);
}

TEST_F(ApiTest, AnEngineFailureIsReportedUntilTheClose) {
    ZarvelContext* ctx = NewContext();
    Job job;
    job.SetOutput(Path("out.mpg"));
    ASSERT_EQ(OpenZarvelEncoder(ctx, &job.zp, &job.qp), ZV_OK);
    // The results are used up in order: the first frame succeeds, the second fails with -3.
    Rec().results["qdn_EncodeVideoFrame"] = {0, -3};
    const auto frame = job.Frame();
    EXPECT_EQ(CompressVideoFrame(ctx, frame.data(), 0, nullptr), ZV_OK);
    EXPECT_EQ(CompressVideoFrame(ctx, frame.data(), 0, nullptr), ZV_ERROR_ENCODE_M3);
    EXPECT_EQ(CompressVideoFrame(ctx, frame.data(), 0, nullptr), ZV_ERROR_ENCODE_M3);
    // Three frames were passed in but two reached the engine. The third call repeated the stored
    // code without calling it.
    EXPECT_EQ(CountCalls(Rec(), "qdn_EncodeVideoFrame"), 2u);
    // The failure was already reported by the compress calls. The close does not report it again,
    // and it still completes the sequence and cleans up.
    EXPECT_EQ(CloseZarvelEncoder(ctx), ZV_OK);
    EXPECT_EQ(CountCalls(Rec(), "qdn_CompleteVideoSequence 2"), 1u);
}

TEST_F(ApiTest, EncodeResultsAreTranslated) {
    const struct {
        std::int32_t engine;
        ZvError code;
    } cases[] = {{1, 1}, {-1, -754}, {-2, -751}, {-3, -752}, {-4, -753}, {-9, -754}};
    for (const auto& c : cases) {
        // A failure lasts until the close, so each case gets a context and job of its own.
        ZarvelContext* ctx = NewContext();
        Job job;
        job.SetOutput(Path("out.mpg"));
        ASSERT_EQ(OpenZarvelEncoder(ctx, &job.zp, &job.qp), ZV_OK);
        Rec().results["qdn_EncodeVideoFrame"] = {c.engine};
        EXPECT_EQ(CompressVideoFrame(ctx, job.Frame().data(), 0, nullptr), c.code) << c.engine;
        // The trace may already hold other encode calls, so the check is that the number does not
        // change across the second compress call, not that it has a fixed value.
        const std::size_t calls = CountCalls(Rec(), "qdn_EncodeVideoFrame");
        // After "sequence complete" the engine is not fed again and the call succeeds.
        EXPECT_EQ(CompressVideoFrame(ctx, job.Frame().data(), 0, nullptr), c.engine == 1 ? 0 : c.code);
        EXPECT_EQ(CountCalls(Rec(), "qdn_EncodeVideoFrame"), calls);
        EXPECT_EQ(CloseZarvelEncoder(ctx), ZV_OK);
        // The argument tells how the sequence ended: 1 when the engine itself reported it
        // complete, otherwise 2, both after an error and after a normal run.
        EXPECT_EQ(LastCall(Rec(), "qdn_CompleteVideoSequence"),
                  c.engine == 1 ? "qdn_CompleteVideoSequence 1" : "qdn_CompleteVideoSequence 2");
        DeleteContext(ctx);
        // Without this the queued encode result would stay in place for whatever runs next.
        Rec().results.clear();
    }
}

// ---- Close ----------------------------------------------------------------------------------------

TEST_F(ApiTest, CloseSequence) {
    ZarvelContext* ctx = NewContext();
    Job job;
    job.SetOutput(Path("out.mpg"));
    ASSERT_EQ(OpenZarvelEncoder(ctx, &job.zp, &job.qp), ZV_OK);
    // Two full blocks of 4608 bytes take 9216 of the 10000 bytes and leave 784. The close must
    // still encode that rest, which is the one audio call of 4608 bytes expected after the mark.
    std::vector<std::uint8_t> pcm(10000, 1);
    const AudioBlock block {pcm.data(), 0, 10000};
    std::int32_t lead = 0;
    ASSERT_EQ(CompressAudioFrame(ctx, &block, &lead), ZV_OK);
    ASSERT_EQ(CompressVideoFrame(ctx, job.Frame().data(), 0, &lead), ZV_OK);
    const std::size_t mark = Rec().trace.size();
    ASSERT_EQ(CloseZarvelEncoder(ctx), ZV_OK);
    // Video is completed, ended and deleted first, then the remaining audio is encoded and its
    // context deleted. The multiplexer goes last, because the final audio block still has to pass
    // through it.
    EXPECT_EQ(TraceNames(Rec(), mark),
              (std::vector<std::string> {"qdn_CompleteVideoSequence 2", "qdn_EndVideoEncode",
                                         "qdn_DeleteVideoContext 4097", "qdn_EncodeAudioFrame 4608 0",
                                         "qdn_EndAudioEncode", "qdn_DeleteAudioContext 8194", "qdn_EndMultiplex",
                                         "qdn_DeleteMultiplexContext 1"}));
    // These pointers belong to the process, not to the context. A stale one would name an engine
    // context that no longer exists.
    EXPECT_EQ(Process().videoContext, nullptr);
    EXPECT_EQ(Process().audioContext, nullptr);
}

TEST_F(ApiTest, DeletingAnOpenContextClosesTheJob) {
    ZarvelContext* ctx = NewContext();
    Job job;
    job.zp.bAudioEncode = 0;
    job.SetOutput(Path("out.m1v"));
    Rec().videoBytesPerFrame = 40000;
    ASSERT_EQ(OpenZarvelEncoder(ctx, &job.zp, &job.qp), ZV_OK);
    ASSERT_EQ(CompressVideoFrame(ctx, job.Frame().data(), 0, nullptr), ZV_OK);
    // Output reaches the file in blocks. Of the 40000 bytes, 32768 are written during the job and
    // the other 7232 wait for the close, so a delete that skipped the close would cut the file
    // short.
    EXPECT_EQ(FileSize(job.output), 32768);
    const std::size_t mark = Rec().trace.size();
    DeleteContext(ctx);
    // The delete makes the same video calls as a close. There are no audio or multiplexer calls,
    // since this job has video alone.
    EXPECT_EQ(TraceNames(Rec(), mark), (std::vector<std::string> {"qdn_CompleteVideoSequence 2", "qdn_EndVideoEncode",
                                                                  "qdn_DeleteVideoContext 4097"}));
    EXPECT_EQ(FileSize(job.output), 40000);
    ZarvelContext* next = NewContext();
    // The open succeeds just when the delete has also given up the one job the process may run.
    EXPECT_EQ(OpenZarvelEncoder(next, &job.zp, &job.qp), ZV_OK);
}

TEST_F(ApiTest, CloseAllEndsTheEngineContexts) {
    ZarvelContext* ctx = NewContext();
    Job job;
    job.SetOutput(Path("out.mpg"));
    ASSERT_EQ(OpenZarvelEncoder(ctx, &job.zp, &job.qp), ZV_OK);
    const std::size_t mark = Rec().trace.size();
    // Takes no context and ends what the process holds. Unlike a normal close it neither completes
    // the video sequence nor touches the multiplexer.
    CloseAllZarvelDevices();
    EXPECT_EQ(TraceNames(Rec(), mark), (std::vector<std::string> {"qdn_EndVideoEncode", "qdn_DeleteVideoContext 4097",
                                                                  "qdn_EndAudioEncode", "qdn_DeleteAudioContext 8194"}));
    // The job lost its engine: it encodes no more, and its close leaves the engine alone.
    EXPECT_EQ(CompressVideoFrame(ctx, job.Frame().data(), 0, nullptr), ZV_ERROR_NOT_OPEN);
    ZarvelContext* other = NewContext();
    job.SetOutput(Path("other.mpg"));
    // Possible although the first context was never closed, because the engine contexts are gone
    // and the process counts as free again.
    ASSERT_EQ(OpenZarvelEncoder(other, &job.zp, &job.qp), ZV_OK);
    const std::size_t beforeClose = Rec().trace.size();
    EXPECT_EQ(CloseZarvelEncoder(ctx), ZV_ERROR_NOT_OPEN);  // the job did not end as a job should
    // The other context now owns the running engine job. An engine call from this late close could
    // end that job, so the trace must not grow.
    EXPECT_EQ(Rec().trace.size(), beforeClose);
    EXPECT_FALSE(std::filesystem::exists(Path("out.mpg")));  // nothing reached it: no empty file stays
    EXPECT_EQ(CloseZarvelEncoder(other), ZV_OK);
}

// A job of no stream is refused before it makes anything.
TEST_F(ApiTest, AJobWithoutStreamsIsRefused) {
    ZarvelContext* ctx = NewContext();
    Job job;
    job.SetOutput(Path("out.mpg"));
    job.zp.bVideoEncode = job.zp.bAudioEncode = 0;
    EXPECT_EQ(OpenZarvelEncoder(ctx, &job.zp, &job.qp), ZV_ERROR_NOT_OPEN);
    EXPECT_EQ(OpenZarvelEncoderEx(ctx, &job.zp, &job.qx), ZV_ERROR_NOT_OPEN);
    // The refusal comes before the output is created, so not even an empty file may be left.
    EXPECT_FALSE(std::filesystem::exists(job.output));
    EXPECT_EQ(Process().videoContext, nullptr);
}

// ---- A failed start ---------------------------------------------------------------------------------

TEST_F(ApiTest, AFailedStartIsUndoneAndReported) {
    ZarvelContext* ctx = NewContext();
    Job job;
    job.SetOutput(Path("out.mpg"));
    // The first call fails with 5 and the next one gives 0, which lets the second context open at
    // the end of the test.
    Rec().results["qdn_BeginAudioEncode"] = {5, 0};
    EXPECT_EQ(OpenZarvelEncoderEx(ctx, &job.zp, &job.qx), 5);
    const std::vector<std::string> tail(Rec().trace.end() - 4, Rec().trace.end());
    // The undo matches how far the start got. Video had begun, so it is ended and deleted; audio
    // failed to begin, so its context is deleted without an end call. The engine's 5 is returned
    // unchanged.
    EXPECT_EQ(tail, (std::vector<std::string> {"qdn_BeginAudioEncode", "qdn_EndVideoEncode",
                                               "qdn_DeleteVideoContext 4097", "qdn_DeleteAudioContext 8194"}));
    EXPECT_EQ(Process().videoContext, nullptr);
    EXPECT_EQ(CompressVideoFrame(ctx, job.Frame().data(), 0, nullptr), ZV_ERROR_NOT_OPEN);
    ZarvelContext* other = NewContext();
    // The failed start must also free the process for other contexts, not just clean up its own.
    EXPECT_EQ(OpenZarvelEncoderEx(other, &job.zp, &job.qx), ZV_OK);
}

TEST_F(ApiTest, AFailedMappingDeletesTheEngineContexts) {
    ZarvelContext* ctx = NewContext();
    Job job;
    job.SetOutput(Path("out.mpg"));
    // This call fails after both engine contexts exist but before either stream has begun, so both
    // must be deleted. The result is shifted like other engine codes: 3 - 400 = -397.
    Rec().results["qdn_SetAudioParameters"] = {3};
    EXPECT_EQ(OpenZarvelEncoder(ctx, &job.zp, &job.qp), 3 - 400);
    EXPECT_EQ(Process().videoContext, nullptr);
    EXPECT_EQ(Process().audioContext, nullptr);
    EXPECT_EQ(Rec().trace.back(), "qdn_DeleteAudioContext 8194");
}

// ---- Encoder folder -----------------------------------------------------------------------------------

TEST_F(ApiTest, EncoderFolderIsCheckedWithoutChangingTheCurrentFolder) {
    ZarvelContext* ctx = NewContext();
    const auto here = std::filesystem::current_path();
    std::filesystem::create_directories(Path("sub"));
    EXPECT_EQ(SetZarvelEncoderPath(ctx, Path("sub").c_str()), ZV_OK);
    // The folder is stored with a slash at its end, so a file name can be appended directly.
    EXPECT_EQ(std::string(ctx->encoderFolder), Path("sub") + "/");
    EXPECT_EQ(std::filesystem::current_path(), here);
    EXPECT_EQ(SetZarvelEncoderPath(ctx, Path("missing").c_str()), ZV_ERROR_FAILED);
    // A refused folder does not leave the previous one in force: the stored path is emptied.
    EXPECT_EQ(std::string(ctx->encoderFolder), "");
    EXPECT_EQ(SetZarvelEncoderPath(ctx, Path("settings.conf").c_str()), ZV_ERROR_FAILED);
    EXPECT_EQ(SetZarvelEncoderPath(ctx, ""), ZV_ERROR_FAILED);
    // Null is accepted while an empty string is refused, so callers cannot swap one for the other.
    EXPECT_EQ(SetZarvelEncoderPath(ctx, nullptr), ZV_OK);
}

TEST_F(ApiTest, AnEncoderFolderLongerThanItsBufferIsRefused) {
    ZarvelContext* ctx = NewContext();
    // The name is sized so that the whole path has 258 characters whatever the length of dir_,
    // which has to stay below 258 for the subtraction to work.
    const std::string fits = dir_ + "/" + std::string(258 - dir_.size() - 1, 'f');  // + '/' + NUL = 260
    // One character more: 259 plus the slash and the NUL need 261 bytes, one over the limit.
    const std::string over = dir_ + "/" + std::string(259 - dir_.size() - 1, 'g');
    std::filesystem::create_directories(fits);
    // The folder really is created, so its length is the one reason left for the refusal.
    std::filesystem::create_directories(over);
    EXPECT_EQ(SetZarvelEncoderPath(ctx, fits.c_str()), ZV_OK);
    EXPECT_EQ(std::strlen(ctx->encoderFolder), 259u);
    EXPECT_EQ(SetZarvelEncoderPath(ctx, over.c_str()), ZV_ERROR_FAILED);
    // This path already ends in a slash and has 259 characters. It fits just because no second
    // slash is added.
    EXPECT_EQ(SetZarvelEncoderPath(ctx, (fits + "/").c_str()), ZV_OK);
}

}  // namespace
