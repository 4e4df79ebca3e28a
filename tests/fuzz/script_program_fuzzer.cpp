// Any program text as the script of a Script node in a fixed scene.
#include <cstdint>
#include <string>

#include "SceneFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string scene =
        "Group { children [ DEF S Script {\n"
        "  eventIn SFFloat set_x\n  eventOut SFFloat x_changed\n  field SFNode n Transform {}\n"
        "  url \"javascript:" + QuotedForScene(data, size) + "\"\n} ] }\n";
    CompileForFuzzing(scene, 0);
    return 0;
}
