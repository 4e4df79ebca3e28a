// The caller's records onto the engine's: the words each mpeg_type fixes, the
// flag folding, the error transforms, the picture geometry, the parameter log
// and the read-back for GetZarvelParamsEx.
#include "tests/api/ApiTestSupport.h"
#include "tests/ProcessorPinning.h"

#include <algorithm>

#include <filesystem>

#include "api/ParamsLog.h"

using namespace zv;

namespace {

// Matches only at position 0 of a trace line, so a bare name also catches longer names that begin
// with it: "qdn_SetVideoParameters" would take in "qdn_SetVideoParametersEx" too. Add the trailing
// space where that matters. The lines come back in call order and as copies, so they outlive a
// later trace.clear().
std::vector<std::string> CallsOf(const RecordingState& rec, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : rec.trace)
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

// Fixture for the mapping tests: one context and one Job, whose zp, qp, qx, video and audio
// records a test edits before it opens. Several opens call back() on the recorded calls because
// the recordings build up over the rounds of a test unless the test clears them.
class MappingTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        // Both engines are needed: mpeg_type 6 is recorded by ZvProP4.dll, while the other types
        // tested here are recorded by ZarvP4.dll.
        InstallEngines({"ZarvP4.dll", "ZvProP4.dll"});
        ctx_ = NewContext();
        job_.SetOutput(Path("out.mpg"));
    }
    ZarvelContext* ctx_ = nullptr;
    Job job_;
};

// ---- Words by mpeg_type --------------------------------------------------------------------

struct TypeCase {
    std::int32_t mpeg_type;
    std::int32_t coding;          // word 7
    std::int32_t system;          // word 24
    std::int32_t profile, level;  // words 25, 26 after the extended open
    std::int32_t applicationType;
    std::int32_t sequenceHeaderMode;
    // Expected only from the plain open. The extended open carries the same choice in
    // applicationType and must make no such call.
    std::vector<std::string> constraints;  // plain open
    // Each entry is the argument text of one qdn_SetMultiplexParameter call, in the order the
    // calls are made. Both opens must give the same list.
    std::vector<std::string> mux;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to name the row in a
// failure message, where it would otherwise dump the bytes of the struct.
void PrintTo(const TypeCase& c, std::ostream* os) { *os << "mpeg_type " << c.mpeg_type; }

// One row for each mpeg_type with words of its own. Types 3 and 8 share application type 16 and
// the same constraint call, so only the multiplex list tells them apart: "0 2" with stream
// parameters for type 3, "0 4" with "11 0" for type 8. Type 6 has no constraint entry because the
// plain open refuses it.
const std::vector<TypeCase> kTypeCases = {
    {1, 1, 0, 4, 8, 0, 5, {}, {"0 1", "4 1", "10 1", "3 224", "7 1"}},
    {2, 1, 1, 4, 8, 1, 5, {}, {"0 3", "10 1", "7 1"}},
    {3, 0, 0, 1, 2, 16, 1, {"qdn_SetParametersConstrainsMode 16"}, {"0 2", "4 1", "10 1", "3 224", "7 1"}},
    {4, 0, 0, 1, 2, 17, 1, {"qdn_SetParametersConstrainsMode 17"}, {"0 6", "12 1", "7 1"}},
    {5, 1, 1, 1, 2, 1, 5, {}, {"0 3", "10 1", "13 1", "7 1"}},
    {6, 0, 0, 4, 2, 18, 5, {}, {"0 2", "4 1", "10 1", "3 224", "7 1"}},
    {8, 0, 0, 1, 2, 16, 1, {"qdn_SetParametersConstrainsMode 16"}, {"0 4", "10 1", "11 0", "7 1"}},
};

class TypeTest : public MappingTest, public ::testing::WithParamInterface<TypeCase> {};

// Strips the call name and its trailing space, so "qdn_SetMultiplexParameter 4 1" becomes "4 1".
// It reads the whole trace, so a test that opens more than once must clear the trace between
// rounds or it gets the lists of all rounds joined together.
std::vector<std::string> MuxParameters(const RecordingState& rec) {
    std::vector<std::string> out;
    for (const std::string& line : CallsOf(rec, "qdn_SetMultiplexParameter "))
        out.push_back(line.substr(std::string("qdn_SetMultiplexParameter ").size()));
    return out;
}

TEST_P(TypeTest, ExtendedOpenFixesTheEngineWords) {
    const TypeCase& c = GetParam();
    job_.qx.mpeg_type = c.mpeg_type;
    // Must differ from 1, because types 3, 4 and 8 force header mode 1. With a count of 1 a forced
    // mode and a passed-on count would look alike; with 5 the other types show 5 and these three
    // still show 1.
    job_.qx.n_sequence_hdr_count = 5;
    // One of the three rates type 6 accepts (30, 40 or 50 Mbit), so that type must pass it on
    // unchanged. ImxBitRateFallsBackTo50Mbit covers a rate outside the three.
    job_.qx.bit_rate = 40000000;
    ASSERT_EQ(OpenZarvelEncoderEx(ctx_, &job_.zp, &job_.qx), ZV_OK);
    RecordingState& rec = Rec(c.mpeg_type == 6 ? "ZvProP4.dll" : "ZarvP4.dll");
    // Asserted before element 0 is read, because an open that stopped short of the engine would
    // leave the recordings empty.
    ASSERT_EQ(rec.setRequestVideo.size(), 1u);
    const EngineVideoParams& v = rec.setRequestVideo[0];
    const EngineParamsRequest& r = rec.setRequest[0];
    EXPECT_EQ(v.w[EV_CODING], c.coding);
    EXPECT_EQ(v.w[EV_MPEG1_SYSTEM], c.system);
    EXPECT_EQ(v.w[EV_PROFILE], c.profile);
    EXPECT_EQ(v.w[EV_LEVEL], c.level);
    EXPECT_EQ(r.application_type, c.applicationType);
    // Compares the whole list, so a second qdn_SetSequenceHeaderMode call fails the test as surely
    // as a wrong mode.
    EXPECT_EQ(CallsOf(rec, "qdn_SetSequenceHeaderMode"),
              std::vector<std::string> {"qdn_SetSequenceHeaderMode " + std::to_string(c.sequenceHeaderMode)});
    // The extended open states the application type in its request instead, as checked above, even
    // for types 3, 4 and 8, which make this call in the plain open.
    EXPECT_TRUE(CallsOf(rec, "qdn_SetParametersConstrainsMode").empty());
    EXPECT_EQ(MuxParameters(rec), c.mux);
    // Words every type gets.
    EXPECT_EQ(v.w[EV_SEARCH_PX], 32);
    EXPECT_EQ(v.w[EV_SEARCH_PY], 16);
    EXPECT_EQ(v.w[EV_SEARCH_BX], 24);
    EXPECT_EQ(v.w[EV_SEARCH_BY], 12);
    EXPECT_EQ(v.w[EV_VALUE_30], 30);
    EXPECT_EQ(v.w[EV_VALUE_37], 1048576);
    // Compared with the engine's own subgroup word and not the caller's, because type 6 replaces
    // the caller's value: its subgroup of 1 must give 3, where a subgroup of 3 gives 5.
    EXPECT_EQ(v.w[EV_SUBGROUP_PLUS_2], v.w[EV_FRAMES_IN_SUBGROUP] + 2);
    EXPECT_EQ(r.tag[0], 1);
    EXPECT_EQ(r.tag[1], 2);
    EXPECT_EQ(r.tag[2], 21);
    EXPECT_EQ(r.tag[3], 7);
    // Type 6 overrides what the caller asked for: group and subgroup lengths become 1, and the
    // nonlinear flag and 4:2:2 chroma are set although the job requests neither.
    if (c.mpeg_type == 6) {
        EXPECT_EQ(v.w[EV_FRAMES_IN_GROUP], 1);
        EXPECT_EQ(v.w[EV_FRAMES_IN_SUBGROUP], 1);
        EXPECT_EQ(v.w[EV_IMX_MARKER], 2);
        EXPECT_EQ(v.w[EV_BIT_RATE], 40000000);
        EXPECT_EQ(v.w[EV_FRAME_RATE_CODE], 3);  // video_format 1
        // The open changes the caller's own record here, so a caller that reuses the record for
        // another open starts from rate mode 1.
        EXPECT_EQ(job_.qx.bit_rate_mode, 1);    // written back
        EXPECT_NE(r.video_flags & QDN_FLAG_NONLINEAR_QUANT, 0);
        EXPECT_EQ(ctx_->chroma422, 1);
    }
    EXPECT_EQ(CloseZarvelEncoder(ctx_), ZV_OK);
}

TEST_P(TypeTest, PlainOpenFixesTheEngineWords) {
    const TypeCase& c = GetParam();
    job_.qp.mpeg_type = c.mpeg_type;
    // The refusal comes back from the open itself, so there is no engine recording to look at and
    // nothing to close for this row.
    if (c.mpeg_type == 6) {
        EXPECT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_ERROR_NOT_AVAILABLE);  // IMX: extended open only
        return;
    }
    job_.qp.n_sequence_hdr_count = 5;
    ASSERT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_OK);
    RecordingState& rec = Rec();
    ASSERT_EQ(rec.setVideo.size(), 1u);
    const EngineVideoParams& v = rec.setVideo[0];
    EXPECT_EQ(v.w[EV_CODING], c.coding);
    EXPECT_EQ(v.w[EV_MPEG1_SYSTEM], c.system);
    // The plain open passes the caller's profile through. The profile and level columns of the
    // table hold for the extended open only.
    EXPECT_EQ(v.w[EV_PROFILE], job_.qp.profile);
    // Types 2 and 5 get fixed search ranges of 64 by 64 and 48 by 48 in the plain open. For the
    // other types the four words stay 0.
    const bool vcdSearch = c.mpeg_type == 2 || c.mpeg_type == 5;
    EXPECT_EQ(v.w[EV_SEARCH_PX], vcdSearch ? 64 : 0);
    EXPECT_EQ(v.w[EV_SEARCH_PY], vcdSearch ? 64 : 0);
    EXPECT_EQ(v.w[EV_SEARCH_BX], vcdSearch ? 48 : 0);
    EXPECT_EQ(v.w[EV_SEARCH_BY], vcdSearch ? 48 : 0);
    EXPECT_EQ(CallsOf(rec, "qdn_SetParametersConstrainsMode"), c.constraints);
    EXPECT_EQ(CallsOf(rec, "qdn_SetSequenceHeaderMode"),
              std::vector<std::string> {"qdn_SetSequenceHeaderMode " + std::to_string(c.sequenceHeaderMode)});
    EXPECT_EQ(MuxParameters(rec), c.mux);
    EXPECT_EQ(CloseZarvelEncoder(ctx_), ZV_OK);
}

// Names each instance after its type, for example "type8". GoogleTest requires these suffixes to
// be unique and alphanumeric, so a new row must not repeat an mpeg_type, and a negative one would
// need another naming scheme.
INSTANTIATE_TEST_SUITE_P(Types, TypeTest, ::testing::ValuesIn(kTypeCases),
                         [](const auto& info) { return "type" + std::to_string(info.param.mpeg_type); });

// Types outside the table, below and above its range, still open. They get the same multiplex list
// as type 1.
TEST_F(MappingTest, UnlistedTypesGetTheDefaultMultiplex) {
    for (std::int32_t type : {-2, -1, 9}) {
        job_.qp.mpeg_type = type;
        ASSERT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_OK) << type;
        EXPECT_EQ(MuxParameters(Rec()), (std::vector<std::string> {"0 1", "4 1", "10 1", "3 224", "7 1"})) << type;
        ASSERT_EQ(CloseZarvelEncoder(ctx_), ZV_OK);
        // Without this the next round would see the five entries of the previous one in front of
        // its own.
        Rec().trace.clear();
    }
}

// Type 8 adds its own banner to the parameter log in the plain open, which shows that the DVD
// navigation multiplex was chosen.
TEST_F(MappingTest, DvdNavigationIsLogged) {
    job_.qp.mpeg_type = 8;
    ASSERT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_OK);
    EXPECT_EQ(LogBlock("********** SET MUX TO NAV_DVD **********", 1).size(), 1u);
}

TEST_F(MappingTest, VariableRateMuxFlagAndRateRecord) {
    job_.qp.bit_rate_mode = 2;
    job_.qp.vbr_mode = 1;
    job_.qp.vbr_quant_scale = 6;
    // The bits of -1 are taken as an unsigned 32-bit number before conversion to double, so the
    // engine receives 4294967295.0 and not -1.0. The rates are doubles in the engine's record,
    // which holds that value exactly.
    job_.qp.vbr_maximum_bit_rate = -1;  // read as unsigned
    job_.qp.vbr_average_bit_rate = 3000000;
    job_.qp.vbr_maximum_average = 4000000;
    job_.qp.vbr_minimum_average = 1000000;
    ASSERT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_OK);
    ASSERT_EQ(Rec().setBitrate.size(), 1u);
    const EngineBitrateParams& b = Rec().setBitrate[0];
    EXPECT_EQ(b.bit_rate_mode, 2);
    EXPECT_EQ(b.vbr_mode, 1);
    EXPECT_EQ(b.vbr_quant_scale, 6);
    EXPECT_EQ(b.vbr_maximum_bit_rate, 4294967295.0);
    EXPECT_EQ(b.vbr_average_bit_rate, 3000000.0);
    EXPECT_EQ(b.vbr_maximum_average, 4000000.0);
    EXPECT_EQ(b.vbr_minimum_average, 1000000.0);
    // Index 1 is multiplex parameter 4 in the default list. It is "4 1" at a constant rate, and
    // rate mode 2 turns it to "4 0".
    EXPECT_EQ(MuxParameters(Rec())[1], "4 0");
}

// Each frameMode fixes both arguments of the interlace call: 0 gives "0 0", 1 gives "1 7" and 2
// gives "1 5". Modes 1 and 2 therefore differ only in the second argument.
TEST_F(MappingTest, InterlaceWordsFollowFrameMode) {
    const struct {
        std::int32_t frameMode;
        const char* call;
    } cases[] = {{0, "qdn_SetInterlacedFormatParam 0 0"}, {1, "qdn_SetInterlacedFormatParam 1 7"},
                 {2, "qdn_SetInterlacedFormatParam 1 5"}};
    for (const auto& c : cases) {
        job_.zp.frameMode = c.frameMode;
        ASSERT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_OK);
        // The trace is not cleared between rounds, so the last matching call is the one this open
        // made.
        EXPECT_EQ(CallsOf(Rec(), "qdn_SetInterlacedFormatParam").back(), c.call);
        ASSERT_EQ(CloseZarvelEncoder(ctx_), ZV_OK);
    }
}

TEST_F(MappingTest, ColourDescriptionAndFrameCount) {
    // Seeds the engine's default record with a value the mapping does not produce. A 9 that
    // survives the open proves the word was left alone, which a default of 0 could not show.
    Rec().defaultVideo.w[EV_COLOUR_PRIMARIES] = 9;
    const struct {
        std::int32_t videoFormat;
        // The expected words in the order primaries, transfer, matrix. Format 2 gives 4, 4, 5;
        // formats 1 and 3 both give 5, 5, 5; format 0 writes none of them, so the seeded 9 and the
        // two zero defaults come through.
        std::int32_t words[3];
    } cases[] = {{2, {4, 4, 5}}, {1, {5, 5, 5}}, {3, {5, 5, 5}}, {0, {9, 0, 0}}};
    for (const auto& c : cases) {
        job_.qp.video_format = c.videoFormat;
        ASSERT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_OK);
        const EngineVideoParams& v = Rec().setVideo.back();
        EXPECT_EQ(v.w[EV_COLOUR_PRIMARIES], c.words[0]);
        EXPECT_EQ(v.w[EV_COLOUR_TRANSFER], c.words[1]);
        EXPECT_EQ(v.w[EV_COLOUR_MATRIX], c.words[2]);
        EXPECT_EQ(v.w[EV_FRAME_COUNT], 10000000);  // nFrames 0
        ASSERT_EQ(CloseZarvelEncoder(ctx_), ZV_OK);
    }
}

// Records the mapping cannot use as they stand: a negative frame count is
// taken like 0, and a stream switched on without its input format is refused
// before anything reaches the engine.
TEST_F(MappingTest, UnusableCountsAndMissingFormats) {
    // Both records are set because each open reads its own: qp for the plain one, qx for the
    // extended one.
    job_.qp.nFrames = job_.qx.nFrames = -5;
    ASSERT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_OK);
    EXPECT_EQ(Rec().setVideo.back().w[EV_FRAME_COUNT], 10000000);
    ASSERT_EQ(CloseZarvelEncoder(ctx_), ZV_OK);
    ASSERT_EQ(OpenZarvelEncoderEx(ctx_, &job_.zp, &job_.qx), ZV_OK);
    EXPECT_EQ(Rec().setRequestVideo.back().w[EV_FRAME_COUNT], 10000000);
    ASSERT_EQ(CloseZarvelEncoder(ctx_), ZV_OK);

    struct Case {
        // noVideo selects which pointer is taken away: true removes the video header, false
        // removes the audio format.
        bool extended, noVideo;
        ZvError result;
    } cases[] = {{false, true, ZV_ERROR_PICTURE_FORMAT}, {true, true, ZV_ERROR_PICTURE_FORMAT},
                 {false, false, ZV_ERROR_AUDIO_CONTEXT}, {true, false, ZV_ERROR_AUDIO_CONTEXT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.extended ? "ex " : "") << (c.noVideo ? "no video header" : "no audio format"));
        // Works on a copy, so the pointer removed in one round is back in place for the next.
        ZvParams zp = job_.zp;
        // Both streams are switched on, so the only thing wrong with the record is the one pointer
        // removed below. A stream that is off would give no reason to ask for its format.
        zp.bVideoEncode = zp.bAudioEncode = 1;
        if (c.noVideo)
            zp.pVideoInputHeader = nullptr;
        else
            zp.pAudioInputFormat = nullptr;
        // The two successful opens above have already left create calls in the trace, so the check
        // is that the count does not grow, not that it is zero.
        const std::size_t before = CallsOf(Rec(), "qdn_CreateVideoContext").size();
        EXPECT_EQ(c.extended ? OpenZarvelEncoderEx(ctx_, &zp, &job_.qx) : OpenZarvelEncoder(ctx_, &zp, &job_.qp),
                  c.result);
        EXPECT_EQ(CallsOf(Rec(), "qdn_CreateVideoContext").size(), before);
        // The video context is held process-wide, not per ZarvelContext, so a refused open that
        // left one behind would be seen by later opens in the same process.
        EXPECT_EQ(Process().videoContext, nullptr);
    }
}

TEST_F(MappingTest, ImxBitRateFallsBackTo50Mbit) {
    job_.qx.mpeg_type = 6;
    // Lies between two accepted rates. The result is the fixed default of 50000000, not the
    // nearest rate or the caller's value, and the open still succeeds.
    job_.qx.bit_rate = 45000000;
    job_.qx.video_format = 2;
    ASSERT_EQ(OpenZarvelEncoderEx(ctx_, &job_.zp, &job_.qx), ZV_OK);
    const EngineVideoParams& v = Rec("ZvProP4.dll").setRequestVideo[0];
    EXPECT_EQ(v.w[EV_BIT_RATE], 50000000);
    // Video format 2 selects frame rate code 4, where the type test's format 1 gives 3. The
    // context keeps the matching exact fraction, 30000/1001, checked at the end.
    EXPECT_EQ(v.w[EV_FRAME_RATE_CODE], 4);
    // LogBlock gives the requested number of lines starting at the one named, so this also checks
    // that the two messages stand next to each other and in this order.
    EXPECT_EQ(LogBlock("Invalid IMX Bit Rate. Must be 30, 40 or 50 Mbit.", 2),
              (std::vector<std::string> {"Invalid IMX Bit Rate. Must be 30, 40 or 50 Mbit.",
                                         "Setting To Default IMX Bit Rate of 50 Mbit."}));
    EXPECT_EQ(LogBlock("IMX MPEG Type specified.", 4),
              (std::vector<std::string> {"IMX MPEG Type specified.", " ", "Forcing Chroma Format to 4:2:2", " "}));
    EXPECT_EQ(ctx_->frameRate.num, 30000);
    EXPECT_EQ(ctx_->frameRate.den, 1001);
}

// ---- Flag folding ----------------------------------------------------------------------------

TEST_F(MappingTest, VideoFlagsAreFolded) {
    // The rows fit a sum. Caller bits 0x20 and 0x40 are taken out and come back as 0x800 and
    // 0x1000, me_mode 1 adds 0x20 and other modes add 0x40, and nonlinear adds 0x400. For 0x61
    // with me_mode 1 and nonlinear: 0x01 + 0x800 + 0x1000 + 0x20 + 0x400 = 0x1C21. The last row
    // starts from 0x7FFFFF9F and adds 0x1C20, giving 0x80001BBF; joining the bits with OR would
    // not carry into the top bit.
    const struct {
        std::int32_t flags, me_mode, nonlinear;
        std::int32_t word8;
    } cases[] = {
        {0x00, 1, 0, 0x20},          {0x00, 0, 0, 0x40},           {0x20, 1, 0, 0x820},
        {0x40, 2, 0, 0x1040},        {0x61, 1, 1, 0x1C21},         {0x181, 0, 0, 0x1C1},
        // The largest word: the sum wraps as the engine's 32-bit arithmetic does.
        {0x7FFFFFFF, 1, 1, static_cast<std::int32_t>(0x80001BBFu)},
    };
    for (const auto& c : cases) {
        job_.qx.flags_video_parameters1 = c.flags;
        job_.qx.me_mode = c.me_mode;
        job_.qx.nonlinear_quant = c.nonlinear;
        ASSERT_EQ(OpenZarvelEncoderEx(ctx_, &job_.zp, &job_.qx), ZV_OK);
        EXPECT_EQ(Rec().setRequest.back().video_flags, c.word8) << std::hex << c.flags;
        ASSERT_EQ(CloseZarvelEncoder(ctx_), ZV_OK);
        Rec().setRequest.clear();
    }
}

// Words derived from a caller word wrap as the engine's 32-bit words do.
TEST_F(MappingTest, DerivedWordsOfTheLargestCallerWord) {
    // Adding 2 to 0x7FFFFFFF gives 0x80000001, a negative word. The addition has to be done
    // unsigned, because signed overflow is undefined in C++.
    job_.qx.frames_in_subgroup = 0x7FFFFFFF;
    ASSERT_EQ(OpenZarvelEncoderEx(ctx_, &job_.zp, &job_.qx), ZV_OK);
    ASSERT_EQ(Rec().setRequestVideo.size(), 1u);
    EXPECT_EQ(Rec().setRequestVideo[0].w[EV_SUBGROUP_PLUS_2], static_cast<std::int32_t>(0x80000001u));
    ASSERT_EQ(CloseZarvelEncoder(ctx_), ZV_OK);
}

// ---- Error transforms ---------------------------------------------------------------------------

struct ErrorCase {
    const char* function;
    // The result scripted for the engine function. For the two create functions, 0 stands for no
    // context returned.
    std::int32_t engine;
    bool extended;
    ZvError code;
    // The text is looked up as a full log line. An empty string means the row makes no statement
    // about the log.
    const char* logLine;  // "" for none
};

TEST_F(MappingTest, EngineFailuresBecomeCodes) {
    // Each plain-open step shifts the engine's result by its own base: video 5 - 100 = -95, bit
    // rate 2 - 200 = -198, interlace 4 - 300 = -296, audio 3 - 400 = -397. The extended video call
    // brings the -2000 and -1000 ranges down to -205 and -105 and passes a small code such as -7
    // through. The shift is plain arithmetic, so an audio result of 400 becomes 0, which is ZV_OK.
    const ErrorCase cases[] = {
        {"qdn_SetVideoParameters", 5, false, -95, ""},
        {"qdn_SetBitrateControlParam", 2, false, -198, "ERROR Set Bit Rate Params Failed =2"},
        {"qdn_SetInterlacedFormatParam", 4, false, -296, ""},
        {"qdn_SetVideoParametersEx", -2005, true, -205, "ERROR Set Video Params EX Failed =-2005"},
        {"qdn_SetVideoParametersEx", -1005, true, -105, "ERROR Set Video Params EX Failed =-1005"},
        {"qdn_SetVideoParametersEx", -7, true, -7, "ERROR Set Video Params EX Failed =-7"},
        {"qdn_SetAudioParameters", 3, false, -397, "ERROR Unable Set Audio Params Failed =-397"},
        {"qdn_SetAudioParameters", 3, true, -397, "ERROR Set Audio Params Failed =-397"},
        {"qdn_SetAudioParameters", 400, false, 0, ""},
        {"qdn_CreateVideoContext", 0, false, -601, "Cannot Create Video Encoder Context"},
        {"qdn_CreateVideoContext", 0, true, -601, "ERROR Failure To Create Video Encoder Context"},
        {"qdn_CreateAudioContext", 0, false, -701, "ERROR Unable to Create Audio Encoder Context"},
    };
    // Puts the plain open in the mode where it sends a bit rate record, so that the
    // qdn_SetBitrateControlParam row has a call to fail.
    job_.qp.bit_rate_mode = 2;
    for (const ErrorCase& c : cases) {
        // Removes the previous row's scripted failure. Otherwise an earlier step would go on
        // failing and hide the one this row is about.
        Rec().results.clear();
        Rec().results[c.function] = {c.engine};
        const ZvError r = c.extended ? OpenZarvelEncoderEx(ctx_, &job_.zp, &job_.qx)
                                     : OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp);
        EXPECT_EQ(r, c.code) << c.function << " " << c.engine;
        if (*c.logLine != '\0') {
            EXPECT_EQ(LogBlock(c.logLine, 1).size(), 1u) << c.logLine;
        }
        // Starts the next row with an empty log, so that a line written for an earlier row cannot
        // satisfy its check.
        std::filesystem::remove(Path("ZvParams.log"));
        // Only the audio row with 400 gets here with an open encoder. It has to be closed before
        // the next round.
        if (r == ZV_OK) {
            ASSERT_EQ(CloseZarvelEncoder(ctx_), ZV_OK);
        }
        // Holds after a failed open as well as after a close: whichever step failed, the
        // process-wide context is gone before the next row opens.
        EXPECT_EQ(Process().videoContext, nullptr);
    }
}

// ---- Geometry ------------------------------------------------------------------------------------

struct GeometryCase {
    const char* name;
    const char* fourcc;  // nullptr: BI_RGB
    std::int32_t width, height;
    std::int32_t chroma422, hD1, frameMode;
    ZvError result;
    // Compared only for rows whose result is ZV_OK. In refused rows these three columns have no
    // effect on the test.
    std::int32_t geometryWidth, geometryHeight, code;
};

TEST_F(MappingTest, InputGeometry) {
    // With hD1 on, packed YUV of 576 lines is halved to 288, while 240 and 288 lines are doubled
    // to 480 and 576; DV and RGB keep their height. A packed width must be a multiple of 16: 360
    // leaves 8 over and gives -604, while DV accepts it. The other refusals give -603, among them
    // odd or negative YUV heights and 4:2:0 sources in a 4:2:2 job. 65536 x 65536 is 2^32 pixels,
    // which would wrap to 0 in 32 bits, so the size must be tested before it is used.
    const GeometryCase cases[] = {
        {"D1 halved", "YUY2", 720, 576, 0, 1, 0, 0, 720, 288, 1},
        {"SIF doubled", "YUY2", 352, 240, 0, 1, 0, 0, 352, 480, 1},
        {"CIF doubled", "UYVY", 352, 288, 0, 1, 0, 0, 352, 576, 3},
        {"narrow tall kept", "YUY2", 352, 480, 0, 1, 0, 0, 352, 480, 1},
        {"width 360 packed", "YUY2", 360, 480, 0, 0, 0, -604, 0, 0, 1},
        {"width 360 DV", "dvsd", 360, 480, 0, 0, 0, 0, 360, 480, 8},
        {"DV not doubled", "dvsd", 720, 480, 0, 1, 0, 0, 720, 480, 8},
        {"DV of another size", "dvsd", 720, 240, 0, 0, 0, -603, 0, 0, 8},
        {"YV12 in 4:2:2", "YV12", 352, 288, 1, 0, 0, -603, 0, 0, 6},
        {"cyuv in 4:2:2", "cyuv", 352, 288, 1, 0, 0, -603, 0, 0, 7},
        {"YUY2 in 4:2:2", "YUY2", 720, 576, 1, 0, 0, 0, 720, 576, 1},
        {"VYUY is YUY2", "VYUY", 352, 288, 0, 0, 0, 0, 352, 288, 1},
        {"Y41P refused", "Y41P", 352, 288, 0, 0, 0, -603, 0, 0, 0},
        {"Y411 refused", "Y411", 352, 288, 0, 0, 0, -603, 0, 0, 0},
        {"RGB not doubled", nullptr, 352, 240, 0, 1, 0, 0, 352, 240, 100},
        {"RGB top-down", nullptr, 352, -288, 0, 0, 0, 0, 352, 288, 100},
        {"unknown FourCC", "ABCD", 352, 288, 0, 0, 0, -603, 0, 0, 0},
        {"zero width", "YUY2", 0, 288, 0, 0, 0, -603, 0, 0, 0},
        {"negative width", "YUY2", -352, 288, 0, 0, 0, -603, 0, 0, 0},
        {"zero height", "YUY2", 352, 0, 0, 0, 0, -603, 0, 0, 0},
        {"negative YUV height", "YUY2", 352, -288, 0, 0, 0, -603, 0, 0, 1},
        {"odd height", "YUY2", 352, 287, 0, 0, 0, -603, 0, 0, 1},
        {"frame mode, odd line pairs", "YUY2", 352, 286, 0, 0, 1, 0, 352, 286, 1},
        {"planar frame mode", "YV12", 352, 286, 0, 0, 1, 0, 352, 286, 6},
        {"frame mode 4", "YUY2", 352, 284, 0, 0, 1, 0, 352, 284, 1},
        {"too large", "YUY2", 65536, 65536, 0, 0, 0, -603, 0, 0, 1},
        {"largest words", "YUY2", 2147483632, 2147483647, 0, 0, 0, -603, 0, 0, 1},
    };
    for (const GeometryCase& c : cases) {
        // A bare context for each row, with no engine or open behind it, so no setting or geometry
        // carries over from the row before. The three settings below must be in place before
        // SetInputFormat, which decides by them.
        ZarvelContext probe;
        probe.chroma422 = c.chroma422;
        probe.hD1_mode = c.hD1;
        probe.frameMode = c.frameMode;
        ZvBitmapInfoHeader header {};
        header.biWidth = c.width;
        header.biHeight = c.height;
        header.biBitCount = c.fourcc == nullptr ? 24 : 16;
        header.biCompression = c.fourcc == nullptr ? ZV_BI_RGB : ZV_FOURCC(c.fourcc[0], c.fourcc[1], c.fourcc[2], c.fourcc[3]);
        EXPECT_EQ(probe.SetInputFormat(&header), c.result) << c.name;
        // The geometry is checked only after success, so nothing here fixes what a refused header
        // leaves in it.
        if (c.result != ZV_OK) continue;
        EXPECT_EQ(probe.geometry.width, c.geometryWidth) << c.name;
        EXPECT_EQ(probe.geometry.height, c.geometryHeight) << c.name;
        EXPECT_EQ(probe.geometry.InputFormatCode, c.code) << c.name;
        // The pixel count must follow the height after halving or doubling: 720 x 576 with hD1 on
        // counts 720 x 288 = 207360.
        EXPECT_EQ(probe.geometry.pixels, c.geometryWidth * c.geometryHeight) << c.name;
    }
}

TEST_F(MappingTest, PlaneOffsets) {
    ZarvelContext probe;
    ZvBitmapInfoHeader header {};
    header.biWidth = 720;
    header.biHeight = 480;
    header.biCompression = ZV_FOURCC('Y', 'U', 'Y', '2');
    ASSERT_EQ(probe.SetInputFormat(&header), ZV_OK);
    EXPECT_EQ(probe.geometry.yOffset, 0);
    // The first chroma plane starts right after the luma plane, at 720 x 480 = 345600. The second
    // follows after a quarter of that in 4:2:0 (86400) and after half of it in 4:2:2 (172800).
    EXPECT_EQ(probe.geometry.uOffset, 345600);
    EXPECT_EQ(probe.geometry.vOffset, 345600 + 86400);
    // Calling SetInputFormat again on the same context must recompute the offsets; none of them
    // may be kept from the 4:2:0 call.
    probe.chroma422 = 1;
    ASSERT_EQ(probe.SetInputFormat(&header), ZV_OK);
    EXPECT_EQ(probe.geometry.vOffset, 345600 + 172800);
    // The application's own frames: rounded up to whole macroblocks.
    probe.inputFrameCB = [](std::uint8_t*, std::uint8_t*, std::uint8_t*, std::int32_t, std::int32_t, std::int32_t,
                            void*) { return 0; };
    // Neither size would pass without the callback, since 350 is not a multiple of 16 and 241 is
    // odd. With it they round up to 22 x 16 = 352 and 16 x 16 = 256, and the format code is 0
    // because no built-in input format is used.
    header.biWidth = 350;
    header.biHeight = 241;
    ASSERT_EQ(probe.SetInputFormat(&header), ZV_OK);
    EXPECT_EQ(probe.geometry.width, 352);
    EXPECT_EQ(probe.geometry.height, 256);
    EXPECT_EQ(probe.geometry.InputFormatCode, 0);
}

TEST_F(MappingTest, RefusedPicturesAreLoggedWithTheirCode) {
    // The caller gets the general ZV_ERROR_PICTURE_FORMAT, and only the log tells the causes
    // apart: -604 here for a width that is not a multiple of 16, -603 below for a planar 4:2:0
    // source in a 4:2:2 job. The plain and the extended open also space the message differently,
    // so the two strings are not interchangeable.
    job_.video.biWidth = 360;
    EXPECT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_ERROR_PICTURE_FORMAT);
    EXPECT_EQ(LogLines().back(), "ERROR Invalid Picture Format= -604");
    job_.video.biWidth = 352;
    job_.video.biCompression = ZV_FOURCC('Y', 'V', '1', '2');
    job_.qx.chroma_format = 1;
    EXPECT_EQ(OpenZarvelEncoderEx(ctx_, &job_.zp, &job_.qx), ZV_ERROR_PICTURE_FORMAT);
    EXPECT_EQ(LogLines().back(), "ERROR Invalid Picture Format =-603");
    EXPECT_EQ(Process().videoContext, nullptr);
    // A source too short for the line doubling it would need is refused, not read past.
    job_.video.biCompression = ZV_FOURCC('Y', 'U', 'Y', '2');
    job_.video.biHeight = 120;
    job_.qp.hD1_mode = 1;
    EXPECT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_ERROR_PICTURE_FORMAT);
}

TEST_F(MappingTest, ConverterIsRegisteredWithTheGeometry) {
    ASSERT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_OK);
    EXPECT_EQ(Rec().inputFrameFn, &convert::ConvertYUY2To420M0Ext);  // a P4 engine sets the extended flag
    // The engine is given the address of the geometry inside the context, not a copy. The context
    // must therefore stay alive, and its geometry unchanged, for as long as the engine may ask for
    // frames.
    EXPECT_EQ(Rec().inputFrameUser, &ctx_->geometry);
    const EngineVideoParams& v = Rec().setVideo[0];
    EXPECT_EQ(v.w[EV_WIDTH], 352);
    EXPECT_EQ(v.w[EV_HEIGHT], 288);
    EXPECT_EQ(v.w[EV_PLANAR_INPUT], 1);
    EXPECT_EQ(Rec().videoOutputFn, &VideoOutputCallback);
    EXPECT_EQ(Rec().videoOutputUser, ctx_);
}

// Frame mode asks more of the height only where its converter needs it.
TEST_F(MappingTest, FrameModeJobsOpenWhereTheirConverterServesTheHeight) {
    struct Case {
        const char* fourcc;
        std::int32_t height;
        ZvError result;
        // Left null for the refused height, where the loop moves on before it compares converters.
        convert::InputConverter converter;
    } cases[] = {
        {"YV12", 286, ZV_OK, &convert::ConvertPlanarTo420M0},
        {"I420", 286, ZV_OK, &convert::ConvertPlanarTo420M0},
        {"YUY2", 286, ZV_OK, &convert::ConvertYUY2To420M0FrameModeExt},
        {"UYVY", 286, ZV_OK, &convert::ConvertUYVYTo420M0FrameMode},
        {"YVU9", 286, ZV_ERROR_PICTURE_FORMAT, nullptr},  // its chroma rows cover 4 lines
        {"YVU9", 284, ZV_OK, &convert::ConvertYVU9To420M0},
    };
    // For the packed formats 286 lines make 143 per field, which their frame-mode converters
    // accept. YVU9 has one chroma row for 4 lines, so 286 leaves half a row over and is refused,
    // while 284 gives 71 whole rows.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fourcc) + " " + std::to_string(c.height));
        job_.video.biCompression = ZV_FOURCC(c.fourcc[0], c.fourcc[1], c.fourcc[2], c.fourcc[3]);
        job_.video.biHeight = c.height;
        job_.zp.frameMode = 1;
        ASSERT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), c.result);
        if (c.result != ZV_OK) continue;
        EXPECT_EQ(Rec().inputFrameFn, c.converter);
        EXPECT_EQ(Rec().setVideo.back().w[EV_HEIGHT], c.height);
        ASSERT_EQ(CloseZarvelEncoder(ctx_), ZV_OK);
    }
}

// With an input-frame callback, the plain open's 15-, 16- and 32-bit RGB take
// the library's own converter at the caller's picture size; the frames come
// through CompressVideoFrame and the callback is not asked. The extended open
// asks the callback for every picture.
TEST_F(MappingTest, BitDepthConvertersTakeThePlainOpensFrames) {
    // Static, so that the lambda can count without capturing anything. A lambda with a capture
    // would not convert to the plain function pointer that ZvInputFrameCallback needs.
    static int asked = 0;
    const ZvInputFrameCallback callback = [](std::uint8_t*, std::uint8_t*, std::uint8_t*, std::int32_t, std::int32_t,
                                             std::int32_t, void*) {
        ++asked;
        return 0;
    };
    struct Case {
        std::uint16_t bits;
        std::int32_t width, height;
        bool extended;
        ZvError result;
        convert::InputConverter converter;  // null: the request callback
        std::int32_t codedWidth, codedHeight;
        // Black is 16 and not 0 because the converters write video-range luma. The value is not
        // looked at in rows without a converter, where the callback leaves the picture alone.
        std::uint8_t luma;                  // of a frame of 0x00 bytes (black)
    } cases[] = {
        {15, 720, 482, false, ZV_OK, &convert::ConvertRGB16Frame, 720, 482, 16},
        {16, 352, -288, false, ZV_OK, &convert::ConvertRGB16Frame, 352, 288, 16},
        {32, 352, 288, false, ZV_OK, &convert::ConvertRGB32To420M0, 352, 288, 16},
        {16, 720, 482, true, ZV_OK, nullptr, 720, 482, 0},
        {16, 360, 288, false, ZV_ERROR_PICTURE_FORMAT, nullptr, 0, 0, 0},  // not whole 16-pixel groups
        {16, 352, 287, false, ZV_ERROR_PICTURE_FORMAT, nullptr, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits " << c.width << "x" << c.height << (c.extended ? " ex" : ""));
        // The counter outlives a round, so it has to start from 0 for the exact comparison with 1
        // or 0 further down.
        asked = 0;
        SetInputFrameCallback(ctx_, callback, nullptr);
        job_.video.biCompression = ZV_BI_RGB;
        job_.video.biBitCount = c.bits;
        job_.video.biWidth = c.width;
        job_.video.biHeight = c.height;
        const ZvError opened =
            c.extended ? OpenZarvelEncoderEx(ctx_, &job_.zp, &job_.qx) : OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp);
        ASSERT_EQ(opened, c.result);
        if (c.result != ZV_OK) {
            // Picks the expected code by the width: 360 % 16 is 8, so the row reports -604, while
            // 352 divides evenly and its odd height of 287 reports -603.
            EXPECT_EQ(LogLines().back(), c.width % 16 ? "ERROR Invalid Picture Format= -604"
                                                      : "ERROR Invalid Picture Format= -603");
            continue;
        }
        const EngineVideoParams& v = c.extended ? Rec().setRequestVideo.back() : Rec().setVideo.back();
        EXPECT_EQ(v.w[EV_WIDTH], c.extended ? c.width : c.codedWidth);
        EXPECT_EQ(v.w[EV_HEIGHT], c.extended ? c.height : c.codedHeight);
        if (c.converter == nullptr) {
            EXPECT_EQ(Rec().inputFrameFn, &InputFrameRequestCallback);
        } else {
            EXPECT_EQ(Rec().inputFrameFn, c.converter);
            EXPECT_EQ(Rec().inputFrameUser, &ctx_->geometry);
        }
        // 15-bit pixels take two bytes like 16-bit ones, and 32-bit pixels take four. The absolute
        // value is needed for the top-down row, whose height of -288 would otherwise turn into a
        // huge unsigned size.
        const std::size_t bytes = static_cast<std::size_t>(c.width) * std::abs(c.height) * (c.bits == 32 ? 4 : 2);
        const std::vector<std::uint8_t> black(bytes, 0x00);
        ASSERT_EQ(CompressVideoFrame(ctx_, black.data(), 0, nullptr), ZV_OK);
        // The engine asks for its input during CompressVideoFrame, so by now the registered
        // function has run and its result has been recorded. CompressVideoFrame succeeding alone
        // would not show that.
        EXPECT_EQ(Rec().lastInputFrameResult, 0);
        EXPECT_EQ(asked, c.converter == nullptr ? 1 : 0);
        if (c.converter != nullptr) {
            EXPECT_EQ(Rec().picture[0], c.luma);
            // The last luma sample of the coded picture, index 720 x 482 - 1 = 347039 in the first
            // row. Together with the first sample it shows that the converter covered the whole
            // picture and not just its start.
            EXPECT_EQ(Rec().picture[static_cast<std::size_t>(c.codedWidth) * c.codedHeight - 1], c.luma);
        }
        ASSERT_EQ(CloseZarvelEncoder(ctx_), ZV_OK);
    }
}

// 24-bit RGB is not among the depths that get a built-in converter when a callback is set. The
// plain open registers the request callback for it and tells the engine the input is not planar,
// while the frame passed to CompressVideoFrame still goes to the engine with a header.
TEST_F(MappingTest, DirectRgbRoadOnTheCallbackRoad) {
    SetInputFrameCallback(ctx_, [](std::uint8_t*, std::uint8_t*, std::uint8_t*, std::int32_t, std::int32_t, std::int32_t,
                                   void*) { return 0; }, nullptr);
    job_.video.biCompression = ZV_BI_RGB;
    job_.video.biBitCount = 24;
    ASSERT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_OK);
    EXPECT_EQ(Rec().setVideo[0].w[EV_PLANAR_INPUT], 0);
    EXPECT_EQ(Rec().inputFrameFn, &InputFrameRequestCallback);
    ASSERT_EQ(CompressVideoFrame(ctx_, job_.Frame().data(), 0, nullptr), ZV_OK);
    EXPECT_EQ(CallsOf(Rec(), "qdn_EncodeVideoFrame").back(), "qdn_EncodeVideoFrame 1 1 0");  // the header copy
}

// The same 720 x 576 picture is opened bottom-up and top-down with deinterlacing on. Only the
// positive height may lead to converter mode 1; -576 must give mode 0, although both are stored as
// 576 lines.
TEST_F(MappingTest, DeinterlaceTermComparesTheSignedHeight) {
    // A top-down RGB header (negative height) never takes the deinterlace term.
    struct Case {
        std::int32_t biHeight;
        std::int32_t expectedMode;
    } cases[] = {{576, 1}, {-576, 0}};
    for (const Case& c : cases) {
        ZarvelContext* ctx = ctx_;
        Job& job = job_;
        job.video.biCompression = ZV_BI_RGB;
        job.video.biBitCount = 24;
        job.video.biWidth = 720;
        job.video.biHeight = c.biHeight;
        job.zp.bDeinterlace = 1;
        ASSERT_EQ(OpenZarvelEncoder(ctx, &job.zp, &job.qp), ZV_OK) << c.biHeight;
        // A copy, so that asking the selector again cannot disturb the geometry the engine already
        // points to.
        convert::InputFrameGeometry geometry = ctx->geometry;
        // The expected converter comes from the library's own selector for the mode named in the
        // row, so the test fixes the mode that was chosen and not a function name. The casts make
        // both sides plain addresses that GoogleTest can compare and print.
        EXPECT_EQ(reinterpret_cast<const void*>(Rec().inputFrameFn),
                  reinterpret_cast<const void*>(convert::SelectInputConverter(&geometry, c.expectedMode, 0)))
            << c.biHeight;
        EXPECT_EQ(CloseZarvelEncoder(ctx), ZV_OK);
    }
}

TEST_F(MappingTest, ExtendedCallbackRoadFillsTheApplicationPlanes) {
    // Filled in by the callback through the user pointer. It is a local of the test, so it must
    // outlive the CompressVideoFrame call below.
    struct Seen {
        std::uint8_t* y = nullptr;
        std::uint8_t* u = nullptr;
        std::int32_t width = 0, height = 0;
        int calls = 0;
    } seen;
    SetInputFrameCallback(ctx_, [](std::uint8_t* y, std::uint8_t* u, std::uint8_t*, std::int32_t w, std::int32_t h,
                                   std::int32_t, void* user) {
        auto* s = static_cast<Seen*>(user);
        s->y = y, s->u = u, s->width = w, s->height = h, ++s->calls;
        return 0;
    }, &seen);
    // Not a multiple of 16, which keeps the two sizes apart: the engine is told 350 as in the
    // header, while the callback is handed planes of the rounded width 352.
    job_.video.biWidth = 350;
    job_.video.biHeight = 240;
    ASSERT_EQ(OpenZarvelEncoderEx(ctx_, &job_.zp, &job_.qx), ZV_OK);
    EXPECT_EQ(Rec().inputFrameFn, &InputFrameRequestCallback);
    EXPECT_EQ(Rec().setRequestVideo[0].w[EV_WIDTH], 350);  // the header's size on this road
    ASSERT_EQ(CompressVideoFrame(ctx_, job_.Frame().data(), 0, nullptr), ZV_OK);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.width, 352);
    EXPECT_EQ(seen.height, 240);
    // The callback writes straight into the engine's picture buffer, with no buffer in between.
    // The first chroma plane lies 352 x 240 = 84480 bytes in, counted with the rounded width;
    // using 350 would put it inside the luma plane.
    EXPECT_EQ(seen.y, Rec().picture.data());
    EXPECT_EQ(seen.u, Rec().picture.data() + 352 * 240);
}

// ---- Audio mapping --------------------------------------------------------------------------------

TEST_F(MappingTest, AudioModeAndChannels) {
    // Engine mode 0 goes with one channel and the other modes with two, whatever the source has:
    // six channels come out as two with audio_mode 2 and as one with audio_mode 0. A mode outside
    // the range, 5 here, becomes engine mode 0. With two channels, audio_mode 0 becomes 1.
    const struct {
        std::uint16_t channels;
        std::int32_t audio_mode;
        std::int32_t mode, engineChannels;
    } cases[] = {{2, 5, 0, 1}, {2, 0, 1, 2}, {2, 3, 3, 2}, {1, 1, 0, 1}, {6, 2, 2, 2}, {6, 0, 0, 1}};
    for (const auto& c : cases) {
        // Must be set again in every round, because the open overwrites the caller's channel count
        // with the one the engine gets, as the first check below shows.
        job_.audio.nChannels = c.channels;
        job_.qp.audio_mode = c.audio_mode;
        ASSERT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_OK);
        EXPECT_EQ(job_.audio.nChannels, c.engineChannels);
        EXPECT_EQ(CallsOf(Rec(), "qdn_SetAudioParameters").back(),
                  "qdn_SetAudioParameters " + std::to_string(c.mode) + " 11 16 " + std::to_string(c.engineChannels) +
                      " 48000");
        // Two bytes per sample times channels times rate: 192000 bytes a second for two channels
        // at 48000 Hz and 96000 for one.
        EXPECT_EQ(ctx_->audioBytesPerSecond, 2 * c.engineChannels * 48000);
        ASSERT_EQ(CloseZarvelEncoder(ctx_), ZV_OK);
    }
}

// ---- Read-back -------------------------------------------------------------------------------------

TEST_F(MappingTest, EffectiveParamsComeFromTheEngineReadBack) {
    RecordingState& rec = Rec();
    // Makes the fake engine answer the read-back with its own records in place of what the open
    // sent, so a value taken from the caller's record can be told from one the engine returned.
    rec.rewriteOnReadBack = true;
    EngineVideoParams& v = rec.readBackVideo;
    // Gives every word a value that names its index. An expectation of 105 below means word 5, so
    // a field read from the wrong word shows which one it took.
    for (int i = 0; i < 46; ++i) v.w[i] = 100 + i;
    rec.readBackBitrate.bit_rate_mode = 2;
    rec.readBackBitrate.vbr_mode = 1;
    rec.readBackBitrate.vbr_quant_scale = 7;
    // The fraction is cut off, not rounded: 9000000.9 comes back as 9000000.
    rec.readBackBitrate.vbr_maximum_bit_rate = 9000000.9;
    rec.readBackBitrate.vbr_average_bit_rate = 5e12;  // saturates instead of overflowing
    job_.qx.hD1_mode = 1;
    // This hint and the two settings after it must survive the read-back as the caller gave them;
    // no word of the engine's answer replaces them.
    job_.qx.engine_hint = 99;
    job_.qx.filter_mode = 3;
    job_.qx.flags_sequence_display_ext = 1;
    job_.video.biHeight = 576;
    job_.video.biWidth = 720;
    ASSERT_EQ(OpenZarvelEncoderEx(ctx_, &job_.zp, &job_.qx), ZV_OK);
    QdnParamsEx e;
    ASSERT_EQ(GetZarvelParamsEx(ctx_, &e), ZV_OK);
    EXPECT_EQ(e.frames_in_group, 105);
    EXPECT_EQ(e.frames_in_subgroup, 106);
    // Not taken from the engine, although the coding word next to it would read 107. The coding
    // word cannot stand for the type, since several types share one value.
    EXPECT_EQ(e.mpeg_type, 1);
    EXPECT_EQ(e.frame_rate_code, 108);
    EXPECT_EQ(e.bit_rate, 109);
    EXPECT_EQ(e.me_performance, 123);
    EXPECT_EQ(e.profile, 125);
    EXPECT_EQ(e.level, 126);
    EXPECT_EQ(e.pixel_aspect_ratio, 127);
    EXPECT_EQ(e.video_format, 129);
    // Comes back as 0 although the caller asked for 1, so this field does not repeat the request.
    EXPECT_EQ(e.hD1_mode, 0);
    EXPECT_EQ(e.audio_mode, 1);
    EXPECT_EQ(e.audio_bitrate_index, 11);
    EXPECT_EQ(e.audio_frequency, 48000);
    EXPECT_EQ(e.n_closed_gop_count, 1);
    EXPECT_EQ(e.bit_rate_mode, 2);
    EXPECT_EQ(e.vbr_mode, 1);
    EXPECT_EQ(e.vbr_quant_scale, 7);
    EXPECT_EQ(e.vbr_maximum_bit_rate, 9000000);
    // 5e12 does not fit in 32 bits, and converting it directly would be undefined in C++. It is
    // held at the largest value, 2147483647.
    EXPECT_EQ(e.vbr_average_bit_rate, 2147483647);
    EXPECT_EQ(e.nFrames, 103);
    EXPECT_EQ(e.n_sequence_hdr_count, 1);
    EXPECT_EQ(e.maxPx, 115);
    EXPECT_EQ(e.maxBy, 118);
    EXPECT_EQ(e.enable_inverse_telecine, 139);
    // This is the folded word and not the caller's flags: flags of 0 with me_mode 0 fold to 0x40,
    // as in the second row of VideoFlagsAreFolded. Passing the read-back record to another open
    // would therefore not start from the original flags.
    EXPECT_EQ(e.flags_video_parameters1, 0x40);
    EXPECT_EQ(e.flags_sequence_display_ext, 1);
    EXPECT_EQ(e.filter_mode, 3);
    EXPECT_EQ(e.nUnrestrictedME, 1);
    EXPECT_EQ(e.nAdvancedPredMode, 1);
    EXPECT_EQ(e.fMP4FrameRate, 0.0f);
    EXPECT_EQ(e.chroma_format, 0);
    EXPECT_EQ(e.engine_hint, 99);
    // The job left the mode at its own setting and the engine answered 2. The context must take
    // the engine's answer, because SetQuantScale below is decided by it.
    EXPECT_EQ(ctx_->bit_rate_mode, 2);
    EXPECT_EQ(SetQuantScale(ctx_, 3), ZV_OK);  // the engine's rate mode rules
}

// ---- The parameter log ------------------------------------------------------------------------------

TEST_F(MappingTest, GoldenParameterLog) {
    // The log prints the thread count, which depends on the processors available. Pinning to one
    // makes that line "=1" on every machine.
    ASSERT_TRUE(zv::test::PinToProcessors(1));
    job_.qp.nFrames = 250;
    job_.zp.BlackLevel = 4;
    ASSERT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_OK);
    // The complete log in order. The separator lines are not all alike: some are empty, some hold
    // one blank and one holds two, and each is compared exactly. The input format is the FourCC
    // YUY2 read as a little-endian number, 0x32 0x59 0x55 0x59 from the top byte down. The last
    // line expects the test's output folder to be on an NTFS volume.
    const std::vector<std::string> expected = {
        "Processor Type = Pentium 4",
        "Loaded: P4 - 4:2:0 DLL",
        " ",
        "**********ZV PARAMS Flags**********",
        "bVideoEncode       =1",
        "bAudioEncode       =1",
        "zv_version         =1",
        "bDeinterlace       =0",
        "frameMode          =0",
        "BlackLevel         =4",
        "  ",
        "Output File=          ",
        job_.output,
        " ",
        " ",
        "**********QDN PARAMS STRUCT**********",
        "frames_in_group        =12",
        "frames_in_subgroup     =3",
        "mpeg_type              =1",
        "frame_rate_code        =3",
        "bit_rate               =1150000",
        "me_performance         =10",
        "profile                =1",
        "level                  =2",
        "pixel_aspect_ratio     =3",
        "video_format           =1",
        "hD1_mode               =0",
        "audio_mode             =1",
        "audio_bitrate_index    =11",
        "audio_frequency        =48000",
        "n_closed_gop_count     =1",
        "bit_rate_mode          =0",
        "vbr_mode               =0",
        "vbr_quant_scale        =0",
        "vbr_maximum_bit_rate   =0",
        "vbr_average_bit_rate   =0",
        "vbr_maximum_average    =0",
        "vbr_minimum_average    =0",
        "nFrames                =250",
        "n_sequence_hdr_count   =1",
        " ",
        " ",
        "********** Video Input Format **********",
        "Video Input Width      =352",
        "Video Input Height     =288",
        "Video Input Format     =0X32595559",
        "Video Bit Depth        =16",
        "Encoder Threads        =1",
        "",
        "",
        "********** Audio Input Format **********",
        "Samples Per Second     =48000",
        "Number Channels        =2",
        "Bits Per Sample        =16",
        " ",
        "File System is NTFS",
    };
    EXPECT_EQ(LogLines(), expected);
}

TEST_F(MappingTest, ExtendedLogBlock) {
    job_.zp.outputFileName = nullptr;
    // The callbacks take the place of the output file, so the open is still valid without a name
    // and the log says that no file was specified.
    job_.zp.videoOutputCB = [](const std::uint8_t*, std::int32_t, void*) { return 0; };
    job_.zp.audioOutputCB = job_.zp.videoOutputCB;
    ASSERT_EQ(OpenZarvelEncoderEx(ctx_, &job_.zp, &job_.qx), ZV_OK);
    // The heading plus 40 fields. The heading is element 0, so element n is the n-th field and the
    // last one is element 40.
    const auto block = LogBlock("**********QDN PARAMS EX STRUCT**********", 41);
    ASSERT_EQ(block.size(), 41u);
    EXPECT_EQ(block[1], "frames_in_group            =12");
    EXPECT_EQ(block[24], "n_sequence_hdr_count       =1");
    EXPECT_EQ(block[25], "maxPx                      =32");
    EXPECT_EQ(block[36], "chroma_format              =0");
    EXPECT_EQ(block[37], "filter_mode                =0");
    EXPECT_EQ(block[40], "nonlinear_quant            =0");
    const auto flags = LogBlock("BlackLevel         =0", 2);
    EXPECT_EQ(flags, (std::vector<std::string> {"BlackLevel         =0", "No Output File Specified"}));
    EXPECT_EQ(LogBlock("Application Type       =0", 1).size(), 1u);
    // A separate line from the one above: that one states the type the open chose, this one what
    // the engine reports when asked.
    EXPECT_EQ(LogBlock("Get Application Type   =0", 1).size(), 1u);
}

TEST_F(MappingTest, GoldenExtendedParameterLog) {
    ASSERT_TRUE(zv::test::PinToProcessors(1));
    job_.zp.outputFileName = nullptr;
    job_.zp.videoOutputCB = [](const std::uint8_t*, std::int32_t, void*) { return 0; };
    job_.zp.audioOutputCB = job_.zp.videoOutputCB;
    job_.qx.enable_inverse_telecine = 1;
    // Most of the settings here get a number of their own, so two fields printed in each other's
    // place would show. The log prints this one as 2, the caller's value before the folding.
    job_.qx.flags_video_parameters1 = 2;
    job_.qx.flags_sequence_display_ext = 3;
    job_.qx.display_horizontal_size = 704;
    job_.qx.display_vertical_size = 576;
    job_.qx.simple_bitrate_parameters = 4;
    job_.qx.source_video_property_hint = 5;
    job_.qx.filter_mode = 6;
    job_.qx.filter_scale = 7;
    job_.qx.me_mode = 1;
    job_.qx.nonlinear_quant = 1;
    job_.qx.mpeg_type = 3;
    // Scripts the engine's answer for the "Get Application Type" line. The plain "Application
    // Type" line gets its 16 from mpeg_type 3.
    Rec().results["qdn_GetParametersConstrainsMode"] = {16};
    ASSERT_EQ(OpenZarvelEncoderEx(ctx_, &job_.zp, &job_.qx), ZV_OK);
    const std::vector<std::string> expected = {
        "Processor Type = Pentium 4",
        "Loaded: P4 - 4:2:0 DLL",
        " ",
        "**********ZV PARAMS Flags**********",
        "bVideoEncode       =1",
        "bAudioEncode       =1",
        "zv_version         =1",
        "bDeinterlace       =0",
        "frameMode          =0",
        "BlackLevel         =0",
        "No Output File Specified",
        " ",
        " ",
        "**********QDN PARAMS EX STRUCT**********",
        "frames_in_group            =12",
        "frames_in_subgroup         =3",
        "mpeg_type                  =3",
        "frame_rate_code            =3",
        "bit_rate                   =1150000",
        "me_performance             =10",
        "profile                    =1",
        "level                      =2",
        "pixel_aspect_ratio         =3",
        "video_format               =1",
        "hD1_mode                   =0",
        "audio_mode                 =1",
        "audio_bitrate_index        =11",
        "audio_frequency            =48000",
        "n_closed_gop_count         =1",
        "bit_rate_mode              =0",
        "vbr_mode                   =0",
        "vbr_quant_scale            =0",
        "vbr_maximum_bit_rate       =0",
        "vbr_average_bit_rate       =0",
        "vbr_maximum_average        =0",
        "vbr_minimum_average        =0",
        "nFrames                    =0",
        "n_sequence_hdr_count       =1",
        "maxPx                      =32",
        "maxPy                      =16",
        "maxBx                      =24",
        "maxBy                      =12",
        "enable_inverse_telecine    =1",
        "flags_video_parameters1    =2",
        "flags_sequence_display_ext =3",
        "display_horizontal_size    =704",
        "display_vertical_size      =576",
        "simple_bitrate_parameters  =4",
        "source_video_property_hint =5",
        "chroma_format              =0",
        "filter_mode                =6",
        "filter_scale               =7",
        "me_mode                    =1",
        "nonlinear_quant            =1",
        " ",
        " ",
        "********** Video Input Format **********",
        "Video Input Width      =352",
        "Video Input Height     =288",
        "Video Input Format     =0X32595559",
        "Video Bit Depth        =16",
        "Encoder Threads        =1",
        "Application Type       =16",
        "Get Application Type   =16",
        "",
        "",
        "********** Audio Input Format **********",
        "Samples Per Second     =48000",
        "Number Channels        =2",
        "Bits Per Sample        =16",
        "",
    };
    EXPECT_EQ(LogLines(), expected);
}

// One slice thread more than the processors the process may run on, at most
// 16 and at most one per macroblock row (288 lines: 18 rows).
TEST_F(MappingTest, LogStatesTheEncoderThreads) {
    const int all = zv::test::ProcessorsNow();
    // The expected counts are 16, 16, 4 and 3: 17 + 1 and 16 + 1 are both held at 16. One
    // processor is left out because it gets no extra thread; the golden logs pin to one and expect
    // a count of 1. The limit of 18 rows is not reached here.
    for (int processors : {17, 16, 3, 2}) {  // narrowing: each pin picks from the last
        if (processors > all) continue;
        ASSERT_TRUE(zv::test::PinToProcessors(processors));
        ASSERT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_OK);
        const std::string line = "Encoder Threads        =" + std::to_string(std::min(processors + 1, 16));
        EXPECT_EQ(LogBlock(line, 1).size(), 1u) << line;
        ASSERT_EQ(CloseZarvelEncoder(ctx_), ZV_OK);
        // The rounds for 17 and 16 processors expect the same line. With the old log in place, the
        // second would pass on the line the first one wrote.
        std::filesystem::remove(Path("ZvParams.log"));
    }
}

TEST_F(MappingTest, NoLogWhenTheSwitchIsOff) {
    // Written before the new context is created, and the fixture's ctx_ is not used, because that
    // one was created before the setting changed.
    SetSetting("Params Log=0\n");
    ZarvelContext* quiet = ZarvelCreateContext();
    contexts_.push_back(quiet);
    SetZarvelEncoderPath(quiet, engines_.c_str());
    ASSERT_EQ(OpenZarvelEncoder(quiet, &job_.zp, &job_.qp), ZV_OK);
    EXPECT_FALSE(std::filesystem::exists(Path("ZvParams.log")));
}

TEST_F(MappingTest, CallerTextIsNeverAFormat) {
    // A file name may legally hold percent signs. Used as a printf format, %s and %n would read
    // and write through arguments that were never passed, so the path must reach the log as data
    // and come out unchanged.
    job_.SetOutput(Path("out%s%n%d.mpg"));
    ASSERT_EQ(OpenZarvelEncoder(ctx_, &job_.zp, &job_.qp), ZV_OK);
    EXPECT_EQ(LogBlock("Output File=          ", 2)[1], job_.output);
}

TEST_F(MappingTest, LongLogLinesAreCut) {
    // Turns the log on directly, since no open runs before the line is written here.
    SetParamsLogSwitch(1);
    LogParamsText(std::string(3000, 'x').c_str());
    // Of the 3000 characters the first 1023 are kept and the rest dropped. The text is not carried
    // over to a second line, as the last line has the full cut length.
    EXPECT_EQ(LogLines().back().size(), 1023u);
}

}  // namespace
