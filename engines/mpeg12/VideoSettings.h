// The video parameters as this engine takes them, with their defaults, the
// checks that refuse what it cannot encode, and the tables behind both.
//
// Meaning of the record words the engine owns (the front leaves them as the
// engine filled them):
//   video word 0   chroma format of this engine: 1 4:2:0, 2 4:2:2
//   video word 10  VBV buffer size in units of 16,384 bits; 0 the size the
//                  application type or level prescribes; never less than
//                  one picture at the peak rate
//   video word 28  intra DC precision in bits (8 to 11); 0 8 bits, 10 for IMX
// Rate control (bitrate record):
//   bit_rate_mode 0 and 1: constant rate at video word 9
//   bit_rate_mode 2, vbr_mode 0: fixed quantiser vbr_quant_scale, the peak
//                  vbr_maximum_bit_rate in the stream's header
//   bit_rate_mode 2, vbr_mode 1: average vbr_average_bit_rate, peak
//                  vbr_maximum_bit_rate, quantiser no finer than vbr_quant_scale
//                  (0: no such bound)
//   bit_rate_mode 2, vbr_mode 2: as 1, and the average never below
//                  vbr_minimum_average; later average changes stay within
//                  vbr_minimum_average .. vbr_maximum_average
// Interlace record word 2 bits: 1 interlaced DCT, 2 top field first,
//   4 interlaced motion estimation (7: all three; 5: bottom field first).
// Request word 8 (video flags) bits: see the VideoFlag constants.
#pragma once

#include "api/EngineInterface.h"

#include <cstdint>
#include <optional>

extern "C" {
#include <libavutil/rational.h>
}

namespace zv::mpeg12 {

inline constexpr bool kChroma422 = ZARVEL_ENGINE_CHROMA422 != 0;

enum EngineOwnWord { EV_CHROMA_FORMAT = 0, EV_VBV_SIZE = 10, EV_INTRA_DC_PRECISION = 28 };

enum VideoFlag : std::int32_t {
    kFlagIntraVlc = 0x0001,        // MPEG-2 intra VLC table
    kFlagAlternateScan = 0x0002,   // MPEG-2 alternate scan
    kFlagFullSearch = QDN_FLAG_ME_MODE_1,
    kFlagFastSearch = QDN_FLAG_ME_MODE_OTHER,
    kFlagNonLinearQuant = QDN_FLAG_NONLINEAR_QUANT,
    // I pictures at scene cuts (the next anchor after the cut), each reported
    // by the scene-changed callback; not with closed GOPs
    kFlagSceneChange = QDN_FLAG_CALLER_BIT5,
    kFlagDcPrecision10 = QDN_FLAG_CALLER_BIT6 // 10-bit intra DC precision
};

// Application types (request word 17, also the constraints mode).
enum ApplicationType : std::int32_t {
    kAppGeneric = 0,
    kAppVcd = 1,
    kAppDvd = 16,
    kAppSvcd = 17,
    kAppImx = 18
};

// Numbers of the video parameter faults. qdn_SetVideoParameters answers -n,
// qdn_SetVideoParametersEx -1000 - n, qdn_SetInterlacedFormatParam -n.
enum VideoFault : std::int32_t {
    kFaultPictureSize = 1,
    kFaultFrameRate,
    kFaultBitRate,
    kFaultGopLength,
    kFaultSubgroup,
    kFaultCoding,
    kFaultAspect,
    kFaultProfileLevel,
    kFaultChromaFormat,
    kFaultVideoFormat,
    kFaultColour,
    kFaultFrameCount,
    kFaultSearchRange,
    kFaultInterlace,
    kFaultApplicationType,
    kFaultVbvSize,
    kFaultDcPrecision,
    kFaultBusy = 98,       // parameters change while encoding
    kFaultNoContext = 99,  // no video context
};

// Numbers of the rate-control faults: qdn_SetBitrateControlParam answers -n,
// qdn_SetVideoParametersEx -2000 - n.
enum RateFault : std::int32_t {
    kFaultRateMode = 1,
    kFaultVbrMode,
    kFaultQuantScale,
    kFaultMaximumRate,
    kFaultAverageRate,
    kFaultAverageBounds,
};

const char* VideoFaultText(std::int32_t fault);
const char* RateFaultText(std::int32_t fault);

struct VideoSettings {
    EngineVideoParams video{};
    EngineBitrateParams rate{};
    EngineInterlaceParams interlace{};
    std::int32_t flags = 0;
    std::int32_t filterMode = 0, filterScale = 0;
    std::int32_t sequenceDisplayExt = 0, displayWidth = 0, displayHeight = 0;
    std::int32_t applicationType = kAppGeneric;
    std::int32_t simpleBitrate = 0, propertyHint = 0, engineHint = 0;
    std::int32_t closedGopCount = 0;
    std::int32_t sequenceHeaderMode = 1;
    std::int32_t performance = 0;

    bool Mpeg1() const { return video.w[EV_CODING] == 1; }
    bool ConstantRate() const { return rate.bit_rate_mode != 2; }
    bool FixedQuantiser() const { return rate.bit_rate_mode == 2 && rate.vbr_mode == 0; }
    bool Interlaced() const { return !Mpeg1() && interlace.interlaced != 0; }
    bool TopFieldFirst() const { return (interlace.interlace_mode & 2) != 0; }
    // Peak rate of the stream in bits per second.
    std::int64_t PeakRate() const;
    // Average target of the rate control (the constant rate when constant).
    std::int64_t AverageRate() const;
    std::int64_t VbvBufferBits() const;
    // The buffer the record, the application type or the level prescribes.
    std::int64_t PrescribedVbvBits() const;
    int IntraDcBits() const;
};

VideoSettings DefaultVideoSettings();

// 0 when the engine can encode the record, else the fault number.
std::int32_t CheckVideoRecord(const EngineVideoParams& video);
std::int32_t CheckRateRecord(const EngineBitrateParams& rate);
std::int32_t CheckInterlaceRecord(const EngineInterlaceParams& interlace);
bool KnownApplicationType(std::int32_t type);

// MPEG frame_rate_code 1..8, nullopt for others.
std::optional<AVRational> FrameRateOfCode(std::int32_t code);
// Sample aspect ratio for an aspect_ratio_information code at a size.
std::optional<AVRational> SampleAspectOfCode(bool mpeg1, std::int32_t code, int width, int height);
const char* ApplicationName(std::int32_t type);

}  // namespace zv::mpeg12
