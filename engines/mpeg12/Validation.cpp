/*
 * Checks a video or audio context's parameters against tables of what each application type
 * permits and against MPEG-2 level limits, writing one text line per problem. ValidateVideo and
 * ValidateAudio settle which application applies, run their checks in a fixed order and end with
 * Finish, which turns the count of problems into the result. The checks only read the settings and
 * go on after a problem, so one call can list several. The count does not depend on the report
 * having room, or on there being a report.
 */
#include "engines/mpeg12/Validation.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace zv::mpeg12 {
namespace {

// Frame-rate code sets as bit masks (bit n for code n).
constexpr std::uint32_t kRates525 = (1u << 1) | (1u << 4);  // 23.976 and 29.97
constexpr std::uint32_t kRates625 = 1u << 3;                // 25
// The 720x512 IMX size takes 29.97 only, without the 23.976 that the other 525-line sizes allow.
constexpr std::uint32_t kRateNtsc = 1u << 4;

// The picture sizes and frame rates each application allows.
struct PictureRule {
    std::int32_t application;
    int width, height;
    // Bit n stands for frame rate code n, so several codes fit one row: kRates525 is 2 + 16 = 18.
    std::uint32_t rates;
};
// An application may have several rows; a size counts as known when one of them matches both width
// and height.
constexpr PictureRule kPictureRules[] = {
    {kAppVcd, 352, 240, kRates525},  {kAppVcd, 352, 288, kRates625},
    {kAppSvcd, 480, 480, kRates525}, {kAppSvcd, 480, 576, kRates625},
    {kAppDvd, 720, 480, kRates525},  {kAppDvd, 704, 480, kRates525},
    {kAppDvd, 352, 480, kRates525},  {kAppDvd, 352, 240, kRates525},
    {kAppDvd, 720, 576, kRates625},  {kAppDvd, 704, 576, kRates625},
    {kAppDvd, 352, 576, kRates625},  {kAppDvd, 352, 288, kRates625},
    {kAppImx, 720, 512, kRateNtsc},  {kAppImx, 720, 608, kRates625},
};

// What each application asks of the coding and the rate.
struct ApplicationRule {
    std::int32_t application;
    bool mpeg1;
    std::int64_t peakRate;     // highest video rate; 0 none
    std::int64_t constantRate; // the one constant rate it takes; 0 any
    std::int32_t longestGop525, longestGop625;  // 0 any
};
// Rates are in bits per second. VCD fills both rate columns, so a rate that is too high there
// yields two lines.
constexpr ApplicationRule kApplicationRules[] = {
    {kAppVcd, true, 1150000, 1150000, 0, 0},
    {kAppSvcd, false, 2600000, 0, 19, 16},
    {kAppDvd, false, 9800000, 0, 18, 15},
    {kAppImx, false, 50000000, 0, 1, 1},
};

// MPEG-2 levels of 4:2:0 coding: the largest picture and rate.
struct LevelRule {
    std::int32_t level;
    const char* name;
    int width, height;
    std::int64_t rate;
};
constexpr LevelRule kLevelRules[] = {
    {10, "Low", 352, 288, 4000000},
    {8, "Main", 720, 576, 15000000},
    {6, "High-1440", 1440, 1152, 60000000},
    {4, "High", 1920, 1152, 80000000},
};

// The audio each application takes.
struct AudioRule {
    std::int32_t application;
    std::int32_t sampleRate;
    std::int32_t lowestRate, highestRate;  // bits per second
    bool twoChannels;
};
// Equal lowest and highest rates pin VCD to 224000; an application without a row, such as IMX, is
// not held to any of these limits.
constexpr AudioRule kAudioRules[] = {
    {kAppVcd, 44100, 224000, 224000, true},
    {kAppSvcd, 44100, 32000, 384000, false},
    {kAppDvd, 48000, 64000, 384000, false},
};

// Builds the report text and counts problems separately from it. With a null report, or once the
// text is full, nothing more is written but Problem still counts, so the result covers every
// problem found.
class ReportWriter {
public:
    explicit ReportWriter(ValidationReport* report)
        : text_(report ? reinterpret_cast<char*>(report->words) : nullptr) {
        if (text_) text_[0] = '\0';
    }

    [[gnu::format(printf, 2, 3)]] void Problem(const char* format, ...) {
        ++problems_;
        va_list args;
        va_start(args, format);
        Append(format, args);
        va_end(args);
    }

    // The conforming line is written just when no problem came up; three problems give -3.
    std::int32_t Finish(const char* conformsTo) {
        if (problems_ == 0) Line("%s", conformsTo);
        return -problems_;
    }

private:
    [[gnu::format(printf, 2, 3)]] void Line(const char* format, ...) {
        va_list args;
        va_start(args, format);
        Append(format, args);
        va_end(args);
    }

    void Append(const char* format, va_list args) {
        // Needs room for at least one character besides the newline and the NUL.
        if (!text_ || used_ + 2 >= kCapacity) return;
        // The size passed leaves one byte spare for the newline.
        const int n = std::vsnprintf(text_ + used_, kCapacity - used_ - 1, format, args);
        if (n < 0) return;
        // vsnprintf returns the length it wanted, which can exceed what fitted, so the position is
        // capped. With a capacity of 100 and 90 used, it may write 8 characters and a NUL; the
        // newline then lands at 98 and the NUL at 99.
        used_ = std::min(kCapacity - 2, used_ + static_cast<std::size_t>(n));
        text_[used_++] = '\n';
        text_[used_] = '\0';
    }

    static constexpr std::size_t kCapacity = sizeof(ValidationReport);
    char* text_;
    std::size_t used_ = 0;
    std::int32_t problems_ = 0;
};

// First row for the application, or null when the table sets it no rule; callers take null to mean
// there is nothing to check.
template <class Rule, std::size_t N>
const Rule* RuleFor(const Rule (&rules)[N], std::int32_t application) {
    for (const Rule& rule : rules)
        if (rule.application == application) return &rule;
    return nullptr;
}

// A generic type whose EV_MPEG1_SYSTEM word is 1 is judged as VCD; an explicitly chosen type
// stands.
std::int32_t EffectiveApplication(const VideoSettings& s) {
    if (s.applicationType == kAppGeneric && s.video.w[EV_MPEG1_SYSTEM] == 1) return kAppVcd;
    return s.applicationType;
}

void CheckPicture(const VideoSettings& s, std::int32_t application, ReportWriter& out) {
    const int width = s.video.w[EV_WIDTH], height = s.video.w[EV_HEIGHT];
    const std::int32_t rateCode = s.video.w[EV_FRAME_RATE_CODE];
    bool sizeKnown = false, rateFits = false;
    for (const PictureRule& rule : kPictureRules) {
        if (rule.application != application || rule.width != width || rule.height != height)
            continue;
        sizeKnown = true;
        // Code 3 gives 1 << 3 = 8, which is kRates625, so 720x576 passes for DVD at code 3 and not
        // at code 4.
        rateFits = rateFits || (rule.rates & (1u << rateCode)) != 0;
    }
    const char* name = ApplicationName(application);
    // The rate is judged just for a known size, so a wrong size gives one line and not two.
    if (!sizeKnown)
        out.Problem("Video: picture size %dx%d is not a %s picture size", width, height, name);
    else if (!rateFits)
        out.Problem("Video: frame rate code %d does not go with %dx%d in %s", rateCode, width,
                    height, name);
}

void CheckApplication(const VideoSettings& s, std::int32_t application, ReportWriter& out) {
    const ApplicationRule* rule = RuleFor(kApplicationRules, application);
    if (!rule) return;
    const char* name = ApplicationName(application);
    if (rule->mpeg1 != s.Mpeg1())
        out.Problem("Video: %s takes %s video", name, rule->mpeg1 ? "MPEG-1" : "MPEG-2");
    if (rule->peakRate && s.PeakRate() > rule->peakRate)
        out.Problem("Video: bit rate %lld is above the %lld of %s",
                    static_cast<long long>(s.PeakRate()), static_cast<long long>(rule->peakRate), name);
    // VCD must both run at a constant rate and name exactly 1150000; either one missing gives the
    // line.
    if (rule->constantRate && (!s.ConstantRate() || s.video.w[EV_BIT_RATE] != rule->constantRate))
        out.Problem("Video: %s takes a constant bit rate of %lld", name,
                    static_cast<long long>(rule->constantRate));
    // Code 3, 25 frames per second, picks the 625-line limit and other codes the 525-line one: DVD
    // takes up to 15 pictures at 25 and 18 otherwise.
    const bool rate625 = s.video.w[EV_FRAME_RATE_CODE] == 3;
    const std::int32_t longest = rate625 ? rule->longestGop625 : rule->longestGop525;
    if (longest && s.video.w[EV_FRAMES_IN_GROUP] > longest)
        out.Problem("Video: GOP of %d pictures is longer than the %d of %s",
                    s.video.w[EV_FRAMES_IN_GROUP], longest, name);
    if (application == kAppDvd) {
        const std::int32_t aspect = s.video.w[EV_PIXEL_ASPECT_RATIO];
        if (aspect != 2 && aspect != 3)
            out.Problem("Video: DVD takes the 4:3 (2) or 16:9 (3) aspect ratio, not %d", aspect);
        else if (aspect == 3 && s.video.w[EV_WIDTH] == 352)
            out.Problem("Video: DVD has no 16:9 pictures 352 pixels wide");
    }
    if (application == kAppImx) {
        const std::int64_t rate = s.video.w[EV_BIT_RATE];
        if (!s.ConstantRate() || (rate != 30000000 && rate != 40000000 && rate != 50000000))
            out.Problem("Video: IMX takes a constant 30, 40 or 50 Mbit/s");
        // A subgroup of 1 means no B pictures; the table's longest GOP of 1 rules out P pictures.
        if (s.video.w[EV_FRAMES_IN_SUBGROUP] != 1)
            out.Problem("Video: IMX codes I pictures only");
    }
}

void CheckLevel(const VideoSettings& s, ReportWriter& out) {
    if (s.Mpeg1()) return;
    const int width = s.video.w[EV_WIDTH], height = s.video.w[EV_HEIGHT];
    // The level table covers 4:2:0, so 4:2:2 is held to one fixed limit and returns before the
    // table.
    if (kChroma422) {
        if (width > 1920 || height > 1088 || s.PeakRate() > 300000000)
            out.Problem("Video: %dx%d at %lld bit/s is beyond the 4:2:2 profile's High level",
                        width, height, static_cast<long long>(s.PeakRate()));
        return;
    }
    for (const LevelRule& rule : kLevelRules) {
        if (rule.level != s.video.w[EV_LEVEL]) continue;
        if (width > rule.width || height > rule.height)
            out.Problem("Video: %dx%d is larger than %s level allows (%dx%d)", width, height,
                        rule.name, rule.width, rule.height);
        if (s.PeakRate() > rule.rate)
            out.Problem("Video: bit rate %lld is above %s level's %lld",
                        static_cast<long long>(s.PeakRate()), rule.name,
                        static_cast<long long>(rule.rate));
    }
}

void CheckFormat(const VideoSettings& s, ReportWriter& out) {
    const std::int32_t format = s.video.w[EV_VIDEO_FORMAT];
    const std::int32_t rateCode = s.video.w[EV_FRAME_RATE_CODE];
    // Codes 3 and 6 are 25 and 50 frames per second.
    const bool rate625 = rateCode == 3 || rateCode == 6;
    if ((format == 1 || format == 3) && !rate625)
        out.Problem("Video: a PAL or SECAM source (video format %d) runs at 25 or 50 frames per second",
                    format);
    if (format == 2 && rate625)
        out.Problem("Video: an NTSC source (video format 2) does not run at 25 or 50 frames per second");
    if (s.Mpeg1() && s.interlace.interlaced)
        out.Problem("Video: MPEG-1 codes every picture progressive; the interlace parameters are not used");
}

}  // namespace

std::int32_t ValidateVideo(const VideoContext* video, ValidationReport* report) {
    ReportWriter out(report);
    if (!video) {
        out.Problem("Video: no video context");
        return out.Finish("");
    }
    const VideoSettings& s = video->Settings();
    const std::int32_t application = EffectiveApplication(s);
    // Without this guard an application with no size rows, such as the generic type, would have
    // every size reported as wrong.
    if (RuleFor(kApplicationRules, application)) CheckPicture(s, application, out);
    CheckApplication(s, application, out);
    CheckLevel(s, out);
    CheckFormat(s, out);
    char conforms[96];
    std::snprintf(conforms, sizeof conforms, "Video parameters conform to %s.",
                  ApplicationName(application));
    return out.Finish(conforms);
}

std::int32_t ValidateAudio(const AudioContext* audio, const VideoContext* video,
                           ValidationReport* report) {
    ReportWriter out(report);
    const EngineAudioParams* p = audio ? audio->Parameters() : nullptr;
    if (!p) {
        out.Problem(audio ? "Audio: no audio parameters set" : "Audio: no audio context");
        return out.Finish("");
    }
    // Without a video the generic type applies, which has no audio row, so any parameters that are
    // set conform.
    const std::int32_t application = video ? EffectiveApplication(video->Settings()) : kAppGeneric;
    const char* name = ApplicationName(application);
    const std::int32_t rate = Layer2BitRate(p->bitrate_index, p->samples_per_second);
    if (const AudioRule* rule = RuleFor(kAudioRules, application)) {
        if (p->samples_per_second != rule->sampleRate)
            out.Problem("Audio: %s takes %d Hz audio, not %d Hz", name, rule->sampleRate,
                        p->samples_per_second);
        if (rate < rule->lowestRate || rate > rule->highestRate)
            out.Problem("Audio: bit rate %d is outside the %d to %d of %s", rate,
                        rule->lowestRate, rule->highestRate, name);
        if (rule->twoChannels && p->channels != 2)
            out.Problem("Audio: %s takes two channels", name);
    }
    char conforms[96];
    std::snprintf(conforms, sizeof conforms, "Audio parameters conform to %s (%s, %d bit/s).",
                  name, AudioModeName(p->mode), rate);
    return out.Finish(conforms);
}

}  // namespace zv::mpeg12
