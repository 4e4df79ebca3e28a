/*
 * Compares two C strings byte by byte, folding just ASCII a to z, so the result doesn't depend on
 * the locale and bytes from 128 up compare by value.
 */
#include "od/CompareNoCase.h"

namespace {

int Upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

}  // namespace

std::int32_t CompareNoCase(const char* a, const char* b) {
    if (!a) return b ? -1 : 0;
    if (!b) return 1;
    for (;; ++a, ++b) {
        const auto ca = static_cast<unsigned char>(*a);
        const auto cb = static_cast<unsigned char>(*b);
        if (ca == 0 || cb == 0) {
            if (ca == cb) return 0;
            return ca == 0 ? -1 : 1;
        }
        const int diff = Upper(ca) - Upper(cb);
        if (diff != 0) return diff;
    }
}
