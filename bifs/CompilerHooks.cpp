/*
 * Keeps the two hook pointers for the whole process: null until set, replaced by a later set,
 * neither locked nor owned here.
 */
#include "bifs/CompilerHooks.h"

namespace {
PredictiveFieldEncoder g_predictive = nullptr;
const NodeRegistration* g_script = nullptr;
}  // namespace

void SetPredictiveFieldEncoder(PredictiveFieldEncoder encoder) { g_predictive = encoder; }
PredictiveFieldEncoder GetPredictiveFieldEncoder() { return g_predictive; }

void SetScriptNodeRegistration(const NodeRegistration* registration) { g_script = registration; }
const NodeRegistration* GetScriptNodeRegistration() { return g_script; }
