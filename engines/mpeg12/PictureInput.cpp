/*
 * Lays out planar 4:2:0 or 4:2:2 pictures in one buffer and fills them from packed BGR rows. A
 * PictureLayout fixes the plane sizes, AttachPlanes turns them into frame pointers and strides,
 * and ReadBgrPicture then writes through those pointers, so a frame needs its planes attached
 * before it is converted. Both steps must be given the same layout.
 */
#include "engines/mpeg12/PictureInput.h"

#include <algorithm>
#include <cstdlib>

namespace zv::mpeg12 {
namespace {

// Adds 15 and clears the low four bits: 1080 becomes 1095, then 1088, while 1088 stays as it is.
int RoundUp16(int value) { return (value + 15) & ~15; }

// Integer weights scaled by 256, with 128 added to round: white gives (220 * 255 + 128) >> 8 =
// 219, plus 16 is 235, and black gives 16.
std::uint8_t Luma(int r, int g, int b) {
    return static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
}
// The weights sum to zero, so any grey gives exactly 128; pure blue gives 112 + 128 = 240.
std::uint8_t Cb(int r, int g, int b) {
    return static_cast<std::uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
}
std::uint8_t Cr(int r, int g, int b) {
    return static_cast<std::uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}

}  // namespace

PictureLayout PictureLayout::For(int width, int height, bool chroma422, bool crFirst) {
    PictureLayout layout;
    layout.width = width;
    layout.height = height;
    layout.w16 = RoundUp16(width);
    layout.h16 = RoundUp16(height);
    layout.chroma422 = chroma422;
    layout.crFirst = crFirst;
    return layout;
}

void AttachPlanes(AVFrame& frame, AVBufferRef* buffer, const PictureLayout& layout,
                  AVPixelFormat format) {
    std::uint8_t* base = buffer->data;
    std::uint8_t* first = base + layout.LumaBytes();
    std::uint8_t* second = first + layout.ChromaBytes();
    // The frame takes over the caller's reference; no new one is made, so freeing the frame
    // releases the buffer.
    frame.buf[0] = buffer;
    frame.data[0] = base;
    frame.data[1] = layout.crFirst ? second : first;
    frame.data[2] = layout.crFirst ? first : second;
    frame.linesize[0] = layout.w16;
    frame.linesize[1] = frame.linesize[2] = layout.w16 / 2;
    frame.width = layout.width;
    frame.height = layout.height;
    frame.format = format;
}

bool ReadBgrPicture(const std::uint8_t* bgr, const ZvBitmapInfoHeader& header,
                    const PictureLayout& layout, AVFrame& picture) {
    const int bytesPerPixel = header.biBitCount / 8;
    const int sourceWidth = header.biWidth;
    const int sourceHeight = std::abs(header.biHeight);
    if (bgr == nullptr || header.biCompression != ZV_BI_RGB ||
        (header.biBitCount != 24 && header.biBitCount != 32) || sourceWidth < 1 ||
        sourceWidth > layout.width || sourceHeight < 1 || sourceHeight > layout.height)
        return false;
    // A source smaller than the coded picture (its size rounded up to whole
    // macroblocks) is extended by repeating its last column and row.
    const std::size_t stride = (static_cast<std::size_t>(sourceWidth) * bytesPerPixel + 3) & ~std::size_t{3};
    const bool bottomUp = header.biHeight > 0;
    auto row = [&](int y) {
        // Clamping before the flip makes the picture's bottom row repeat: bottom-up with 100 rows,
        // y = 120 becomes 99 and reads stored row 0.
        y = std::min(y, sourceHeight - 1);
        return bgr + stride * static_cast<std::size_t>(bottomUp ? sourceHeight - 1 - y : y);
    };
    auto pixel = [&](const std::uint8_t* line, int x) {
        return line + static_cast<std::size_t>(std::min(x, sourceWidth - 1)) * bytesPerPixel;
    };
    const int chromaStep = layout.chroma422 ? 1 : 2;
    for (int y = 0; y < layout.height; ++y) {
        const std::uint8_t* src = row(y);
        std::uint8_t* luma = picture.data[0] + static_cast<std::size_t>(y) * picture.linesize[0];
        for (int x = 0; x < layout.width; ++x) {
            const std::uint8_t* p = pixel(src, x);
            luma[x] = Luma(p[2], p[1], p[0]);
        }
        if (y % chromaStep != 0) continue;
        // Chroma from the average of the pixels it covers.
        const std::uint8_t* below = chromaStep == 2 ? row(y + 1) : src;
        const std::size_t chromaRow = static_cast<std::size_t>(y / chromaStep);
        std::uint8_t* cb = picture.data[1] + chromaRow * picture.linesize[1];
        std::uint8_t* cr = picture.data[2] + chromaRow * picture.linesize[2];
        for (int x = 0; x < layout.width; x += 2) {
            int r = 0, g = 0, b = 0;
            // Four samples are summed in either format: in 4:2:2 below equals src, so the row
            // counts twice and the division by 4 still holds.
            for (const std::uint8_t* line : {src, below}) {
                for (int xx : {x, x + 1}) {
                    // An odd width pairs the last column with itself.
                    const std::uint8_t* p = pixel(line, std::min(xx, layout.width - 1));
                    b += p[0];
                    g += p[1];
                    r += p[2];
                }
            }
            cb[x / 2] = Cb((r + 2) / 4, (g + 2) / 4, (b + 2) / 4);
            cr[x / 2] = Cr((r + 2) / 4, (g + 2) / 4, (b + 2) / 4);
        }
    }
    return true;
}

}  // namespace zv::mpeg12
