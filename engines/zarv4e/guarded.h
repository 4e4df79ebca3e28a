// Keeps C++ exceptions from crossing the library's C interface.
#pragma once

#include <new>

namespace zarv4e {

// Runs body; memory exhaustion inside it becomes the given failure.
template <class Result, class Body>
Result Guarded(Result onNoMemory, Body&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return onNoMemory;
    }
}

}  // namespace zarv4e
