// The caller's ZvParams and QdnParams / QdnParamsEx onto the engine records,
// the input picture geometry, and the multiplexer set-up.
#include <cmath>
#include <cstring>
#include <algorithm>
#include <limits>

#include "api/DVInput.h"
#include "api/ParamsLog.h"
#include "api/ZarvelContext.h"

using namespace zv;

namespace {

// ---- Parameter log catalogues ------------------------------------------------------

constexpr const char* kQdnParamsNames[24] = {
    "frames_in_group", "frames_in_subgroup", "mpeg_type", "frame_rate_code", "bit_rate",
    "me_performance", "profile", "level", "pixel_aspect_ratio", "video_format",
    "hD1_mode", "audio_mode", "audio_bitrate_index", "audio_frequency", "n_closed_gop_count",
    "bit_rate_mode", "vbr_mode", "vbr_quant_scale", "vbr_maximum_bit_rate", "vbr_average_bit_rate",
    "vbr_maximum_average", "vbr_minimum_average", "nFrames", "n_sequence_hdr_count"};

// Names one 32-bit word of a parameter record for the log; word counts 4-byte units from the start
// of the record, so 28 means the bytes from offset 112.
struct NamedWord {
    const char* name;
    int word;
};
// The extended record's own members, in the order the log lists them.
constexpr NamedWord kQdnParamsExNames[] = {
    {"maxPx", 24}, {"maxPy", 25}, {"maxBx", 26}, {"maxBy", 27},
    {"enable_inverse_telecine", 28}, {"flags_video_parameters1", 29},
    {"flags_sequence_display_ext", 30}, {"display_horizontal_size", 31},
    {"display_vertical_size", 32}, {"simple_bitrate_parameters", 33},
    {"source_video_property_hint", 34}, {"chroma_format", 40}, {"filter_mode", 35},
    {"filter_scale", 36}, {"me_mode", 41}, {"nonlinear_quant", 42}};

// Columns handed to LogParamsField. The extended record has longer member names, so its block uses
// a wider one than the plain record.
constexpr int kQdnColumn = 23;
constexpr int kQdnExColumn = 27;
constexpr int kFormatColumn = 23;

// Reads a record as an array of 32-bit words, so the log can walk it by index instead of by
// member. The index is not checked and must lie inside the record; index 5 reads bytes 20 to 23.
template <class Record>
std::int32_t Word(const Record& record, int index) {
    std::int32_t value;
    // Copying the bytes avoids reading the record through a pointer of another type, which the
    // aliasing rules forbid for an arbitrary record.
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(&record) + index * 4, 4);
    return value;
}

void LogBlockTitle(const char* title) {
    LogParamsText(" ");
    LogParamsText(" ");
    LogParamsText(title);
}

// ---- Input formats ------------------------------------------------------------------

bool PlanarOrCyuv(std::int32_t code) { return code >= convert::kInputFormatYVU9 && code <= convert::kInputFormatCYUV; }

// In 64 bits and saturated, so a width near the word's top stays positive
// for the size checks that refuse it.
std::int32_t RoundUp16(std::int32_t v) {
    // Adding 15 and clearing the low four bits gives the next multiple of 16: 720 stays 720 and
    // 1080 becomes 1088. The cap is 2147483632, the largest multiple of 16 in the type, so an
    // input of 2147483647 yields that instead of wrapping negative.
    return static_cast<std::int32_t>(std::min<std::int64_t>((static_cast<std::int64_t>(v) + 15) & ~std::int64_t{15},
                                                            std::numeric_limits<std::int32_t>::max() & ~15));
}

// Picture sizes are multiplied in 64 bits and compared with this limit first, so the 32-bit
// products and plane offsets computed afterwards cannot overflow.
constexpr std::int64_t kMaxBufferBytes = std::numeric_limits<std::int32_t>::max();

// ---- Multiplexer set-up table ------------------------------------------------------------

constexpr std::int32_t kRateDependent = -1;  // 0 for bit_rate_mode 2, else 1
// One qdn_SetMultiplexParameter call. A value of kRateDependent is resolved when the call is made,
// because it depends on the bit rate mode of the current job.
struct MuxCall {
    std::int32_t id;
    std::int32_t value;
};
// The shift is defined only for 0 to 31, so a caller's mpeg_type has to be range-checked before it
// gets here.
constexpr std::uint32_t TypeBit(std::int32_t mpegType) { return 1u << mpegType; }
// Rows with fewer than four calls are filled up with {0, 0} by the initialiser, and
// SetupMultiplexer takes that pair as the end of the list. A real call of id 0 with value 0 can
// therefore not be expressed.
struct MuxSetup {
    std::uint32_t types;  // one TypeBit per mpeg_type this row serves
    bool navDvd;
    MuxCall calls[4];
};
// No mpeg_type bit appears in two rows, so their order does not matter. Keep it that way when
// adding a type, since the lookup returns the first match.
constexpr MuxSetup kMuxSetups[] = {
    {TypeBit(0) | TypeBit(3) | TypeBit(6), false, {{0, 2}, {4, kRateDependent}, {10, 1}, {3, 224}}},
    {TypeBit(2), false, {{0, 3}, {10, 1}}},
    {TypeBit(5), false, {{0, 3}, {10, 1}, {13, 1}}},
    {TypeBit(8), true, {{0, 4}, {10, 1}, {11, 0}}},
    {TypeBit(4), false, {{0, 6}, {12, 1}}},
};
// Serves the types no row claims, such as 1. Its types mask stays 0 because it is returned
// directly and not found by matching.
constexpr MuxSetup kMuxDefault = {0, false, {{0, 1}, {4, kRateDependent}, {10, 1}, {3, 224}}};

// The range test comes before TypeBit because a negative or large mpeg_type would make the shift
// undefined; such values get the default row.
const MuxSetup& MuxSetupFor(std::int32_t mpegType) {
    if (mpegType < 0 || mpegType > 31) return kMuxDefault;
    for (const MuxSetup& row : kMuxSetups)
        if ((row.types & TypeBit(mpegType)) != 0) return row;
    return kMuxDefault;
}

// Converting a double outside the int range is undefined in C++, so the limits are tested first
// and saturate. Inside the range the fraction is dropped towards zero: 2.9 gives 2 and -2.9 gives
// -2.
std::int32_t TruncToInt32(double v) {
    // NaN is the one value that differs from itself. It would also fail both range tests below and
    // reach the cast.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// The record stores rates in signed words, but they are meant as unsigned: 3000000000 arrives as
// -1294967296 and becomes 3000000000.0 again here.
double Unsigned(std::int32_t v) { return static_cast<double>(static_cast<std::uint32_t>(v)); }

// A record word plus a constant as the engine's 32-bit words add: wrapped,
// never an overflow, whatever word the caller gave.
std::int32_t WrappedSum(std::int32_t a, std::int32_t b) {
    // Unsigned addition wraps by definition where signed overflow would be undefined: 2147483647
    // plus 2 gives -2147483647.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

}  // namespace

// ---- Input geometry ---------------------------------------------------------------------------

ZvError ZarvelContext::SetInputFormat(ZvBitmapInfoHeader* header) {
    // Fills geometry along one of three paths: the plain open's bit-depth converter over the
    // application's callback, the callback filling the picture itself, or a library converter
    // chosen by compression code. All three then share the plane offsets at the end. bitDepthRoad
    // and hD1_mode must already be set for this job, as MapVideoCommon does.
    LogBlockTitle("********** Video Input Format **********");
    LogParamsField("Video Input Width", kFormatColumn, header->biWidth);
    LogParamsField("Video Input Height", kFormatColumn, header->biHeight);
    LogParamsInt("Video Input Format     =0X%x", static_cast<std::int32_t>(header->biCompression));
    LogParamsField("Video Bit Depth", kFormatColumn, header->biBitCount);
    convert::SetInputBitDepth(header->biBitCount);

    const std::int32_t width = header->biWidth;
    const std::int32_t biHeight = header->biHeight;
    // The smallest 32-bit height is refused because it has no positive counterpart, and the
    // negations below would overflow on it.
    if (width <= 0 || biHeight == 0 || biHeight == std::numeric_limits<std::int32_t>::min())
        return ZV_ERROR_PICTURE_FORMAT;

    if (inputFrameCB != nullptr && bitDepthRoad) {
        // The library's converter reads the caller's frame, which has the
        // caller's size; converters need whole 16-pixel groups and line pairs.
        const std::int32_t height = biHeight < 0 ? -biHeight : biHeight;
        // Unlike the next path, the size is not rounded up here: the converter reads exactly the
        // caller's rows, so a width of 1000 is refused rather than padded to 1008.
        if (width % 16 != 0) return ZV_ERROR_PICTURE_WIDTH;
        // Four bytes per pixel covers the deepest of the three formats on this path. Passing this
        // test also keeps width * height below within 32 bits.
        if (height % 2 != 0 || static_cast<std::int64_t>(width) * height * 4 > kMaxBufferBytes)
            return ZV_ERROR_PICTURE_FORMAT;
        geometry.width = width;
        geometry.height = height;
        geometry.sourceWidth = width;
        // sourceHeight keeps its sign, so the row order of the caller's picture is not lost;
        // geometry.height holds the magnitude.
        geometry.sourceHeight = biHeight;
        geometry.sourceStride = 0;
        geometry.InputFormatCode = convert::kInputFormatNone;
        geometry.pixels = width * height;
    } else if (inputFrameCB != nullptr) {
        // The application fills the picture; the engine works on whole macroblocks.
        const std::int32_t height = biHeight < 0 ? -biHeight : biHeight;
        // Checked on the rounded size, since that is what is stored and later multiplied. Two
        // bytes per pixel is the room 4:2:2 planes need.
        if (static_cast<std::int64_t>(RoundUp16(width)) * RoundUp16(height) * 2 > kMaxBufferBytes)
            return ZV_ERROR_PICTURE_FORMAT;
        // A 1920x1080 picture is held as 1920x1088 here, while sourceWidth and sourceHeight keep
        // the caller's own numbers.
        geometry.width = RoundUp16(width);
        geometry.height = RoundUp16(height);
        geometry.sourceWidth = width;
        geometry.sourceHeight = biHeight;
        geometry.sourceStride = 0;
        geometry.InputFormatCode = convert::kInputFormatNone;  // nothing left from an earlier job
        geometry.pixels = geometry.width * geometry.height;
    } else {
        // No callback was given, so the compression code must name a format the library can
        // convert itself.
        const std::int32_t code = convert::InputFormatCodeForCompression(header->biCompression);
        geometry.InputFormatCode = code;
        if (code == convert::kInputFormatNone) return ZV_ERROR_PICTURE_FORMAT;
        // With 4:2:2 chroma the codes from YVU9 up to CYUV are refused.
        if (chroma422 != 0 && PlanarOrCyuv(code)) return ZV_ERROR_PICTURE_FORMAT;
        // DV is exempt from the multiple-of-16 rule because its picture size is checked separately
        // just below.
        if (code != convert::kInputFormatDV && width % 16 != 0) return ZV_ERROR_PICTURE_WIDTH;
        if (code == convert::kInputFormatDV) {
            if (ZvError r = CheckDVPictureSize(width, biHeight); r != ZV_OK) return r;
        }
        // Only RGB marks a top-down frame with a negative height.
        if (biHeight < 0 && code != convert::kInputFormatRGB) return ZV_ERROR_PICTURE_FORMAT;
        const std::int32_t sourceHeight = biHeight < 0 ? -biHeight : biHeight;
        // The limit is divided by four instead of multiplying the product, which amounts to
        // allowing up to four bytes per pixel.
        if (static_cast<std::int64_t>(width) * sourceHeight > kMaxBufferBytes / 4) return ZV_ERROR_PICTURE_FORMAT;

        std::int32_t height = sourceHeight;
        // With hD1_mode on, the coded height differs from the source height. 720x576 is halved to
        // 288 and 352x288 is doubled to 576, but 352x576 stays as it is because its width is not
        // above 352. RGB and DV keep their height.
        if (hD1_mode != 0 && code != convert::kInputFormatRGB && code != convert::kInputFormatDV) {
            if (height > 288 && width > 352)
                height /= 2;
            else if (height <= 288)
                height *= 2;
        }
        // Converters work on line pairs; what else a converter needs of the
        // height (frame mode, YVU9's chroma rows) its selection checks.
        if (height % 2 != 0) return ZV_ERROR_PICTURE_FORMAT;
        geometry.width = width;
        geometry.height = height;
        geometry.sourceWidth = width;
        geometry.sourceHeight = biHeight;
        geometry.sourceStride = 0;
    }
    // Planes are laid out on whole macroblocks even when geometry itself is not rounded, as on the
    // converter path.
    const std::int32_t w16 = RoundUp16(geometry.width);
    const std::int32_t h16 = RoundUp16(geometry.height);
    // The bound is for both chroma layouts at once: 4:2:2 fills two bytes per pixel and 4:2:0 one
    // and a half, so the offsets below fit in 32 bits.
    if (static_cast<std::int64_t>(w16) * h16 * 2 > kMaxBufferBytes) return ZV_ERROR_PICTURE_FORMAT;
    geometry.yOffset = 0;
    geometry.uOffset = w16 * h16;
    // For 720x576 uOffset is 414720. The U plane then takes a quarter of that in 4:2:0, putting V
    // at 518400, or half in 4:2:2, putting V at 622080.
    geometry.vOffset = geometry.uOffset + (chroma422 != 0 ? geometry.uOffset / 2 : geometry.uOffset / 4);
    // The two callback paths have already set their own pixel count; this one covers the library
    // converters.
    if (inputFrameCB == nullptr) geometry.pixels = geometry.width * geometry.height;
    return ZV_OK;
}

// The converter the engine calls for every frame, or the application's own road.
ZvError ZarvelContext::SelectInputRoad(ZvBitmapInfoHeader* header, bool extended) {
    // Runs after SetInputFormat, whose geometry and format code decide the road. Without a
    // callback a library converter is registered and the function returns early; otherwise the
    // switch prepares for the bit depth and the last step may put the application's callback in
    // place.
    std::int32_t* w = engineVideoParams.w;
    if (inputFrameCB == nullptr && geometry.InputFormatCode != convert::kInputFormatNone) {
        const std::int32_t code = geometry.InputFormatCode;
        // biHeight is compared signed: a top-down RGB picture never takes the deinterlace term.
        const std::int32_t mode =
            convert::ConverterModeFor(hD1_mode, bDeinterlace, header->biHeight, code, geometry.height);
        // Set before the selection, which checks the picture height against the frame mode.
        convert::SetConverterFrameMode(frameMode);
        // The converter gets geometry by address, both here and as its callback argument, so the
        // context must outlive the registration and geometry must not be changed while frames are
        // being fed.
        const convert::InputConverter converter = convert::SelectInputConverter(&geometry, mode, chroma422);
        // A picture no converter can take safely is refused, never converted.
        if (converter == nullptr) return ZV_ERROR_PICTURE_FORMAT;
        eng::qdn_SetInputFrameCB(converter, &geometry);
        return ZV_OK;
    }
    inputHeader = *header;
    // A converter registered here stays in force just for the plain open with 15, 16 or 32 bits.
    // Otherwise the application's callback replaces it below, while the other effects of the case
    // remain.
    switch (header->biBitCount) {
        case 24:
            useInputHeader = 1;
            // Overrides the 1 that MapVideoCommon stored earlier, so that store has to come before
            // this call.
            w[EV_PLANAR_INPUT] = 0;
            eng::qdn_SetInputFrameCB(static_cast<QdnInputFrameFn>(nullptr), static_cast<void*>(nullptr));
            break;
        case 15:
            convert::BuildRGB16Table(0, 1);
            eng::qdn_SetInputFrameCB(&convert::ConvertRGB16Frame, static_cast<void*>(&geometry));
            break;
        case 16:
            convert::BuildRGB16Table(0, 2);
            eng::qdn_SetInputFrameCB(&convert::ConvertRGB16Frame, static_cast<void*>(&geometry));
            break;
        case 32:
            convert::BuildRGB16Table(0, 2);
            eng::qdn_SetInputFrameCB(extended && frameMode != 0 ? &convert::ConvertRGB32To420M0FrameMode
                                                                : &convert::ConvertRGB32To420M0,
                                     static_cast<void*>(&geometry));
            break;
        default:
            break;
    }
    // The application's own callback fills the picture, except where the plain
    // open's bit-depth converter takes the frames.
    if (inputFrameCB != nullptr && !bitDepthRoad)
        eng::qdn_SetInputFrameCB(&InputFrameRequestCallback, static_cast<void*>(this));
    return ZV_OK;
}

// Steps the two video mappings share, from the record words to the frame rate.
ZvError ZarvelContext::MapVideoCommon(ZvBitmapInfoHeader* header, const QdnParams& qp, bool extended) {
    // Order matters here: hD1_mode and bitDepthRoad are set before SetInputFormat reads them, and
    // the default input words are stored before SelectInputRoad may change them. Nothing is sent
    // as a parameter block yet; the two callers adjust the words further and then submit them.
    std::int32_t* w = engineVideoParams.w;
    w[EV_FRAMES_IN_GROUP] = qp.frames_in_group;
    w[EV_FRAMES_IN_SUBGROUP] = qp.frames_in_subgroup;
    w[EV_CODING] = qp.mpeg_type;
    // Fixed search words for types 2 and 5. They last in the plain mapping, while the extended one
    // later overwrites all four with the caller's maxPx, maxPy, maxBx and maxBy.
    if (qp.mpeg_type == 2 || qp.mpeg_type == 5) {
        w[EV_SEARCH_PX] = w[EV_SEARCH_PY] = 64;
        w[EV_SEARCH_BX] = w[EV_SEARCH_BY] = 48;
    }
    // The caller's type is reduced to the coding word: 1, 2 and 5 become 1, and 3, 4 and 8 become
    // 0. Type 6 becomes 0 in the extended mapping alone; other values pass through unchanged.
    switch (qp.mpeg_type) {
        case 1: case 2: case 5: w[EV_CODING] = 1; break;
        case 3: case 4: case 8: w[EV_CODING] = 0; break;
        case 6: if (extended) w[EV_CODING] = 0; break;
        default: break;
    }
    w[EV_FRAME_RATE_CODE] = qp.frame_rate_code;
    w[EV_BIT_RATE] = qp.bit_rate;
    w[EV_ME_PERFORMANCE] = qp.me_performance;
    w[EV_PIXEL_ASPECT_RATIO] = qp.pixel_aspect_ratio;
    w[EV_VIDEO_FORMAT] = qp.video_format;
    w[EV_LEVEL] = qp.level;
    w[EV_PROFILE] = qp.profile;
    hD1_mode = qp.hD1_mode;
    useInputHeader = 0;
    // True just for the plain open with a callback and uncompressed RGB of 15, 16 or 32 bits. 24
    // bits is left out because SelectInputRoad handles it through useInputHeader instead.
    bitDepthRoad = !extended && inputFrameCB != nullptr && header->biCompression == ZV_BI_RGB &&
                   (header->biBitCount == 15 || header->biBitCount == 16 || header->biBitCount == 32);

    // The caller gets the general picture format error whatever the cause; the specific code, such
    // as a bad width, is written to the log.
    if (ZvError r = SetInputFormat(header); r != ZV_OK) {
        LogParamsText(" ");
        LogParamsInt(extended ? "ERROR Invalid Picture Format =%d" : "ERROR Invalid Picture Format= %d", r);
        return ZV_ERROR_PICTURE_FORMAT;
    }
    // The picture size has passed by now, but DV also needs an available decoder. Checking here
    // stops the job before any converter is selected.
    if (geometry.InputFormatCode == convert::kInputFormatDV && inputFrameCB == nullptr && !DVInputAvailable()) {
        LogParamsText(" ");
        LogParamsText("ERROR DV input not supported");
        return ZV_ERROR_PICTURE_FORMAT;
    }

    w[EV_ZERO_22] = 0;
    // A negative count is no count: the engine would stop before the first frame.
    frameLimit = qp.nFrames > 0 ? qp.nFrames : kDefaultFrameLimit;
    w[EV_FRAME_COUNT] = static_cast<std::int32_t>(frameLimit);
    // Starting values for the input words. EV_PLANAR_INPUT may be cleared again by SelectInputRoad
    // for 24-bit input.
    w[EV_VALUE_31] = w[EV_VALUE_44] = w[EV_PLANAR_INPUT] = 1;
    // When the application fills the picture in the extended open, the engine is told the header's
    // size, for example 1080 lines, while geometry holds the rounded 1088. In the other cases the
    // geometry size is used, including any hD1 change.
    if (extended && inputFrameCB != nullptr) {
        w[EV_WIDTH] = header->biWidth;
        w[EV_HEIGHT] = header->biHeight;
    } else {
        w[EV_WIDTH] = geometry.width;
        w[EV_HEIGHT] = geometry.height;
    }
    LogEncoderThreads(kFormatColumn, w[EV_HEIGHT]);
    w[EV_VALUE_30] = 30;
    w[EV_ZERO_36] = 0;

    if (ZvError r = SelectInputRoad(header, extended); r != ZV_OK) {
        LogParamsText(" ");
        LogParamsInt(extended ? "ERROR Invalid Picture Format =%d" : "ERROR Invalid Picture Format= %d", r);
        return r;
    }
    SetVideoOutputCB(&VideoOutputCallback, this);

    // Can be 1 only when a library converter is used, because both callback paths set the format
    // code to none.
    w[EV_YV12_INPUT] = geometry.InputFormatCode == convert::kInputFormatYV12 ? 1 : 0;
    w[EV_ZERO_4] = 0;
    w[EV_FRAME_RATE_CODE] = qp.frame_rate_code;
    // Derives the context's frameRate from the code; the extended mapping repeats this for type 6,
    // where it may replace the code.
    FrameRateForCode(qp.frame_rate_code, &frameRate);

    w[EV_ZERO_19] = w[EV_ZERO_20] = w[EV_ZERO_21] = 0;
    // Keeps the caller's type, not the reduced coding word, because SetupMultiplexer picks its row
    // by it.
    mpeg_type = qp.mpeg_type;
    w[EV_MPEG1_SYSTEM] = (qp.mpeg_type == 2 || qp.mpeg_type == 5) ? 1 : 0;
    w[EV_VALUE_34] = w[EV_VALUE_38] = 1;
    // A subgroup of 3 stores 5. Whoever changes EV_FRAMES_IN_SUBGROUP after this has to compute
    // the word again, as MapVideoParamsEx does.
    w[EV_SUBGROUP_PLUS_2] = WrappedSum(w[EV_FRAMES_IN_SUBGROUP], 2);
    w[EV_VALUE_44] = 1;
    w[EV_VALUE_37] = 1048576;
    return ZV_OK;
}

namespace {
// For formats other than 1, 2 and 3 the three words are left as they were, so the values read from
// the engine stand.
void SetColourDescription(std::int32_t* w, std::int32_t videoFormat) {
    if (videoFormat == 2) {
        w[EV_COLOUR_PRIMARIES] = 4, w[EV_COLOUR_TRANSFER] = 4, w[EV_COLOUR_MATRIX] = 5;
    } else if (videoFormat == 1 || videoFormat == 3) {
        w[EV_COLOUR_PRIMARIES] = 5, w[EV_COLOUR_TRANSFER] = 5, w[EV_COLOUR_MATRIX] = 5;
    }
}

// Frame mode 0 gives 0 and 0, mode 1 gives 1 and 7, and other modes give 1 and 5.
void SetInterlaceWords(EngineInterlaceParams* p, std::int32_t frameMode) {
    p->interlaced = frameMode != 0 ? 1 : 0;
    p->interlace_mode = frameMode == 0 ? 0 : (frameMode == 1 ? 7 : 5);
}

// The four rates go through Unsigned so that values above 2147483647 reach the engine's doubles as
// positive numbers; the mode and quantiser words are copied as they are.
void SetBitrateWords(EngineBitrateParams* p, const QdnParams& qp) {
    p->bit_rate_mode = qp.bit_rate_mode;
    p->vbr_maximum_bit_rate = Unsigned(qp.vbr_maximum_bit_rate);
    p->vbr_average_bit_rate = Unsigned(qp.vbr_average_bit_rate);
    p->vbr_maximum_average = Unsigned(qp.vbr_maximum_average);
    p->vbr_minimum_average = Unsigned(qp.vbr_minimum_average);
    p->vbr_mode = qp.vbr_mode;
    p->vbr_quant_scale = qp.vbr_quant_scale;
}

// Types 3, 4 and 8 force mode 1 and ignore the caller's n_sequence_hdr_count; for other types that
// word is used as given.
std::int32_t SequenceHeaderMode(const QdnParams& qp) {
    return (qp.mpeg_type == 3 || qp.mpeg_type == 8 || qp.mpeg_type == 4) ? 1 : qp.n_sequence_hdr_count;
}

// For types 3, 4 and 8 these values match what MapVideoParams passes to
// qdn_SetParametersConstrainsMode. Keep the two in step.
std::int32_t ApplicationType(std::int32_t mpegType) {
    switch (mpegType) {
        case 3: case 8: return 16;
        case 2: case 5: return 1;
        case 4: return 17;
        case 6: return 18;
        default: return 0;
    }
}

bool ValidImxBitRate(std::int32_t rate) { return rate == 30000000 || rate == 40000000 || rate == 50000000; }

// The 24 words the two records share.
QdnParams CommonWords(const QdnParamsEx& qp) {
    // Relies on QdnParamsEx beginning with the same 24 words in the same order as QdnParams.
    // Inserting a member among them would shift the values without any compile error.
    QdnParams common;
    std::memcpy(&common, &qp, sizeof common);
    return common;
}
}  // namespace

ZvError ZarvelContext::MapVideoParams(ZvBitmapInfoHeader* header, QdnParams* qp) {
    // The plain open: create the context, read the engine's words, lay the caller's values over
    // them, then submit video, bit rate and interlace blocks one by one. The first refusal ends
    // the mapping, so the calls after it are not made.
    ProcessState& process = Process();
    process.videoContext = eng::qdn_CreateVideoContext();
    process.engineOwner = this;
    if (process.videoContext == nullptr) {
        LogParamsText("Cannot Create Video Encoder Context");
        return ZV_ERROR_VIDEO_CONTEXT;
    }
    LogBlockTitle("**********QDN PARAMS STRUCT**********");
    for (int i = 0; i < 24; ++i) LogParamsField(kQdnParamsNames[i], kQdnColumn, Word(*qp, i));

    engineVideoParams = EngineVideoParams {};
    // Reading first means that words this mapping does not touch go back to the engine with the
    // values it reported.
    eng::qdn_GetVideoParameters(&engineVideoParams);
    if (ZvError r = MapVideoCommon(header, *qp, false); r != ZV_OK) return r;
    std::int32_t* w = engineVideoParams.w;
    SetColourDescription(w, qp->video_format);

    if (std::int32_t r = eng::qdn_SetVideoParameters(&engineVideoParams); r != 0) {
        LogParamsText("");
        return Offset(r, ZV_ERROR_VIDEO_PARAMS_BASE);
    }
    // Sent after the video words have been accepted; types other than 3, 4 and 8 make no such call
    // here.
    if (qp->mpeg_type == 4) eng::qdn_SetParametersConstrainsMode(17);
    else if (qp->mpeg_type == 3 || qp->mpeg_type == 8) eng::qdn_SetParametersConstrainsMode(16);

    // The member holds 2 for variable rate and 0 for anything else, whatever the caller's word
    // was. SetupMultiplexer tests it for 2.
    bit_rate_mode = 0;
    if (qp->bit_rate_mode == 2) {
        eng::qdn_GetBitrateControlParam(&engineBitrateParams);
        bit_rate_mode = 2;
        vbr_mode = qp->vbr_mode;
        SetBitrateWords(&engineBitrateParams, *qp);
        if (std::int32_t r = eng::qdn_SetBitrateControlParam(&engineBitrateParams); r != 0) {
            LogParamsText("");
            LogParamsInt("ERROR Set Bit Rate Params Failed =%d", r);
            return Offset(r, ZV_ERROR_BITRATE_PARAMS_BASE);
        }
    }
    // An engine may lack this pair of entry points. Both are needed, since the block is read,
    // changed and written back; without them the step is skipped.
    if (Engine().qdn_SetInterlacedFormatParam != nullptr && Engine().qdn_GetInterlacedFormatParam != nullptr) {
        eng::qdn_GetInterlacedFormatParam(&engineInterlaceParams);
        SetInterlaceWords(&engineInterlaceParams, frameMode);
        if (std::int32_t r = eng::qdn_SetInterlacedFormatParam(&engineInterlaceParams); r != 0)
            return Offset(r, ZV_ERROR_INTERLACE_PARAMS_BASE);
    }
    eng::qdn_SetClosedGOPmode(qp->n_closed_gop_count);
    eng::qdn_SetSequenceHeaderMode(SequenceHeaderMode(*qp));
    return ZV_OK;
}

ZvError ZarvelContext::MapVideoParamsEx(ZvBitmapInfoHeader* header, QdnParamsEx* qp) {
    // Type 7 is handed over before anything is created here, so the other mapping starts from a
    // clean state.
    if (qp->mpeg_type == 7) return MapVideoParamsMPEG4(header, qp);
    ProcessState& process = Process();
    process.videoContext = eng::qdn_CreateVideoContext();
    process.engineOwner = this;
    if (process.videoContext == nullptr) {
        LogParamsText("ERROR Failure To Create Video Encoder Context");
        return ZV_ERROR_VIDEO_CONTEXT;
    }
    LogBlockTitle("**********QDN PARAMS EX STRUCT**********");
    // The first 24 words are logged by position, which works because both records share them; the
    // extended members follow by their listed word numbers.
    for (int i = 0; i < 24; ++i) LogParamsField(kQdnParamsNames[i], kQdnExColumn, Word(*qp, i));
    for (const NamedWord& item : kQdnParamsExNames) LogParamsField(item.name, kQdnExColumn, Word(*qp, item.word));

    engineVideoParams = EngineVideoParams {};
    engineBitrateParams = EngineBitrateParams {};
    engineInterlaceParams = EngineInterlaceParams {};
    engineRequest = EngineParamsRequest {};
    // The request holds pointers to three blocks that are members of this context. The engine
    // fills and reads them through it, so both the request and the blocks stay valid after this
    // function returns.
    EngineParamsRequest& request = engineRequest;
    request.tag[0] = 1, request.tag[1] = 2, request.tag[2] = 21, request.tag[3] = 7;
    request.video = &engineVideoParams;
    request.bitrate = &engineBitrateParams;
    request.interlace = &engineInterlaceParams;
    // Loads the engine's values before the caller's are laid over them, as the plain mapping does
    // with its separate calls.
    eng::qdn_GetVideoParametersEx(&request);

    // Copied before the type 6 branch edits the caller's record, so common keeps the bit_rate_mode
    // the caller gave.
    const QdnParams common = CommonWords(*qp);
    if (ZvError r = MapVideoCommon(header, common, true); r != ZV_OK) return r;
    std::int32_t* w = engineVideoParams.w;

    // Type 6 replaces several of the caller's choices after the common steps: group lengths of 1,
    // fixed level and profile, and a checked bit rate.
    if (qp->mpeg_type == 6) {
        w[EV_FRAMES_IN_GROUP] = w[EV_FRAMES_IN_SUBGROUP] = 1;
        w[EV_LEVEL] = 2;
        w[EV_PROFILE] = 4;
        w[EV_IMX_MARKER] = 2;
        // Writes into the caller's own record. With 1 here the variable rate branch further down
        // is skipped, even if the caller asked for mode 2.
        qp->bit_rate_mode = 1;
        // A rate other than the three allowed is not an error: 35000000 is logged and replaced by
        // 50000000, and the mapping goes on.
        if (!ValidImxBitRate(w[EV_BIT_RATE])) {
            LogParamsText(" ");
            LogParamsText("Invalid IMX Bit Rate. Must be 30, 40 or 50 Mbit.");
            LogParamsText("Setting To Default IMX Bit Rate of 50 Mbit.");
            w[EV_BIT_RATE] = 50000000;
        }
        // The video format decides the frame rate code for type 6: format 2 gives 4 and format 1
        // gives 3. Other formats keep the caller's code.
        if (qp->video_format == 2) w[EV_FRAME_RATE_CODE] = 4;
        else if (qp->video_format == 1) w[EV_FRAME_RATE_CODE] = 3;
        // The lead follows the rate the engine is told.
        FrameRateForCode(w[EV_FRAME_RATE_CODE], &frameRate);
    } else if (qp->mpeg_type == 1 || qp->mpeg_type == 2) {
        w[EV_PROFILE] = 4;
        w[EV_LEVEL] = 8;
    }
    w[EV_VALUE_34] = w[EV_VALUE_38] = w[EV_VALUE_44] = 1;
    // Computed again because type 6 has changed the subgroup length since MapVideoCommon: it is 1
    // now, so this word becomes 3.
    w[EV_SUBGROUP_PLUS_2] = WrappedSum(w[EV_FRAMES_IN_SUBGROUP], 2);
    w[EV_VALUE_37] = 1048576;
    SetColourDescription(w, qp->video_format);

    bit_rate_mode = 0;
    engineBitrateParams.w14 = 1;
    engineBitrateParams.w15 = 0;
    // For other modes the block keeps the rates the engine reported, apart from the two words set
    // just above.
    if (qp->bit_rate_mode == 2) {
        bit_rate_mode = 2;
        vbr_mode = qp->vbr_mode;
        SetBitrateWords(&engineBitrateParams, common);
    }
    // Just the block is filled here. It travels with the request below, so there is no separate
    // set call as in the plain mapping.
    if (Engine().qdn_SetInterlacedFormatParam != nullptr && Engine().qdn_GetInterlacedFormatParam != nullptr)
        SetInterlaceWords(&engineInterlaceParams, frameMode);

    // The words are added as the engine's flag arithmetic does, in unsigned
    // 32 bits: any caller word gives the same wrapped sum, never an overflow.
    const auto callerFlags = static_cast<std::uint32_t>(qp->flags_video_parameters1);
    // Bits 5 and 6 of the caller's word are taken out and replaced by the engine's own flags for
    // them. A caller word of 0x21 leaves 0x01 here and then gains QDN_FLAG_CALLER_BIT5.
    std::uint32_t flags = callerFlags & ~0x60u;
    if (callerFlags & 0x20) flags += QDN_FLAG_CALLER_BIT5;
    if (callerFlags & 0x40) flags += QDN_FLAG_CALLER_BIT6;
    // One of the two motion flags is added in every case, so a me_mode of 0 still sends a flag.
    flags += qp->me_mode == 1 ? QDN_FLAG_ME_MODE_1 : QDN_FLAG_ME_MODE_OTHER;
    // Type 6 gets the nonlinear quantiser flag even when the caller left nonlinear_quant off.
    if (qp->nonlinear_quant == 1 || qp->mpeg_type == 6) flags += QDN_FLAG_NONLINEAR_QUANT;
    request.video_flags = static_cast<std::int32_t>(flags);
    request.flags_sequence_display_ext = qp->flags_sequence_display_ext;
    request.display_horizontal_size = qp->display_horizontal_size;
    request.display_vertical_size = qp->display_vertical_size;
    request.engine_hint = qp->engine_hint;
    request.application_type = ApplicationType(qp->mpeg_type);
    request.w18 = 0;
    request.simple_bitrate_parameters = qp->simple_bitrate_parameters;
    request.source_video_property_hint = qp->source_video_property_hint;
    // The caller's search words win over the 64 and 48 that MapVideoCommon stored for types 2 and
    // 5, even when they are 0.
    w[EV_SEARCH_BX] = qp->maxBx;
    w[EV_SEARCH_BY] = qp->maxBy;
    w[EV_SEARCH_PX] = qp->maxPx;
    w[EV_SEARCH_PY] = qp->maxPy;
    w[EV_INVERSE_TELECINE] = qp->enable_inverse_telecine;
    request.filter_mode = qp->filter_mode;
    request.filter_scale = qp->filter_scale;

    LogParamsField("Application Type", 23, request.application_type);
    std::int32_t r = eng::qdn_SetVideoParametersEx(&request);
    // A refusal does not return at once: the code is shifted by its range, the calls below still
    // run, and r is returned at the end. The test for below -2000 must come first, since those
    // codes are also below -1000.
    if (r != 0) {
        LogParamsText("");
        LogParamsInt("ERROR Set Video Params EX Failed =%d", r);
        if (r < -2000) r = Offset(r, 1800);
        else if (r < -1000) r = Offset(r, 900);
    }
    eng::qdn_SetSequenceHeaderMode(SequenceHeaderMode(common));
    eng::qdn_SetClosedGOPmode(qp->n_closed_gop_count);

    // After success the engine's values are read back, and effectiveParams is rebuilt to show what
    // it accepted instead of what was asked.
    if (r == 0) {
        eng::qdn_GetVideoParametersEx(&request);
        const EngineBitrateParams& b = engineBitrateParams;
        QdnParamsEx& e = effectiveParams;
        // The audio members belong to MapAudioCommon. They are saved across the reset, so the
        // record is right whether audio or video is mapped first.
        const std::int32_t audioMode = e.audio_mode, audioIndex = e.audio_bitrate_index, audioRate = e.audio_frequency;
        e = QdnParamsEx {};
        e.frames_in_group = w[EV_FRAMES_IN_GROUP];
        e.frames_in_subgroup = w[EV_FRAMES_IN_SUBGROUP];
        e.mpeg_type = mpeg_type;
        e.frame_rate_code = w[EV_FRAME_RATE_CODE];
        e.bit_rate = w[EV_BIT_RATE];
        e.me_performance = w[EV_ME_PERFORMANCE];
        e.profile = w[EV_PROFILE];
        e.level = w[EV_LEVEL];
        e.pixel_aspect_ratio = w[EV_PIXEL_ASPECT_RATIO];
        e.video_format = w[EV_VIDEO_FORMAT];
        e.hD1_mode = 0;
        e.audio_mode = audioMode;
        e.audio_bitrate_index = audioIndex;
        e.audio_frequency = audioRate;
        // Taken from the caller, because this setting went to the engine through its own call and
        // is not part of the request read back. The sequence header count below is handled the
        // same way.
        e.n_closed_gop_count = qp->n_closed_gop_count;
        e.bit_rate_mode = b.bit_rate_mode;
        e.vbr_mode = b.vbr_mode;
        e.vbr_quant_scale = b.vbr_quant_scale;
        // The engine keeps rates as doubles. One above the signed range, such as 3000000000, is
        // reported as 2147483647.
        e.vbr_maximum_bit_rate = TruncToInt32(b.vbr_maximum_bit_rate);
        e.vbr_average_bit_rate = TruncToInt32(b.vbr_average_bit_rate);
        e.vbr_maximum_average = TruncToInt32(b.vbr_maximum_average);
        e.vbr_minimum_average = TruncToInt32(b.vbr_minimum_average);
        e.nFrames = w[EV_FRAME_COUNT];
        e.n_sequence_hdr_count = qp->n_sequence_hdr_count;
        e.maxPx = w[EV_SEARCH_PX];
        e.maxPy = w[EV_SEARCH_PY];
        e.maxBx = w[EV_SEARCH_BX];
        e.maxBy = w[EV_SEARCH_BY];
        e.enable_inverse_telecine = w[EV_INVERSE_TELECINE];
        e.flags_video_parameters1 = request.video_flags;
        e.flags_sequence_display_ext = request.flags_sequence_display_ext;
        e.display_horizontal_size = request.display_horizontal_size;
        e.display_vertical_size = request.display_vertical_size;
        e.simple_bitrate_parameters = request.simple_bitrate_parameters;
        e.source_video_property_hint = request.source_video_property_hint;
        e.filter_mode = request.filter_mode;
        e.filter_scale = request.filter_scale;
        e.nUnrestrictedME = 1;
        e.nAdvancedPredMode = 1;
        e.fMP4FrameRate = 0.0f;
        e.chroma_format = chroma422;
        e.engine_hint = request.engine_hint;
        // The engine's answer replaces the caller's mode, so SetupMultiplexer follows the rate
        // control actually in force.
        bit_rate_mode = b.bit_rate_mode == 2 ? 2 : 0;
        vbr_mode = b.vbr_mode;
    }
    LogParamsField("Get Application Type", 23, eng::qdn_GetParametersConstrainsMode());
    return r;
}

// ---- Audio -------------------------------------------------------------------------------------

ZvError ZarvelContext::MapAudioCommon(ZvWaveFormatEx* format, const QdnParams& qp, bool extended) {
    // Chooses mode and channel count from the source, prepares the mixing down, then submits the
    // audio block. Both the plain and the extended open come here; they differ in their log texts.
    ProcessState& process = Process();
    process.audioContext = eng::qdn_CreateAudioContext();
    process.engineOwner = this;
    if (process.audioContext == nullptr) {
        LogParamsText("");
        LogParamsText("ERROR Unable to Create Audio Encoder Context");
        return ZV_ERROR_AUDIO_CONTEXT;
    }
    const std::int32_t sourceChannels = format->nChannels;
    // A source with several channels takes the caller's mode if it is above 0; a stereo source
    // without one gets mode 1. Mono stays at 0 whatever the caller asked.
    std::int32_t mode = 0;
    if (sourceChannels > 1 && qp.audio_mode > 0) mode = qp.audio_mode;
    else if (sourceChannels == 2) mode = 1;
    std::int32_t channels = 1;
    // Modes 1 to 3 carry two channels. Anything else falls back to mode 0 with one channel, so a
    // stereo source with audio_mode 4 is encoded as mono.
    if (mode >= 1 && mode <= 3) channels = 2;
    else mode = 0;
    // Changes the caller's format record to the reduced count. The source count was read before
    // this, because the channel reducer needs both.
    format->nChannels = static_cast<std::uint16_t>(channels);
    // The engine gets the channels it was told of: extra source channels are
    // mixed down before the PCM is staged.
    channelReducer = ChannelReducer(sourceChannels, channels, format->wBitsPerSample);
    audioBitsPerSample = format->wBitsPerSample;

    LogParamsText("");
    LogParamsText("");
    LogParamsText("********** Audio Input Format **********");
    LogParamsField("Samples Per Second", kFormatColumn, static_cast<std::int32_t>(format->nSamplesPerSec));
    LogParamsField("Number Channels", kFormatColumn, channels);
    LogParamsField("Bits Per Sample", kFormatColumn, format->wBitsPerSample);
    if (extended) LogParamsText("");

    // Counts the PCM after channel reduction: 48000 samples of 16 bits in stereo give 2 * 2 *
    // 48000 = 192000 bytes per second. Bits are divided by 8 as integers, and the product is
    // formed in 64 bits.
    audioBytesPerSecond = static_cast<std::int64_t>(format->wBitsPerSample / 8) * channels * format->nSamplesPerSec;
    EngineAudioParams params {mode, qp.audio_bitrate_index, format->wBitsPerSample, channels,
                              static_cast<std::int32_t>(format->nSamplesPerSec)};
    const std::int32_t r = eng::qdn_SetAudioParameters(&params);
    // A return of 400 is accepted like 0; other non-zero codes are shifted into the audio error
    // range and end the mapping.
    if (r != 0 && r != 400) {
        const ZvError code = Offset(r, ZV_ERROR_AUDIO_PARAMS_BASE);
        LogParamsText("");
        LogParamsInt(extended ? "ERROR Set Audio Params Failed =%d" : "ERROR Unable Set Audio Params Failed =%d", code);
        return code;
    }
    // Records the mode actually used, which can differ from the one the caller asked for.
    effectiveParams.audio_mode = mode;
    effectiveParams.audio_bitrate_index = qp.audio_bitrate_index;
    effectiveParams.audio_frequency = static_cast<std::int32_t>(format->nSamplesPerSec);
    SetAudioOutputCB(&AudioOutputCallback, this);
    return ZV_OK;
}

ZvError ZarvelContext::MapAudioParams(ZvWaveFormatEx* format, QdnParams* qp) {
    return MapAudioCommon(format, *qp, false);
}

ZvError ZarvelContext::MapAudioParamsEx(ZvWaveFormatEx* format, QdnParamsEx* qp) {
    // The choice rests on the context's mpeg4Mode and not on the record's mpeg_type, so it has to
    // be settled before audio is mapped.
    if (mpeg4Mode != 0) return MapAudioParamsMPEG4(format, qp);
    return MapAudioCommon(format, CommonWords(*qp), true);
}

// ---- Multiplexer ----------------------------------------------------------------------------------

ZvError ZarvelContext::SetupMultiplexer() {
    // Needs mpeg_type and bit_rate_mode from the video mapping, so it has to run after that. A
    // context left from an earlier set-up is deleted before a new one is created and made current.
    if (multiplexContext != nullptr) eng::qdn_DeleteMultiplexContext(multiplexContext);
    multiplexContext = eng::qdn_CreateMultiplexContext();
    eng::qdn_SetCurrentMultiplexContext(multiplexContext);
    eng::qdn_BeginMultiplex();
    multiplexBegun = 1;
    // Without the multiplexer's output neither stream has anywhere to go.
    if (multiplexContext == nullptr ||
        eng::qdn_AddMultiplexOutputCB(&MultiplexOutputCallback, static_cast<void*>(this)) != 0) {
        // Ends and deletes what was begun and clears the stream functions, so a failed set-up
        // leaves no half-open multiplexer behind.
        EndMultiplexer();
        return ZV_ERROR_NO_DESTINATION;
    }
    const MuxSetup& setup = MuxSetupFor(mpeg_type);
    if (setup.navDvd) {
        LogParamsText("");
        LogParamsText("********** SET MUX TO NAV_DVD **********");
    }
    for (const MuxCall& call : setup.calls) {
        // Stops at the zero filler of short rows. A pair such as {11, 0} is a real call, because
        // its id is not 0.
        if (call.id == 0 && call.value == 0) break;
        // The placeholder becomes 0 for variable rate and 1 otherwise; with bit_rate_mode 2 the
        // first row sends id 4 with value 0.
        const std::int32_t value = call.value == kRateDependent ? (bit_rate_mode == 2 ? 0 : 1) : call.value;
        eng::qdn_SetMultiplexParameter(call.id, value);
    }
    // Sent for every type, after the calls of its row.
    eng::qdn_SetMultiplexParameter(7, 1);
    // These pointers belong to the current multiplexer, and EndMultiplexer clears them together
    // with its context.
    audioMultiplexFn = eng::qdn_GetAudioMultiplexFn();
    videoMultiplexFn = eng::qdn_GetVideoMultiplexFn();
    return ZV_OK;
}

// The stream is ended before its context is deleted, since ending it may still write packs through
// the output callback. The flag and pointers are cleared, so a second call finds nothing to do.
void ZarvelContext::EndMultiplexer() {
    // A multiplexer that could not end its stream lost its last packs.
    if (multiplexBegun != 0 && eng::qdn_EndMultiplex() != 0) LatchWriterError(ZV_ERROR_OUTPUT_REFUSED);
    multiplexBegun = 0;
    if (multiplexContext != nullptr) eng::qdn_DeleteMultiplexContext(multiplexContext);
    multiplexContext = nullptr;
    videoMultiplexFn = nullptr;
    audioMultiplexFn = nullptr;
}
