// Any ".prd" side file beside a fixed scene whose predictive fields of every
// element family name it.
#include <cstdint>
#include <string>

#include "SceneFuzz.h"

// The input becomes the contents of p.prd and is compiled beside a scene that stays the same, with
// the flag that allows predictive fields. The run traps if a failed compilation gives no error
// text or a successful one delivers an empty unit.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string scene =
        "Group { children [\n"
        "  QuantizationParameter { position3DQuant TRUE position3DMin -10 -10 -10 position3DMax 10 10 10\n"
        "    position2DQuant TRUE position2DMin -10 -10 position2DMax 10 10 colorQuant TRUE keyQuant TRUE\n"
        "    normalQuant TRUE }\n"
        "  ScalarInterpolator { key PREDICTIVE p [0 0.25 0.5 0.75 1] }\n"
        "  PositionInterpolator { keyValue PREDICTIVE p [0 0 0, 1 2 3, 4 5 6, 7 8 9] }\n"
        "  OrientationInterpolator { keyValue PREDICTIVE p [0 1 0 0, 0 1 0 1.57, 1 0 0 3.14] }\n"
        "  ColorInterpolator { keyValue PREDICTIVE p [1 0 0, 0 1 0, 0 0 1] }\n"
        "  NormalInterpolator { keyValue PREDICTIVE p [0 0 1, 0 1 0, 1 0 0] }\n"
        "  Shape { geometry IndexedFaceSet2D { coord Coordinate2D { point PREDICTIVE p [0 0, 1 0, 1 1, 0 1] }\n"
        "    coordIndex PREDICTIVE p [0 1 2 -1 0 2 3 -1] } }\n"
        "] }\n";
    // The string is built from pointer and length, so zero bytes in the input stay part of the
    // side file.
    CompileForFuzzing(scene, 1u << 5, {{"p.prd", std::string(reinterpret_cast<const char*>(data), size)}});
    return 0;
}
