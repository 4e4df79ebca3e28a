// Packed YUV in modes 1 to 3 (deinterlace, line doubling, one field) and the
// planar I420 / IYUV / YV12 converters of every mode.
#include <cstring>

#include "api/convert/ConvertKernels.h"
#include "api/convert/InputConverter.h"

namespace zv::convert {
namespace {

// Fills the planar 4:2:0 picture in the destination from one packed or planar YUV frame. The
// converters at the end only choose byte order, source step, direction, averaging and refined
// range, then call one shared routine in the unnamed namespace. Picture size and packed stride
// come from the shared converter geometry and not from the third argument, so that geometry must
// describe the frame before a call. Modes 1 and 2 pass InterpolateLines a callback that supplies
// one source line per pair, while mode 3 picks its lines itself. A null buffer returns
// kConvertNullPointer with nothing written.
Plane LumaPlane(const PicturePlanes& p) { return {p.y, p.width, p.height}; }
Plane CbPlane(const PicturePlanes& p) { return {p.cb, p.halfWidth, p.chromaRows}; }
Plane CrPlane(const PicturePlanes& p) { return {p.cr, p.halfWidth, p.chromaRows}; }

// Takes a 64-bit count so callers can pass width times height without narrowing. The ranges must
// not overlap, and a negative count would turn into a huge size.
void CopyBytes(std::uint8_t* to, const std::uint8_t* from, std::int64_t bytes) {
    std::memcpy(to, from, static_cast<std::size_t>(bytes));
}

// Refined lines of the extended variants, by the last line of the picture.
RefineRange PackedDeinterlaceRefinement(int h) { return {3, h - 5}; }
// Starts two lines later than the packed range and ends alike: a height of 480 gives {5, 475}.
RefineRange PlanarDeinterlaceRefinement(int h) { return {5, h - 5}; }
// Used by the bottom-up CYUV form; a height of 480 gives {6, 478}.
RefineRange CyuvDeinterlaceRefinement(int h) { return {6, h - 2}; }
RefineRange Yuy2DoublingRefinement(int h) { return {7, h - 5}; }

// ---- Packed ------------------------------------------------------------------

struct PackedSource {
    const std::uint8_t* base;
    // Distance between source lines, taken from the geometry and not worked out from the width
    // here.
    int lineBytes;
    // Counts from the start of the buffer even for bottom-up input, since the flip is made on the
    // destination side. There is no range check, so the caller keeps s inside the source.
    const std::uint8_t* Line(int s) const { return RowOf(base, lineBytes, s); }
};

// Modes 1 and 2: pair i unpacks source line 2i (mode 1) or i (mode 2) into
// luma line 2i with its chroma; the lines between are interpolated.
std::int32_t ConvertPackedInterpolated(const std::uint8_t* source, std::uint8_t* destination, PackedOrder order,
                                       bool bottomUp, int sourceStep, Average average, RefineRange refine) {
    if (source == nullptr || destination == nullptr) return kConvertNullPointer;
    const PicturePlanes p = PlanesOf(destination);
    const PackedSource src{source, ConverterGeometry().packedLineBytes};
    const LineKernels& k = Kernels();
    // The bottomUp flag passed here covers only the luma plane; the callback has to place the
    // chroma rows itself.
    InterpolateLines(LumaPlane(p), bottomUp, average, refine, [&](int i, std::uint8_t* luma) {
        // With 240 chroma rows, pair 0 of a bottom-up frame goes to row 239 and pair 239 to row 0.
        // i must stay below chromaRows or the row falls outside the plane.
        const int c = bottomUp ? p.chromaRows - 1 - i : i;
        k.unpackLine(src.Line(sourceStep * i), luma, p.CbRow(c), p.CrRow(c), p.width, order);
    });
    return kConvertOk;
}

// Mode 3: luma line j from source line 2j, chroma row k from source line 4k.
std::int32_t ConvertPackedHalved(const std::uint8_t* source, std::uint8_t* destination, PackedOrder order,
                                 bool bottomUp) {
    if (source == nullptr || destination == nullptr) return kConvertNullPointer;
    const PicturePlanes p = PlanesOf(destination);
    const PackedSource src{source, ConverterGeometry().packedLineBytes};
    const LineKernels& k = Kernels();
    // The source must hold twice the picture's lines: at height 480 the last one read is 958.
    for (int j = 0; j < p.height; ++j) {
        const int line = bottomUp ? p.height - 1 - j : j;
        // Chroma is taken on even luma lines only. The second test keeps the row index inside the
        // plane when the height has more even lines than there are chroma rows.
        if (j % 2 == 0 && j / 2 < p.chromaRows) {
            const int c = bottomUp ? p.chromaRows - 1 - j / 2 : j / 2;
            k.unpackLine(src.Line(2 * j), p.LumaRow(line), p.CbRow(c), p.CrRow(c), p.width, order);
        } else {
            k.unpackLuma(src.Line(2 * j), p.LumaRow(line), p.width, order);
        }
    }
    return kConvertOk;
}

// ---- Planar ------------------------------------------------------------------

// The source planes for a source of `lines` luma lines: luma, then the
// first and the second chroma plane, one after the other.
struct PlanarSource {
    const std::uint8_t* luma;
    // Named by position, not by colour: the routines below store this plane in cb and the second
    // one in cr.
    const std::uint8_t* first;
    const std::uint8_t* second;
    int width;
    int halfWidth;
};
// Assumes rows without padding and an even width and line count, so that each chroma plane is a
// quarter of the luma. For 720 x 480 the planes start at 0, 345600 and 432000.
PlanarSource PlanarSourceOf(const std::uint8_t* source, const PicturePlanes& p, std::int64_t lines) {
    const std::int64_t lumaBytes = static_cast<std::int64_t>(p.width) * lines;
    return {source, source + lumaBytes, source + lumaBytes + lumaBytes / 4, p.width, p.halfWidth};
}

// Fits only sources with as many chroma rows as the picture, which is the case in modes 0 and 1.
// Each plane goes in one copy because source and picture rows are both packed at halfWidth.
void CopyChromaPlanes(const PlanarSource& s, const PicturePlanes& p) {
    const std::int64_t bytes = static_cast<std::int64_t>(p.halfWidth) * p.chromaRows;
    CopyBytes(p.cb, s.first, bytes);
    CopyBytes(p.cr, s.second, bytes);
}

std::int32_t ConvertPlanarDirect(const std::uint8_t* source, std::uint8_t* destination) {
    if (source == nullptr || destination == nullptr) return kConvertNullPointer;
    const PicturePlanes p = PlanesOf(destination);
    const PlanarSource s = PlanarSourceOf(source, p, p.height);
    CopyBytes(p.y, s.luma, static_cast<std::int64_t>(p.width) * p.height);
    CopyChromaPlanes(s, p);
    return kConvertOk;
}

// Keeps the even luma lines and lets InterpolateLines make the odd ones, so the odd source lines
// are never read. Chroma is copied unchanged, without any interpolation.
std::int32_t ConvertPlanarDeinterlaced(const std::uint8_t* source, std::uint8_t* destination, Average average,
                                       RefineRange refine) {
    if (source == nullptr || destination == nullptr) return kConvertNullPointer;
    const PicturePlanes p = PlanesOf(destination);
    const PlanarSource s = PlanarSourceOf(source, p, p.height);
    InterpolateLines(LumaPlane(p), false, average, refine, [&](int i, std::uint8_t* luma) {
        std::memcpy(luma, RowOf(s.luma, s.width, 2 * i), static_cast<std::size_t>(p.width));
    });
    CopyChromaPlanes(s, p);
    return kConvertOk;
}

// The source has half the picture's lines in all three planes, so chroma is line-doubled the same
// way as luma: for a height of 480, 240 luma lines and 120 rows per chroma plane come in.
std::int32_t ConvertPlanarDoubled(const std::uint8_t* source, std::uint8_t* destination) {
    if (source == nullptr || destination == nullptr) return kConvertNullPointer;
    const PicturePlanes p = PlanesOf(destination);
    const PlanarSource s = PlanarSourceOf(source, p, p.height / 2);
    // The inner lambda holds the pointer and width by value, so it stays valid after copyFrom
    // returns.
    auto copyFrom = [](const std::uint8_t* plane, int width) {
        return [plane, width](int i, std::uint8_t* line) {
            std::memcpy(line, RowOf(plane, width, i), static_cast<std::size_t>(width));
        };
    };
    InterpolateLines(LumaPlane(p), false, Average::Plain, kNoRefinement, copyFrom(s.luma, s.width));
    InterpolateLines(CbPlane(p), false, Average::Plain, kNoRefinement, copyFrom(s.first, s.halfWidth));
    InterpolateLines(CrPlane(p), false, Average::Plain, kNoRefinement, copyFrom(s.second, s.halfWidth));
    return kConvertOk;
}

std::int32_t ConvertPlanarHalved(const std::uint8_t* source, std::uint8_t* destination) {
    if (source == nullptr || destination == nullptr) return kConvertNullPointer;
    const PicturePlanes p = PlanesOf(destination);
    // The plane offsets must be based on the full source of twice the picture height, or the
    // chroma pointers would land inside the luma.
    const PlanarSource s = PlanarSourceOf(source, p, 2 * static_cast<std::int64_t>(p.height));
    for (int j = 0; j < p.height; ++j) std::memcpy(p.LumaRow(j), RowOf(s.luma, s.width, 2 * j), static_cast<std::size_t>(p.width));
    // The source chroma planes have twice the picture's rows, so every second row is kept: row 239
    // comes from source row 478.
    for (int r = 0; r < p.chromaRows; ++r) {
        std::memcpy(p.CbRow(r), RowOf(s.first, s.halfWidth, 2 * r), static_cast<std::size_t>(p.halfWidth));
        std::memcpy(p.CrRow(r), RowOf(s.second, s.halfWidth, 2 * r), static_cast<std::size_t>(p.halfWidth));
    }
    return kConvertOk;
}

// Read on each call, so the refined range follows the geometry in force at that moment.
int PictureHeight() { return ConverterGeometry().height; }

}  // namespace

// Gives every converter the same signature, so that they are interchangeable as function pointers.
// The last parameter is unnamed because none of them reads it.
#define ZV_CONVERTER(name) std::int32_t name(const std::uint8_t* source, std::uint8_t* destination, void*)

// Packed, mode 1.
#define ZV_PACKED_M1(name, order)                                                                      \
    ZV_CONVERTER(name##To420M1) {                                                                      \
        return ConvertPackedInterpolated(source, destination, PackedOrder::order, false, 2, Average::Plain, \
                                         kNoRefinement);                                               \
    }                                                                                                  \
    ZV_CONVERTER(name##To420M1Ext) {                                                                   \
        return ConvertPackedInterpolated(source, destination, PackedOrder::order, false, 2, Average::Rounded, \
                                         PackedDeinterlaceRefinement(PictureHeight()));                \
    }
// Each use defines a plain and an Ext function. Ext differs in its rounded average and its refined
// range, {3, 475} for a height of 480.
ZV_PACKED_M1(ConvertYUY2, YUY2)
ZV_PACKED_M1(ConvertYVYU, YVYU)
ZV_PACKED_M1(ConvertUYVY, UYVY)
#undef ZV_PACKED_M1

ZV_CONVERTER(ConvertCYUVTo420M1) {
    // CYUV shares the UYVY byte order and differs in line order: its first source line supplies
    // the last chroma row.
    return ConvertPackedInterpolated(source, destination, PackedOrder::UYVY, true, 2, Average::Plain, kNoRefinement);
}
ZV_CONVERTER(ConvertCYUVTo420M1Ext) {
    return ConvertPackedInterpolated(source, destination, PackedOrder::UYVY, true, 2, Average::Rounded,
                                     CyuvDeinterlaceRefinement(PictureHeight()));
}

// Packed, mode 2.
ZV_CONVERTER(ConvertYUY2To420M2) {
    // Step 1 reads consecutive lines, since the source of mode 2 has only half the picture's
    // lines.
    return ConvertPackedInterpolated(source, destination, PackedOrder::YUY2, false, 1, Average::Plain, kNoRefinement);
}
ZV_CONVERTER(ConvertYUY2To420M2Ext) {
    return ConvertPackedInterpolated(source, destination, PackedOrder::YUY2, false, 1, Average::Rounded,
                                     Yuy2DoublingRefinement(PictureHeight()));
}
ZV_CONVERTER(ConvertYVYUTo420M2) {
    return ConvertPackedInterpolated(source, destination, PackedOrder::YVYU, false, 1, Average::Plain, kNoRefinement);
}
ZV_CONVERTER(ConvertUYVYTo420M2) {
    return ConvertPackedInterpolated(source, destination, PackedOrder::UYVY, false, 1, Average::Plain, kNoRefinement);
}
ZV_CONVERTER(ConvertCYUVTo420M2) {
    return ConvertPackedInterpolated(source, destination, PackedOrder::UYVY, true, 1, Average::Plain, kNoRefinement);
}

// Packed, mode 3.
ZV_CONVERTER(ConvertYUY2To420M3) { return ConvertPackedHalved(source, destination, PackedOrder::YUY2, false); }
// Same work as the plain form: mode 3 interpolates nothing, so there is no average or refined
// range to vary.
ZV_CONVERTER(ConvertYUY2To420M3Ext) { return ConvertPackedHalved(source, destination, PackedOrder::YUY2, false); }
ZV_CONVERTER(ConvertYVYUTo420M3) { return ConvertPackedHalved(source, destination, PackedOrder::YVYU, false); }
ZV_CONVERTER(ConvertUYVYTo420M3) { return ConvertPackedHalved(source, destination, PackedOrder::UYVY, false); }
ZV_CONVERTER(ConvertCYUVTo420M3) { return ConvertPackedHalved(source, destination, PackedOrder::UYVY, true); }

// Planar.
ZV_CONVERTER(ConvertPlanarTo420M0) { return ConvertPlanarDirect(source, destination); }
ZV_CONVERTER(ConvertPlanarTo420M1) {
    return ConvertPlanarDeinterlaced(source, destination, Average::Plain, kNoRefinement);
}
ZV_CONVERTER(ConvertPlanarTo420M1Ext) {
    return ConvertPlanarDeinterlaced(source, destination, Average::Rounded, PlanarDeinterlaceRefinement(PictureHeight()));
}
ZV_CONVERTER(ConvertPlanarTo420M2) { return ConvertPlanarDoubled(source, destination); }
ZV_CONVERTER(ConvertPlanarTo420M3) { return ConvertPlanarHalved(source, destination); }

#undef ZV_CONVERTER

}  // namespace zv::convert
