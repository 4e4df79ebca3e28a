// Every input converter at 720 x 480 and 1920 x 1080 on noise, the
// deinterlacing and line-doubling forms (plain and Ext) also on a test picture,
// libswscale doing the same conversion (YUY2, UYVY, RGB 24 and RGB 32 to
// planar 4:2:0) and a memcpy of each RGB frame beside them.
// items_per_second counts pixels.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "api/convert/ConvertKernels.h"
#include "api/convert/InputConverter.h"

namespace {

using namespace zv::convert;

// Measures the input converters against libswscale and plain memory copies. A static initializer
// registers a benchmark for each table row and size before main starts. Each converter run sets
// the shared converter state, checks that the selector returns the function under test, prepares
// the input and only then enters the timed loop. The Source value decides how many bytes a frame
// takes and which pixel format ffmpeg is asked for.
enum class Source { Packed, Planar, Yvu9, Rgb24, Rgb32, Rgb16 };

struct BenchCase {
    const char* name;
    InputConverter convert;
    Source source;
    // Format code handed to the selector; RGB 24 and RGB 32 share one code and are told apart by
    // the input bit depth.
    std::int32_t code;
    int mode;
    int frameMode;
    // Passed to SetProcessorExtFlag before the selection, so it has to match the Ext form named in
    // the row.
    int ext;
    // Marks the 4:2:2 forms: it moves the V offset, is passed to the selector and makes
    // SourceLines ignore the mode.
    bool chroma422;
};

// Settings and function must agree in every row, because RunConverter skips a case whose selection
// yields another function. RGB16Frame is exempt from that check.
const BenchCase kCases[] = {
    {"YUY2To420M0", ConvertYUY2To420M0, Source::Packed, kInputFormatYUY2, 0, 0, 0, false},
    {"YUY2To420M0Ext", ConvertYUY2To420M0Ext, Source::Packed, kInputFormatYUY2, 0, 0, 1, false},
    {"YUY2To420M0FrameMode", ConvertYUY2To420M0FrameMode, Source::Packed, kInputFormatYUY2, 0, 1, 0, false},
    {"YUY2To420M0FrameModeExt", ConvertYUY2To420M0FrameModeExt, Source::Packed, kInputFormatYUY2, 0, 1, 1, false},
    {"YUY2To422", ConvertYUY2To422, Source::Packed, kInputFormatYUY2, 0, 0, 0, true},
    {"YUY2To422Ext", ConvertYUY2To422Ext, Source::Packed, kInputFormatYUY2, 0, 0, 1, true},
    {"YVYUTo420M0", ConvertYVYUTo420M0, Source::Packed, kInputFormatYVYU, 0, 0, 0, false},
    {"YVYUTo420M0FrameMode", ConvertYVYUTo420M0FrameMode, Source::Packed, kInputFormatYVYU, 0, 1, 0, false},
    {"YVYUTo422", ConvertYVYUTo422, Source::Packed, kInputFormatYVYU, 0, 0, 0, true},
    {"UYVYTo420M0", ConvertUYVYTo420M0, Source::Packed, kInputFormatUYVY, 0, 0, 0, false},
    {"UYVYTo420M0FrameMode", ConvertUYVYTo420M0FrameMode, Source::Packed, kInputFormatUYVY, 0, 1, 0, false},
    {"UYVYTo422", ConvertUYVYTo422, Source::Packed, kInputFormatUYVY, 0, 0, 0, true},
    {"CYUVTo420M0", ConvertCYUVTo420M0, Source::Packed, kInputFormatCYUV, 0, 0, 0, false},
    {"CYUVTo420M0FrameMode", ConvertCYUVTo420M0FrameMode, Source::Packed, kInputFormatCYUV, 0, 1, 0, false},
    {"YUY2To420M1", ConvertYUY2To420M1, Source::Packed, kInputFormatYUY2, 1, 0, 0, false},
    {"YUY2To420M1Ext", ConvertYUY2To420M1Ext, Source::Packed, kInputFormatYUY2, 1, 0, 1, false},
    {"YVYUTo420M1", ConvertYVYUTo420M1, Source::Packed, kInputFormatYVYU, 1, 0, 0, false},
    {"YVYUTo420M1Ext", ConvertYVYUTo420M1Ext, Source::Packed, kInputFormatYVYU, 1, 0, 1, false},
    {"UYVYTo420M1", ConvertUYVYTo420M1, Source::Packed, kInputFormatUYVY, 1, 0, 0, false},
    {"UYVYTo420M1Ext", ConvertUYVYTo420M1Ext, Source::Packed, kInputFormatUYVY, 1, 0, 1, false},
    {"CYUVTo420M1", ConvertCYUVTo420M1, Source::Packed, kInputFormatCYUV, 1, 0, 0, false},
    {"CYUVTo420M1Ext", ConvertCYUVTo420M1Ext, Source::Packed, kInputFormatCYUV, 1, 0, 1, false},
    {"YUY2To420M2", ConvertYUY2To420M2, Source::Packed, kInputFormatYUY2, 2, 0, 0, false},
    {"YUY2To420M2Ext", ConvertYUY2To420M2Ext, Source::Packed, kInputFormatYUY2, 2, 0, 1, false},
    {"YVYUTo420M2", ConvertYVYUTo420M2, Source::Packed, kInputFormatYVYU, 2, 0, 0, false},
    {"UYVYTo420M2", ConvertUYVYTo420M2, Source::Packed, kInputFormatUYVY, 2, 0, 0, false},
    {"CYUVTo420M2", ConvertCYUVTo420M2, Source::Packed, kInputFormatCYUV, 2, 0, 0, false},
    {"YUY2To420M3", ConvertYUY2To420M3, Source::Packed, kInputFormatYUY2, 3, 0, 0, false},
    {"YUY2To420M3Ext", ConvertYUY2To420M3Ext, Source::Packed, kInputFormatYUY2, 3, 0, 1, false},
    {"YVYUTo420M3", ConvertYVYUTo420M3, Source::Packed, kInputFormatYVYU, 3, 0, 0, false},
    {"UYVYTo420M3", ConvertUYVYTo420M3, Source::Packed, kInputFormatUYVY, 3, 0, 0, false},
    {"CYUVTo420M3", ConvertCYUVTo420M3, Source::Packed, kInputFormatCYUV, 3, 0, 0, false},
    {"YVU9To420M0", ConvertYVU9To420M0, Source::Yvu9, kInputFormatYVU9, 0, 0, 0, false},
    {"YVU9To420M1", ConvertYVU9To420M1, Source::Yvu9, kInputFormatYVU9, 1, 0, 0, false},
    {"YVU9To420M1Ext", ConvertYVU9To420M1Ext, Source::Yvu9, kInputFormatYVU9, 1, 0, 1, false},
    {"YVU9To420M2", ConvertYVU9To420M2, Source::Yvu9, kInputFormatYVU9, 2, 0, 0, false},
    {"YVU9To420M3", ConvertYVU9To420M3, Source::Yvu9, kInputFormatYVU9, 3, 0, 0, false},
    {"PlanarTo420M0", ConvertPlanarTo420M0, Source::Planar, kInputFormatI420, 0, 0, 0, false},
    {"PlanarTo420M1", ConvertPlanarTo420M1, Source::Planar, kInputFormatI420, 1, 0, 0, false},
    {"PlanarTo420M1Ext", ConvertPlanarTo420M1Ext, Source::Planar, kInputFormatI420, 1, 0, 1, false},
    {"PlanarTo420M2", ConvertPlanarTo420M2, Source::Planar, kInputFormatI420, 2, 0, 0, false},
    {"PlanarTo420M3", ConvertPlanarTo420M3, Source::Planar, kInputFormatI420, 3, 0, 0, false},
    {"RGB24To420M0", ConvertRGB24To420M0, Source::Rgb24, kInputFormatRGB, 0, 0, 0, false},
    {"RGB24To420M0FrameMode", ConvertRGB24To420M0FrameMode, Source::Rgb24, kInputFormatRGB, 0, 1, 0, false},
    {"RGB24To420M1", ConvertRGB24To420M1, Source::Rgb24, kInputFormatRGB, 1, 0, 0, false},
    {"RGB24To420M1Ext", ConvertRGB24To420M1Ext, Source::Rgb24, kInputFormatRGB, 1, 0, 1, false},
    {"RGB24To422", ConvertRGB24To422, Source::Rgb24, kInputFormatRGB, 0, 0, 0, true},
    {"RGB32To420M0", ConvertRGB32To420M0, Source::Rgb32, kInputFormatRGB, 0, 0, 0, false},
    {"RGB32To420M0FrameMode", ConvertRGB32To420M0FrameMode, Source::Rgb32, kInputFormatRGB, 0, 1, 0, false},
    {"RGB32To420M1", ConvertRGB32To420M1, Source::Rgb32, kInputFormatRGB, 1, 0, 0, false},
    {"RGB32To420M1Ext", ConvertRGB32To420M1Ext, Source::Rgb32, kInputFormatRGB, 1, 0, 1, false},
    {"RGB32To422", ConvertRGB32To422, Source::Rgb32, kInputFormatRGB, 0, 0, 0, true},
    {"RGB16Frame", ConvertRGB16Frame, Source::Rgb16, kInputFormatNone, 0, 0, 0, false},
};

std::vector<std::uint8_t> Noise(std::size_t bytes) {
    // The fixed seed gives the same bytes on every run, so timings stay comparable.
    std::mt19937 rng(1);
    std::vector<std::uint8_t> v(bytes);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng() >> 24);
    return v;
}

// Declared ahead because TestPicture needs both before their definitions.
std::size_t SourceBytes(const BenchCase& c, int w, int h);
int SourceLines(const BenchCase& c, int height);

// A picture of ffmpeg's test source in the case's source layout, for the
// edge-directed refinement, whose cost follows the picture (noise makes every
// block active; a picture leaves its flat blocks alone). Empty without ffmpeg.
std::vector<std::uint8_t> TestPicture(const BenchCase& c, int w, int h) {
    // CYUV has the UYVY byte order, so both ask ffmpeg for the same format.
    const bool uyvyBytes = c.code == kInputFormatUYVY || c.code == kInputFormatCYUV;
    const char* packed = uyvyBytes ? "uyvy422" : c.code == kInputFormatYVYU ? "yvyu422" : "yuyv422";
    const char* format = c.source == Source::Packed  ? packed
                         : c.source == Source::Planar ? "yuv420p"
                         : c.source == Source::Yvu9   ? "yuv410p"
                         : c.source == Source::Rgb24  ? "bgr24"
                         : c.source == Source::Rgb32  ? "bgr0"
                                                      : "rgb565le";
    // The height is the source's line count, not the picture's: a mode 2 case at 720 x 480 asks
    // for 720x240. Error output is dropped, so a missing ffmpeg shows up only as too few bytes.
    const std::string command = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" +
                                std::to_string(SourceLines(c, h)) + " -frames:v 1 -pix_fmt " + format +
                                " -f rawvideo - 2>/dev/null";
    std::vector<std::uint8_t> bytes(SourceBytes(c, w, h));
    // A null pipe means the command could not be started at all; a shell that does not find ffmpeg
    // still gives a valid pipe.
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), pipe);
    pclose(pipe);
    // A partial frame counts as none, so the caller skips the case instead of timing a half-filled
    // picture.
    if (got != bytes.size()) return {};
    return bytes;
}

int SourceLines(const BenchCase& c, int height) {
    if (c.chroma422) return height;
    // For a picture of 480 lines mode 2 reads 240, mode 3 reads 960 and the other modes read 480.
    return c.mode == 2 ? height / 2 : c.mode == 3 ? 2 * height : height;
}

// Must agree with the layout each converter reads, since the source buffer is exactly this long.
// At 720 x 480 in mode 0 packed takes 691200 bytes, planar 518400 and YVU9 388800.
std::size_t SourceBytes(const BenchCase& c, int w, int h) {
    const std::size_t lines = static_cast<std::size_t>(SourceLines(c, h));
    switch (c.source) {
    case Source::Packed: return 2 * w * lines;
    case Source::Planar: return w * lines * 3 / 2;
    case Source::Yvu9: return w * lines + 2 * (w * lines / 16);
    case Source::Rgb24: return 3 * w * lines;
    case Source::Rgb32: return 4 * w * lines;
    case Source::Rgb16: return 2 * w * lines;
    }
    // Reached only by a value outside the enumeration, as each named layout returns above.
    return 0;
}

InputFrameGeometry Geometry(const BenchCase& c, int w, int h) {
    InputFrameGeometry g;
    g.width = w;
    g.height = h;
    g.pixels = w * h;
    g.InputFormatCode = c.code;
    // Rounds up to a multiple of 16: 1080 becomes 1088, while 720, 480 and 1920 stay as they are.
    const int w16 = (w + 15) & ~15, h16 = (h + 15) & ~15;
    g.uOffset = w16 * h16;
    // A 4:2:2 chroma plane is half the luma and a 4:2:0 one a quarter. At 1920 x 1080 U starts at
    // 2088960, and V at 3133440 or 2611200.
    g.vOffset = g.uOffset + (c.chroma422 ? g.uOffset / 2 : g.uOffset / 4);
    return g;
}

void RunConverter(benchmark::State& state, const BenchCase& c, int w, int h, bool picture) {
    InputFrameGeometry g = Geometry(c, w, h);
    // These setters change state shared by all converters, so each run sets all of it again and
    // takes nothing over from the case before. They come ahead of the selection, which has to see
    // the case's settings.
    SetProcessorExtFlag(c.ext);
    SetConverterFrameMode(c.frameMode);
    // Every source other than RGB 24 gets 32, including those that are not RGB.
    SetInputBitDepth(c.source == Source::Rgb24 ? 24 : 32);
    BuildColorTables(16);
    BuildRGB16Table(0, 2);
    // Guards against timing a function the selector would not choose for these settings.
    // RGB16Frame carries no format code and is called directly.
    if (c.source != Source::Rgb16 && SelectInputConverter(&g, c.mode, c.chroma422 ? 1 : 0) != c.convert) {
        state.SkipWithError("selection disagrees");
        return;
    }
    // Made before the loop, so neither the noise nor the ffmpeg run counts towards the time.
    const auto source = picture ? TestPicture(c, w, h) : Noise(SourceBytes(c, w, h));
    if (source.empty()) {
        state.SkipWithError("no test picture from ffmpeg");
        return;
    }
    // Twice the V offset leaves room for the last plane: at 720 x 480 in 4:2:0 that is 864000
    // bytes, where the three planes need 518400.
    std::vector<std::uint8_t> planes(static_cast<std::size_t>(g.vOffset) * 2, 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(c.convert(source.data(), planes.data(), &g));
        // Together with DoNotOptimize this keeps the compiler from dropping writes whose result is
        // never read.
        benchmark::ClobberMemory();
    }
    // Counts picture pixels and not source pixels, so modes 2 and 3 are rated by what they
    // produce.
    state.SetItemsProcessed(static_cast<std::int64_t>(w) * h * state.iterations());
}

// libswscale's unscaled conversion to planar 4:2:0 of the same frame; the
// RGB frames are bottom-up DIBs, read through a negative stride.
struct SwsCase {
    const char* name;
    AVPixelFormat format;
    int bytesPerPixel;
    // Makes RunSwscale start at the last line in memory and step backwards.
    bool bottomUp;
};
const SwsCase kSwsCases[] = {
    {"YUY2", AV_PIX_FMT_YUYV422, 2, false},
    {"UYVY", AV_PIX_FMT_UYVY422, 2, false},
    {"RGB24", AV_PIX_FMT_BGR24, 3, true},
    {"RGB32", AV_PIX_FMT_BGR0, 4, true},
};

void RunSwscale(benchmark::State& state, const SwsCase& c, int w, int h) {
    // Input and output have the same size, so only the pixel format changes. The context is
    // created outside the timed loop.
    SwsContext* sws = sws_getContext(w, h, c.format, w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (sws == nullptr) {
        state.SkipWithError("no swscale context");
        return;
    }
    const auto source = Noise(static_cast<std::size_t>(w) * h * c.bytesPerPixel);
    // The declarators are initialized from left to right, so y already has its size when u and v
    // take a quarter of it.
    std::vector<std::uint8_t> y(static_cast<std::size_t>(w) * h), u(y.size() / 4), v(y.size() / 4);
    const int stride = w * c.bytesPerPixel;
    // For RGB24 at 720 x 480 the stride is 2160 and the start offset 479 * 2160 = 1034640; the
    // negative stride then walks back to offset 0. The unused array entries are null.
    const std::uint8_t* src[4] = {c.bottomUp ? source.data() + static_cast<std::size_t>(h - 1) * stride : source.data()};
    const int srcStride[4] = {c.bottomUp ? -stride : stride};
    std::uint8_t* dst[4] = {y.data(), u.data(), v.data()};
    const int dstStride[4] = {w, w / 2, w / 2};
    for (auto _ : state) {
        benchmark::DoNotOptimize(sws_scale(sws, src, srcStride, 0, h, dst, dstStride));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(w) * h * state.iterations());
    // The context belongs to this run and is released after the loop; the early return above has
    // none to release.
    sws_freeContext(sws);
}

// A memcpy of the frame each RGB form reads: the yardstick of the RGB converters.
void RunMemcpy(benchmark::State& state, int bytesPerPixel, int w, int h) {
    const auto source = Noise(static_cast<std::size_t>(w) * h * bytesPerPixel);
    std::vector<std::uint8_t> copy(source.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), source.data(), source.size());
        // Without this the copy, which nothing reads, could be optimized away.
        benchmark::ClobberMemory();
    }
    // The same pixel count as in the converter runs, so the rates compare directly.
    state.SetItemsProcessed(static_cast<std::int64_t>(w) * h * state.iterations());
}

struct Size {
    int w, h;
};
// 720 x 480 is a multiple of 16 both ways, whereas 1080 is not, so the second size also has padded
// plane offsets.
constexpr Size kSizes[] = {{720, 480}, {1920, 1080}};

std::string SizeName(Size s) { return std::to_string(s.w) + "x" + std::to_string(s.h); }

// The variable exists only for its initializer, which runs the registration during static
// initialization. It has to follow the case and size tables in this file, which it reads.
const bool registered = [] {
    for (const Size s : kSizes) {
        // The lambdas capture the case and size by value because they run long after these loops
        // have ended.
        for (const BenchCase& c : kCases)
            benchmark::RegisterBenchmark((std::string("Convert") + c.name + "/" + SizeName(s)).c_str(),
                                         [c, s](benchmark::State& st) { RunConverter(st, c, s.w, s.h, false); })
                ->Unit(benchmark::kMicrosecond);
        // The refining forms and their plain forms again on a picture.
        for (const BenchCase& c : kCases)
            if (c.mode == 1 || c.mode == 2)
                benchmark::RegisterBenchmark((std::string("Convert") + c.name + "/" + SizeName(s) + "/picture").c_str(),
                                             [c, s](benchmark::State& st) { RunConverter(st, c, s.w, s.h, true); })
                    ->Unit(benchmark::kMicrosecond);
        for (const SwsCase& c : kSwsCases)
            benchmark::RegisterBenchmark((std::string("Swscale") + c.name + "To420/" + SizeName(s)).c_str(),
                                         [c, s](benchmark::State& st) { RunSwscale(st, c, s.w, s.h); })
                ->Unit(benchmark::kMicrosecond);
        // Bytes per pixel of the RGB 16, 24 and 32 frames, which also give the number in the name.
        for (const int bytes : {2, 3, 4})
            benchmark::RegisterBenchmark(("MemcpyRGB" + std::to_string(bytes == 2 ? 16 : 8 * bytes) + "Frame/" +
                                          SizeName(s)).c_str(),
                                         [bytes, s](benchmark::State& st) { RunMemcpy(st, bytes, s.w, s.h); })
                ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

}  // namespace

// Supplies main, which runs the benchmarks registered above and applies the library's command-line
// options.
BENCHMARK_MAIN();
