/*
 * Converts raw packed or planar frames into the YUV420P picture the encoder takes. Open has to
 * succeed first: it works out where the planes lie, sizes the staging buffer, creates the swscale
 * context and fills the luma table. Convert then runs a fixed sequence for a frame: copy to
 * staging with the top line first, colour conversion, optional luma remap, edge padding. Both
 * calls take the memory layout from one row of the format table.
 */
#include "engines/zarv4e/video_input.h"

#include <algorithm>
#include <cstring>

namespace zarv4e {

namespace {

constexpr InputFormatInfo kInputFormats[] = {
    // code            pixel format          planes bpp sx sy bottomUp vFirst  w  h
    {MP4_INPUT_YUY2, AV_PIX_FMT_YUYV422, 1, 2, 0, 0, false, false, 2, 1},
    {MP4_INPUT_YVYU, AV_PIX_FMT_YVYU422, 1, 2, 0, 0, false, false, 2, 1},
    {MP4_INPUT_UYVY, AV_PIX_FMT_UYVY422, 1, 2, 0, 0, false, false, 2, 1},
    {MP4_INPUT_YVU9, AV_PIX_FMT_YUV410P, 3, 1, 2, 2, false, true, 4, 4},
    {MP4_INPUT_I420, AV_PIX_FMT_YUV420P, 3, 1, 1, 1, false, false, 2, 2},
    {MP4_INPUT_YV12, AV_PIX_FMT_YUV420P, 3, 1, 1, 1, false, true, 2, 2},
    {MP4_INPUT_CYUV, AV_PIX_FMT_UYVY422, 1, 2, 0, 0, true, false, 2, 1},
    {MP4_INPUT_BGR24, AV_PIX_FMT_BGR24, 1, 3, 0, 0, true, false, 1, 1},
    {MP4_INPUT_BGRX32, AV_PIX_FMT_BGR0, 1, 4, 0, 0, true, false, 1, 1},
};

// Room behind the staged frame for the converter's vector loads.
constexpr size_t kStagingPadding = 64;

bool IsRgb(const InputFormatInfo& format) {
    return format.code == MP4_INPUT_BGR24 || format.code == MP4_INPUT_BGRX32;
}

// Replicates the last column of the first `rows` rows and then the last row.
void PadPlane(uint8_t* plane, int32_t stride, int32_t width, int32_t rows, int32_t fullWidth,
              int32_t fullRows) {
    // Without this guard an empty plane would read line[-1] or a row before the plane.
    if (width <= 0 || rows <= 0) return;
    for (int32_t y = 0; y < rows; ++y) {
        uint8_t* line = plane + static_cast<ptrdiff_t>(y) * stride;
        if (fullWidth > width) std::memset(line + width, line[width - 1], fullWidth - width);
    }
    // The last row is copied after its right edge was filled, so the bottom right corner gets
    // valid pixels too.
    const uint8_t* last = plane + static_cast<ptrdiff_t>(rows - 1) * stride;
    for (int32_t y = rows; y < fullRows; ++y)
        std::memcpy(plane + static_cast<ptrdiff_t>(y) * stride, last, fullWidth);
}

}  // namespace

// The result points into a static table, which lets Open keep the pointer for the converter's
// lifetime.
const InputFormatInfo* FindInputFormat(int32_t code) {
    for (const InputFormatInfo& format : kInputFormats)
        if (format.code == code) return &format;
    return nullptr;
}

PictureConverter::~PictureConverter() { sws_freeContext(_scaler); }

// Planar planes are laid out back to back without line padding. YV12 at 176x144 gives luma 25344
// bytes, chroma planes of 6336 bytes at offsets 25344 and 31680, and a frame of 38016 bytes.
int16_t PictureConverter::Open(const InputFormatInfo& format, int32_t width, int32_t height, int32_t blackLevel) {
    if (width <= 0 || height <= 0 || width % format.widthMultiple != 0 || height % format.heightMultiple != 0)
        return ZARV4E_BAD_ARGUMENT;
    _format = &format;
    _width = width;
    _height = height;

    int64_t offset = 0;
    if (format.planes == 1) {
        _planes[0] = {0, width * format.bytesPerPixel, height};
        offset = static_cast<int64_t>(_planes[0].lineBytes) * height;
    } else {
        const int32_t chromaWidth = width >> format.chromaShiftX;
        const int32_t chromaHeight = height >> format.chromaShiftY;
        _planes[0] = {0, width, height};
        offset = static_cast<int64_t>(width) * height;
        for (int i = 1; i < 3; ++i) {
            _planes[i] = {offset, chromaWidth, chromaHeight};
            offset += static_cast<int64_t>(chromaWidth) * chromaHeight;
        }
    }
    _frameBytes = offset;
    _staging.assign(static_cast<size_t>(_frameBytes) + kStagingPadding, 0);

    // A second Open replaces the context of the first; sws_freeContext accepts null.
    sws_freeContext(_scaler);
    _scaler = sws_getContext(width, height, format.pixelFormat, width, height, AV_PIX_FMT_YUV420P,
                             SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (!_scaler) return ZARV4E_CODEC_FAILED;

    // Black 16 is the converter's own studio range; other black levels
    // stretch luma so that white moves up with black moving down.
    const int32_t black = (blackLevel >= 0 && blackLevel <= 16) ? blackLevel : 16;
    _remapLuma = IsRgb(format) && black != 16;
    if (_remapLuma) {
        // Black 0 gives white 254, so the table maps 16 to 0, 126 to 128 and 235 to 254. Inputs
        // outside 16..235 are clamped to those ends first.
        const double white = 234.0 + (16 - black) * 20.0 / 16.0;
        for (int y = 0; y < 256; ++y) {
            const double v = black + (std::clamp(y, 16, 235) - 16) * (white - black) / 219.0;
            _lumaMap[y] = static_cast<uint8_t>(std::clamp(static_cast<int>(v + 0.5), 0, 255));
        }
    }
    return ZARV4E_OK;
}

void PictureConverter::StageFrame(const uint8_t* frame) {
    if (!_format->bottomUp) {
        std::memcpy(_staging.data(), frame, static_cast<size_t>(_frameBytes));
        return;
    }
    // Bottom-up formats are single-plane: lines are reversed while copying.
    const SourcePlane& plane = _planes[0];
    for (int32_t y = 0; y < plane.lines; ++y)
        std::memcpy(_staging.data() + static_cast<size_t>(y) * plane.lineBytes,
                    frame + static_cast<size_t>(plane.lines - 1 - y) * plane.lineBytes, plane.lineBytes);
}

// The picture may be larger than the source but not smaller. Its pixel format is not checked, so
// YUV420P is a precondition.
int16_t PictureConverter::Convert(const uint8_t* frame, AVFrame* picture) {
    if (!_scaler || !frame || !picture || picture->width < _width || picture->height < _height)
        return ZARV4E_BAD_ARGUMENT;
    StageFrame(frame);

    // swscale takes arrays of four plane pointers and strides; the unused ones stay null and zero.
    const uint8_t* source[4] = {};
    int sourceStride[4] = {};
    for (int i = 0; i < _format->planes; ++i) {
        // YV12 and YVU9 keep V before U; the converter wants U first.
        const int from = (_format->chromaVFirst && i > 0) ? 3 - i : i;
        source[i] = _staging.data() + _planes[from].offset;
        sourceStride[i] = _planes[from].lineBytes;
    }
    if (sws_scale(_scaler, source, sourceStride, 0, _height, picture->data, picture->linesize) != _height)
        return ZARV4E_CODEC_FAILED;
    // The remap comes before the padding, so the repeated edge pixels carry the remapped luma.
    if (_remapLuma) ApplyBlackLevel(picture);
    PadEdges(picture);
    return ZARV4E_OK;
}

void PictureConverter::ApplyBlackLevel(AVFrame* picture) const {
    for (int32_t y = 0; y < _height; ++y) {
        uint8_t* line = picture->data[0] + static_cast<ptrdiff_t>(y) * picture->linesize[0];
        for (int32_t x = 0; x < _width; ++x) line[x] = _lumaMap[line[x]];
    }
}

// Chroma sizes round up because RGB input may have odd sizes: a width of 5 has 3 chroma columns.
void PictureConverter::PadEdges(AVFrame* picture) const {
    PadPlane(picture->data[0], picture->linesize[0], _width, _height, picture->width, picture->height);
    for (int i = 1; i < 3; ++i)
        PadPlane(picture->data[i], picture->linesize[i], AV_CEIL_RSHIFT(_width, 1), AV_CEIL_RSHIFT(_height, 1),
                 AV_CEIL_RSHIFT(picture->width, 1), AV_CEIL_RSHIFT(picture->height, 1));
}

}  // namespace zarv4e
