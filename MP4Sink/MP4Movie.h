// The movie-file functions of the MPEG-4 engine library as the MP4 output uses
// them, and the one table that turns their results into status words.
#pragma once

#include <cstdint>

#include "FrameworkAPI/Status.h"
#include "engines/zarv4e/Zarv4E.h"

// 0 gives 0x0800; every other result its status word.
Status MovieResultToStatus(MP4Result result);

// Writes a 32-bit host-order value into a handle that holds at least 4 bytes.
void StoreHandleWord(MP4Handle handle, std::uint32_t value);
