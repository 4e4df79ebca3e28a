// What a ZvError means, and what failed, in words for the command line.
#pragma once

#include "zarvel/zarvel.h"

#include <string>

namespace zv::tool {

std::string DescribeError(ZvError code);

// Why the file at path cannot be created or written ("" when it can); looks
// without creating anything.
std::string OutputFileProblem(const std::string& path);
// Why folder cannot serve as the engine folder ("" when it can).
std::string FolderProblem(const std::string& folder);
// The engine folder the library uses when none is given.
std::string InstalledEngineFolder();
// The libraries in folder whose names start with prefix that fail to load,
// each with the loader's reason, or that the folder holds no kind of library.
std::string LibraryLoadProblems(const std::string& folder, const std::string& prefix, const std::string& kind);

}  // namespace zv::tool
