// End to end: a synthetic clip in each input format goes through
// zarvel-encode (the API, the converter and the engine) to MPEG-2, is decoded
// by ffmpeg, and must match the picture the format's rules give (PSNR of at
// least 35 dB in every plane, colour patches where they belong). Skips itself
// while the tool is not built.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "ConvertTestSupport.h"

namespace zv::convert::test {
namespace {

// Both sides are multiples of 16, so the engine's rounded planes have no spare rows here, and both
// divide by four as YVU9 needs.
constexpr int kW = 320;
constexpr int kH = 240;
constexpr int kFrames = 6;
// On 8-bit samples 35 dB means a mean squared error of about 20.6, or a typical error of 4 to 5
// levels.
constexpr double kMinPsnr = 35.0;
constexpr int kMpegType = 0;  // MPEG-2 program stream

// The fallback is a relative path, so without the variable the test must be run from the folder
// that holds the build folder.
std::string BuildDir() {
    const char* dir = std::getenv("ZARVEL_BUILD_DIR");
    return dir ? dir : "build";
}
std::string Tool() { return BuildDir() + "/bin/zarvel-encode"; }

// Owns a private folder for the clip, the encoded stream and the decoded pictures. The destructor
// also runs when an assertion leaves the test early.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/zv-convert-XXXXXX";
        // mkdtemp writes the final name into the pattern in place. On failure the path stays
        // empty, which the test checks before it uses it.
        path_ = mkdtemp(pattern.data()) ? pattern : "";
    }
    ~TempFolder() {
        // The overload taking an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Zero means success. In a pipeline the status is that of the last command, and the redirection
// applies to that command too.
int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// ---- The synthetic picture --------------------------------------------------------

// Smooth YUV 4:4:4 content with solid colour patches.
struct Yuv {
    int y, u, v;
};
struct Patch {
    // The right and bottom edges are exclusive. All the edges used are multiples of 16, so the
    // patches line up with the 16 x 16 macroblocks of the encoder.
    int x0, y0, x1, y1;
    // The YUV formats are painted with this colour and the RGB formats with b, g, r. The two agree
    // only to within rounding, so RGB expectations are computed separately.
    Yuv yuv;
    std::uint8_t b, g, r;
};
const Patch kPatches[] = {
    {32, 32, 96, 96, {81, 90, 240}, 0, 0, 255},      // red
    {224, 32, 288, 96, {41, 240, 110}, 255, 0, 0},   // blue
    {32, 144, 96, 208, {145, 54, 34}, 0, 255, 0},    // green
    {224, 144, 288, 208, {128, 128, 128}, 128, 128, 128},
};

Yuv YuvAt(int x, int y) {
    for (const Patch& p : kPatches)
        if (x >= p.x0 && x < p.x1 && y >= p.y0 && y < p.y1) return p.yuv;
    const double pi = 3.14159265358979;
    // Luma stays between 30 and 209 and chroma between 78 and 178, so the later casts to a byte
    // cannot wrap.
    return {static_cast<int>(50 + 140.0 * x / kW + 20 * std::sin(2 * pi * y / kH)),
            static_cast<int>(128 + 50 * std::cos(2 * pi * x / kW)),
            static_cast<int>(128 + 50 * std::sin(2 * pi * y / kH))};
}
// The RGB content: smooth ramps with the same patches.
void BgrAt(int x, int y, std::uint8_t* bgr) {
    for (const Patch& p : kPatches)
        if (x >= p.x0 && x < p.x1 && y >= p.y0 && y < p.y1) {
            bgr[0] = p.b, bgr[1] = p.g, bgr[2] = p.r;
            return;
        }
    // The integer ramps stay within a byte: blue falls from 200 to 51, green rises from 40 to 209
    // and red from 30 to 209.
    bgr[0] = static_cast<std::uint8_t>(200 - 150 * x / kW);
    bgr[1] = static_cast<std::uint8_t>(40 + 170 * y / kH);
    bgr[2] = static_cast<std::uint8_t>(30 + 180 * x / kW);
}

// ---- Frames in each layout ----------------------------------------------------------

enum class Layout { Packed, I420, YV12, Yvu9, Rgb };

struct FormatCase {
    const char* name;
    const char* fourcc;
    // Handed to the tool for RGB only, where it also sets the bytes per pixel of the frame.
    int bits;
    Layout layout;
    std::int32_t code;
};

// GoogleTest finds this overload by name and prints the format in its messages instead of the raw
// bytes of the struct.
void PrintTo(const FormatCase& f, std::ostream* os) { *os << f.name; }

const FormatCase kFormats[] = {
    {"RGB24", "RGB", 24, Layout::Rgb, kInputFormatRGB},   {"RGB32", "RGB", 32, Layout::Rgb, kInputFormatRGB},
    {"YUY2", "YUY2", 16, Layout::Packed, kInputFormatYUY2}, {"YVYU", "YVYU", 16, Layout::Packed, kInputFormatYVYU},
    {"UYVY", "UYVY", 16, Layout::Packed, kInputFormatUYVY}, {"cyuv", "cyuv", 16, Layout::Packed, kInputFormatCYUV},
    {"YVU9", "YVU9", 9, Layout::Yvu9, kInputFormatYVU9},    {"I420", "I420", 12, Layout::I420, kInputFormatI420},
    {"IYUV", "IYUV", 12, Layout::I420, kInputFormatI420},   {"YV12", "YV12", 12, Layout::YV12, kInputFormatYV12},
};

// Fills bgrOut for RGB only; the other layouts leave it as it was, and their expected picture is
// computed from the frame itself.
std::vector<std::uint8_t> MakeFrame(const FormatCase& f, std::vector<std::uint8_t>* bgrOut) {
    std::vector<std::uint8_t> frame;
    switch (f.layout) {
    case Layout::Packed: {
        const PackedLayout at = LayoutOf(f.code);
        frame.resize(2 * kW * kH);
        for (int line = 0; line < kH; ++line) {
            // For cyuv the first stored line is picture row 239, so that the clip is upright once
            // the converter has turned it over.
            const int y = at.bottomUp ? kH - 1 - line : line;
            for (int x = 0; x < kW; x += 2) {
                std::uint8_t* g = &frame[line * 2 * kW + 2 * x];
                g[at.y0] = static_cast<std::uint8_t>(YuvAt(x, y).y);
                g[at.y1] = static_cast<std::uint8_t>(YuvAt(x + 1, y).y);
                // Chroma is taken at the even pixel of the pair without averaging.
                g[at.cb] = static_cast<std::uint8_t>(YuvAt(x, y).u);
                g[at.cr] = static_cast<std::uint8_t>(YuvAt(x, y).v);
            }
        }
        break;
    }
    case Layout::I420:
    case Layout::YV12:
    case Layout::Yvu9: {
        // The chroma step in both directions: YVU9 keeps one sample per 4 x 4 block, 80 x 60 in
        // all, and the others one per 2 x 2 block, 160 x 120.
        const int sub = f.layout == Layout::Yvu9 ? 4 : 2;
        const int cw = kW / sub, ch = kH / sub;
        frame.resize(kW * kH + 2 * cw * ch);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) frame[y * kW + x] = static_cast<std::uint8_t>(YuvAt(x, y).y);
        // I420: U then V; YV12 and YVU9: V then U.
        std::uint8_t* first = &frame[kW * kH];
        std::uint8_t* second = first + cw * ch;
        const bool vFirst = f.layout != Layout::I420;
        for (int r = 0; r < ch; ++r)
            for (int c = 0; c < cw; ++c) {
                // Takes the top left pixel of each block, so a patch edge on a multiple of four
                // stays sharp in the chroma.
                const Yuv s = YuvAt(sub * c, sub * r);
                first[r * cw + c] = static_cast<std::uint8_t>(vFirst ? s.v : s.u);
                second[r * cw + c] = static_cast<std::uint8_t>(vFirst ? s.u : s.v);
            }
        break;
    }
    case Layout::Rgb: {
        std::vector<std::uint8_t> bgr(3 * kW * kH);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) BgrAt(x, y, &bgr[(y * kW + x) * 3]);
        frame = MakeDib(bgr, kW, kH, f.bits / 8);
        *bgrOut = bgr;
        break;
    }
    }
    return frame;
}

// The 4:2:0 picture the format's rules make of the frame (the engine takes
// YV12's planes in their own order and codes the true U and V).
Expected ExpectedPicture(const FormatCase& f, const std::vector<std::uint8_t>& frame,
                         const std::vector<std::uint8_t>& bgr) {
    switch (f.layout) {
    case Layout::Packed: return ExpectedPacked({f.code, 0, false, false, Average::Plain}, frame, kW, kH);
    case Layout::I420: return ExpectedPlanar({false, 0, Average::Plain}, frame, kW, kH);
    case Layout::YV12: {
        Expected e = ExpectedPlanar({false, 0, Average::Plain}, frame, kW, kH);
        // ExpectedPlanar puts the first source plane into Cb, but in YV12 that plane is V. The
        // decoded stream carries the true U and V, so the planes are exchanged before the
        // comparison.
        std::swap(e.cb, e.cr);
        return e;
    }
    case Layout::Yvu9: return ExpectedPlanar({true, 0, Average::Plain}, frame, kW, kH);
    case Layout::Rgb: return ExpectedRgb(RgbRows::Direct, Average::Plain, bgr, kW, kH, 16);
    }
    return Expected(0, 0, 0);
}

double Psnr(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += (a[i] - b[i]) * static_cast<double>(a[i] - b[i]);
    // Equal planes would divide by zero; 99 stands for a perfect match and passes the limit.
    if (sum == 0) return 99.0;
    return 10 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(n)));
}

// The right and bottom bounds are exclusive and the area must not be empty, as the sum is divided
// by its size.
double MeanOver(const std::uint8_t* plane, int stride, int x0, int y0, int x1, int y1) {
    double sum = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) sum += plane[y * stride + x];
    return sum / ((x1 - x0) * (y1 - y0));
}

class EncodeThroughTheTool : public ::testing::TestWithParam<FormatCase> {};

TEST_P(EncodeThroughTheTool, DecodedPictureMatchesTheSource) {
    ASSERT_EQ(access(Tool().c_str(), X_OK), 0) << Tool() << " is not built";
    // Both programs are needed, one to inspect the stream and one to decode it; if either is
    // absent the case is skipped rather than failed.
    if (Shell("command -v ffmpeg") != 0 || Shell("command -v ffprobe") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    const FormatCase& f = GetParam();
    TempFolder dir;
    ASSERT_FALSE(dir.path().empty());
    std::vector<std::uint8_t> bgr;
    const auto frame = MakeFrame(f, &bgr);
    const std::string raw = dir.path() + "/clip.raw", out = dir.path() + "/clip.mpg", dec = dir.path() + "/dec.yuv";
    {
        std::ofstream file(raw, std::ios::binary);
        // The same picture is written six times, so one expected picture serves for each decoded
        // one. The enclosing block closes the file, and so flushes it, before the tool reads it.
        for (int i = 0; i < kFrames; ++i) file.write(reinterpret_cast<const char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
    }
    std::string command = "'" + Tool() + "' --output '" + out + "' --mpeg-type " + std::to_string(kMpegType) +
                          " --video '" + raw + "' --width " + std::to_string(kW) + " --height " + std::to_string(kH) +
                          " --fourcc " + f.fourcc + " --fps 25 --frames " + std::to_string(kFrames);
    // RGB24 and RGB32 share one fourcc, so only the bit depth tells the tool which of them it
    // gets.
    if (f.layout == Layout::Rgb) command += " --bits " + std::to_string(f.bits);
    ASSERT_EQ(Shell(command), 0) << command;
    // The status comes from grep, which must find a line that is exactly the codec name.
    ASSERT_EQ(Shell("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of default=nw=1:nk=1 '" + out +
                  "' | grep -qx mpeg2video"),
              0)
        << "not an MPEG-2 video stream";
    ASSERT_EQ(Shell("ffmpeg -v error -y -i '" + out + "' -f rawvideo -pix_fmt yuv420p '" + dec + "'"), 0);

    const Expected e = ExpectedPicture(f, frame, bgr);
    std::ifstream decoded(dec, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(decoded)), std::istreambuf_iterator<char>());
    // One decoded picture is 76800 + 2 * 19200 = 115200 bytes, with Y, Cb and Cr in that order as
    // yuv420p stores them.
    const std::size_t lumaBytes = kW * kH, chromaBytes = lumaBytes / 4, frameBytes = lumaBytes + 2 * chromaBytes;
    ASSERT_GE(bytes.size(), frameBytes) << "no decoded picture";
    ASSERT_EQ(bytes.size() % frameBytes, 0u);
    for (std::size_t k = 0; k < bytes.size() / frameBytes; ++k) {
        const std::uint8_t* y = bytes.data() + k * frameBytes;
        const std::uint8_t* cb = y + lumaBytes;
        const std::uint8_t* cr = cb + chromaBytes;
        EXPECT_GE(Psnr(y, e.y.data(), lumaBytes), kMinPsnr) << "luma of picture " << k;
        EXPECT_GE(Psnr(cb, e.cb.data(), chromaBytes), kMinPsnr) << "Cb of picture " << k;
        EXPECT_GE(Psnr(cr, e.cr.data(), chromaBytes), kMinPsnr) << "Cr of picture " << k;
        // Colours: each patch's chroma where it belongs (inner part of the patch).
        for (const Patch& p : kPatches) {
            // Stays four chroma samples inside the patch, away from edges that coding blurs: a
            // patch from 32 to 96 is measured from 20 to 44 in chroma and from 40 to 88 in luma.
            const int x0 = p.x0 / 2 + 4, y0 = p.y0 / 2 + 4, x1 = p.x1 / 2 - 4, y1 = p.y1 / 2 - 4;
            Yuv want = p.yuv;
            if (f.layout == Layout::Rgb) {
                const RgbFormula rf{16};
                const int yf = RgbFormula::Yf(p.b, p.g, p.r);
                // A flat patch has four equal differences in each 2 x 2 block, hence the factor 4.
                // Red comes out as Y 81 and Cr 239.
                want = {rf.Y(p.b, p.g, p.r), RgbFormula::Halved(4 * (p.b - yf), rf.CU()),
                        RgbFormula::Halved(4 * (p.r - yf), rf.CV())};
            }
            EXPECT_NEAR(MeanOver(cb, kW / 2, x0, y0, x1, y1), want.u, 3.0) << "Cb of patch at " << p.x0 << "," << p.y0;
            EXPECT_NEAR(MeanOver(cr, kW / 2, x0, y0, x1, y1), want.v, 3.0) << "Cr of patch at " << p.x0 << "," << p.y0;
            EXPECT_NEAR(MeanOver(y, kW, 2 * x0, 2 * y0, 2 * x1, 2 * y1), want.y, 3.0) << "Y of patch at " << p.x0;
        }
    }
}

// The names become part of the test names, so each must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, EncodeThroughTheTool, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zv::convert::test
