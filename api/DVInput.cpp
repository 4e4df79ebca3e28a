/*
 * Loads the DV codec library for a job, opens its decoder and registers it with the converters,
 * and undoes this in reverse when the job closes. StartDVInput and StopDVInput are the job's pair
 * of calls around LoadDVCodec and UnloadDVCodec. The bound functions and the handle are shared by
 * the whole process, while the caller keeps the module.
 */
#include "api/DVInput.h"

#include <string>

#include "api/ParamsLog.h"

namespace zv {

namespace {

struct DVCodecState {
    DVCodecOpenFn open = nullptr;
    DVCodecDecompressFn decompress = nullptr;
    DVCodecCloseFn close = nullptr;
    convert::DVCodecHandle handle = nullptr;
};

DVCodecState g_dvCodec;

// The cast is unchecked, so Fn must match the library's real signature for that name.
template <class Fn>
Fn Bind(platform::LibraryHandle module, const char* name) {
    return reinterpret_cast<Fn>(platform::GetLibraryFunction(module, name));
}

void CloseDecoder() {
    // The converters let go of the decoder before it is closed, so that none can decode through a
    // dead handle.
    convert::ClearDVDecoder();
    if (g_dvCodec.handle != nullptr && g_dvCodec.close != nullptr) g_dvCodec.close(g_dvCodec.handle);
    g_dvCodec = {};
}

}  // namespace

bool DVInputAvailable() { return true; }

platform::LibraryHandle LoadDVCodec(const char* folder, std::int32_t mode, std::int32_t ntsc,
                                    std::int32_t halfWidth) {
    const std::string path = std::string(folder != nullptr ? folder : "") + kDVCodecFileName;
    platform::LibraryHandle module = platform::LoadLibraryFile(path.c_str());
    if (module == nullptr) return nullptr;
    platform::RouteCodecDiagnostics(module, &LogCodecDiagnostic);
    // A decoder left open by a job that was never closed cannot serve this
    // one: only one encoder runs per process.
    CloseDecoder();
    g_dvCodec.open = Bind<DVCodecOpenFn>(module, kDVCodecOpenName);
    g_dvCodec.decompress = Bind<DVCodecDecompressFn>(module, kDVCodecDecompressName);
    g_dvCodec.close = Bind<DVCodecCloseFn>(module, kDVCodecCloseName);
    // Every frame goes through decompress and the close ends the decoder, so
    // a library without either cannot serve a job.
    if (g_dvCodec.open != nullptr && g_dvCodec.decompress != nullptr && g_dvCodec.close != nullptr)
        g_dvCodec.handle = g_dvCodec.open(mode, ntsc, halfWidth);
    // Covers a missing function as well as a failed open, since the handle stays null in both
    // cases.
    if (g_dvCodec.handle == nullptr) {
        UnloadDVCodec(module);
        return nullptr;
    }
    convert::SetDVDecoder(g_dvCodec.decompress, g_dvCodec.handle, {mode, ntsc, halfWidth});
    return module;
}

void UnloadDVCodec(platform::LibraryHandle module) {
    // The close function is code inside the module, so the decoder has to be closed before the
    // module is freed.
    CloseDecoder();
    platform::FreeLibraryFile(module);
}

ZvError StartDVInput(const char* folder, const convert::InputFrameGeometry& geometry, std::int32_t chroma422,
                     platform::LibraryHandle* module) {
    // A 720 x 576 picture in a 4:2:0 job gives mode 2, ntsc 0 and halfWidth 0.
    const convert::DVDecoderForm form = convert::DVDecoderFormFor(geometry.width, geometry.height, chroma422);
    *module = LoadDVCodec(folder, form.mode, form.ntsc, form.halfWidth);
    if (*module == nullptr) {
        LogParamsText(kDVCodecLoadFailedLine);
        return ZV_ERROR_DV_CODEC;
    }
    return ZV_OK;
}

void StopDVInput(platform::LibraryHandle* module) {
    // Makes a repeated stop, or one after a failed start, do nothing.
    if (*module == nullptr) return;
    UnloadDVCodec(*module);
    *module = nullptr;
}

ZvError CheckDVPictureSize(std::int32_t width, std::int32_t height) {
    return convert::DVPictureSizeSupported(width, height) ? ZV_OK : ZV_ERROR_PICTURE_FORMAT;
}

}  // namespace zv
