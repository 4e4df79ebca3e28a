// Pins the calling thread to some of the processors it may run on, for tests
// of what follows the process's CPU affinity. Each test case runs in its own
// process, so the pinning never reaches another case.
#pragma once

#include <sched.h>

namespace zv::test {

// The first `count` processors of the thread's affinity; false (and nothing
// changed) when it has fewer.
inline bool PinToProcessors(int count) {
    cpu_set_t current;
    CPU_ZERO(&current);
    if (sched_getaffinity(0, sizeof current, &current) != 0 || CPU_COUNT(&current) < count) return false;
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
        if (CPU_ISSET(cpu, &current)) {
            CPU_SET(cpu, &chosen);
            ++taken;
        }
    return sched_setaffinity(0, sizeof chosen, &chosen) == 0;
}

inline int ProcessorsNow() {
    cpu_set_t current;
    CPU_ZERO(&current);
    return sched_getaffinity(0, sizeof current, &current) == 0 ? CPU_COUNT(&current) : 1;
}

}  // namespace zv::test
