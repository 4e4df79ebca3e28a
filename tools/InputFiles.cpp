/*
 * Reads the raw inputs and checks them before encoding. Tables tie the names of picture formats
 * and frame rates to header values and MPEG codes, and a size function per format tells how many
 * bytes one frame takes. RGB of 15 or 16 bits is turned into separate luma and chroma planes here.
 * A WAV file is walked chunk by chunk up to its samples, after which reads hand them out until the
 * count kept by the object runs down to zero.
 */
#include "tools/InputFiles.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zv::tool {
namespace {

// Rounds the pixel up to whole bytes, then the row up to four bytes. A row of 5 pixels at 15 bits
// is 80 bits, which becomes 3 words or 12 bytes.
std::int64_t RgbBytes(int width, int height, int bits) {
    // 15-bit pixels take two bytes; bitmap rows are padded to whole 32-bit words.
    const std::int64_t pixelBits = (bits + 7) / 8 * 8;
    return ((static_cast<std::int64_t>(width) * pixelBits + 31) / 32) * 4 * height;
}
std::int64_t Packed422Bytes(int width, int height, int) {
    return static_cast<std::int64_t>(width) * height * 2;
}
// One full luma plane and two chroma planes halved both ways: 720x576 gives 414720 + 2 * 360 * 288
// = 622080 bytes.
std::int64_t Planar420Bytes(int width, int height, int) {
    return static_cast<std::int64_t>(width) * height + 2 * static_cast<std::int64_t>(width / 2) * (height / 2);
}
// Chroma is quartered both ways: 352x288 gives 101376 + 2 * 88 * 72 = 114048 bytes.
std::int64_t Yvu9Bytes(int width, int height, int) {
    return static_cast<std::int64_t>(width) * height + 2 * static_cast<std::int64_t>(width / 4) * (height / 4);
}
// A DV frame has a fixed size that depends on the television system, so the height picks the
// system and the width plays no part.
std::int64_t DvBytes(int, int height, int) { return height > 480 ? 144000 : 120000; }

// FindPictureFormat returns pointers into this table, which lives as long as the program. RgbBytes
// is the one size function that uses the bits argument.
constexpr PictureFormat kPictureFormats[] = {
    {"RGB", ZV_BI_RGB, 24, RgbBytes},
    {"YUY2", ZV_FOURCC('Y', 'U', 'Y', '2'), 16, Packed422Bytes},
    {"YVYU", ZV_FOURCC('Y', 'V', 'Y', 'U'), 16, Packed422Bytes},
    {"UYVY", ZV_FOURCC('U', 'Y', 'V', 'Y'), 16, Packed422Bytes},
    {"cyuv", ZV_FOURCC('c', 'y', 'u', 'v'), 16, Packed422Bytes},
    {"YVU9", ZV_FOURCC('Y', 'V', 'U', '9'), 9, Yvu9Bytes},
    {"I420", ZV_FOURCC('I', '4', '2', '0'), 12, Planar420Bytes},
    {"IYUV", ZV_FOURCC('I', 'Y', 'U', 'V'), 12, Planar420Bytes},
    {"YV12", ZV_FOURCC('Y', 'V', '1', '2'), 12, Planar420Bytes},
    {"dvsd", ZV_FOURCC('d', 'v', 's', 'd'), 24, DvBytes},
};

struct RateEntry {
    const char* text;
    double fps;
    std::int32_t code;
};
// The fractional rates are stored as exact ratios, so "29.97" yields 30000/1001 and not the
// rounded decimal.
constexpr RateEntry kRates[] = {
    {"23.976", 24000.0 / 1001, 1}, {"24", 24.0, 2}, {"25", 25.0, 3},
    {"29.97", 30000.0 / 1001, 4},  {"30", 30.0, 5}, {"50", 50.0, 6},
    {"59.94", 60000.0 / 1001, 7},  {"60", 60.0, 8},
};

bool SameText(const std::string& a, const char* b) {
    const std::size_t n = std::strlen(b);
    if (a.size() != n) return false;
    // The casts matter: tolower is undefined for a negative char, which a byte above 127 can be.
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::uint32_t Le32(const std::uint8_t* p) {
    // The top byte is widened to unsigned before the shift, as shifting it as an int could reach
    // the sign bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

constexpr std::uint16_t kWavePcm = 1;
constexpr std::uint16_t kWaveExtensible = 0xFFFE;

}  // namespace

const PictureFormat* FindPictureFormat(const std::string& name) {
    for (const PictureFormat& format : kPictureFormats)
        if (SameText(name, format.name)) return &format;
    return nullptr;
}

std::string PictureFormatNames() {
    std::string names;
    for (const PictureFormat& format : kPictureFormats) {
        if (!names.empty()) names += ", ";
        names += format.name;
    }
    return names;
}

// Decimals must match the table's spelling, so "30" is taken and "30.0" is not. A ratio may be
// written freely as long as its value lies close to a listed rate: "30000/1001" and "60/2" both
// pass.
std::optional<double> ParseFrameRate(const std::string& text) {
    for (const RateEntry& rate : kRates)
        if (text == rate.text) return rate.fps;
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) return std::nullopt;
    // The parts live as long as the end pointers into them.
    const std::string numText = text.substr(0, slash), denText = text.substr(slash + 1);
    char* end = nullptr;
    const double num = std::strtod(numText.c_str(), &end);
    // strtod leaves end at the first character it could not use, so anything but the terminator
    // means trailing text. An empty part would pass that test, hence the separate check.
    if (numText.empty() || *end != '\0') return std::nullopt;
    const double den = std::strtod(denText.c_str(), &end);
    // The negated comparisons also turn away NaN, which a plain "<= 0" test would let through.
    if (denText.empty() || *end != '\0' || !(num > 0.0) || !(den > 0.0)) return std::nullopt;
    // The ratio's own quotient is returned, not the table's value; the table just decides whether
    // it is accepted.
    return FrameRateCode(num / den) ? std::optional<double>(num / den) : std::nullopt;
}

std::int32_t FrameRateCode(double fps) {
    // The tolerance must stay below half the smallest gap between rates. 23.976 and 24 lie 0.024
    // apart, so windows of 0.01 never overlap.
    for (const RateEntry& rate : kRates)
        if (std::fabs(rate.fps - fps) < 0.01) return rate.code;
    return 0;
}

// The source needs at least one column and one row, since coordinates are clamped to the last of
// each. The planes must have room for the strides given in the header.
void FillPlanesFromRgb16(const Rgb16Frame& frame, std::uint8_t* y, std::uint8_t* u, std::uint8_t* v,
                         int width, int height, bool chroma422) {
    const int rows = std::abs(frame.height);
    // Source rows are padded to four bytes: 5 pixels take 10 bytes and a stride of 12.
    const std::size_t stride = (static_cast<std::size_t>(frame.width) * 2 + 3) & ~std::size_t{3};
    auto rgb = [&](int px, int py, int& r, int& g, int& b) {
        px = std::min(px, frame.width - 1);
        py = std::min(py, rows - 1);
        // For a bottom-up frame picture row 0 is the last row in memory, so the row number is
        // turned round after the clamp.
        const std::size_t row = static_cast<std::size_t>(frame.height > 0 ? rows - 1 - py : py);
        const std::uint8_t* p = frame.pixels + row * stride + static_cast<std::size_t>(px) * 2;
        const int value = p[0] | (p[1] << 8);
        if (frame.layout565) {
            r = (value >> 11) & 0x1F, g = (value >> 5) & 0x3F, b = value & 0x1F;
            // The high bits are repeated in the low ones so that full scale stays full scale: 31
            // becomes 248 | 7 = 255, where a bare shift would stop at 248.
            r = (r << 3) | (r >> 2), g = (g << 2) | (g >> 4), b = (b << 3) | (b >> 2);
        } else {
            r = (value >> 10) & 0x1F, g = (value >> 5) & 0x1F, b = value & 0x1F;
            r = (r << 3) | (r >> 2), g = (g << 3) | (g >> 2), b = (b << 3) | (b >> 2);
        }
    };
    const int chromaStep = chroma422 ? 1 : 2;
    for (int py = 0; py < height; ++py) {
        for (int px = 0; px < width; ++px) {
            int r, g, b;
            rgb(px, py, r, g, b);
            // The weights add up to 220, so white gives (220 * 255 + 128) >> 8 = 219, plus 16 is
            // 235; black gives 16.
            y[static_cast<std::size_t>(py) * width + px] =
                static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
        }
        // With 4:2:0 a chroma row covers two luma rows and is made on the even one; with 4:2:2 the
        // step is 1 and no row is skipped.
        if (py % chromaStep != 0) continue;
        for (int cx = 0; cx < width / 2; ++cx) {
            int sr = 0, sg = 0, sb = 0;
            for (int dy = 0; dy < chromaStep; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    int r, g, b;
                    rgb(2 * cx + dx, py + dy, r, g, b);
                    sr += r, sg += g, sb += b;
                }
            const int n = 2 * chromaStep;
            // Averages 2 pixels for 4:2:2 or 4 for 4:2:0 before the matrix is applied.
            sr /= n, sg /= n, sb /= n;
            const std::size_t at = static_cast<std::size_t>(py / chromaStep) * (width / 2) + cx;
            // The weights add up to zero, so grey gives 128. The sum can be negative and the shift
            // rounds it down: pure red gives -9562 >> 8 = -38, so u is 90.
            u[at] = static_cast<std::uint8_t>(((-38 * sr - 74 * sg + 112 * sb + 128) >> 8) + 128);
            v[at] = static_cast<std::uint8_t>(((112 * sr - 94 * sg - 18 * sb + 128) >> 8) + 128);
        }
    }
}

// Stops at the first data chunk with the stream on its first sample, which is where Read goes on.
std::string WavFile::Open(const std::string& path) {
    in_.open(path, std::ios::binary);
    if (!in_) return "cannot open " + path;
    std::uint8_t riff[12];
    if (!in_.read(reinterpret_cast<char*>(riff), 12) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0)
        return path + " is not a WAV file";
    bool haveFormat = false;
    for (;;) {
        std::uint8_t chunk[8];
        if (!in_.read(reinterpret_cast<char*>(chunk), 8)) return path + " has no data chunk";
        const std::uint32_t size = Le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // 16 bytes hold the fields read below; the upper bound limits what a broken size can
            // make the vector allocate.
            if (size < 16 || size > 4096) return path + " has a broken format chunk";
            // Chunks start at even offsets, so an odd size is followed by a pad byte that has to
            // be read too.
            std::vector<std::uint8_t> fmt(size + (size & 1));
            if (!in_.read(reinterpret_cast<char*>(fmt.data()), static_cast<std::streamsize>(fmt.size())))
                return path + " is cut short";
            std::uint16_t tag = Le16(&fmt[0]);
            if (tag == kWaveExtensible && size >= 40) tag = Le16(&fmt[24]);  // the sub-format's tag
            // An extensible header is passed on as plain PCM; the file's own tag is still checked
            // below.
            format_.wFormatTag = kWavePcm;
            format_.nChannels = Le16(&fmt[2]);
            format_.nSamplesPerSec = Le32(&fmt[4]);
            format_.nAvgBytesPerSec = Le32(&fmt[8]);
            format_.nBlockAlign = Le16(&fmt[12]);
            format_.wBitsPerSample = Le16(&fmt[14]);
            if (tag != kWavePcm) return path + " does not hold PCM samples";
            if (format_.nChannels < 1 || format_.nChannels > 2) return path + " is not mono or stereo";
            // nBlockAlign divides the sizes below, so zero has to be refused here. Stereo at 16
            // bits needs exactly 2 * 2 = 4.
            if (format_.nBlockAlign != format_.nChannels * (format_.wBitsPerSample / 8) ||
                format_.nBlockAlign == 0)
                return path + " has an unusable sample layout";
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) return path + " has its data before its format";
            // A trailing part of a sample is dropped: 10 bytes at 4 bytes a block count as 8.
            dataBytes_ = left_ = size - size % format_.nBlockAlign;
            // A file cut short holds less than its chunk says: the audio there is what is encoded.
            const std::streamoff start = in_.tellg();
            in_.seekg(0, std::ios::end);
            const std::streamoff end = in_.tellg();
            in_.seekg(start);
            const std::int64_t held = end > start ? static_cast<std::int64_t>(end - start) : 0;
            if (start >= 0 && held < static_cast<std::int64_t>(size)) {
                dataBytes_ = left_ = held - held % format_.nBlockAlign;
                char seconds[32];
                std::snprintf(seconds, sizeof seconds, "%.3f",
                              static_cast<double>(dataBytes_) / format_.nBlockAlign / format_.nSamplesPerSec);
                warning_ = path + " is cut short: its data chunk says " + std::to_string(size) +
                           " bytes, the file holds " + std::to_string(held) + " (" + seconds + " s of audio)";
            }
            return "";
        } else {
            in_.seekg(size + (size & 1), std::ios::cur);
        }
    }
}

std::int64_t WavFile::Read(std::uint8_t* buffer, std::int64_t bytes) {
    // left_ keeps the read inside the data chunk, so chunks that follow it are never handed out as
    // sound.
    const std::int64_t wanted = std::min(bytes, left_);
    if (wanted <= 0) return 0;
    in_.read(reinterpret_cast<char*>(buffer), wanted);
    const std::int64_t got = in_.gcount();
    left_ -= got;
    if (got < wanted) left_ = 0;  // the file was shorter than its header said
    return got;
}

}  // namespace zv::tool
