// The engine's picture buffer and the one input format the engine reads
// itself: BGR as a bitmap stores it.
//
// Picture buffer, as the input-frame callback fills it: Y at 0 with a
// stride of w16 (the width rounded up to 16), Cb at w16 * h16 and Cr after
// it (w16 * h16 / 4 bytes on in 4:2:0, w16 * h16 / 2 in 4:2:2), chroma
// stride w16 / 2. YV12 input (video word 33) holds Cr first.
#pragma once

#include "engines/mpeg12/Ffmpeg.h"

#include "zarvel/zarvel.h"

#include <cstddef>

namespace zv::mpeg12 {

struct PictureLayout {
    int width = 0, height = 0;
    int w16 = 0, h16 = 0;
    bool chroma422 = false;
    bool crFirst = false;

    static PictureLayout For(int width, int height, bool chroma422, bool crFirst);
    std::size_t LumaBytes() const { return static_cast<std::size_t>(w16) * h16; }
    std::size_t ChromaBytes() const { return chroma422 ? LumaBytes() / 2 : LumaBytes() / 4; }
    std::size_t TotalBytes() const { return LumaBytes() + 2 * ChromaBytes(); }
    int ChromaRows() const { return chroma422 ? height : (height + 1) / 2; }
};

// Points the frame's planes into one buffer laid out as above.
void AttachPlanes(AVFrame& frame, AVBufferRef* buffer, const PictureLayout& layout,
                  AVPixelFormat format);

// Converts one frame of 24- or 32-bit BGR (rows padded to 4 bytes; bottom-up
// for a positive biHeight) into the frame's planes with the studio-range
// BT.601 matrix; a source smaller than the coded picture is extended by its
// last column and row. False when the header does not describe a BGR frame
// no larger than the picture.
bool ReadBgrPicture(const std::uint8_t* bgr, const ZvBitmapInfoHeader& header,
                    const PictureLayout& layout, AVFrame& picture);

}  // namespace zv::mpeg12
