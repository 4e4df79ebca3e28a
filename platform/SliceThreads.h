// How many slice threads the engines' video encoders run: one per processor
// the process may run on, at most 16, and never more than the picture has
// macroblock rows. The engines and the parameter log share this one rule.
#pragma once

#include <algorithm>

namespace zv::platform {

inline constexpr int kMaxSliceThreads = 16;

constexpr int SliceThreadCount(int processors, int pictureHeight) {
    const int rows = std::max(1, (pictureHeight + 15) / 16);
    return std::clamp(processors, 1, std::min(kMaxSliceThreads, rows));
}

}  // namespace zv::platform
