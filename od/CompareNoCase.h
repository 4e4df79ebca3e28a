// Case-insensitive comparison of two zero-terminated texts, as the scene
// compiler and the descriptor library match names written in text.
#pragma once

#include <cstdint>

// 0 when equal ignoring case; otherwise negative or positive as a sorts
// before or after b (bytes compared unsigned after toupper). Null sorts first:
// (null, null) is 0, (null, text) -1, (text, null) 1; when one text ends
// first the result is -1 or 1.
std::int32_t CompareNoCase(const char* a, const char* b);
