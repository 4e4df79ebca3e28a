// Converter selection: the mode rule, the process-wide converter state and
// the selection table, one row per converter, walked by SelectInputConverter.
#include <cmath>
#include <cstdlib>
#include <iterator>

#include "api/convert/ConvertKernels.h"
#include "api/convert/InputConverter.h"

namespace zv::convert {
namespace {

// ---- Process-wide state -------------------------------------------------------

ConverterGeometryRecord converterGeometry;
// Cleared at the start of each selection and set again only when a table row matches and its
// geometry fits, so a failed call leaves null here. The rows that carry a second converter are the
// DV ones for mode 1.
InputConverter dvLineConverter = nullptr;
// Zero or nonzero is all that the lookup distinguishes; a value of 4 selects the same rows as 1.
std::int32_t processorExtFlag = 0;
// Affects mode 0 of the packed and RGB formats; the other rows accept either value.
std::int32_t frameModeWord = 0;
// Compared exactly with the RGB rows, which exist for 24 and 32. At the initial 0, or at 16, an
// RGB selection finds no row and returns null.
std::int32_t inputBitDepth = 0;

// w(k) for k = -12 .. +12, as every selection rebuilds it.
std::uint32_t directionWeights[kDirectionWeightCount] = {99, 99, 98, 96, 94, 91, 86, 80, 73, 66, 60, 56, 55,
                                                         56, 60, 66, 73, 80, 86, 91, 94, 96, 98, 99, 99};
// Integer division puts the centre at index 12 of the 25 weights, leaving 12 entries on either
// side.
constexpr int kWeightCentre = kDirectionWeightCount / 2;

// Computes 100 * (1 - 0.45 * exp(-k * k / 30)) for one half and mirrors it, so the weight depends
// on the distance from the centre alone. At k = 0 both writes hit the same element.
void RebuildDirectionWeights() {
    for (int k = 0; k <= kWeightCentre; ++k) {
        const double weight = (std::exp(-(k * k) / 30.0) * -0.45 + 1.0) * 100.0;
        // The fraction is dropped, not rounded: k = 5 gives about 80.4 and stores 80, k = 12 gives
        // about 99.6 and stores 99. Rounding would store 100 there and disagree with the initial
        // table.
        const auto truncated = static_cast<std::uint32_t>(weight);
        directionWeights[kWeightCentre + k] = truncated;
        directionWeights[kWeightCentre - k] = truncated;
    }
}

// ---- The FourCC catalogue ---------------------------------------------------------

constexpr std::uint32_t FourCC(const char (&text)[5]) {
    // The first character lands in the lowest byte, so "YUY2" becomes 0x32595559. Going through
    // unsigned char keeps a character above 127 from sign-extending over the other bytes. The
    // parameter type accepts arrays of exactly five chars, so a literal of another length does not
    // compile.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[3])) << 24;
}

// Several FourCCs may share one code. The comparison is on the whole number, so letter case
// counts: "cyuv" is listed, "CYUV" is not.
struct CompressionEntry {
    std::uint32_t biCompression;
    std::int32_t code;
};
// "Y41P" and "Y411" are packed 4:1:1 and absent here: the planar 4:2:0
// converters would read them as another layout.
constexpr CompressionEntry kCompressions[] = {
    {0, kInputFormatRGB},                 // BI_RGB
    {FourCC("YUY2"), kInputFormatYUY2}, {FourCC("VYUY"), kInputFormatYUY2},
    {FourCC("YVYU"), kInputFormatYVYU}, {FourCC("UYVY"), kInputFormatUYVY},
    {FourCC("YVU9"), kInputFormatYVU9}, {FourCC("I420"), kInputFormatI420},
    {FourCC("IYUV"), kInputFormatI420}, {FourCC("YV12"), kInputFormatYV12},
    {FourCC("cyuv"), kInputFormatCYUV}, {FourCC("dvsd"), kInputFormatDV},
};

// ---- The selection table ------------------------------------------------------------

enum class Chroma : std::int8_t { k420, k422 };
// Zero and Set split the rows by the frame mode word; Any ignores it.
enum class FrameModeMatch : std::int8_t { Any, Zero, Set };
constexpr std::int8_t kAnyMode = -1;
constexpr std::int8_t kAnyExt = -1;
// Zero doubles as the wildcard, so a row cannot demand a bit depth of 0.
constexpr std::int8_t kAnyBits = 0;

// The fields from code to bits form the key; heightStep is checked after the key has matched, and
// the converters are the result. A new row must not share a key combination with an existing one,
// because the search stops at the first match.
struct SelectionEntry {
    std::int32_t code;
    Chroma chroma;
    std::int8_t mode;  // 0 .. 3, or any (4:2:2 converts line for line)
    FrameModeMatch frameMode;
    std::int8_t ext;   // extended-processor flag 0 or 1, or any
    std::int8_t bits;  // RGB bit depth, or any
    std::int8_t heightStep;  // the picture height must be a multiple of it
    InputConverter converter;
    // Rows that omit it get null, which DvLineConverter() then reports.
    InputConverter dvLine = nullptr;
};

using C = Chroma;
using F = FrameModeMatch;

// Rows for the packed formats whose modes 1 to 3 have one converter each, or
// a plain and an extended one.
#define ZV_PACKED_ROWS(code, name, m1Plain, m1Ext, m2Plain, m2Ext, m3Plain, m3Ext)       \
    {code, C::k420, 0, F::Zero, kAnyExt, kAnyBits, 2, Convert##name##To420M0},         \
    {code, C::k420, 0, F::Set, kAnyExt, kAnyBits, 2, Convert##name##To420M0FrameMode}, \
    {code, C::k420, 1, F::Any, 0, kAnyBits, 2, m1Plain},                               \
    {code, C::k420, 1, F::Any, 1, kAnyBits, 2, m1Ext},                                 \
    {code, C::k420, 2, F::Any, 0, kAnyBits, 2, m2Plain},                               \
    {code, C::k420, 2, F::Any, 1, kAnyBits, 2, m2Ext},                                 \
    {code, C::k420, 3, F::Any, 0, kAnyBits, 2, m3Plain},                               \
    {code, C::k420, 3, F::Any, 1, kAnyBits, 2, m3Ext}

// There are no 4:2:0 rows for modes 2 and 3, so RGB input with those modes selects nothing.
// ConverterModeFor can return 2 for RGB, when hD1 and deinterlacing of a tall source coincide.
#define ZV_RGB_ROWS(bits, name)                                                          \
    {kInputFormatRGB, C::k420, 0, F::Zero, kAnyExt, bits, 2, Convert##name##To420M0},          \
    {kInputFormatRGB, C::k420, 0, F::Set, kAnyExt, bits, 2, Convert##name##To420M0FrameMode},  \
    {kInputFormatRGB, C::k420, 1, F::Any, 0, bits, 2, Convert##name##To420M1},                 \
    {kInputFormatRGB, C::k420, 1, F::Any, 1, bits, 2, Convert##name##To420M1Ext},              \
    {kInputFormatRGB, C::k422, kAnyMode, F::Any, kAnyExt, bits, 1, Convert##name##To422}

// Covers modes 0 and 1, which share a height step. Modes 2 and 3 are written out beside each use
// because their steps differ, for example 4, 8 and 2 for YVU9.
#define ZV_PLANAR_ROWS(code, name, m0, heightStep)                                       \
    {code, C::k420, 0, F::Any, kAnyExt, kAnyBits, heightStep, m0},                       \
    {code, C::k420, 1, F::Any, 0, kAnyBits, heightStep, Convert##name##To420M1},         \
    {code, C::k420, 1, F::Any, 1, kAnyBits, heightStep, Convert##name##To420M1Ext}

// A combination without a row is unsupported and yields null: 4:2:2 output from cyuv, YVU9, I420
// or YV12, for instance, or DV to 4:2:0 in modes 2 and 3.
const SelectionEntry kSelectionTable[] = {
    // YUY2: two variants almost everywhere.
    {kInputFormatYUY2, C::k420, 0, F::Zero, 0, kAnyBits, 2, ConvertYUY2To420M0},
    {kInputFormatYUY2, C::k420, 0, F::Zero, 1, kAnyBits, 2, ConvertYUY2To420M0Ext},
    {kInputFormatYUY2, C::k420, 0, F::Set, 0, kAnyBits, 2, ConvertYUY2To420M0FrameMode},
    {kInputFormatYUY2, C::k420, 0, F::Set, 1, kAnyBits, 2, ConvertYUY2To420M0FrameModeExt},
    {kInputFormatYUY2, C::k420, 1, F::Any, 0, kAnyBits, 2, ConvertYUY2To420M1},
    {kInputFormatYUY2, C::k420, 1, F::Any, 1, kAnyBits, 2, ConvertYUY2To420M1Ext},
    {kInputFormatYUY2, C::k420, 2, F::Any, 0, kAnyBits, 2, ConvertYUY2To420M2},
    {kInputFormatYUY2, C::k420, 2, F::Any, 1, kAnyBits, 2, ConvertYUY2To420M2Ext},
    {kInputFormatYUY2, C::k420, 3, F::Any, 0, kAnyBits, 2, ConvertYUY2To420M3},
    {kInputFormatYUY2, C::k420, 3, F::Any, 1, kAnyBits, 2, ConvertYUY2To420M3Ext},
    {kInputFormatYUY2, C::k422, kAnyMode, F::Any, 0, kAnyBits, 1, ConvertYUY2To422},
    {kInputFormatYUY2, C::k422, kAnyMode, F::Any, 1, kAnyBits, 1, ConvertYUY2To422Ext},

    ZV_PACKED_ROWS(kInputFormatYVYU, YVYU, ConvertYVYUTo420M1, ConvertYVYUTo420M1Ext, ConvertYVYUTo420M2,
                   ConvertYVYUTo420M2, ConvertYVYUTo420M3, ConvertYVYUTo420M3),
    {kInputFormatYVYU, C::k422, kAnyMode, F::Any, kAnyExt, kAnyBits, 1, ConvertYVYUTo422},

    ZV_PACKED_ROWS(kInputFormatUYVY, UYVY, ConvertUYVYTo420M1, ConvertUYVYTo420M1Ext, ConvertUYVYTo420M2,
                   ConvertUYVYTo420M2, ConvertUYVYTo420M3, ConvertUYVYTo420M3),
    {kInputFormatUYVY, C::k422, kAnyMode, F::Any, kAnyExt, kAnyBits, 1, ConvertUYVYTo422},

    ZV_PACKED_ROWS(kInputFormatCYUV, CYUV, ConvertCYUVTo420M1, ConvertCYUVTo420M1Ext, ConvertCYUVTo420M2,
                   ConvertCYUVTo420M2, ConvertCYUVTo420M3, ConvertCYUVTo420M3),

    // YVU9: the chroma rows repeat whole source rows, so the height must
    // cover them (H/4 rows in modes 0 and 1, H/8 in mode 2).
    ZV_PLANAR_ROWS(kInputFormatYVU9, YVU9, ConvertYVU9To420M0, 4),
    {kInputFormatYVU9, C::k420, 2, F::Any, kAnyExt, kAnyBits, 8, ConvertYVU9To420M2},
    {kInputFormatYVU9, C::k420, 3, F::Any, kAnyExt, kAnyBits, 2, ConvertYVU9To420M3},

    // I420 / IYUV and YV12 share the planar converters.
    ZV_PLANAR_ROWS(kInputFormatI420, Planar, ConvertPlanarTo420M0, 2),
    {kInputFormatI420, C::k420, 2, F::Any, kAnyExt, kAnyBits, 4, ConvertPlanarTo420M2},
    {kInputFormatI420, C::k420, 3, F::Any, kAnyExt, kAnyBits, 2, ConvertPlanarTo420M3},
    ZV_PLANAR_ROWS(kInputFormatYV12, Planar, ConvertPlanarTo420M0, 2),
    {kInputFormatYV12, C::k420, 2, F::Any, kAnyExt, kAnyBits, 4, ConvertPlanarTo420M2},
    {kInputFormatYV12, C::k420, 3, F::Any, kAnyExt, kAnyBits, 2, ConvertPlanarTo420M3},

    // DV: decoded frames; in mode 1 the planar deinterlacer runs on them.
    {kInputFormatDV, C::k420, 0, F::Any, kAnyExt, kAnyBits, 2, ConvertDVTo420},
    {kInputFormatDV, C::k420, 1, F::Any, 0, kAnyBits, 2, ConvertDVTo420, ConvertPlanarTo420M1},
    {kInputFormatDV, C::k420, 1, F::Any, 1, kAnyBits, 2, ConvertDVTo420, ConvertPlanarTo420M1Ext},
    {kInputFormatDV, C::k422, kAnyMode, F::Any, kAnyExt, kAnyBits, 1, ConvertDVTo422},

    ZV_RGB_ROWS(24, RGB24),
    ZV_RGB_ROWS(32, RGB32),
};

#undef ZV_PACKED_ROWS
#undef ZV_RGB_ROWS
#undef ZV_PLANAR_ROWS

// Besides its arguments this reads the process-wide extension flag, frame mode and bit depth, so
// their setters must run before SelectInputConverter; a later change takes effect at the next
// selection.
bool Matches(const SelectionEntry& e, std::int32_t code, Chroma chroma, std::int32_t mode) {
    if (e.code != code || e.chroma != chroma) return false;
    if (e.mode != kAnyMode && e.mode != mode) return false;
    if (e.frameMode == F::Zero && frameModeWord != 0) return false;
    if (e.frameMode == F::Set && frameModeWord == 0) return false;
    if (e.ext != kAnyExt && e.ext != (processorExtFlag != 0 ? 1 : 0)) return false;
    if (e.bits != kAnyBits && e.bits != inputBitDepth) return false;
    return true;
}

// Source luma lines a converter reads for a picture of the given height.
std::int64_t SourceLinesRead(Chroma chroma, std::int32_t mode, std::int32_t height) {
    // The mode is ignored here because 4:2:2 rows accept any mode and convert line for line.
    if (chroma == C::k422) return height;
    switch (mode) {
    case 2: return height / 2;
    // Widened before doubling so that a large height cannot overflow: a 288-line picture needs 576
    // source lines, while mode 2 would need 144.
    case 3: return 2 * static_cast<std::int64_t>(height);
    default: return height;
    }
}

// Whether the converter of entry e can convert this geometry without
// touching memory outside the caller's frame or the engine's planes.
bool GeometryFits(const SelectionEntry& e, const InputFrameGeometry& g, std::int32_t mode) {
    const bool dv = g.InputFormatCode == kInputFormatDV;
    // DV's centred copy works on whole 16-column groups of the decoded
    // picture, so any width it covers will do.
    if (g.width <= 0 || (!dv && g.width % 16 != 0)) return false;
    // The step is 1 for 4:2:2, which admits odd heights such as 481; a height of 1 is still
    // refused.
    if (g.height < 2 || g.height % e.heightStep != 0) return false;
    // Sizes are 64-bit so that the products and offset sums below cannot wrap. For 720 x 576 in
    // 4:2:0, luma takes 414720 bytes and each chroma plane 360 * 288 = 103680. With yOffset 0,
    // uOffset must be at least 414720 and vOffset at least uOffset + 103680. Gaps between planes
    // are allowed, overlap and another plane order are not. The destination itself must extend to
    // vOffset + chromaBytes.
    const std::int64_t lumaBytes = static_cast<std::int64_t>(g.width) * g.height;
    const std::int64_t chromaRows = e.chroma == C::k422 ? g.height : g.height / 2;
    const std::int64_t chromaBytes = static_cast<std::int64_t>(g.width / 2) * chromaRows;
    if (g.yOffset < 0 || g.uOffset < g.yOffset + lumaBytes || g.vOffset < g.uOffset + chromaBytes) return false;
    if (dv) return true;
    // A source dimension of zero skips its check.
    if (g.sourceWidth != 0 && g.sourceWidth < g.width) return false;
    // The sign of sourceHeight is ignored; only its magnitude has to cover the lines read.
    if (g.sourceHeight != 0 && std::llabs(g.sourceHeight) < SourceLinesRead(e.chroma, mode, g.height)) return false;
    return true;
}

}  // namespace

// ---- Interfaces ------------------------------------------------------------------------

const ConverterGeometryRecord& ConverterGeometry() { return converterGeometry; }
// Points into the middle of the array, so negative indices down to -12 are valid. There is no
// range check, unlike DirectionWeight, and each selection rewrites the values in place.
const std::uint32_t* DirectionWeightsCentre() { return directionWeights + kWeightCentre; }

std::uint32_t DirectionWeight(int k) {
    if (k < -kWeightCentre || k > kWeightCentre) return 0;
    return directionWeights[kWeightCentre + k];
}

void SetProcessorExtFlag(std::int32_t flag) { processorExtFlag = flag; }
std::int32_t ProcessorExtFlag() { return processorExtFlag; }
void SetConverterFrameMode(std::int32_t frameMode) { frameModeWord = frameMode; }
void SetInputBitDepth(std::int32_t bitCount) { inputBitDepth = bitCount; }
InputConverter DvLineConverter() { return dvLineConverter; }

// Zero is a real entry, RGB, and not a sign of a missing format; an unlisted value gives
// kInputFormatNone.
std::int32_t InputFormatCodeForCompression(std::uint32_t biCompression) {
    for (const CompressionEntry& e : kCompressions)
        if (e.biCompression == biCompression) return e.code;
    return kInputFormatNone;
}

// Adds up independent conditions. The last two exclude each other through biHeight, and so do the
// second and third, so the result stays within 0 to 3. The comparison is signed: a negative
// biHeight counts as not above 288.
std::int32_t ConverterModeFor(std::int32_t hD1_mode, std::int32_t bDeinterlace, std::int32_t biHeight,
                              std::int32_t inputFormatCode, std::int32_t geometryHeight) {
    const bool hD1 = hD1_mode != 0;
    const bool yuv = inputFormatCode != kInputFormatRGB;
    std::int32_t mode = 0;
    if (hD1) ++mode;
    if (biHeight > 288 && bDeinterlace != 0) ++mode;
    // A short source for a tall picture: hD1 with biHeight 240 and geometryHeight 480 gives mode
    // 2, which reads 480 / 2 = 240 lines.
    if (yuv && hD1 && geometryHeight > 288 && biHeight <= 288) ++mode;
    // The reverse case: hD1, deinterlacing, biHeight 480 and geometryHeight 240 give 1 + 1 + 1 =
    // mode 3, which reads 2 * 240 = 480 lines.
    if (yuv && hD1 && biHeight > 288 && geometryHeight <= 288) ++mode;
    return mode;
}

// Records the geometry before validating it, so even a call that returns null replaces the shared
// record, unless the geometry pointer itself is null. A returned converter relies on that record
// and must not be used after a selection for another geometry.
InputConverter SelectInputConverter(InputFrameGeometry* geometry, std::int32_t mode, std::int32_t chroma422) {
    dvLineConverter = nullptr;
    if (geometry == nullptr) return nullptr;
    const InputFrameGeometry& g = *geometry;
    const Chroma chroma = chroma422 != 0 ? C::k422 : C::k420;

    converterGeometry.width = g.width;
    converterGeometry.height = g.height;
    converterGeometry.pixels = g.pixels;
    converterGeometry.InputFormatCode = g.InputFormatCode;
    converterGeometry.yOffset = g.yOffset;
    converterGeometry.uOffset = g.uOffset;
    converterGeometry.vOffset = g.vOffset;
    converterGeometry.chromaRows = chroma == C::k422 ? g.height : g.height >> 1;
    converterGeometry.groups8 = g.width >> 3;
    converterGeometry.groups4 = g.width >> 2;
    converterGeometry.halfWidth = g.width >> 1;
    converterGeometry.packedLineBytes = 2 * g.width;
    RebuildDirectionWeights();

    // Applies to 4:2:2 as well, although its rows would accept any mode.
    if (mode < 0 || mode > 3) return nullptr;
    for (const SelectionEntry& e : kSelectionTable) {
        if (!Matches(e, g.InputFormatCode, chroma, mode)) continue;
        // The matching row decides: a geometry it cannot take ends the search instead of falling
        // through to later rows.
        if (!GeometryFits(e, g, mode)) return nullptr;
        dvLineConverter = e.dvLine;
        return e.converter;
    }
    return nullptr;
}

}  // namespace zv::convert
