// The caller's picture formats and their conversion to the encoder's planar
// 4:2:0 picture (video encoder only).
#pragma once

#include <cstdint>
#include <vector>

#include "engines/zarv4e/codec_support.h"

namespace zarv4e {

struct InputFormatInfo {
    int32_t code;            // MP4_INPUT_*
    AVPixelFormat pixelFormat;
    int32_t planes;          // 1 packed, 3 planar
    int32_t bytesPerPixel;   // packed formats: bytes of one pixel
    int32_t chromaShiftX;    // planar formats: chroma subsampling
    int32_t chromaShiftY;
    bool bottomUp;           // first line in memory is the bottom line
    bool chromaVFirst;       // planar formats: the V plane comes before U
    int32_t widthMultiple;   // the source size must be a multiple of these
    int32_t heightMultiple;
};

// Null for a code that is not an input format.
const InputFormatInfo* FindInputFormat(int32_t code);

// One plane of the caller's frame as it lies in memory.
struct SourcePlane {
    int64_t offset;
    int32_t lineBytes;
    int32_t lines;
};

// Converts caller frames of one format and size into the top-left corner of a
// coded picture, repeats the edge pixels into the rest of the picture and
// applies the black level to RGB input.
class PictureConverter {
public:
    PictureConverter() = default;
    PictureConverter(const PictureConverter&) = delete;
    PictureConverter& operator=(const PictureConverter&) = delete;
    ~PictureConverter();

    // ZARV4E_OK, ZARV4E_BAD_ARGUMENT for a size the format cannot have,
    // ZARV4E_NO_MEMORY or ZARV4E_CODEC_FAILED.
    int16_t Open(const InputFormatInfo& format, int32_t width, int32_t height, int32_t blackLevel);
    // Bytes of one caller frame.
    int64_t FrameBytes() const { return _frameBytes; }
    // frame holds FrameBytes() bytes; picture is a writable YUV420P frame at
    // least as large as the source.
    int16_t Convert(const uint8_t* frame, AVFrame* picture);

private:
    void StageFrame(const uint8_t* frame);
    void PadEdges(AVFrame* picture) const;
    void ApplyBlackLevel(AVFrame* picture) const;

    const InputFormatInfo* _format = nullptr;
    int32_t _width = 0;
    int32_t _height = 0;
    SourcePlane _planes[3] = {};
    int64_t _frameBytes = 0;
    // The caller's frame is copied (top line first) into a buffer with room
    // behind it, so the converter's wide loads never touch the caller's memory.
    std::vector<uint8_t> _staging;
    SwsContext* _scaler = nullptr;
    bool _remapLuma = false;
    uint8_t _lumaMap[256] = {};
};

}  // namespace zarv4e
