// zarvel-encode: encodes a raw video file and a PCM WAV file through the
// library's exported functions, as an application would.
#include "tools/ErrorText.h"
#include "tools/InputFiles.h"
#include "tools/OutputFiles.h"

#include "zarvel/zarvel.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace zv::tool {
namespace {

// Statuses handed to Fail: 2 for options or inputs refused up front, 1 once the library, a read or
// a write has failed. Scripts can tell them apart, so a new check should pick by that split.
constexpr int kUsageError = 2;
constexpr int kEncodeError = 1;
// Progress stays silent for shorter jobs. The threshold also keeps a total of 0 from ever reaching
// the percentage division in Frame.
constexpr int kProgressMinimumFrames = 100;

// Printed on stdout for --help and appended to some option errors on stderr. The ranges and names
// here are plain text, so a change in ParseOptions has to be repeated by hand.
const char* const kUsage =
    "usage: zarvel-encode --output FILE [--mpeg-type N] [--ex]\n"
    "         [--video RAW --width W --height H --fourcc CODE [--bits B] [--fps RATE]]\n"
    "         [--audio WAV] [--frames N] [--bitrate BPS] [--elementary] [--engine-dir DIR]\n"
    "\n"
    "  --output FILE     the encoded stream\n"
    "  --mpeg-type N     0 MPEG-2 program stream without player constraints,\n"
    "                    1 MPEG-1 system stream, 2 VCD, 3 MPEG-2 program stream (default),\n"
    "                    4 SVCD, 5 MPEG-1 in a VCD multiplex, 6 IMX (4:2:2 video),\n"
    "                    8 DVD with navigation packs; --mpeg-type 7 writes MPEG-4 (an MP4\n"
    "                    file, or elementary streams); types 6 and 7 use the extended open\n"
    "  --ex              open with the extended parameter record\n"
    "  --video RAW       whole frames in the FourCC's layout (RGB rows bottom-up)\n"
    "  --fourcc CODE     RGB, YUY2, YVYU, UYVY, cyuv, YVU9, I420, IYUV, YV12, dvsd\n"
    "  --bits B          RGB bits per pixel: 15 (5-5-5), 16 (5-6-5), 24 or 32\n"
    "  --fps RATE        23.976, 24, 25, 29.97 (default), 30, 50, 59.94, 60 or a ratio\n"
    "  --audio WAV       PCM audio, mono or stereo\n"
    "  --frames N        encode the first N frames\n"
    "  --bitrate BPS     video bit rate (default by type and picture size)\n"
    "  --elementary      elementary streams: video to FILE, audio beside it (.mp2)\n"
    "  --engine-dir DIR  folder of the engine libraries (default: the installed one)\n"
    "\n"
    "Exit status: 0 when the whole output was written, 1 when the job failed, 2 for\n"
    "bad options or input, 130 or 143 after SIGINT or SIGTERM (the job is closed:\n"
    "the output holds what was encoded).\n";

// Zero or an empty string means "not given" for most of these, which works because ParseNumber's
// lower bounds refuse 0 for width, height, frames and bitrate. bits counts for RGB alone; other
// formats take their depth from the format table.
struct Options {
    std::string output, video, audio, engineDir;
    std::string fourcc;
    int mpegType = 3;
    bool extended = false;
    bool elementary = false;
    int width = 0, height = 0, bits = 24;
    double fps = 30000.0 / 1001;
    std::int64_t frames = 0;  // 0: every frame of the file
    // 0 lets FillParams ask DefaultBitRate.
    std::int64_t bitRate = 0;
};

// Declared early because Fail must close the job, while the job's state is defined further down,
// after StreamFile.
void CloseOpenJob();

// Usable at any point: until Encode has filled g_job the close does nothing. The message is
// printed first, so the reason is on screen before a close that may take time. std::exit does not
// unwind Encode, so its locals are still alive while the job is being closed.
[[noreturn]] void Fail(int status, const std::string& message) {
    std::fprintf(stderr, "zarvel-encode: %s\n", message.c_str());
    // What was encoded before the failure stays a whole file, and the job
    // leaves no spool files behind.
    CloseOpenJob();
    std::exit(status);
}

// Builds one line such as "CompressAudioFrame failed: ZvError N (text): what"; the last part is
// dropped when what is empty, so callers can pass on an empty diagnosis as it is.
[[noreturn]] void FailWith(const char* call, ZvError code, const std::string& what = "") {
    Fail(kEncodeError, std::string(call) + " failed: ZvError " + std::to_string(code) + " (" +
                           DescribeError(code) + ")" + (what.empty() ? "" : ": " + what));
}

// What an open that failed could not use: the engine folder and its
// libraries, or the output file.
std::string WhatTheOpenLacked(const Options& o, ZvError code, bool libraryWritesFile) {
    // The same choice Encode makes when it sets the engine path: an empty engineDir stands for the
    // installed folder, so the folder examined is the one that was meant to be used.
    const std::string folder = o.engineDir.empty() ? InstalledEngineFolder() : o.engineDir;
    switch (code) {
    case ZV_ERROR_NO_ENGINE: return LibraryLoadProblems(folder, "Z", "MPEG-1/2 engine library (Zarv*.dll, ZvPro*.dll)");
    case ZV_ERROR_DV_CODEC: return LibraryLoadProblems(folder, "DEDoro", "DV codec library (DEDoro.dll)");
    case ZV_ERROR_FAILED:
        // With two elementary streams the tool's own callbacks write the files, so the library's
        // failure cannot be about o.output and the check is skipped.
        if (libraryWritesFile) {
            if (const std::string problem = OutputFileProblem(o.output); !problem.empty())
                return "output file " + o.output + ": " + problem;
        }
        return "";
    default: return "";
    }
}

std::int64_t ParseNumber(const std::string& option, const std::string& text, std::int64_t low,
                         std::int64_t high) {
    // The whole text must be a decimal number: for "12x" end stops at the x and the value is
    // refused. A number too big for long long comes back as the largest or smallest one, which
    // lies outside the ranges passed in here, so overflow is refused by the same comparison.
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < low || value > high)
        Fail(kUsageError, option + " takes a number from " + std::to_string(low) + " to " +
                              std::to_string(high) + ", not '" + text + "'");
    return value;
}

// Walks the arguments once, left to right, then checks the combinations. A repeated option keeps
// its last value, and --help acts when it is reached, so a bad option before it is reported
// instead.
Options ParseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (arg == "--ex") {
            o.extended = true;
            continue;
        }
        if (arg == "--elementary") {
            o.elementary = true;
            continue;
        }
        // The flags without a value have been dealt with above; from here on an option consumes
        // the next argument, even one that itself starts with dashes.
        if (i + 1 >= argc) Fail(kUsageError, arg + " needs a value\n" + kUsage);
        // The ++i skips the value in the outer loop. Ranges are checked as the value is parsed,
        // but --bits only coarsely: 20 passes here and is refused in OpenVideo, where it is known
        // whether the format is RGB.
        const std::string value = argv[++i];
        if (arg == "--output") o.output = value;
        else if (arg == "--video") o.video = value;
        else if (arg == "--audio") o.audio = value;
        else if (arg == "--engine-dir") o.engineDir = value;
        else if (arg == "--fourcc") o.fourcc = value;
        else if (arg == "--mpeg-type") o.mpegType = static_cast<int>(ParseNumber(arg, value, 0, 8));
        else if (arg == "--width") o.width = static_cast<int>(ParseNumber(arg, value, 1, 4096));
        else if (arg == "--height") o.height = static_cast<int>(ParseNumber(arg, value, 1, 4096));
        else if (arg == "--bits") o.bits = static_cast<int>(ParseNumber(arg, value, 15, 32));
        else if (arg == "--frames") o.frames = ParseNumber(arg, value, 1, 10000000);
        else if (arg == "--bitrate") o.bitRate = ParseNumber(arg, value, 1000, 1000000000);
        else if (arg == "--fps") {
            const auto fps = ParseFrameRate(value);
            if (!fps) Fail(kUsageError, "--fps takes 23.976, 24, 25, 29.97, 30, 50, 59.94, 60 or a "
                                        "ratio such as 30000/1001, not '" + value + "'");
            o.fps = *fps;
        } else {
            Fail(kUsageError, "unknown option " + arg + "\n" + kUsage);
        }
    }
    // Checked after the loop so that options may come in any order. An audio-only job needs
    // neither picture size nor FourCC.
    if (o.output.empty()) Fail(kUsageError, std::string("--output is needed\n") + kUsage);
    if (o.video.empty() && o.audio.empty()) Fail(kUsageError, "give --video, --audio or both");
    if (!o.video.empty() && (o.width == 0 || o.height == 0 || o.fourcc.empty()))
        Fail(kUsageError, "--video needs --width, --height and --fourcc");
    // These two types are opened through OpenZarvelEncoderEx even without --ex, since the fields
    // they rely on are filled in the extended record.
    if (o.mpegType == 6 || o.mpegType == 7) o.extended = true;
    return o;
}

// ---- the video input ----------------------------------------------------------------

struct VideoInput {
    // Null until OpenVideo has run, so an audio-only job must test withVideo before it looks at
    // the format.
    const PictureFormat* format = nullptr;
    // Encode hands its address to the library and to CallbackFrame, so the VideoInput has to
    // outlive the encoding.
    ZvBitmapInfoHeader header{};
    std::int64_t frameBytes = 0;
    // Frames to encode, not frames in the file: --frames lowers it.
    std::int64_t frames = 0;
    std::ifstream file;
};

// Fills in completely or ends the tool with the usage status. It runs before the encoder is
// opened, so a wrong size or FourCC is found before any output is touched.
void OpenVideo(const Options& o, VideoInput& in) {
    in.format = FindPictureFormat(o.fourcc);
    if (!in.format)
        Fail(kUsageError, "unknown FourCC '" + o.fourcc + "'; --fourcc takes " + PictureFormatNames());
    const bool rgb = in.format->compression == ZV_BI_RGB;
    if (rgb && o.bits != 15 && o.bits != 16 && o.bits != 24 && o.bits != 32)
        Fail(kUsageError, "--bits takes 15, 16, 24 or 32 for RGB");
    // --bits is ignored for formats other than RGB, whose depth is fixed by the layout.
    const int bits = rgb ? o.bits : in.format->bitCount;
    in.frameBytes = in.format->frameBytes(o.width, o.height, bits);

    std::error_code error;
    const auto size = std::filesystem::file_size(o.video, error);
    if (error) Fail(kUsageError, "cannot read the video file " + o.video + ": " + error.message());
    // Raw video carries no header, so the division is the one clue that size, format and depth fit
    // the file. With frames of 1000 bytes, a file of 3000 gives 3 frames and one of 2500 is
    // refused. A wrong size whose frames happen to divide the file still passes.
    if (size == 0 || size % static_cast<std::uintmax_t>(in.frameBytes) != 0)
        Fail(kUsageError, o.video + " is not a whole number of " + std::to_string(o.width) + "x" +
                              std::to_string(o.height) + " " + in.format->name + " frames (" +
                              std::to_string(size) + " bytes, frames of " +
                              std::to_string(in.frameBytes) + " bytes)");
    in.frames = static_cast<std::int64_t>(size / static_cast<std::uintmax_t>(in.frameBytes));
    if (o.frames > in.frames)
        Fail(kUsageError, o.video + " holds " + std::to_string(in.frames) + " frames, fewer than --frames " +
                              std::to_string(o.frames));
    // Applied after the check above, so it can only shorten the job. Progress, the audio limit and
    // the frame count given to the encoder all follow this number.
    if (o.frames) in.frames = o.frames;
    in.file.open(o.video, std::ios::binary);
    if (!in.file) Fail(kUsageError, "cannot open " + o.video);

    in.header.biSize = sizeof(ZvBitmapInfoHeader);
    // Both sizes are positive; for RGB a positive biHeight means rows stored bottom-up, which is
    // what the usage text asks of the file.
    in.header.biWidth = o.width;
    in.header.biHeight = o.height;
    in.header.biPlanes = 1;
    in.header.biBitCount = static_cast<std::uint16_t>(bits);
    in.header.biCompression = in.format->compression;
    in.header.biSizeImage = static_cast<std::uint32_t>(in.frameBytes);
}

// ---- parameters -------------------------------------------------------------------

bool Mpeg1Type(int type) { return type == 1 || type == 2 || type == 5; }

// Used when --bitrate is absent. Types with a fixed customary rate return it at once; the others
// scale with the picture.
std::int64_t DefaultBitRate(const Options& o) {
    switch (o.mpegType) {
    case 2: return 1150000;   // VCD
    case 4: return 2520000;   // SVCD
    case 6: return 50000000;  // IMX
    case 7: return 1500000;   // MPEG-4
    default: break;
    }
    // About 0.6 bits a pixel: 6 Mbit/s for 720x480 at 29.97.
    const double rate = 0.6 * o.width * o.height * o.fps;
    // The rate is clamped, then cut to whole thousands. 720x480 at 29.97 gives about 6214585, so
    // 6214000; 1920x1080 gives about 37 million, so 15000000, or 9000000 for type 8. An audio-only
    // job has no picture size and gets the floor of 500000.
    const double ceiling = o.mpegType == 8 ? 9000000.0 : 15000000.0;
    return static_cast<std::int64_t>(std::clamp(rate, 500000.0, ceiling) / 1000.0) * 1000;
}

std::int32_t DefaultAspect(const Options& o) {
    // The same field holds a display ratio for MPEG-2 and a pixel shape for MPEG-1, so the codes
    // of the two branches cannot be compared or shared.
    if (!Mpeg1Type(o.mpegType)) return 2;  // 4:3
    if (o.height == 240 || o.height == 480) return 12;  // CCIR 601, 525 lines
    if (o.height == 288 || o.height == 576) return 8;   // CCIR 601, 625 lines
    return 1;
}

std::int32_t AudioBitrateIndex(const Options& o, const ZvWaveFormatEx& wav) {
    // For type 7 the field carries the rate itself in kbit/s; for the other types it is an index
    // into the Layer II table.
    if (o.mpegType == 7) return wav.nChannels == 2 ? 128 : 64;  // kbit/s for MPEG-4 audio
    // Sampling rates below 32000 Hz have their own Layer II table, so one index means two rates: 8
    // is 64 kbit/s here and 128 kbit/s at the full rates.
    const bool halfRate = wav.nSamplesPerSec < 32000;
    if (halfRate) return wav.nChannels == 2 ? 12 : 8;  // 128 / 64 kbit/s
    return wav.nChannels == 2 ? 11 : 8;                // 224 / 128 kbit/s
}

// Expects p zeroed by the caller: fields not assigned here, and the audio fields when wav is null,
// keep that zero. frames is 0 for a job without video.
void FillParams(const Options& o, const ZvWaveFormatEx* wav, std::int64_t frames, QdnParamsEx& p) {
    // Codes 3 and 6 are 25 and 50 frames a second, the PAL rates.
    const bool pal = FrameRateCode(o.fps) == 3 || FrameRateCode(o.fps) == 6;
    // Roughly half a second a group: 12 frames at 25 last 0.48 s, 15 at 29.97 last 0.50 s. Both
    // divide by the subgroup of 3. Type 6 uses groups of one frame.
    p.frames_in_group = o.mpegType == 6 ? 1 : pal ? 12 : 15;
    p.frames_in_subgroup = o.mpegType == 6 ? 1 : 3;
    p.mpeg_type = o.mpegType;
    p.frame_rate_code = FrameRateCode(o.fps);
    p.bit_rate = static_cast<std::int32_t>(o.bitRate ? o.bitRate : DefaultBitRate(o));
    p.profile = 4;  // Main
    const bool large = o.width > 720 || o.height > 576;
    // MPEG-2 level codes fall as the level rises: 720x576 gets 8 (Main), 1280x720 gets 6 (High
    // 1440), 1920x1080 gets 4 (High).
    p.level = large ? (o.width > 1440 ? 4 : 6) : 8;
    p.pixel_aspect_ratio = DefaultAspect(o);
    p.video_format = pal ? 1 : 2;
    if (wav) {
        // The channel count shows up here for type 7 only, 1 for stereo and 0 for mono; the other
        // types pass 0 for both.
        p.audio_mode = o.mpegType == 7 ? (wav->nChannels == 2 ? 1 : 0) : 0;
        p.audio_bitrate_index = AudioBitrateIndex(o, *wav);
        p.audio_frequency = static_cast<std::int32_t>(wav->nSamplesPerSec);
    }
    p.bit_rate_mode = o.mpegType == 6 ? 1 : 0;
    // An MPEG-4 job closes itself at its frame count, before the audio that
    // follows the last frame; the tool closes it itself instead.
    p.nFrames = o.mpegType == 7 ? 0 : static_cast<std::int32_t>(frames);
    p.n_sequence_hdr_count = 1;
    p.chroma_format = o.mpegType == 6 ? 1 : 0;
    p.fMP4FrameRate = static_cast<float>(o.fps);
}

// ---- output ---------------------------------------------------------------------

// One elementary stream written by the tool itself. The file is made at the
// first bytes, so a refused open leaves an earlier file of that name whole;
// the first failed write is kept with its reason.
struct StreamFile {
    std::string path;
    std::ofstream file;
    // Records that opening was tried, not that it worked. It is set before the attempt, so the
    // truncating open happens at most once and cannot wipe bytes already written.
    bool opened = false;
    std::string failure;

    void Write(const std::uint8_t* data, std::int32_t size) {
        // After a failure later data is dropped, so the file ends at the gap instead of continuing
        // past it, and the first reason is not overwritten.
        if (!failure.empty()) return;
        if (!opened) {
            opened = true;
            file.open(path, std::ios::binary | std::ios::trunc);
            if (!file) failure = std::string("cannot create it: ") + std::strerror(errno);
        }
        if (failure.empty() && !file.write(reinterpret_cast<const char*>(data), size))
            failure = std::strerror(errno);
    }
    // Empty when every byte reached the file.
    std::string Finish() {
        // A stream that never received a byte still gets its file: the empty Write creates it, or
        // truncates an earlier one. That is why Finish must not be called for a job whose open was
        // refused.
        if (!opened && failure.empty()) Write(nullptr, 0);
        // Buffered bytes can fail as late as the flush or the close, on a full disk for instance,
        // so both are checked before success is reported.
        if (failure.empty() && !file.flush()) failure = std::strerror(errno);
        if (failure.empty()) {
            file.close();
            if (file.fail()) failure = std::strerror(errno);
        }
        return failure;
    }
};

// The output callback for both streams; user must be the StreamFile of that stream. Because
// failure is sticky, it goes on returning -1 after the first lost write, and CloseJob later
// reports the reason.
std::int32_t WriteToFile(const std::uint8_t* data, std::int32_t size, void* user) {
    auto* stream = static_cast<StreamFile*>(user);
    stream->Write(data, size);
    return stream->failure.empty() ? 0 : -1;
}

std::string AudioFileBeside(const std::string& output) {
    std::filesystem::path path(output);
    path.replace_extension(".mp2");
    // "out.m2v" gives "out.mp2". When the video itself is "out.mp2" the replacement changes
    // nothing, and "out.mp2.mp2" keeps the two streams out of one file.
    return path.string() == output ? output + ".mp2" : path.string();
}

// 15- and 16-bit RGB take the input-frame callback road. The plain open
// converts the frames handed to CompressVideoFrame itself; the extended open
// hands over its planes and the application fills them from the frame in hand.
struct CallbackFrame {
    // Null until the first frame has been read, which FillPicture answers with -1. Encode points
    // it at the frame buffer before each CompressVideoFrame.
    const std::uint8_t* pixels = nullptr;
    const ZvBitmapInfoHeader* header = nullptr;
};

std::int32_t FillPicture(std::uint8_t* y, std::uint8_t* u, std::uint8_t* v, std::int32_t width,
                         std::int32_t height, std::int32_t chroma422, void* user) {
    const auto* frame = static_cast<const CallbackFrame*>(user);
    // Nothing is written to the planes unless all of them and the source frame are there.
    if (!frame->pixels || !y || !u || !v || width <= 0 || height <= 0) return -1;
    // The source size comes from the header and the target size from the library's arguments, so
    // the two are passed on separately. A depth other than 16 is taken as 5-5-5, which holds
    // because this road is used for 15 and 16 bits alone.
    const Rgb16Frame source{frame->pixels, frame->header->biWidth, frame->header->biHeight,
                            frame->header->biBitCount == 16};
    FillPlanesFromRgb16(source, y, u, v, width, height, chroma422 != 0);
    return 0;
}

class Progress {
public:
    // The line redraws itself with a carriage return, so it is shown only on a terminal; a log
    // file would collect hundreds of copies.
    explicit Progress(std::int64_t total)
        : total_(total), shown_(total >= kProgressMinimumFrames && isatty(STDERR_FILENO)) {}
    void Frame(std::int64_t done) {
        if (!shown_) return;
        const auto now = std::chrono::steady_clock::now();
        // Redraws at most five times a second, but the last frame is exempt, so a finished job
        // shows 100% and ends its line.
        if (done < total_ && now - last_ < std::chrono::milliseconds(200)) return;
        last_ = now;
        std::fprintf(stderr, "\rframe %lld/%lld (%lld%%)", static_cast<long long>(done),
                     static_cast<long long>(total_), static_cast<long long>(done * 100 / total_));
        if (done == total_) std::fputc('\n', stderr);
    }

private:
    std::int64_t total_;
    bool shown_;
    std::chrono::steady_clock::time_point last_{};
};

void ShowReport(const char* what, ZvError result, const ValidationReport& report) {
    // Notes are printed for negative results only, and they do not stop the job: the return value
    // goes no further than this.
    if (result >= 0) return;
    const char* text = reinterpret_cast<const char*>(report.words);
    // The report is a block of words read as text. strnlen bounds the scan by the record's size,
    // so text that fills it without a terminating zero is not read past its end.
    const std::string lines(text, strnlen(text, sizeof report));
    std::size_t start = 0;
    while (start < lines.size()) {
        const std::size_t end = lines.find('\n', start);
        // On a last line without a newline, end is npos and the length becomes huge; substr cuts
        // it to the rest of the text, and the break below ends the loop.
        const std::string line = lines.substr(start, end - start);
        if (!line.empty()) std::fprintf(stderr, "zarvel-encode: note (%s): %s\n", what, line.c_str());
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

// Other error codes are ignored here. user is the counter in Encode, which has to live until the
// job is closed.
std::int32_t CountUndecodedDvFrame(std::int32_t code, void* user) {
    if (code == ZV_ERROR_DV_FRAME) ++*static_cast<std::int64_t*>(user);
    return 0;
}

struct ContextDeleter {
    // Runs when Encode returns. The paths that end in std::exit skip it, which is why they close
    // the encoder through g_job instead.
    void operator()(ZarvelContext* ctx) const { ZarvelDeleteContext(ctx); }
};

// The job in progress, so that a failure or a stop signal can close it.
struct OpenJob {
    // Not owned: the context belongs to Encode's unique_ptr and the streams are its locals. They
    // stay valid for CloseJob because it is called from Encode or from functions that exit without
    // unwinding it.
    ZarvelContext* ctx = nullptr;
    StreamFile* streams[2] = {nullptr, nullptr};
};
OpenJob g_job;

// The close's result; *failure gets the first stream file that lost bytes.
ZvError CloseJob(std::string* failure) {
    OpenJob job = g_job;
    // Cleared before closing, so a second call finds nothing to do. Encode counts on this when it
    // calls Fail after its own CloseJob.
    g_job = OpenJob{};
    const ZvError closed = job.ctx ? CloseZarvelEncoder(job.ctx) : ZV_OK;
    // The encoder is closed first because it may still deliver its last bytes through WriteToFile;
    // finishing the files earlier would lose them. Each stream is finished even when failure is
    // null or already set.
    for (StreamFile* stream : job.streams) {
        if (!stream) continue;
        const std::string lost = stream->Finish();
        if (!lost.empty() && failure && failure->empty()) *failure = "writing " + stream->path + " failed: " + lost;
    }
    return closed;
}

void CloseOpenJob() { CloseJob(nullptr); }

// SIGINT and SIGTERM stop the job between frames: it is closed, so the file
// holds what was encoded so far, and the tool ends with 128 + the signal.
void StopIfSignalled(std::int64_t framesDone) {
    // Called between frames and between audio blocks, so the encoder is not closed in the middle
    // of a call. Does nothing until a signal has been noted.
    const int signal = StopSignal();
    if (signal == 0) return;
    std::string failure;
    const ZvError closed = CloseJob(&failure);
    std::fprintf(stderr, "zarvel-encode: stopped by %s after %lld frames; the output holds what was encoded\n",
                 SignalName(signal), static_cast<long long>(framesDone));
    if (closed < 0)
        std::fprintf(stderr, "zarvel-encode: CloseZarvelEncoder failed: ZvError %d (%s)\n", closed,
                     DescribeError(closed).c_str());
    if (!failure.empty()) std::fprintf(stderr, "zarvel-encode: %s\n", failure.c_str());
    // SIGINT is 2 and SIGTERM 15, hence the 130 and 143 of the usage text. The status stays the
    // same when the close or a stream file failed; those are only printed.
    std::exit(128 + signal);
}

// ---- the job ----------------------------------------------------------------------

// An output that is one of the inputs would be destroyed by its own job.
void RefuseOutputOverInput(const Options& o) {
    std::vector<std::string> outputs{o.output};
    // The same condition as twoFiles in Encode: the derived audio name needs checking only when
    // that file will be written. The two have to change together.
    if (o.elementary && !o.video.empty() && !o.audio.empty() && o.mpegType != 7)
        outputs.push_back(AudioFileBeside(o.output));
    for (const std::string& output : outputs) {
        if (SameFile(output, o.video)) Fail(kUsageError, output + " is the video input " + o.video + "; not overwriting it");
        if (SameFile(output, o.audio)) Fail(kUsageError, output + " is the audio input " + o.audio + "; not overwriting it");
    }
}

// The library multiplexes only a job of both streams, and writes MPEG-4
// elementary streams only for one: say so when the form written is not the
// one the type names.
void NoteTheFormWritten(const Options& o) {
    const bool withVideo = !o.video.empty(), withAudio = !o.audio.empty();
    const char* note = nullptr;
    std::string what;
    // True when exactly one of the inputs is given. With --elementary the bare stream was asked
    // for, so there is nothing to explain.
    if (o.mpegType != 7 && !o.elementary && withVideo != withAudio) {
        what = "--mpeg-type " + std::to_string(o.mpegType) + " names a program stream, but a job of " +
               (withVideo ? "video" : "audio") + " alone is written as its bare " +
               (withVideo ? "video" : "audio") + " elementary stream";
        note = what.c_str();
    } else if (o.mpegType == 7 && o.elementary && withVideo && withAudio) {
        note = "--elementary takes one stream for MPEG-4; with video and audio an MP4 file is written";
    }
    if (note) std::fprintf(stderr, "zarvel-encode: note: %s\n", note);
}

// Works from the cheapest refusal to the dearest step: names, inputs and rates are checked first,
// then the context is made and configured, and only then is the encoder opened. From there on
// failures and signals go through g_job. Returns 0 or does not return.
int Encode(const Options& o) {
    RefuseOutputOverInput(o);
    NoteTheFormWritten(o);
    VideoInput video;
    if (!o.video.empty()) OpenVideo(o, video);
    WavFile wav;
    if (!o.audio.empty()) {
        const std::string error = wav.Open(o.audio);
        if (!error.empty()) Fail(kUsageError, error);
        if (!wav.Warning().empty()) std::fprintf(stderr, "zarvel-encode: warning: %s\n", wav.Warning().c_str());
    }
    const bool withVideo = !o.video.empty(), withAudio = !o.audio.empty();
    // A rate may parse as a ratio and still have no MPEG code; FrameRateCode then gives 0. Without
    // video the default rate stands in and the check is not needed.
    if (withVideo && !FrameRateCode(o.fps)) Fail(kUsageError, "the frame rate is not an MPEG rate");

    std::unique_ptr<ZarvelContext, ContextDeleter> ctx(ZarvelCreateContext());
    if (!ctx) Fail(kEncodeError, "ZarvelCreateContext failed (the processor lacks MMX, or memory is short)");
    // A null path selects the installed engine folder. Any non-zero result counts as failure here.
    if (ZvError r = SetZarvelEncoderPath(ctx.get(), o.engineDir.empty() ? nullptr : o.engineDir.c_str())) {
        const std::string problem = FolderProblem(o.engineDir);
        FailWith("SetZarvelEncoderPath", r, "engine folder " + o.engineDir + (problem.empty() ? "" : ": " + problem));
    }

    // A local copy whose address can be handed over. Without --audio its contents are not offered
    // to the library, as pAudioInputFormat is null then.
    ZvWaveFormatEx format = wav.Format();
    ZvParams zp{};
    zp.pVideoInputHeader = withVideo ? &video.header : nullptr;
    zp.pAudioInputFormat = withAudio ? &format : nullptr;
    zp.bVideoEncode = withVideo;
    zp.bAudioEncode = withAudio;
    zp.zv_version = 1;
    zp.bMPEG4AsES = o.elementary && o.mpegType == 7;

    // Elementary streams of a job with both streams go to two files through
    // the output callbacks; otherwise the library writes the file itself.
    StreamFile videoFile, audioFile;
    // Type 7 is left out because with both inputs it writes one MP4 file even under --elementary;
    // NoteTheFormWritten tells the user so.
    const bool twoFiles = o.elementary && withVideo && withAudio && o.mpegType != 7;
    if (twoFiles) {
        videoFile.path = o.output;
        audioFile.path = AudioFileBeside(o.output);
        zp.videoOutputCB = &WriteToFile;
        zp.videoUserData = &videoFile;
        zp.audioOutputCB = &WriteToFile;
        zp.audioUserData = &audioFile;
    } else {
        // Checked here so that a refused open is never the whole message.
        if (const std::string problem = OutputFileProblem(o.output); !problem.empty())
            Fail(kUsageError, "cannot write the output file " + o.output + ": " + problem);
        zp.outputFileName = o.output.c_str();
    }

    CallbackFrame callbackFrame{nullptr, &video.header};
    // RGB of 15 or 16 bits, as OpenVideo has refused the other depths below 24. The callback is
    // registered before the open, with pixels still null.
    const bool callbackRoad = withVideo && video.format->compression == ZV_BI_RGB && o.bits < 24;
    if (callbackRoad) SetInputFrameCallback(ctx.get(), &FillPicture, &callbackFrame);

    QdnParamsEx qp{};
    FillParams(o, withAudio ? &format : nullptr, withVideo ? video.frames : 0, qp);
    QdnParams plain;  // the first 24 words of the extended record
    static_assert(sizeof plain <= sizeof qp);
    std::memcpy(&plain, &qp, sizeof plain);
    const ZvError opened = o.extended ? OpenZarvelEncoderEx(ctx.get(), &zp, &qp)
                                      : OpenZarvelEncoder(ctx.get(), &zp, &plain);
    if (opened)
        FailWith(o.extended ? "OpenZarvelEncoderEx" : "OpenZarvelEncoder", opened,
                 WhatTheOpenLacked(o, opened, !twoFiles));
    // Set only now that the open has succeeded: a refused open must not lead to a close, nor to
    // Finish creating or truncating the stream files.
    g_job.ctx = ctx.get();
    // DV frames that do not decode are counted, and told at the end.
    std::int64_t undecodedDvFrames = 0;
    const bool dv = withVideo && video.format->compression == ZV_FOURCC('d', 'v', 's', 'd');
    if (dv) SetVideoErrorCB(ctx.get(), &CountUndecodedDvFrame, &undecodedDvFrames);
    if (twoFiles) g_job.streams[0] = &videoFile, g_job.streams[1] = &audioFile;
    // The validation notes are skipped for type 7.
    if (o.mpegType != 7) {
        ValidationReport report;
        if (withVideo) ShowReport("video", ValidateVideoParams(ctx.get(), &report), report);
        if (withAudio) ShowReport("audio", ValidateAudioParams(ctx.get(), &report), report);
    }

    // Audio follows the video frame by frame; without video it goes in large blocks.
    const std::int64_t align = std::max<std::int64_t>(format.nBlockAlign, 1);
    const double audioBytesPerFrame = withVideo ? format.nSamplesPerSec * align / o.fps : 0.0;
    // Sound running on past the last picture is cut. At 25 fps, 48 kHz 16-bit stereo has 7680
    // bytes a frame, so 250 frames allow 1920000 bytes. Dividing and multiplying by align keeps
    // whole sample groups.
    const std::int64_t audioLimit =
        withVideo ? std::min<std::int64_t>(wav.DataBytes(),
                                           static_cast<std::int64_t>(audioBytesPerFrame * video.frames) / align * align)
                  : wav.DataBytes();
    std::vector<std::uint8_t> pcm;
    std::int64_t audioSent = 0;
    auto sendAudioUpTo = [&](std::int64_t target) {
        // Targets are totals from the start, not amounts to add, so rounding does not pile up. At
        // 29.97 with 6406.4 bytes a frame and an align of 4, frame 1 sends up to 6404 and frame 2
        // up to 12812.
        target = std::min(target, audioLimit) / align * align;
        while (audioSent < target) {
            const std::int64_t chunk = std::min<std::int64_t>(target - audioSent, 1 << 16);
            pcm.resize(static_cast<std::size_t>(chunk));
            const std::int64_t got = wav.Read(pcm.data(), chunk);
            if (got <= 0) {
                // Marks the audio as used up, so later calls return at once and the video goes on
                // without sound.
                audioSent = audioLimit;  // the file ended early
                return;
            }
            // With video the frame loop does this check; an audio-only job has no other place
            // where a stop signal is noticed.
            if (!withVideo) StopIfSignalled(0);
            AudioBlock block{pcm.data(), 0, static_cast<std::int32_t>(got)};
            std::int32_t lead = 0;
            if (ZvError r = CompressAudioFrame(ctx.get(), &block, &lead)) FailWith("CompressAudioFrame", r);
            audioSent += got;
        }
    };

    if (withVideo) {
        std::vector<std::uint8_t> frame(static_cast<std::size_t>(video.frameBytes));
        Progress progress(video.frames);
        for (std::int64_t i = 0; i < video.frames; ++i) {
            // i frames are complete at this point, which is the count the stop message shows.
            StopIfSignalled(i);
            if (!video.file.read(reinterpret_cast<char*>(frame.data()), video.frameBytes))
                Fail(kEncodeError, "reading " + o.video + " failed at frame " + std::to_string(i));
            std::int32_t lead = 0;
            // Must come before CompressVideoFrame, since FillPicture reads the pixels through it.
            callbackFrame.pixels = frame.data();
            const ZvError r = CompressVideoFrame(ctx.get(), frame.data(), 0, &lead);
            // Only negative results are failures, unlike the calls that treat any non-zero result
            // as one: ZV_SEQUENCE_COMPLETE has to get through to the end of the loop, after this
            // frame's audio has been sent.
            if (r < 0) FailWith("CompressVideoFrame", r);
            if (withAudio) sendAudioUpTo(static_cast<std::int64_t>(audioBytesPerFrame * static_cast<double>(i + 1)));
            progress.Frame(i + 1);
            if (r == ZV_SEQUENCE_COMPLETE) break;
        }
    }
    // Sends the whole file for an audio-only job. With video it sends what remains up to the
    // limit, for example after the loop ended early.
    if (withAudio) sendAudioUpTo(audioLimit);
    std::string failure;
    // Closed here rather than left to the deleter, because the result and any lost bytes decide
    // the exit status. The DV warning comes before both checks so that it is shown even when the
    // job fails.
    const ZvError closed = CloseJob(&failure);
    if (undecodedDvFrames > 0)
        std::fprintf(stderr, "zarvel-encode: warning: %lld of %lld DV frames could not be decoded; the frame "
                             "before stood in for each\n",
                     static_cast<long long>(undecodedDvFrames), static_cast<long long>(video.frames));
    // A lost write is reported ahead of the close's own error, as it names the file and the
    // reason.
    if (!failure.empty()) Fail(kEncodeError, failure);
    if (closed) FailWith("CloseZarvelEncoder", closed);
    return 0;
}

}  // namespace
}  // namespace zv::tool

int main(int argc, char** argv) {
    // glibc serves each block past its mmap threshold from a page-aligned
    // mapping of its own; the encoders' HD pictures then land on the same
    // cache sets as their reference rows, which costs about a quarter of the
    // 1080p encoding time. Picture-sized blocks come from the heap instead.
    // This is the application's choice for its own process: the library never
    // changes its caller's allocator.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    // At a file-size limit the writes fail and are reported; the signal
    // would end the tool with its output unreported.
    std::signal(SIGXFSZ, SIG_IGN);
    // Installed before the options are parsed, so a signal during the input checks is already
    // noted; Encode acts on it at its first StopIfSignalled.
    zv::tool::InstallStopHandlers();
    return zv::tool::Encode(zv::tool::ParseOptions(argc, argv));
}
