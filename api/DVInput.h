// DV input: the DV codec library "DEDoro.dll", loaded from the encoder folder
// when a job with "dvsd" frames starts, its decoder opened for the job's
// chroma form and picture size, and unloaded at the job's close. The DV
// converters (api/convert/DVConvert.h) decode through the decoder opened here.
//
// Process-wide (one encoder per process): the three bound functions and the
// decoder handle, null while no DV library is open. Per context: the module.
#pragma once

#include <cstdint>

#include "api/convert/DVConvert.h"
#include "api/convert/InputConverter.h"
#include "platform/Platform.h"
#include "zarvel/zarvel.h"

namespace zv {

inline constexpr char kDVCodecFileName[] = "DEDoro.dll";
inline constexpr char kDVCodecLoadFailedLine[] = "Error: Failed to dynamically load DV codec.";

// The library's functions, bound by these names.
inline constexpr char kDVCodecOpenName[] = "DVCodecOpen";
inline constexpr char kDVCodecDecompressName[] = "DVCodecDecompress";
inline constexpr char kDVCodecCloseName[] = "DVCodecClose";

// DVCodecOpen(mode, ntsc, halfWidth) -> decoder handle, null on failure:
// mode 2 for a 4:2:0 job, 3 for 4:2:2; ntsc 1 unless the picture has 576
// lines; halfWidth 1 for pictures narrower than 480.
using DVCodecOpenFn = convert::DVCodecHandle (*)(std::int32_t mode, std::int32_t ntsc, std::int32_t halfWidth);
using DVCodecDecompressFn = convert::DVCodecDecompressFn;
using DVCodecCloseFn = void (*)(convert::DVCodecHandle handle);

// True: this build decodes DV. The library itself is looked for only when a
// job starts.
bool DVInputAvailable();

// Loads folder + "DEDoro.dll" (folder "" or ending in a separator; "" looks
// in the installed engines folder), binds the three functions and opens the
// decoder. The module, or null when the library, any of its functions or the
// open is missing (the library is then unloaded again).
platform::LibraryHandle LoadDVCodec(const char* folder, std::int32_t mode, std::int32_t ntsc,
                                    std::int32_t halfWidth);
// Closes the decoder when one is open, clears the functions and the handle,
// and frees the module.
void UnloadDVCodec(platform::LibraryHandle module);

// The start's step for InputFormatCode 8: LoadDVCodec(folder, chroma422 ? 3 :
// 2, height != 576, width < 480). 0 with *module set, or -5 after the log line
// "Error: Failed to dynamically load DV codec." with *module null.
ZvError StartDVInput(const char* folder, const convert::InputFrameGeometry& geometry, std::int32_t chroma422,
                     platform::LibraryHandle* module);
// The close's step: UnloadDVCodec when *module is set, then *module := null.
void StopDVInput(platform::LibraryHandle* module);

// SetInputFormat's check for InputFormatCode 8: 0 for 480 or 576 lines and
// 720 or 1 to 360 columns, else ZV_ERROR_PICTURE_FORMAT (-603). The decoder
// writes whole frames in a fixed layout; any other size would overrun the
// engine's planes or garble its lines.
ZvError CheckDVPictureSize(std::int32_t width, std::int32_t height);

}  // namespace zv
