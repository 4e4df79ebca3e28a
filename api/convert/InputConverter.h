// Input pixel-format converters of the MPEG-1/2 road: the engine encodes
// planar YUV (luma, then Cb and Cr), the application hands over packed or
// planar YUV, RGB or DV. The open chooses one converter per job with
// SelectInputConverter and registers it with the engine, which calls it once
// for every frame.
//
// Process-wide state (one encoder per process): the converter geometry copied
// at selection, the DV line converter slot, the direction weight table, the
// extended-processor flag, the frame-mode word, the RGB bit depth, the colour
// tables and the 15/16-bit RGB table. The open writes them before frames flow;
// the converters only read them.
#pragma once

#include <cstdint>

namespace zv::convert {

// ---- Frame geometry ---------------------------------------------------------

// Codes of the input pixel formats (the open maps FourCCs onto them).
enum InputFormatCode : std::int32_t {
    kInputFormatNone = 0,  // the application fills pictures through its own callback
    kInputFormatYUY2 = 1,  // also "VYUY"
    kInputFormatYVYU = 2,
    kInputFormatUYVY = 3,
    kInputFormatYVU9 = 4,
    kInputFormatI420 = 5,  // I420 and IYUV
    kInputFormatYV12 = 6,
    kInputFormatCYUV = 7,
    kInputFormatDV = 8,  // "dvsd"
    kInputFormatRGB = 100,  // uncompressed RGB (BI_RGB)
};

// The format code of a BITMAPINFOHEADER biCompression value (FourCC bytes
// read as a little-endian word; 0, BI_RGB, gives kInputFormatRGB). Values the
// converters cannot read give kInputFormatNone, which the open refuses with
// -603; "Y41P" and "Y411" (packed 4:1:1) are among them.
std::int32_t InputFormatCodeForCompression(std::uint32_t biCompression);

// The picture geometry of a job. The first seven words are the record the
// open fills and every converter reads, in this order; the offsets are byte
// offsets into the engine's picture buffer (luma stride width, chroma stride
// width / 2).
//
// The three source words describe the application's frame where it differs
// from the picture: 0 means "as the picture" (sourceWidth = width,
// sourceHeight = height, sourceStride = the format's natural row length).
//  - On the callback road the picture is rounded up to 16; sourceWidth and
//    sourceHeight must then hold biWidth and biHeight so that the RGB
//    converters read only the caller's frame (the rounding margin repeats the
//    last column and row).
//  - sourceHeight is signed: a negative value marks a top-down RGB frame.
//  - On the selection road sourceHeight = biHeight lets SelectInputConverter
//    refuse a mode that would read more lines than the frame holds (hD1_mode
//    on short sources, 4:2:2 with a doubled height).
struct InputFrameGeometry {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t pixels = 0;  // width * height
    std::int32_t InputFormatCode = kInputFormatNone;
    std::int32_t yOffset = 0;
    std::int32_t uOffset = 0;
    std::int32_t vOffset = 0;
    std::int32_t sourceWidth = 0;
    std::int32_t sourceHeight = 0;
    std::int32_t sourceStride = 0;  // bytes from one source row to the next
};

// The converter form, the same as the engine's input-frame callback: source
// frame, engine picture buffer, and the pointer registered with the converter
// (always an InputFrameGeometry*). Returns 0 after a converted frame, -1 when
// source or destination is null (nothing is written then).
using InputConverter = std::int32_t (*)(const std::uint8_t* source, std::uint8_t* destination,
                                        void* geometry);

constexpr std::int32_t kConvertOk = 0;
constexpr std::int32_t kConvertNullPointer = -1;

// ---- Selection -----------------------------------------------------------------

// The converter mode from the job's parameters: 0 direct, 1 deinterlace,
// 2 line doubling, 3 line halving (one field). biHeight is compared signed;
// geometryHeight is the height SetInputFormat derived.
std::int32_t ConverterModeFor(std::int32_t hD1_mode, std::int32_t bDeinterlace, std::int32_t biHeight,
                              std::int32_t inputFormatCode, std::int32_t geometryHeight);

// Chooses the converter for a job. Sets the DV line converter slot to null,
// copies the geometry into the process-wide converter geometry, rebuilds the
// direction weight table and walks the selection table by format code,
// chroma form, mode, frame-mode word, extended-processor flag and (RGB) bit
// depth. Returns null when no converter fits, also when the geometry cannot
// be converted safely (width not a positive multiple of 16 outside DV,
// height below 2 or not a multiple the converter needs, plane offsets that
// overlap, or a mode reading more source lines than sourceHeight holds).
// The open must refuse a null result with the input-format code (-603).
InputConverter SelectInputConverter(InputFrameGeometry* geometry, std::int32_t mode, std::int32_t chroma422);

// Process-wide words the open writes before SelectInputConverter.
// The engine loader sets the extended-processor flag (to 1) whenever it loads
// a P4, P3 or K7 class engine; nothing clears it in a running process
// (SetProcessorExtFlag(0) exists for tests).
void SetProcessorExtFlag(std::int32_t flag);
std::int32_t ProcessorExtFlag();
// MapVideoParams copies ZvParams::frameMode here right before the selection.
void SetConverterFrameMode(std::int32_t frameMode);
// SetInputFormat keeps biBitCount here.
void SetInputBitDepth(std::int32_t bitCount);

// The DV line converter of the last selection (null unless DV in mode 1).
InputConverter DvLineConverter();

// Direction weights w(k), k = -12 .. +12, of the edge-directed refinement.
constexpr int kDirectionWeightCount = 25;
std::uint32_t DirectionWeight(int k);

// ---- RGB colour state ------------------------------------------------------------

// The black level word from ZvParams::BlackLevel: 16 - BlackLevel for 0..16,
// 16 for any other value.
std::int32_t BlackFromBlackLevel(std::int32_t blackLevel);
// Rebuilds the luma range, chroma factors and lookup tables for black 0..16
// (values outside are clamped). The context constructor and every open call it.
void BuildColorTables(std::int32_t black);
// The 65,536-entry table of 15/16-bit RGB: layout 1 is 5-5-5, 2 is 5-6-5;
// swapRB exchanges the R and B fields. Other layouts leave the table alone.
// Entries follow the colour tables in force (build those first).
void BuildRGB16Table(std::int32_t swapRB, std::int32_t layout);

// ---- Converters --------------------------------------------------------------------
// All have the InputConverter form. RGB converters read their third argument;
// the others read the geometry recorded by SelectInputConverter.

#define ZV_INPUT_CONVERTERS(X)                                                        \
    /* RGB, 24 and 32 bits, bottom-up DIB (top-down with sourceHeight < 0) */      \
    X(ConvertRGB24To420M0) X(ConvertRGB32To420M0)                                  \
    X(ConvertRGB24To420M0FrameMode) X(ConvertRGB32To420M0FrameMode)                \
    X(ConvertRGB24To420M1) X(ConvertRGB32To420M1)                                  \
    X(ConvertRGB24To420M1Ext) X(ConvertRGB32To420M1Ext)                            \
    X(ConvertRGB24To422) X(ConvertRGB32To422)                                      \
    /* RGB 15/16 bits, callback road only (BuildRGB16Table first) */               \
    X(ConvertRGB16Frame)                                                           \
    /* packed YUV, mode 0 and 4:2:2 */                                             \
    X(ConvertYUY2To420M0) X(ConvertYUY2To420M0Ext)                                 \
    X(ConvertYUY2To420M0FrameMode) X(ConvertYUY2To420M0FrameModeExt)               \
    X(ConvertYUY2To422) X(ConvertYUY2To422Ext)                                     \
    X(ConvertYVYUTo420M0) X(ConvertYVYUTo420M0FrameMode) X(ConvertYVYUTo422)       \
    X(ConvertUYVYTo420M0) X(ConvertUYVYTo420M0FrameMode) X(ConvertUYVYTo422)       \
    X(ConvertCYUVTo420M0) X(ConvertCYUVTo420M0FrameMode)                           \
    /* packed YUV, modes 1 to 3 */                                                 \
    X(ConvertYUY2To420M1) X(ConvertYUY2To420M1Ext)                                 \
    X(ConvertYVYUTo420M1) X(ConvertYVYUTo420M1Ext)                                 \
    X(ConvertUYVYTo420M1) X(ConvertUYVYTo420M1Ext)                                 \
    X(ConvertCYUVTo420M1) X(ConvertCYUVTo420M1Ext)                                 \
    X(ConvertYUY2To420M2) X(ConvertYUY2To420M2Ext)                                 \
    X(ConvertYVYUTo420M2) X(ConvertUYVYTo420M2) X(ConvertCYUVTo420M2)              \
    X(ConvertYUY2To420M3) X(ConvertYUY2To420M3Ext)                                 \
    X(ConvertYVYUTo420M3) X(ConvertUYVYTo420M3) X(ConvertCYUVTo420M3)              \
    /* YVU9 */                                                                     \
    X(ConvertYVU9To420M0) X(ConvertYVU9To420M1) X(ConvertYVU9To420M1Ext)           \
    X(ConvertYVU9To420M2) X(ConvertYVU9To420M3)                                    \
    /* planar I420 / IYUV / YV12 (also the DV line converter) */                   \
    X(ConvertPlanarTo420M0) X(ConvertPlanarTo420M1) X(ConvertPlanarTo420M1Ext)     \
    X(ConvertPlanarTo420M2) X(ConvertPlanarTo420M3)                                \
    /* DV (decoding through the DV codec library) */                               \
    X(ConvertDVTo420) X(ConvertDVTo422)

#define ZV_DECLARE_INPUT_CONVERTER(name) \
    std::int32_t name(const std::uint8_t* source, std::uint8_t* destination, void* geometry);
ZV_INPUT_CONVERTERS(ZV_DECLARE_INPUT_CONVERTER)
#undef ZV_DECLARE_INPUT_CONVERTER

}  // namespace zv::convert
