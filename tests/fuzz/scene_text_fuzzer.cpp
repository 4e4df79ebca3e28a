// Any scene text through BifsStreamEncoder::Process; the first byte chooses
// the flags (names coded, predictive fields allowed).
#include <cstdint>
#include <string>

#include "SceneFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint32_t flags = ((data[0] & 1) ? 1u << 4 : 0u) | ((data[0] & 2) ? 1u << 5 : 0u);
    CompileForFuzzing(std::string(reinterpret_cast<const char*>(data + 1), size - 1), flags);
    return 0;
}
