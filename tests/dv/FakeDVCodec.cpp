// A DV codec library for the front's tests: records its calls and "decodes"
// every frame to the pattern of FakeDVPicture.h. FAKE_DV_OPEN_FAILS in the
// environment makes the open fail; built with FAKE_DV_WITHOUT_DECOMPRESS it
// lacks the decompress function.
#include <cstdlib>

#include "tests/dv/FakeDVPicture.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
fakedv::Record g_record {};
fakedv::Form g_decoder {};
}  // namespace

FAKE_EXPORT const fakedv::Record* FakeDVRecordOf() { return &g_record; }

FAKE_EXPORT void* DVCodecOpen(std::int32_t mode, std::int32_t ntsc, std::int32_t halfWidth) {
    ++g_record.openCalls;
    g_record.lastOpen = {mode, ntsc, halfWidth};
    if (std::getenv("FAKE_DV_OPEN_FAILS") != nullptr) return nullptr;
    g_decoder = {mode, ntsc, halfWidth};
    return &g_decoder;
}

#ifndef FAKE_DV_WITHOUT_DECOMPRESS
FAKE_EXPORT std::int32_t DVCodecDecompress(void* handle, const void* compressed, void* output) {
    ++g_record.decompressCalls;
    g_record.lastCompressed = compressed;
    if (handle != &g_decoder || output == nullptr) return -1;
    fakedv::FillPicture(g_decoder, static_cast<std::uint8_t*>(output));
    return 0;
}
#endif

FAKE_EXPORT void DVCodecClose(void* handle) {
    if (handle == &g_decoder) ++g_record.closeCalls;
}
