// Processor class, engine file choice, per-file log lines, binding and the
// reference count of the engine library.
#include "tests/api/ApiTestSupport.h"

#include "api/EngineLibrary.h"
#include "api/ParamsLog.h"
#include "api/convert/InputConverter.h"

using namespace zv;

namespace {

// One row of the class table. The pair of cpu and probe matters, not the cpu alone: Pentium3 gives
// kClassPentiumIII with probe 1 but kClassAthlonK7 with probe 0, while Pentium4 gives the same
// class for both.
struct ClassCase {
    Cpu cpu;
    int probe;
    ProcessorClass expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// ClassCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const ClassCase& c, std::ostream* os) { *os << "class " << c.expected << " probe " << c.probe; }

class ProcessorClassTest : public ApiTest, public ::testing::WithParamInterface<ClassCase> {};

TEST_P(ProcessorClassTest, FeaturesGiveTheClass) {
    UseProcessor(GetParam().cpu, GetParam().probe);
    EXPECT_EQ(GetProcessorClass(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Classes, ProcessorClassTest,
                         ::testing::Values(ClassCase {Cpu::Pentium4, 1, kClassPentium4},
                                           ClassCase {Cpu::Pentium4, 0, kClassPentium4},
                                           ClassCase {Cpu::Pentium3, 1, kClassPentiumIII},
                                           ClassCase {Cpu::Pentium3, 0, kClassAthlonK7},
                                           ClassCase {Cpu::Pentium2, 1, kClassPentiumII},
                                           ClassCase {Cpu::IntelSseOnly, 1, kClassUndefined},
                                           ClassCase {Cpu::AmdMmxExt, 1, kClassPentiumIII},
                                           ClassCase {Cpu::AmdMmxExt, 0, kClassAthlonK7},
                                           ClassCase {Cpu::AmdPlain, 1, kClassPentiumII},
                                           ClassCase {Cpu::NoMmx, 1, kClassUndefined},
                                           ClassCase {Cpu::NoCpuid, 1, kClassUndefined}));

TEST_F(ApiTest, AmdFeatureMaskHasNoSseBits) {
    UseProcessor(Cpu::AmdMmxExt);
    ProcessorFeatures info;
    const std::uint32_t mask = GetProcessorFeatures(&info);
    // The mask is compared for equality instead of being tested bit by bit, so one bit too many,
    // such as an SSE bit, fails the test as surely as a missing one.
    EXPECT_EQ(mask, kFeatureCpuid | kFeatureMmx | kFeatureCmov | kFeatureAmd | kFeatureMmxExt | kFeature3DNow |
                        kFeature3DNowExt);
    EXPECT_STREQ(info.vendor, "AuthenticAMD");
    EXPECT_EQ(info.family, 0xFu);
    EXPECT_EQ(info.valid, 1u);
    // Without a structure to fill, the call answers an empty mask, although the same processor has
    // just given seven feature bits.
    EXPECT_EQ(GetProcessorFeatures(nullptr), 0u);
}

// A processor that faults while its features are read is class 0: no context.
TEST_F(ApiTest, FaultWhileTakingTheFeatureMaskGivesClassZero) {
    SetParamsLogSwitch(1);
    // The fault stays switched on until it is reset below, so both the class query and the context
    // creation run under it.
    platform::SetCpuidFault(true);
    EXPECT_EQ(GetProcessorClass(), kClassUndefined);
    // The log is read before ZarvelCreateContext runs. One query must leave exactly this one line,
    // and what the creation may log is not part of the check.
    EXPECT_EQ(LogLines(), std::vector<std::string> {"CPU Test Failure"});
    EXPECT_EQ(ZarvelCreateContext(), nullptr);
    platform::SetCpuidFault(false);
    // The same process now gets a real class, which shows that the earlier class 0 was not kept as
    // a lasting answer.
    EXPECT_NE(GetProcessorClass(), kClassUndefined);
}

TEST_F(ApiTest, NoContextWithoutMmx) {
    UseProcessor(Cpu::NoMmx);
    EXPECT_EQ(ZarvelCreateContext(), nullptr);
}

// ---- Selection table -------------------------------------------------------------------

struct SelectionCase {
    // Also serves as the suffix of the generated test name, so it has to be unique in the table
    // and made of letters, digits or underscores.
    const char* name;
    Cpu cpu;
    int probe;
    std::int32_t chroma422;
    // With 0 the P3, K7 and P2 candidates are the transcode files, logged as "Transcode DLL". The
    // 4:2:0 P4 candidate is the same for 0 and 1.
    std::int32_t zv_version;
    std::vector<std::string> present;
    std::vector<std::string> log;  // after "Processor Type = ..."
    // Used twice: as the result of LoadForProcessor and as the reference count afterwards, since a
    // load that finds no file must not take a reference.
    std::int32_t loaded;
    // Follows the file that was loaded, not the processor. A Pentium 4 that falls back to
    // ZarvP2.dll expects 0, but one that ends at ZarvP3x.dll expects 1.
    std::int32_t extended;
};

void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }

class SelectionTest : public ApiTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(SelectionTest, TriesTheFilesInOrder) {
    const SelectionCase& c = GetParam();
    UseProcessor(c.cpu, c.probe);
    const std::string folder = InstallEngines(c.present);
    SetParamsLogSwitch(1);
    convert::SetProcessorExtFlag(0);
    EngineLibrary library(folder.c_str());
    EXPECT_EQ(library.LoadForProcessor(c.zv_version, c.chroma422), c.loaded);
    std::vector<std::string> log = LogLines();
    // This has to be an assertion that stops the test: log[0] and the erase below are undefined on
    // an empty vector.
    ASSERT_FALSE(log.empty());
    // The processor line comes first whatever is loaded. It is checked against the current class
    // and then removed, so that the rows list just the file attempts.
    EXPECT_EQ(log[0], std::string("Processor Type = ") + ProcessorClassLabel(GetProcessorClass()));
    log.erase(log.begin());
    EXPECT_EQ(log, c.log);
    EXPECT_EQ(ExtendedProcessorFlag(), c.extended);
    EXPECT_EQ(EngineReferenceCount(), c.loaded);
    // Release also runs in the rows where nothing was loaded. There the count must stay at 0 and
    // not fall to -1.
    library.Release();
    EXPECT_EQ(EngineReferenceCount(), 0);
}

// There is no transcode file for the P4 here, which is why P4Transcode still expects the plain P4
// file to load.
const std::vector<std::string> kAll420 = {"ZarvP4.dll", "ZarvP3.dll", "ZarvK7.dll", "ZarvP2.dll",
                                          "ZarvP3x.dll", "ZarvK7x.dll", "ZarvP2x.dll"};
// There is no 4:2:2 file for the P2 either. Pro422P2Nothing therefore expects an empty list: no
// file is even tried, so no failure is logged.
const std::vector<std::string> kAll422 = {"ZvProP4.dll", "ZvProP3.dll", "ZvProK7.dll"};

// The rows fix the fallback order. For 4:2:0 a P4 tries P4, P3, P2; a P3 tries P3, P2; a K7 tries
// K7, P2 and never P3. For 4:2:2 a P4 goes on to P3, while a K7 stops after its own file. Each
// failed attempt adds one line before the line of the file that loads.
INSTANTIATE_TEST_SUITE_P(
    Files, SelectionTest,
    ::testing::Values(
        SelectionCase {"P4", Cpu::Pentium4, 1, 0, 1, kAll420, {"Loaded: P4 - 4:2:0 DLL"}, 1, 1},
        SelectionCase {"P4Transcode", Cpu::Pentium4, 1, 0, 0, kAll420, {"Loaded: P4 - 4:2:0 DLL"}, 1, 1},
        SelectionCase {"P4Fallback", Cpu::Pentium4, 1, 0, 1, {"ZarvP2.dll"},
                       {"Failed to load: P4 - 4:2:0 DLL", "Failed to load: P3 - 4:2:0 DLL", "Loaded: P2 - 4:2:0 DLL"}, 1, 0},
        SelectionCase {"P4TranscodeFallback", Cpu::Pentium4, 1, 0, 0, {"ZarvP3x.dll"},
                       {"Failed to load: P4 - 4:2:0 DLL", "Loaded: P3 - 4:2:0 Transcode DLL"}, 1, 1},
        SelectionCase {"P3", Cpu::Pentium3, 1, 0, 1, kAll420, {"Loaded: P3 - 4:2:0 DLL"}, 1, 1},
        SelectionCase {"P3Transcode", Cpu::Pentium3, 1, 0, 0, {"ZarvP2x.dll"},
                       {"Failed to load: P3 - 4:2:0 Transcode DLL", "Loaded: P2 - 4:2:0 Transcode DLL"}, 1, 0},
        SelectionCase {"K7MissingGivesP2", Cpu::Pentium3, 0, 0, 1, {"ZarvP2.dll"},
                       {"Failed to load: K7 - 4:2:0 DLL", "Loaded: P2 - 4:2:0 DLL"}, 1, 0},
        SelectionCase {"K7Transcode", Cpu::AmdMmxExt, 0, 0, 0, kAll420, {"Loaded: K7 - 4:2:0 Transcode DLL"}, 1, 1},
        SelectionCase {"AmdIsPentiumIII", Cpu::AmdMmxExt, 1, 0, 1, kAll420, {"Loaded: P3 - 4:2:0 DLL"}, 1, 1},
        SelectionCase {"P2", Cpu::Pentium2, 1, 0, 1, kAll420, {"Loaded: P2 - 4:2:0 DLL"}, 1, 0},
        SelectionCase {"P2Transcode", Cpu::Pentium2, 1, 0, 0, kAll420, {"Loaded: P2 - 4:2:0 Transcode DLL"}, 1, 0},
        SelectionCase {"P2Nothing", Cpu::Pentium2, 1, 0, 1, {}, {"Failed to load: P2 - 4:2:0 DLL"}, 0, 0},
        SelectionCase {"Pro422P4", Cpu::Pentium4, 1, 1, 1, {"ZvProP3.dll"},
                       {"Failed to load: P4 - 4:2:2 DLL", "Loaded: P3 - 4:2:2 DLL"}, 1, 1},
        SelectionCase {"Pro422P4Transcode", Cpu::Pentium4, 1, 1, 0, kAll422, {"Loaded: P4 - 4:2:2 DLL"}, 1, 1},
        SelectionCase {"Pro422P3", Cpu::Pentium3, 1, 1, 1, kAll422, {"Loaded: P3 - 4:2:2 DLL"}, 1, 1},
        SelectionCase {"Pro422K7", Cpu::Pentium3, 0, 1, 1, {}, {"Failed to load: K7 - 4:2:2 DLL"}, 0, 0},
        SelectionCase {"Pro422P2Nothing", Cpu::Pentium2, 1, 1, 1, kAll422, {}, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Binding ---------------------------------------------------------------------------

TEST_F(ApiTest, BindingFillsEverySlotOfAFullEngine) {
    const std::string folder = InstallEngines({"ZarvP4.dll"});
    EngineLibrary library(folder.c_str());
    ASSERT_EQ(library.Load("ZarvP4.dll"), 1);
    int bound = 0, total = 0;
// QDN_ENGINE_FUNCTIONS applies this macro to each entry of the engine's function list. The comma
// keeps both counts in one statement, and != binds tighter than +=, so a filled slot adds 1 and a
// null slot adds 0.
#define COUNT_SLOT(r, name, p) ++total, bound += Engine().name != nullptr;
    QDN_ENGINE_FUNCTIONS(COUNT_SLOT)
#undef COUNT_SLOT
    EXPECT_EQ(total, 92);
    // The total is checked apart from the filled slots, so a change to the function list shows up
    // here even when each slot is bound.
    EXPECT_EQ(bound, 92);
    library.Release();
    EXPECT_EQ(Engine().qdn_CreateVideoContext, nullptr);
}

TEST_F(ApiTest, MissingExportsLeaveNullSlotsAndTheOptionalCallsAreSkipped) {
    const std::string folder = InstallEngines({"ZarvP4.dll"}, /*minimal=*/true);
    ZarvelContext* ctx = ZarvelCreateContext();
    contexts_.push_back(ctx);
    // The folder has to be set before the open, because the open is what loads the engine.
    ASSERT_EQ(SetZarvelEncoderPath(ctx, folder.c_str()), ZV_OK);
    Job job;
    job.SetOutput(Path("out.mpg"));
    job.zp.frameMode = 1;
    ASSERT_EQ(OpenZarvelEncoder(ctx, &job.zp, &job.qp), ZV_OK);
    EXPECT_EQ(Engine().qdn_videoInsertIpicture, nullptr);
    EXPECT_EQ(Engine().qdn_SetInterlacedFormatParam, nullptr);
    EXPECT_EQ(Engine().qdn_GetInterlacedFormatParam, nullptr);
    EXPECT_NE(Engine().qdn_EncodeVideoFrame, nullptr);
    // The job is open, yet the code is the one for a job that is not: a null slot is answered
    // instead of being called.
    EXPECT_EQ(InsertIPicture(ctx, 1), ZV_ERROR_NOT_OPEN);
    // The open normally asks for and sets the interlaced format. Here neither call may reach the
    // engine, and the open must succeed without them.
    for (const std::string& line : Rec().trace) EXPECT_EQ(line.find("Interlaced"), std::string::npos) << line;
    EXPECT_EQ(CloseZarvelEncoder(ctx), ZV_OK);
}

TEST_F(ApiTest, EngineLibraryIsCountedAcrossContexts) {
    ZarvelContext* first = NewContext();
    ZarvelContext* second = NewContext();
    Job job;
    job.SetOutput(Path("a.mpg"));
    ASSERT_EQ(OpenZarvelEncoder(first, &job.zp, &job.qp), ZV_OK);
    EXPECT_EQ(EngineReferenceCount(), 1);
    ASSERT_EQ(CloseZarvelEncoder(first), ZV_OK);
    EXPECT_EQ(EngineReferenceCount(), 1);  // kept until the context goes
    job.SetOutput(Path("b.mpg"));
    ASSERT_EQ(OpenZarvelEncoder(second, &job.zp, &job.qp), ZV_OK);
    EXPECT_EQ(EngineReferenceCount(), 2);
    ASSERT_EQ(CloseZarvelEncoder(second), ZV_OK);
    // The count falls from 2 to 1, so the slots must stay bound for the second context. They are
    // cleared when that one goes too.
    DeleteContext(first);
    EXPECT_EQ(EngineReferenceCount(), 1);
    EXPECT_NE(Engine().qdn_CreateVideoContext, nullptr);
    DeleteContext(second);
    EXPECT_EQ(EngineReferenceCount(), 0);
    EXPECT_EQ(Engine().qdn_CreateVideoContext, nullptr);
}

TEST_F(ApiTest, AContextWhoseLoadFailedReleasesNothing) {
    ZarvelContext* holder = NewContext();
    Job job;
    job.SetOutput(Path("a.mpg"));
    ASSERT_EQ(OpenZarvelEncoder(holder, &job.zp, &job.qp), ZV_OK);
    // The holder must close its job first. With a job still running, the open below would be
    // refused as not available before the search for an engine could fail.
    ASSERT_EQ(CloseZarvelEncoder(holder), ZV_OK);
    ASSERT_EQ(EngineReferenceCount(), 1);
    ZarvelContext* failed = ZarvelCreateContext();
    ASSERT_NE(failed, nullptr);
    ASSERT_EQ(SetZarvelEncoderPath(failed, dir_.c_str()), ZV_OK);  // no engine there
    EXPECT_EQ(OpenZarvelEncoder(failed, &job.zp, &job.qp), ZV_ERROR_NO_ENGINE);
    // The second attempt checks that repeated failures do not add up. If each one left a reference
    // to release, deleting this context would take the holder's count from 1 to 0 and unbind the
    // engine.
    EXPECT_EQ(OpenZarvelEncoder(failed, &job.zp, &job.qp), ZV_ERROR_NO_ENGINE);
    ZarvelDeleteContext(failed);
    EXPECT_EQ(EngineReferenceCount(), 1);
    EXPECT_NE(Engine().qdn_EncodeVideoFrame, nullptr);
    // The holder's job still runs on the engine it loaded.
    ASSERT_EQ(OpenZarvelEncoder(holder, &job.zp, &job.qp), ZV_OK);
    EXPECT_EQ(CompressVideoFrame(holder, job.Frame().data(), 0, nullptr), ZV_OK);
    EXPECT_EQ(CloseZarvelEncoder(holder), ZV_OK);
    DeleteContext(holder);
    EXPECT_EQ(EngineReferenceCount(), 0);
}

TEST_F(ApiTest, ReopeningOneContextKeepsOneReference) {
    ZarvelContext* ctx = NewContext();
    Job job;
    job.SetOutput(Path("a.mpg"));
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(OpenZarvelEncoder(ctx, &job.zp, &job.qp), ZV_OK);
        ASSERT_EQ(CloseZarvelEncoder(ctx), ZV_OK);
        // Close keeps the reference and the next open reuses it. An open that counted again would
        // give 1, 2, 3 over the three rounds.
        EXPECT_EQ(EngineReferenceCount(), 1);
    }
}

TEST_F(ApiTest, NoEngineGivesMinus4) {
    InstallEngines({"ZarvK7.dll"});  // not a candidate for a Pentium 4
    ZarvelContext* ctx = NewContext();
    Job job;
    job.SetOutput(Path("a.mpg"));
    EXPECT_EQ(OpenZarvelEncoder(ctx, &job.zp, &job.qp), ZV_ERROR_NO_ENGINE);
    EXPECT_EQ(LogLines(), (std::vector<std::string> {"Processor Type = Pentium 4", "Failed to load: P4 - 4:2:0 DLL",
                                                    "Failed to load: P3 - 4:2:0 DLL", "Failed to load: P2 - 4:2:0 DLL",
                                                    "Init Compression Failed to Load DLL"}));
    // The K7 engine is present but must not be called at all, not even as a last resort after P4,
    // P3 and P2 have failed.
    EXPECT_EQ(Rec("ZarvK7.dll").trace.size(), 0u);
}

}  // namespace
