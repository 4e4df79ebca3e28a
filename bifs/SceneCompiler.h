// Everything a compilation needs registered, once per process: the node
// catalogue and, through the compiler's hooks, the predictive coder and the
// Script encoder.
#pragma once

#include "bifs/CompilerHooks.h"
#include "bifs/nodes/NodeCatalogue.h"

inline void RegisterSceneCompiler() {
    // Naming a catalogue entry links the catalogue into static builds.
    (void)FindNodeClass(0);
    RegisterNodeCatalogue();
    RegisterPredictiveCoder();
    RegisterScriptEncoder();
}
