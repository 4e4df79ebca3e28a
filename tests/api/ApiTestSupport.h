// Fixture of the API tests: a private folder that is also the current folder
// (so "ZvParams.log" lands there), the log switched on through a private
// settings file, a scripted processor, and recording engines copied in under
// the engine file names a test needs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "api/ZarvelContext.h"
#include "tests/api/RecordingEngine.h"
#include "zarvel/zarvel.h"

enum class Cpu { Pentium4, Pentium3, Pentium2, IntelSseOnly, AmdMmxExt, AmdPlain, NoMmx, NoCpuid };

// Scripts CPUID; sseProbe is what the SSE instruction probe answers.
void UseProcessor(Cpu cpu, int sseProbe = 1);

// A job with both streams: 352 x 288 YUY2 video and 48 kHz 16-bit stereo PCM,
// MPEG-1 at 25 frames per second, no callbacks (output to a file).
struct Job {
    Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    ZvBitmapInfoHeader video {};
    ZvWaveFormatEx audio {};
    ZvParams zp {};
    QdnParams qp {};
    QdnParamsEx qx {};
    std::string output;
    void SetOutput(const std::string& path);
    std::vector<std::uint8_t> Frame() const;  // one frame of the video header's format
};

class ApiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    // Copies the recording engine into a fresh engines folder under each name;
    // returns the folder (ending in '/') and attaches every copy.
    std::string InstallEngines(const std::vector<std::string>& names, bool minimal = false);
    // The state of an installed copy.
    RecordingState& Rec(const std::string& name = "ZarvP4.dll");
    void SetSetting(const std::string& lines);
    std::vector<std::string> LogLines() const;
    // Log lines from the first line equal to `from`, `count` lines long.
    std::vector<std::string> LogBlock(const std::string& from, std::size_t count) const;
    static std::vector<std::string> TraceNames(const RecordingState& rec, std::size_t from = 0);
    static std::int64_t FileSize(const std::string& path);

    // A created context with the engine folder set (engine "ZarvP4.dll").
    ZarvelContext* NewContext();
    // Deletes a context made by NewContext before the fixture would.
    void DeleteContext(ZarvelContext* ctx);

    std::string dir_;
    std::string engines_;
    std::string previousFolder_;
    std::vector<std::pair<std::string, void*>> attached_;
    std::vector<ZarvelContext*> contexts_;
};
