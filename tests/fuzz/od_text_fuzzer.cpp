// Any descriptor text inside an UPDATE OD command of a fixed scene.
#include <cstdint>
#include <string>

#include "SceneFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string scene = "Group {}\nAT 0 UPDATE OD [ " +
                              std::string(reinterpret_cast<const char*>(data), size) + " ]\n";
    CompileForFuzzing(scene, 0);
    return 0;
}
