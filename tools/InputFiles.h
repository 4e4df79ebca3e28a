// The raw inputs of zarvel-encode: video files of whole frames in a FourCC's
// own layout, and PCM WAV files.
#pragma once

#include "zarvel/zarvel.h"

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

namespace zv::tool {

// One supported input FourCC: its header values and the bytes of a frame.
struct PictureFormat {
    const char* name;        // as --fourcc takes it
    std::uint32_t compression;
    int bitCount;            // biBitCount; RGB takes --bits
    std::int64_t (*frameBytes)(int width, int height, int bits);
};

// Null for an unknown name; names compare without regard to case.
const PictureFormat* FindPictureFormat(const std::string& name);
std::string PictureFormatNames();

// The frame rates --fps takes: a decimal from the list or a ratio.
std::optional<double> ParseFrameRate(const std::string& text);
// MPEG frame_rate_code of a rate (1 23.976 ... 8 60), 0 for none.
std::int32_t FrameRateCode(double fps);

// Fills the encoder's planes (stride width, chroma stride width / 2) from one
// frame of 15-bit (5-5-5) or 16-bit (5-6-5) RGB, rows bottom-up for a
// positive height, with the studio-range BT.601 matrix. A picture larger
// than the source repeats its last column and row.
struct Rgb16Frame {
    const std::uint8_t* pixels;
    int width, height;  // height < 0: rows top-down
    bool layout565;
};
void FillPlanesFromRgb16(const Rgb16Frame& frame, std::uint8_t* y, std::uint8_t* u, std::uint8_t* v,
                         int width, int height, bool chroma422);

// A PCM WAV file opened at the start of its samples.
class WavFile {
public:
    // Empty error when the file is a usable PCM WAV.
    std::string Open(const std::string& path);
    const ZvWaveFormatEx& Format() const { return format_; }
    std::int64_t DataBytes() const { return dataBytes_; }
    // Not empty when the file holds less audio than its header says.
    const std::string& Warning() const { return warning_; }
    // Reads up to bytes of samples; the count read.
    std::int64_t Read(std::uint8_t* buffer, std::int64_t bytes);

private:
    std::ifstream in_;
    ZvWaveFormatEx format_{};
    std::int64_t dataBytes_ = 0;
    std::int64_t left_ = 0;
    std::string warning_;
};

}  // namespace zv::tool
