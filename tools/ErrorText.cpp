/*
 * Puts error codes and engine trouble into words. A code is looked up first in a table of single
 * codes, then in a table of ranges whose codes also carry a number from the engine. For a failed
 * engine load, one function derives the installed engine folder from the place of the loaded
 * library, and another tries to load the matching libraries of a folder and gathers the loader's
 * complaints. No state is kept between calls.
 */
#include "tools/ErrorText.h"
#include "tools/OutputFiles.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace zv::tool {
namespace {

struct ExactText {
    ZvError code;
    const char* text;
};
// DescribeError searches this table before kRanges, so a code listed here gets these words even if
// a range would also cover it.
constexpr ExactText kExact[] = {
    {ZV_OK, "success"},
    {ZV_SEQUENCE_COMPLETE, "the encoder reached the frame count"},
    {ZV_ERROR_FAILED, "the engine folder or the output file cannot be used, or a write failed"},
    {ZV_ERROR_NOT_AVAILABLE, "not available: another job holds the encoder, or the call does not fit this job"},
    {ZV_ERROR_NOT_OPEN, "the encoder is not open, or the stream is off"},
    {ZV_ERROR_NO_ENGINE, "no engine library could be loaded"},
    {ZV_ERROR_DV_CODEC, "the DV codec library is missing or failed to open"},
    {ZV_ERROR_FILE_SIZE_LIMIT, "the output file reached the file system's size limit"},
    {ZV_ERROR_OUT_OF_MEMORY, "out of memory"},
    {ZV_ERROR_NO_DESTINATION, "a stream has nowhere to go"},
    {ZV_ERROR_OUTPUT_REFUSED, "the multiplexer refused output; later output was lost"},
    {ZV_ERROR_OUTPUT_OVERFLOW, "the output buffer was full; output was lost"},
    {ZV_ERROR_DV_FRAME, "a DV frame could not be decoded (not DV of the picture's system, or damaged)"},
    {ZV_ERROR_TEMP_FOLDER, "the temporary folder (TMPDIR) is missing or cannot take the MP4 spool files"},
    {ZV_ERROR_MPEG4_AUDIO_MODE, "MPEG-4 audio takes audio mode 0 or 1"},
    {ZV_ERROR_VIDEO_CONTEXT, "the engine's video encoder could not be created or started"},
    {ZV_ERROR_PICTURE_FORMAT, "the picture format or size is refused"},
    {ZV_ERROR_PICTURE_WIDTH, "the picture width is not a multiple of 16"},
    {ZV_ERROR_RATE_VBR_MODE, "not allowed in this variable-rate mode"},
    {ZV_ERROR_RATE_CONSTANT, "not allowed at a constant bit rate"},
    {ZV_ERROR_AUDIO_CONTEXT, "the engine's audio encoder could not be created or started"},
    {ZV_ERROR_AUDIO_QUEUE_FULL, "the audio queue is full"},
    {ZV_ERROR_AUDIO_BLOCK, "an audio block without data or with a negative size"},
    {ZV_ERROR_AUDIO_BLOCK_SIZE, "the engine's audio block size is unusable"},
    {ZV_ERROR_ENCODE_M2, "the encoder refused the frame or its format"},
    {ZV_ERROR_ENCODE_M3, "the frame could not be converted for the encoder"},
    {ZV_ERROR_ENCODE_M4, "the encoder failed on the frame"},
    {ZV_ERROR_ENCODE_FAILED, "encoding failed"},
    {ZV_ERROR_MP4_SESSION, "the MP4 file could not be written"},
};

// Codes that carry an engine result r as base - r.
struct RangeText {
    // The codes are negative, so high is the end nearer zero. Both ends belong to the range: -101
    // and -199 both match the first row.
    ZvError high, low, base;
    const char* text;
};
constexpr RangeText kRanges[] = {
    {-101, -199, ZV_ERROR_VIDEO_PARAMS_BASE, "the engine refused the video parameters"},
    {-201, -299, ZV_ERROR_BITRATE_PARAMS_BASE, "the engine refused the rate-control parameters"},
    {-301, -399, ZV_ERROR_INTERLACE_PARAMS_BASE, "the engine refused the interlace parameters"},
    {-402, -499, ZV_ERROR_AUDIO_PARAMS_BASE, "the engine refused the audio parameters"},
    {-851, -999, ZV_ERROR_INSERT_I_BASE, "the engine refused to insert an I picture"},
};

}  // namespace

// Takes any value: a code that neither table knows still gets a text, so the result is never
// empty.
std::string DescribeError(ZvError code) {
    for (const ExactText& entry : kExact)
        if (entry.code == code) return entry.text;
    for (const RangeText& range : kRanges)
        if (code <= range.high && code >= range.low)
            return std::string(range.text) + " (engine result " + std::to_string(code - range.base) + ")";
    return "unknown error";
}

std::string InstalledEngineFolder() {
    // Where the library looks: beside itself, in zarvel/engines.
    Dl_info info {};
    // dladdr finds the loaded file that holds ZarvelCreateContext, so the answer follows the
    // library in use and not the working folder.
    if (::dladdr(reinterpret_cast<void*>(&ZarvelCreateContext), &info) == 0 || info.dli_fname == nullptr) return "";
    std::error_code error;
    // Links are resolved first, so a library reached through a link leads to the folder of the
    // real file.
    const auto library = std::filesystem::canonical(info.dli_fname, error);
    if (error) return "";
    // The result ends in a slash: for /usr/lib/libx.so it is /usr/lib/zarvel/engines/. Failures
    // above give an empty string instead.
    return (library.parent_path() / "zarvel" / "engines").string() + "/";
}

// Tries each candidate in turn and joins the failures with "; ". The result is never empty,
// because a folder whose libraries all load gets a sentence of its own.
std::string LibraryLoadProblems(const std::string& folder, const std::string& prefix, const std::string& kind) {
    if (const std::string problem = FolderProblem(folder); !problem.empty()) return "folder " + folder + ": " + problem;
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // rfind with position 0 can match just at the start of the name, which makes it a prefix
        // test. The extension is compared with its case.
        if (entry.path().extension() == ".dll" && name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    // A folder is listed in no fixed order; sorting keeps the message the same from run to run.
    std::sort(names.begin(), names.end());
    if (names.empty()) return "folder " + folder + " holds no " + kind;
    std::string problems;
    for (const std::string& name : names) {
        const std::string path = (std::filesystem::path(folder) / name).string();
        ::dlerror();
        // RTLD_NOW resolves all functions at once, so a missing symbol shows up here and not at a
        // later call. RTLD_LOCAL keeps one library's symbols from serving the next one tried.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr) {
            ::dlclose(handle);
            continue;
        }
        // dlerror hands out the latest error once and then clears it, so it is called a single
        // time and its text kept. The call before dlopen drops any older error.
        const char* reason = ::dlerror();
        problems += (problems.empty() ? "" : "; ") + std::string(reason ? reason : (path + ": cannot be loaded"));
    }
    if (problems.empty())
        return "the libraries in " + folder + " load, but no " + kind + " among them serves this processor and job";
    return problems;
}

}  // namespace zv::tool
