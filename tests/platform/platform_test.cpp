/*
 * Exercises the platform layer against the running system: a real shared library, real files,
 * environment variables, signal handlers and the processor affinity. Where the machine cannot be
 * made to show a case, such as another file system or a processor without CPUID, the tests switch
 * the layer to an override and remove it again. The current folder, the environment, the overrides
 * and the affinity belong to the whole process, so a test that changes one of them can affect
 * whatever runs after it or beside it.
 */
#include "platform/Platform.h"
#include "platform/SliceThreads.h"
#include "tests/ProcessorPinning.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace zv::platform;

namespace {

fs::path MakeTempDir() {
    // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
    // array. Callers remove the folder themselves.
    char pattern[] = "/tmp/zv-platform-XXXXXX";
    return fs::path(::mkdtemp(pattern));
}

TEST(PlatformLibrary, BindsFunctionByPath) {
    LibraryHandle lib = LoadLibraryFile(PROBE_LIBRARY);
    ASSERT_NE(lib, nullptr);
    auto fn = reinterpret_cast<int (*)(int)>(GetLibraryFunction(lib, "probe_answer"));
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn(6), 42);
    EXPECT_EQ(GetLibraryFunction(lib, "no_such_function"), nullptr);
    FreeLibraryFile(lib);
}

TEST(PlatformLibrary, BareNameLooksOnlyInEnginesFolder) {
    // A library of that name in the current folder must not be picked up.
    const fs::path dir = MakeTempDir();
    fs::copy_file(PROBE_LIBRARY, dir / "ProbeLib.dll");
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    EXPECT_EQ(LoadLibraryFile("ProbeLib.dll"), nullptr);
    // The folder is left before it is deleted, so the process does not stand in a folder that is
    // gone.
    fs::current_path(before);
    fs::remove_all(dir);
    EXPECT_EQ(LoadLibraryFile(""), nullptr);
    EXPECT_EQ(LoadLibraryFile(nullptr), nullptr);
}

TEST(PlatformLibrary, EnginesFolderEndsInEnginesDir) {
    const std::string folder = EnginesFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_NE(folder.find("zarvel/engines/"), std::string::npos) << folder;
}

TEST(PlatformFileSystem, TmpHasNoFourGigabyteLimit) {
    // /tmp here is ext4, tmpfs or overlay: all answer "NTFS".
    EXPECT_EQ(FileSystemName("/tmp/not-yet-created.mpg"), "NTFS");
    SetFileSystemNameOverride(std::string("FAT32"));
    EXPECT_EQ(FileSystemName("/tmp/x"), "FAT32");
    SetFileSystemNameOverride(std::nullopt);
    EXPECT_EQ(FileSystemName("/tmp/x"), "NTFS");
}

TEST(PlatformFiles, CreateWriteSeekClose) {
    const fs::path dir = MakeTempDir();
    const std::string name = (dir / "out.bin").string();
    FileHandle f = OpenFile(name.c_str(), OpenMode::CreateAlways);
    ASSERT_NE(f, kInvalidFile);
    std::size_t written = 0;
    EXPECT_TRUE(WriteFile(f, "abcdef", 6, &written));
    EXPECT_EQ(written, 6u);
    EXPECT_EQ(SetFilePointer(f, 0, SeekFrom::End), 6);
    CloseFile(f);
    EXPECT_EQ(fs::file_size(name), 6u);
    EXPECT_EQ(OpenFile((dir / "missing").c_str(), OpenMode::OpenExisting), kInvalidFile);
    EXPECT_EQ(GetLastError(), ENOENT);
    fs::remove_all(dir);
}

TEST(PlatformFiles, WriteToFullDeviceFails) {
    FileHandle f = OpenFile("/dev/full", OpenMode::OpenExisting);
    ASSERT_NE(f, kInvalidFile);
    // Starts at 1 so that the 0 found later proves the failed write set it. /dev/full can be
    // opened, but writing to it fails with ENOSPC.
    std::size_t written = 1;
    EXPECT_FALSE(WriteFile(f, "abc", 3, &written));
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(GetLastError(), ENOSPC);
    CloseFile(f);
}

class PlatformSettings : public ::testing::Test {
protected:
    // The variable names a path but no file is made, so a test that does not call Write sees an
    // absent file.
    void SetUp() override {
        dir_ = MakeTempDir();
        file_ = dir_ / "settings.conf";
        ::setenv("ZARVEL_SETTINGS", file_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("ZARVEL_SETTINGS");
        fs::remove_all(dir_);
    }
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // it is read. Each call replaces the old contents.
    void Write(const std::string& text) { std::ofstream(file_) << text; }
    fs::path dir_, file_;
};

TEST_F(PlatformSettings, AbsentFileReadsAsAbsent) {
    EXPECT_FALSE(ReadSettingDword("Params Log").has_value());
}

// Numbers may be decimal or hexadecimal, 0x10 giving 16. A value must be a number to its end, so
// 12abc does not read as 12, and -4 gives no value instead of wrapping round. A malformed line
// does not stop the later ones from being read.
TEST_F(PlatformSettings, ValuesAndMalformedLines) {
    Write("# comment\n"
          "Params Log = 1\n"
          "garbage line\n"
          "DoMPEG4Elementary=0x10\n"
          "Broken=12abc\n"
          "Negative=-4\n");
    EXPECT_EQ(ReadSettingDword("Params Log"), 1u);
    EXPECT_EQ(ReadSettingDword("DoMPEG4Elementary"), 16u);
    EXPECT_FALSE(ReadSettingDword("Broken").has_value());
    EXPECT_FALSE(ReadSettingDword("Negative").has_value());
    EXPECT_FALSE(ReadSettingDword("Missing").has_value());
}

// ZARVEL_SETTINGS is cleared because it would win over both other places. XDG_CONFIG_HOME comes
// next, and without it .config under HOME.
TEST(PlatformSettingsPath, DefaultsUnderConfigHome) {
    ::unsetenv("ZARVEL_SETTINGS");
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(SettingsFilePath(), "/cfg/Orlenta/Zarvel SDK/Zarvel DLL.conf");
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", "/home/u", 1);
    EXPECT_EQ(SettingsFilePath(), "/home/u/.config/Orlenta/Zarvel SDK/Zarvel DLL.conf");
}

TEST(PlatformFolders, EnterableLeavesCurrentFolder) {
    const fs::path before = fs::current_path();
    EXPECT_TRUE(FolderCanBeEntered("/tmp"));
    EXPECT_FALSE(FolderCanBeEntered("/no/such/folder"));
    EXPECT_FALSE(FolderCanBeEntered(nullptr));
    EXPECT_EQ(fs::current_path(), before);
}

// The result ends in a slash even where TMPDIR has none.
TEST(PlatformFolders, TempFolderFollowsTmpdir) {
    ::setenv("TMPDIR", "/var/tmp", 1);
    EXPECT_EQ(TempFolder(), "/var/tmp/");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(TempFolder(), "/tmp/");
}

TEST(PlatformProcessor, OverridesReplaceCpuidAndProbe) {
    EXPECT_TRUE(HasCpuid());
    EXPECT_EQ(ProbeSse(), 1);  // every x86-64 processor has SSE
    SetCpuidOverride([](std::uint32_t leaf) -> std::optional<CpuidRegisters> {
        if (leaf == 1) return CpuidRegisters {0x6A0, 0, 0, 1u << 23};
        return CpuidRegisters {1, 0, 0, 0};
    });
    SetSseProbeOverride(0);
    EXPECT_EQ(Cpuid(1).edx, 1u << 23);
    EXPECT_EQ(ProbeSse(), 0);
    // An override that returns nullopt plays a processor without CPUID; a null override brings the
    // real instruction back.
    SetCpuidOverride([](std::uint32_t) { return std::optional<CpuidRegisters> {}; });
    EXPECT_FALSE(HasCpuid());
    SetCpuidOverride(nullptr);
    SetSseProbeOverride(std::nullopt);
    EXPECT_TRUE(HasCpuid());
}

// Faults only while SetCpuidFault is on. Despite its name the parameter receives the result, eax
// of leaf 0.
void FaultingCpuid(void* leaf) { *static_cast<std::uint32_t*>(leaf) = Cpuid(0).eax; }
// An address in the first page, which is never mapped.
volatile std::uintptr_t g_unmapped = 64;
// The address is read from a volatile, so the compiler cannot treat it as a known constant, and
// the volatile load is really made.
void BadRead(void* out) { *static_cast<int*>(out) = *reinterpret_cast<volatile int*>(g_unmapped); }

// Faults inside the guard come back as false, and the handlers that were
// there before are back afterwards.
TEST(PlatformProcessor, GuardCatchesFaultsAndRestoresHandlers) {
    struct sigaction before {};
    ::sigaction(SIGILL, nullptr, &before);
    std::uint32_t out = 0;
    EXPECT_TRUE(RunGuarded(&FaultingCpuid, &out));
    EXPECT_GE(out, 1u);
    SetCpuidFault(true);
    EXPECT_FALSE(RunGuarded(&FaultingCpuid, &out));
    SetCpuidFault(false);
    int sink = 0;
    EXPECT_FALSE(RunGuarded(&BadRead, &sink));
    EXPECT_EQ(ProbeSse(), 1);
    struct sigaction after {};
    ::sigaction(SIGILL, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(PlatformProcessor, AvailableProcessorsFollowTheAffinity) {
    const int all = zv::test::ProcessorsNow();
    EXPECT_EQ(zv::platform::AvailableProcessors(), all);
    for (int count : {3, 2, 1}) {
        if (count > all) continue;
        ASSERT_TRUE(zv::test::PinToProcessors(count));
        EXPECT_EQ(zv::platform::AvailableProcessors(), count);
    }
}

TEST(PlatformProcessor, SliceThreadsOneMoreThanTheProcessorsUpToSixteenAndTheRows) {
    // The answers fit the smallest of processors + 1, 16 and the rows of 16 lines, rounded up: 8
    // processors and height 33 give min(9, 16, 3) = 3. One processor or fewer gives 1, and so does
    // height 0.
    const struct {
        int processors, height, threads;
    } cases[] = {
        {1, 480, 1}, {2, 480, 3}, {8, 480, 9}, {14, 480, 15}, {15, 480, 16}, {16, 1080, 16}, {17, 1080, 16},
        {64, 2160, 16}, {8, 32, 2}, {8, 33, 3}, {8, 16, 1}, {8, 1, 1}, {8, 0, 1}, {0, 480, 1}, {-3, 480, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zv::platform::SliceThreadCount(c.processors, c.height), c.threads)
            << c.processors << " processors, height " << c.height;
}

TEST(PlatformMemory, LargeBlockIsZeroed) {
    auto* p = static_cast<unsigned char*>(AllocLarge(1 << 20));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[(1 << 20) - 1], 0);
    FreeLarge(p, 1 << 20);
    EXPECT_EQ(AllocLarge(0), nullptr);
}

}  // namespace
