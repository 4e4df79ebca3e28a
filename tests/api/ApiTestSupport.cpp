/*
 * Gives each API test a private folder, settings file, scripted processor and engine copies, and
 * puts the surroundings back afterwards. SetUp enters the folder before a test installs engines
 * and points a context at them. The loaded copies are shared state: tests read recordings from
 * them and change how they answer, so they stay attached until TearDown. There contexts are
 * deleted and devices closed before the copies are let go.
 */
#include "tests/api/ApiTestSupport.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/Platform.h"

namespace fs = std::filesystem;
using zv::platform::CpuidRegisters;

namespace {
// Packs four characters with the first in the lowest byte, the order of CPUID's vendor text:
// "Genu" becomes 0x756E6547. Going through unsigned char prevents sign extension over the other
// bytes.
constexpr std::uint32_t Word(const char* s) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[3])) << 24;
}

constexpr std::uint32_t kMmx = 1u << 23, kSse = 1u << 25, kSse2 = 1u << 26, kCmov = 1u << 15;
}  // namespace

// The probe answer is set before the early return, so it holds for NoCpuid too. NoMmx takes the
// default branch and keeps kCmov alone, with the Intel vendor text.
void UseProcessor(Cpu cpu, int sseProbe) {
    zv::platform::SetSseProbeOverride(sseProbe);
    if (cpu == Cpu::NoCpuid) {
        zv::platform::SetCpuidOverride([](std::uint32_t) { return std::optional<CpuidRegisters> {}; });
        return;
    }
    const bool amd = cpu == Cpu::AmdMmxExt || cpu == Cpu::AmdPlain;
    std::uint32_t edx = kCmov;
    switch (cpu) {
        case Cpu::Pentium4: edx |= kMmx | kSse | kSse2; break;
        case Cpu::Pentium3: edx |= kMmx | kSse; break;
        case Cpu::Pentium2: edx |= kMmx; break;
        case Cpu::IntelSseOnly: edx |= kSse; break;  // SSE without MMX counts for nothing
        case Cpu::AmdMmxExt: edx |= kMmx | kSse | kSse2; break;
        case Cpu::AmdPlain: edx |= kMmx; break;
        default: break;
    }
    const std::uint32_t extEdx = cpu == Cpu::AmdMmxExt ? (1u << 22) | (1u << 31) | (1u << 30) : 0;
    // The hook outlives this call, so it captures by value. A leaf not listed here answers with
    // zeroed registers.
    zv::platform::SetCpuidOverride([=](std::uint32_t leaf) -> std::optional<CpuidRegisters> {
        CpuidRegisters r;
        if (leaf == 0) {
            r.eax = 1;
            r.ebx = Word(amd ? "Auth" : "Genu");
            r.edx = Word(amd ? "enti" : "ineI");
            r.ecx = Word(amd ? "cAMD" : "ntel");
        } else if (leaf == 1) {
            r.eax = 0x0F29;
            r.edx = edx;
        } else if (leaf == 0x80000000u) {
            r.eax = amd ? 0x80000001u : 0;
        } else if (leaf == 0x80000001u) {
            r.edx = extEdx;
        }
        return r;
    });
}

Job::Job() {
    video.biSize = 40;
    video.biWidth = 352;
    video.biHeight = 288;
    video.biPlanes = 1;
    video.biBitCount = 16;
    video.biCompression = ZV_FOURCC('Y', 'U', 'Y', '2');
    audio.wFormatTag = 1;
    audio.nChannels = 2;
    audio.nSamplesPerSec = 48000;
    // Must agree with its neighbours: 2 channels of 16 bits make 4 bytes per sample frame, and
    // 48000 x 4 = 192000.
    audio.nAvgBytesPerSec = 192000;
    audio.nBlockAlign = 4;
    audio.wBitsPerSample = 16;
    zp.pVideoInputHeader = &video;
    zp.pAudioInputFormat = &audio;
    zp.bVideoEncode = 1;
    zp.bAudioEncode = 1;
    zp.zv_version = 1;
    qp.frames_in_group = 12;
    qp.frames_in_subgroup = 3;
    qp.mpeg_type = 1;
    qp.frame_rate_code = 3;
    qp.bit_rate = 1150000;
    qp.me_performance = 10;
    qp.profile = 1;
    qp.level = 2;
    qp.pixel_aspect_ratio = 3;
    qp.video_format = 1;
    qp.audio_mode = 1;
    qp.audio_bitrate_index = 11;
    qp.audio_frequency = 48000;
    qp.n_closed_gop_count = 1;
    qp.n_sequence_hdr_count = 1;
    // Relies on QdnParamsEx starting with the layout of QdnParams. The copy is made once, so later
    // changes to qp do not reach qx.
    std::memcpy(&qx, &qp, sizeof qp);
    qx.maxPx = 32;
    qx.maxPy = 16;
    qx.maxBx = 24;
    qx.maxBy = 12;
}

// zp holds only a pointer, so the text is kept in the job; changing output directly could leave
// that pointer stale.
void Job::SetOutput(const std::string& path) {
    output = path;
    zp.outputFileName = output.c_str();
}

std::vector<std::uint8_t> Job::Frame() const {
    const std::size_t w = static_cast<std::size_t>(video.biWidth);
    const std::size_t h = static_cast<std::size_t>(video.biHeight < 0 ? -video.biHeight : video.biHeight);
    // Compression 0 goes by the bit count, anything else by two bytes per pixel: 352 x 288 x 2 =
    // 202752 bytes.
    const std::size_t bytes = video.biCompression == 0 ? w * h * (video.biBitCount / 8) : w * h * 2;
    return std::vector<std::uint8_t>(bytes, 0x80);
}

void ApiTest::SetUp() {
    std::string pattern = (fs::temp_directory_path() / "zvapiXXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    previousFolder_ = fs::current_path().string();
    fs::current_path(dir_);
    SetSetting("Params Log=1\n");
    UseProcessor(Cpu::Pentium4);
}

void ApiTest::TearDown() {
    for (ZarvelContext* ctx : contexts_) ZarvelDeleteContext(ctx);
    contexts_.clear();
    CloseAllZarvelDevices();
    for (auto& [name, handle] : attached_) zv::platform::FreeLibraryFile(handle);
    attached_.clear();
    zv::platform::SetCpuidOverride({});
    zv::platform::SetSseProbeOverride(std::nullopt);
    zv::platform::SetCpuidFault(false);
    zv::platform::SetFileSystemNameOverride(std::nullopt);
    // Leave the folder before removing it, so the process does not stand in a deleted one.
    fs::current_path(previousFolder_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    unsetenv("ZARVEL_SETTINGS");
}

std::string ApiTest::InstallEngines(const std::vector<std::string>& names, bool minimal) {
    engines_ = Path("engines");
    fs::create_directories(engines_);
    for (const std::string& name : names) {
        const std::string target = engines_ + "/" + name;
        fs::copy_file(minimal ? RECORDING_ENGINE_MINIMAL : RECORDING_ENGINE_FULL, target,
                      fs::copy_options::overwrite_existing);
        // The path contains a '/', so the loader takes this copy and not one from the installed
        // engines folder. The held handle keeps its recordings alive when the code under test
        // releases its own.
        void* handle = zv::platform::LoadLibraryFile(target.c_str());
        EXPECT_NE(handle, nullptr) << target;
        attached_.emplace_back(name, handle);
    }
    return engines_ + "/";
}

// Refers to the engine's own memory, so writes change how it answers; the reference dies when
// TearDown frees the library. An unknown name fails the test but still yields a valid object.
RecordingState& ApiTest::Rec(const std::string& name) {
    for (auto& [file, handle] : attached_) {
        if (file != name) continue;
        auto state = reinterpret_cast<rec_State_fn>(zv::platform::GetLibraryFunction(handle, "rec_State"));
        return *state();
    }
    ADD_FAILURE() << "engine not installed: " << name;
    static RecordingState none;
    return none;
}

void ApiTest::SetSetting(const std::string& lines) {
    const std::string path = Path("settings.conf");
    // The temporary stream closes with this statement, so the file is complete before the variable
    // names it. Each call replaces the earlier settings.
    std::ofstream(path) << lines;
    setenv("ZARVEL_SETTINGS", path.c_str(), 1);
}

std::vector<std::string> ApiTest::LogLines() const {
    std::vector<std::string> lines;
    std::ifstream in(Path("ZvParams.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Matches whole lines and stops at the end of the log: 10 lines, a match at index 8 and count 5
// give two lines. No match gives none.
std::vector<std::string> ApiTest::LogBlock(const std::string& from, std::size_t count) const {
    const std::vector<std::string> lines = LogLines();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == from)
            return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(i),
                                            lines.begin() + static_cast<std::ptrdiff_t>(std::min(lines.size(), i + count)));
    return {};
}

std::vector<std::string> ApiTest::TraceNames(const RecordingState& rec, std::size_t from) {
    std::vector<std::string> names;
    for (std::size_t i = from; i < rec.trace.size(); ++i) names.push_back(rec.trace[i]);
    return names;
}

std::int64_t ApiTest::FileSize(const std::string& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? -1 : static_cast<std::int64_t>(size);
}

// A test that wants other engines must call InstallEngines first. EXPECT is used because ASSERT
// cannot leave a function that returns a value.
ZarvelContext* ApiTest::NewContext() {
    if (engines_.empty()) InstallEngines({"ZarvP4.dll"});
    ZarvelContext* ctx = ZarvelCreateContext();
    EXPECT_NE(ctx, nullptr);
    if (ctx == nullptr) return nullptr;
    contexts_.push_back(ctx);
    EXPECT_EQ(SetZarvelEncoderPath(ctx, (engines_ + "/").c_str()), ZV_OK);
    return ctx;
}

void ApiTest::DeleteContext(ZarvelContext* ctx) {
    // Forget the context first, or TearDown would delete it a second time.
    std::erase(contexts_, ctx);
    ZarvelDeleteContext(ctx);
}
