// The picture the fake DV library "decodes": a sample pattern that tells
// plane, row and column apart, written in the layout of the open arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace fakedv {

struct Form {
    std::int32_t mode;  // 2: 4:2:0, 3: 4:2:2
    std::int32_t ntsc;
    std::int32_t halfWidth;
};

// Calls the fake library saw; read through the exported FakeDVRecordOf.
struct Record {
    std::int32_t openCalls;
    Form lastOpen;
    std::int32_t decompressCalls;
    std::int32_t closeCalls;
    const void* lastCompressed;
};

enum Plane { kLuma = 0, kFirstChroma = 1, kSecondChroma = 2 };

inline std::uint8_t Sample(int plane, int row, int col) {
    return static_cast<std::uint8_t>((col + 131 * row + 59 * plane) % 251);
}

inline int Lines(const Form& f) { return f.ntsc ? 480 : 576; }
inline int LumaWidth(const Form& f) { return f.halfWidth ? 360 : 720; }
inline int ChromaRows(const Form& f) { return f.mode == 3 ? Lines(f) : Lines(f) / 2; }
inline std::size_t PictureBytes(const Form& f) {
    return std::size_t(LumaWidth(f)) * Lines(f) + 2 * std::size_t(LumaWidth(f) / 2) * ChromaRows(f);
}

inline void FillPicture(const Form& f, std::uint8_t* out) {
    const int lines = Lines(f), width = LumaWidth(f), cw = width / 2, rows = ChromaRows(f);
    if (f.mode == 3 && !f.halfWidth) {  // packed Y0 U Y1 V
        for (int r = 0; r < lines; ++r)
            for (int x = 0; x < cw; ++x) {
                std::uint8_t* o = out + std::size_t(r) * width * 2 + 4 * x;
                o[0] = Sample(kLuma, r, 2 * x);
                o[1] = Sample(kFirstChroma, r, x);
                o[2] = Sample(kLuma, r, 2 * x + 1);
                o[3] = Sample(kSecondChroma, r, x);
            }
        return;
    }
    for (int r = 0; r < lines; ++r)
        for (int c = 0; c < width; ++c) *out++ = Sample(kLuma, r, c);
    for (int plane : {kFirstChroma, kSecondChroma})
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cw; ++c) *out++ = Sample(plane, r, c);
}

}  // namespace fakedv
