// DV input ("dvsd"): ConvertDVTo420 and ConvertDVTo422 (declared with the
// other converters in InputConverter.h) have the DV codec library decompress
// each frame and put the picture into the engine's planes: straight from the
// decoder, through the DV line converter, or by a centred copy of a
// half-width picture.
//
// The decoder they call is the one the front opened when the job started; the
// front publishes it here with SetDVDecoder and withdraws it with
// ClearDVDecoder before the library is unloaded.
#pragma once

#include <cstdint>

#include "api/convert/InputConverter.h"

namespace zv::convert {

using DVCodecHandle = void*;
// Decompresses one DV frame into output, in the layout the decoder was opened
// for (see DVDecoderForm). The result is the library's own.
using DVCodecDecompressFn = std::int32_t (*)(DVCodecHandle handle, const void* compressed, void* output);

// The DV library's open arguments, which fix the decompressed layout:
//   mode 2, full width: I420 720 x H (U plane, then V, rows of 360, H/2 rows)
//   mode 2, half width: H luma lines of 360, then two chroma planes of H/2 rows of 180
//   mode 3, full width: YUY2, H lines of 1,440 bytes
//   mode 3, half width: H luma lines of 360, then two chroma planes of H rows of 180
// H is 480 (ntsc) or 576. The first chroma plane is U, the second V.
struct DVDecoderForm {
    std::int32_t mode = 0;  // 2 for a 4:2:0 job, 3 for 4:2:2
    std::int32_t ntsc = 0;  // 1 unless the picture has 576 lines
    std::int32_t halfWidth = 0;  // 1 for pictures narrower than 480
};

constexpr std::int32_t kDVMode420 = 2;
constexpr std::int32_t kDVMode422 = 3;
constexpr std::int32_t kDVFullWidth = 720;
constexpr std::int32_t kDVHalfWidth = 360;
constexpr std::int32_t kDVLines525 = 480;
constexpr std::int32_t kDVLines625 = 576;
// Largest decompressed picture: 720 x 576 at two bytes a pixel.
constexpr std::int32_t kDVMaxPictureBytes = kDVFullWidth * kDVLines625 * 2;
// Size of the process-wide buffer that receives every picture that does not
// go straight into the engine's planes.
constexpr std::int32_t kDvFrameBufferBytes = 1'048'832;

// The decoder's open arguments for a job's picture and chroma form.
DVDecoderForm DVDecoderFormFor(std::int32_t width, std::int32_t height, std::int32_t chroma422);

// The picture sizes a DV job can have: 480 or 576 lines, and 720 columns or
// 1 to 360. The decoder writes whole frames in a fixed layout, so any other
// size would overrun the engine's planes or garble its lines.
bool DVPictureSizeSupported(std::int32_t width, std::int32_t height);

// Publishes the open decoder (process-wide; one encoder per process).
void SetDVDecoder(DVCodecDecompressFn decompress, DVCodecHandle handle, const DVDecoderForm& form);
void ClearDVDecoder();
// Frames of the open decoder's job that did not decode (the frame before
// stood in for each; before the first good frame the conversion failed).
std::int64_t DVFramesFailed();

}  // namespace zv::convert
