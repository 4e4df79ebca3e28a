// What a ZvError means, in words for the command line.
#pragma once

#include "zarvel/zarvel.h"

#include <string>

namespace zv::tool {

std::string DescribeError(ZvError code);

}  // namespace zv::tool
