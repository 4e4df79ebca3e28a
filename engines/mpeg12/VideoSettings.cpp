/*
 * Checks the raw parameter records an application hands over and turns their codes into the
 * figures an encoder needs: rates, buffer size, intra DC precision and libavutil rationals. The
 * check functions stop at the first fault and return its number, or 0 when the record passes, so
 * the order of their tests decides which fault is reported. The text functions turn such a number
 * into a message. The derived values trust the stored fields and do not test them again, so
 * records should pass the checks first.
 */
#include "engines/mpeg12/VideoSettings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>

namespace zv::mpeg12 {
namespace {

struct FaultText {
    std::int32_t fault;
    const char* text;
};

// A fault number without a row here is reported as "unknown fault", so a new video fault needs its
// text added too.
constexpr FaultText kVideoFaults[] = {
    {kFaultPictureSize, "picture size out of range (16 to 4095 pixels each way)"},
    {kFaultFrameRate, "frame rate code not 1 to 8"},
    {kFaultBitRate, "bit rate out of range"},
    {kFaultGopLength, "GOP length not 1 to 600 pictures"},
    {kFaultSubgroup, "anchor distance not 1 to 8 and not above the GOP length"},
    {kFaultCoding, "coding neither MPEG-1 (1) nor MPEG-2 (0)"},
    {kFaultAspect, "aspect ratio code not valid for the coding"},
    {kFaultProfileLevel, "profile or level not valid (or Simple profile with B pictures)"},
    {kFaultChromaFormat, "chroma format not available in this engine"},
    {kFaultVideoFormat, "video format not 0 to 5"},
    {kFaultColour, "colour description code out of range"},
    {kFaultFrameCount, "frame count below 1"},
    {kFaultSearchRange, "motion search range not 0 to 1024"},
    {kFaultInterlace, "interlace parameters not valid"},
    {kFaultApplicationType, "application type unknown"},
    {kFaultVbvSize, "VBV buffer size out of range"},
    {kFaultDcPrecision, "intra DC precision not 8 to 11 bits (8 for MPEG-1)"},
    {kFaultBusy, "parameters cannot change while encoding"},
    {kFaultNoContext, "no video context"},
};

constexpr FaultText kRateFaults[] = {
    {kFaultRateMode, "bit rate mode not 0, 1 or 2"},
    {kFaultVbrMode, "variable rate mode not 0, 1 or 2"},
    {kFaultQuantScale, "quantiser scale not 1 to 31"},
    {kFaultMaximumRate, "maximum bit rate below the average"},
    {kFaultAverageRate, "average bit rate not positive"},
    {kFaultAverageBounds, "average bit rate outside its minimum and maximum"},
};

template <std::size_t N>
const char* FindText(const FaultText (&table)[N], std::int32_t fault) {
    for (const FaultText& entry : table)
        if (entry.fault == fault) return entry.text;
    return "unknown fault";
}

constexpr std::array<AVRational, 8> kFrameRates = {{
    {24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}, {50, 1}, {60000, 1001}, {60, 1}}};

// MPEG-1 pel aspect ratios (pixel height over width) for codes 1..14.
constexpr std::array<double, 14> kMpeg1PelAspect = {
    1.0, 0.6735, 0.7031, 0.7615, 0.8055, 0.8437, 0.8935,
    0.9157, 0.9815, 1.0255, 1.0695, 1.0950, 1.1575, 1.2015};

// MPEG-2 display aspect ratios for codes 2..4 (code 1 is square pixels).
constexpr std::array<AVRational, 3> kMpeg2DisplayAspect = {{{4, 3}, {16, 9}, {221, 100}}};

constexpr std::int32_t kMpeg2Profiles[] = {1, 2, 3, 4, 5};
// The 4:2:2 profile names its levels 2 (High) and 5 (Main).
constexpr std::int32_t kMpeg2Levels[] = {4, 6, 8, 10};
constexpr std::int32_t kMpeg2Levels422[] = {2, 4, 5, 6, 8, 10};

// One row both makes a type acceptable to KnownApplicationType and gives it the name
// ApplicationName returns.
struct ApplicationEntry {
    std::int32_t type;
    const char* name;
};
constexpr ApplicationEntry kApplications[] = {
    {kAppGeneric, "MPEG stream"}, {kAppVcd, "VCD"}, {kAppDvd, "DVD"},
    {kAppSvcd, "SVCD"},           {kAppImx, "IMX"},
};

bool In(std::int32_t value, std::int32_t low, std::int32_t high) {
    return value >= low && value <= high;
}

template <std::size_t N>
bool OneOf(const std::int32_t (&set)[N], std::int32_t value) {
    return std::find(std::begin(set), std::end(set), value) != std::end(set);
}

}  // namespace

const char* VideoFaultText(std::int32_t fault) { return FindText(kVideoFaults, fault); }
const char* RateFaultText(std::int32_t fault) { return FindText(kRateFaults, fault); }

std::int64_t VideoSettings::PeakRate() const {
    if (ConstantRate()) return video.w[EV_BIT_RATE];
    const auto peak = static_cast<std::int64_t>(rate.vbr_maximum_bit_rate);
    return peak > 0 ? peak : video.w[EV_BIT_RATE];
}

// With a fixed quantiser the average field is never checked, so the peak serves as the average.
std::int64_t VideoSettings::AverageRate() const {
    if (ConstantRate()) return video.w[EV_BIT_RATE];
    if (FixedQuantiser()) return PeakRate();
    return static_cast<std::int64_t>(rate.vbr_average_bit_rate);
}

std::int64_t VideoSettings::VbvBufferBits() const {
    // The buffer must hold one picture's worth of the peak rate, or the
    // encoder cannot start: a rate beyond what the application's buffer
    // carries gets the smallest buffer that does.
    std::int64_t onePicture = 0;
    // Rounds up, since a buffer even one bit short would not hold the picture. At 100000000 bit/s
    // and 25/1 this gives 4000000 bits, above the 1835008 of 112 units, so the picture size wins;
    // at 6000000 bit/s and 30000/1001 it gives 200200 and the prescribed size stands. The local
    // rate hides the member of that name, which PeakRate still reads. An unknown frame rate code
    // leaves the prescribed size alone.
    if (const auto rate = FrameRateOfCode(video.w[EV_FRAME_RATE_CODE]))
        onePicture = (PeakRate() * rate->den + rate->num - 1) / rate->num;
    return std::max(onePicture, PrescribedVbvBits());
}

// Goes from the most specific source to the least: an explicit size, then the application type,
// then the coding, then the MPEG-2 level. Moving a test changes the result, as a DVD stream would
// otherwise take its size from its level. Explicit sizes count units of 16384 bits, so 112 means
// 1835008 bits.
std::int64_t VideoSettings::PrescribedVbvBits() const {
    constexpr std::int64_t kUnit = 16384;
    if (video.w[EV_VBV_SIZE] > 0) return video.w[EV_VBV_SIZE] * kUnit;
    if (applicationType == kAppImx) return AverageRate() / 25;
    if (applicationType == kAppVcd || video.w[EV_MPEG1_SYSTEM] == 1) return 20 * kUnit;
    if (applicationType == kAppSvcd || applicationType == kAppDvd) return 112 * kUnit;
    if (Mpeg1()) return PeakRate() <= 1856000 ? 20 * kUnit : 112 * kUnit;
    switch (video.w[EV_LEVEL]) {
    case 10: return 29 * kUnit;   // Low level
    case 6: return 448 * kUnit;   // High-1440
    case 4: return 597 * kUnit;   // High
    default: return 112 * kUnit;  // Main
    }
}

// An explicit precision wins. The MPEG-1 test must precede the 10-bit flag, because MPEG-1 has
// only 8-bit intra DC and the flag would otherwise raise it.
int VideoSettings::IntraDcBits() const {
    if (video.w[EV_INTRA_DC_PRECISION] != 0) return video.w[EV_INTRA_DC_PRECISION];
    if (Mpeg1()) return 8;
    if (applicationType == kAppImx || (flags & kFlagDcPrecision10)) return 10;
    return 8;
}

VideoSettings DefaultVideoSettings() {
    VideoSettings s;
    std::int32_t* w = s.video.w;
    w[EV_CHROMA_FORMAT] = kChroma422 ? 2 : 1;
    w[EV_WIDTH] = 720;
    w[EV_HEIGHT] = 480;
    w[EV_FRAME_COUNT] = 10000000;
    w[EV_FRAMES_IN_GROUP] = 15;
    w[EV_FRAMES_IN_SUBGROUP] = 3;
    w[EV_CODING] = 0;
    w[EV_FRAME_RATE_CODE] = 4;
    w[EV_BIT_RATE] = kChroma422 ? 50000000 : 6000000;
    w[EV_PROFILE] = 4;
    w[EV_LEVEL] = 8;
    w[EV_PIXEL_ASPECT_RATIO] = 2;
    w[EV_VIDEO_FORMAT] = 2;
    w[EV_VALUE_30] = 30;
    w[EV_VALUE_31] = 1;
    w[EV_PLANAR_INPUT] = 1;
    w[EV_VALUE_34] = 1;
    w[EV_SUBGROUP_PLUS_2] = 5;
    w[EV_VALUE_37] = 1048576;
    w[EV_VALUE_38] = 1;
    w[EV_VALUE_44] = 1;

    // Mode 0 leaves the variable-rate fields unchecked, yet they already agree with each other
    // (2000000 <= 6000000 <= 8000000 <= 9000000), so switching to mode 2 alone still passes
    // CheckRateRecord.
    s.rate.bit_rate_mode = 0;
    s.rate.vbr_maximum_bit_rate = 9000000.0;
    s.rate.vbr_mode = 1;
    s.rate.vbr_average_bit_rate = 6000000.0;
    s.rate.vbr_quant_scale = 4;
    s.rate.vbr_maximum_average = 8000000.0;
    s.rate.vbr_minimum_average = 2000000.0;
    s.rate.w14 = 1;
    return s;
}

std::int32_t CheckVideoRecord(const EngineVideoParams& record) {
    const std::int32_t* w = record.w;
    // Any coding other than 1 is measured against the MPEG-2 limits until the coding test itself,
    // so a record with a bad coding and an excessive bit rate reports the bit rate.
    const bool mpeg1 = w[EV_CODING] == 1;
    if (!In(w[EV_WIDTH], 16, 4095) || !In(w[EV_HEIGHT], 16, 4095)) return kFaultPictureSize;
    if (!FrameRateOfCode(w[EV_FRAME_RATE_CODE])) return kFaultFrameRate;
    if (!In(w[EV_BIT_RATE], 0, mpeg1 ? 104857200 : 1000000000)) return kFaultBitRate;
    if (!In(w[EV_FRAMES_IN_GROUP], 1, 600)) return kFaultGopLength;
    if (!In(w[EV_FRAMES_IN_SUBGROUP], 1, 8) || w[EV_FRAMES_IN_SUBGROUP] > w[EV_FRAMES_IN_GROUP])
        return kFaultSubgroup;
    if (!In(w[EV_CODING], 0, 1)) return kFaultCoding;
    if (!In(w[EV_PIXEL_ASPECT_RATIO], 1, mpeg1 ? 14 : 4)) return kFaultAspect;
    if (!mpeg1) {
        const bool levelKnown =
            kChroma422 ? OneOf(kMpeg2Levels422, w[EV_LEVEL]) : OneOf(kMpeg2Levels, w[EV_LEVEL]);
        if (!OneOf(kMpeg2Profiles, w[EV_PROFILE]) || !levelKnown)
            return kFaultProfileLevel;
        // Profile 5 is Simple, which has no B pictures, so only an anchor distance of 1 fits.
        if (!kChroma422 && w[EV_PROFILE] == 5 && w[EV_FRAMES_IN_SUBGROUP] > 1)
            return kFaultProfileLevel;
    }
    if (kChroma422 ? mpeg1 : w[EV_IMX_MARKER] == 2) return kFaultChromaFormat;
    if (!In(w[EV_VIDEO_FORMAT], 0, 5)) return kFaultVideoFormat;
    // Walks the record by index, so the colour fields must stay adjacent in the enumeration; the
    // search ranges below rely on the same.
    for (int i = EV_COLOUR_PRIMARIES; i <= EV_COLOUR_MATRIX; ++i)
        if (!In(w[i], 0, 255)) return kFaultColour;
    if (w[EV_FRAME_COUNT] < 1) return kFaultFrameCount;
    for (int i = EV_SEARCH_PX; i <= EV_SEARCH_BY; ++i)
        if (!In(w[i], 0, 1024)) return kFaultSearchRange;
    if (!In(w[EV_VBV_SIZE], 0, mpeg1 ? 1023 : 16383)) return kFaultVbvSize;
    const std::int32_t dc = w[EV_INTRA_DC_PRECISION];
    // Zero passes and leaves the choice to IntraDcBits.
    if (dc != 0 && (mpeg1 ? dc != 8 : !In(dc, 8, 11))) return kFaultDcPrecision;
    return 0;
}

std::int32_t CheckRateRecord(const EngineBitrateParams& rate) {
    if (!In(rate.bit_rate_mode, 0, 2)) return kFaultRateMode;
    // The variable-rate fields are checked in mode 2 only, so the other modes accept whatever they
    // contain.
    if (rate.bit_rate_mode != 2) return 0;
    if (!In(rate.vbr_mode, 0, 2)) return kFaultVbrMode;
    // The fixed quantiser needs a scale; the variable rates take 0 as no bound.
    if (!In(rate.vbr_quant_scale, rate.vbr_mode == 0 ? 1 : 0, 31)) return kFaultQuantScale;
    const double limit = 1e9;
    // Written as a negated range so that NaN, which fails every comparison, is refused; the
    // average below is tested the same way.
    if (!(rate.vbr_maximum_bit_rate >= 0.0 && rate.vbr_maximum_bit_rate <= limit))
        return kFaultMaximumRate;
    if (rate.vbr_mode == 0) return 0;
    if (!(rate.vbr_average_bit_rate > 0.0 && rate.vbr_average_bit_rate <= limit))
        return kFaultAverageRate;
    // The average is above zero by now, so a maximum of 0 is refused here although variable mode 0
    // accepts it.
    if (rate.vbr_maximum_bit_rate < rate.vbr_average_bit_rate) return kFaultMaximumRate;
    if (rate.vbr_mode == 2) {
        const bool boundsValid = rate.vbr_minimum_average >= 0.0 &&
                                 rate.vbr_maximum_average >= rate.vbr_minimum_average &&
                                 rate.vbr_maximum_average <= rate.vbr_maximum_bit_rate;
        if (!boundsValid || rate.vbr_average_bit_rate < rate.vbr_minimum_average ||
            rate.vbr_average_bit_rate > rate.vbr_maximum_average)
            return kFaultAverageBounds;
    }
    return 0;
}

std::int32_t CheckInterlaceRecord(const EngineInterlaceParams& interlace) {
    if (!In(interlace.interlaced, 0, 1) || !In(interlace.interlace_mode, 0, 7))
        return kFaultInterlace;
    // Interlaced coding needs bit 0 or bit 2 of the mode: 1 and 4 pass, 0 and 2 do not.
    // Progressive records may carry any mode from 0 to 7.
    if (interlace.interlaced && (interlace.interlace_mode & 5) == 0) return kFaultInterlace;
    return 0;
}

bool KnownApplicationType(std::int32_t type) {
    for (const ApplicationEntry& entry : kApplications)
        if (entry.type == type) return true;
    return false;
}

const char* ApplicationName(std::int32_t type) {
    for (const ApplicationEntry& entry : kApplications)
        if (entry.type == type) return entry.name;
    return "MPEG stream";
}

// Codes start at 1 and the table at 0. The empty result doubles as the validity test in
// CheckVideoRecord.
std::optional<AVRational> FrameRateOfCode(std::int32_t code) {
    if (!In(code, 1, static_cast<std::int32_t>(kFrameRates.size()))) return std::nullopt;
    return kFrameRates[code - 1];
}

std::optional<AVRational> SampleAspectOfCode(bool mpeg1, std::int32_t code, int width,
                                             int height) {
    if (code == 1) return AVRational{1, 1};
    if (mpeg1) {
        if (!In(code, 2, 14)) return std::nullopt;
        // The table holds height over width while libavutil expects width over height, hence the
        // reciprocal: code 2 gives 1 / 0.6735, about 1.485.
        return av_d2q(1.0 / kMpeg1PelAspect[code - 1], 10000);
    }
    if (!In(code, 2, 4) || width <= 0 || height <= 0) return std::nullopt;
    const AVRational display = kMpeg2DisplayAspect[code - 2];
    AVRational sample;
    // Divides the display shape by the picture shape: 4:3 at 720x480 gives 1920/2160, reduced to
    // 8/9. The products are widened to 64 bits before multiplying, as av_reduce takes them.
    av_reduce(&sample.num, &sample.den, static_cast<std::int64_t>(display.num) * height,
              static_cast<std::int64_t>(display.den) * width, 1 << 20);
    return sample;
}

}  // namespace zv::mpeg12
