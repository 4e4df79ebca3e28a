// What a ZvError means, and what failed, in words for the command line.
#pragma once

#include "zarvel/zarvel.h"

#include <string>

namespace zv::tool {

std::string DescribeError(ZvError code);

// The engine folder the library uses when none is given.
std::string InstalledEngineFolder();
// The libraries in folder whose names start with prefix that fail to load,
// each with the loader's reason, or that the folder holds no kind of library.
std::string LibraryLoadProblems(const std::string& folder, const std::string& prefix, const std::string& kind);

}  // namespace zv::tool
