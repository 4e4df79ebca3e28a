#pragma once
// Functions of the MPEG-4 engine library are exported with C linkage.
#define ZARV4E_API extern "C" __attribute__((visibility("default")))
