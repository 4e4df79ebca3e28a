// How many slice threads the engines' video encoders run: with more than one
// processor the process may run on, one more than the processors (slices are
// uneven, so the spare keeps every processor busy; it is also the count the
// codec library picks by itself, so the streams match its own at defaults);
// at most 16, and never more than the picture has macroblock rows. The
// engines and the parameter log share this one rule.
#pragma once

#include <algorithm>

namespace zv::platform {

inline constexpr int kMaxSliceThreads = 16;

constexpr int SliceThreadCount(int processors, int pictureHeight) {
    const int rows = std::max(1, (pictureHeight + 15) / 16);
    const int wanted = processors > 1 ? processors + 1 : 1;
    return std::clamp(wanted, 1, std::min(kMaxSliceThreads, rows));
}

}  // namespace zv::platform
