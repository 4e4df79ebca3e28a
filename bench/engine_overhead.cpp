// zarvel-encode against the ffmpeg command line encoding the same raw input
// to the same format, bit rate and GOP: the cost of the front, the input
// converter and the engine glue over the bare FFmpeg encoders.
//
// Each iteration runs one whole process; the time is the children's CPU
// time (user + system), the wall time is reported beside it. At the end the
// ratio zarvel-encode / ffmpeg is printed per scenario.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 720, kHeight = 480, kFrames = 300;
constexpr const char* kRate = "30000/1001";
constexpr const char* kBitRate = "6000000";

std::string g_folder;
std::string g_tool;

std::string Quote(const std::string& s) { return "'" + s + "'"; }

bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

double ChildCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void MakeFixtures() {
    char pattern[] = "/tmp/zv-bench-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    g_folder = pattern;
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    const std::string seconds = std::to_string(static_cast<double>(kFrames) * 1001 / 30000);
    const std::string source = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + size +
                               ":rate=" + kRate + " -frames:v " + std::to_string(kFrames);
    Shell(source + " -pix_fmt yuv420p -f rawvideo " + Quote(g_folder + "/clip.i420"));
    Shell(source + " -pix_fmt yuyv422 -f rawvideo " + Quote(g_folder + "/clip.yuy2"));
    Shell("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" +
          seconds + " -ac 2 -c:a pcm_s16le " + Quote(g_folder + "/tone.wav"));
    g_tool = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "zarvel-encode").string();
}

// The two commands of a scenario.
struct Scenario {
    const char* name;
    std::string zarvel, ffmpeg;
};

std::map<std::string, Scenario> Scenarios() {
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    const std::string dims = " --width " + std::to_string(kWidth) + " --height " + std::to_string(kHeight);
    // The engine's settings for an MPEG-2 program stream at a constant 6 Mbit/s:
    // GOP 15, two B pictures, DVD's VBV buffer, no scene-cut I pictures, one thread.
    const std::string video = std::string(" -c:v mpeg2video -threads 1 -b:v ") + kBitRate + " -minrate " +
                              kBitRate + " -maxrate " + kBitRate +
                              " -bufsize 1835008 -g 15 -bf 2 -sc_threshold 1000000000";
    const std::string raw = std::string("ffmpeg -nostdin -v error -y -f rawvideo -s ") + size + " -r " + kRate;
    return {
        {"elementary_i420",
         {"elementary_i420",
          g_tool + " --output " + Quote(g_folder + "/z.m2v") + " --mpeg-type 3 --video " +
              Quote(g_folder + "/clip.i420") + dims + " --fourcc I420 --bitrate " + kBitRate,
          raw + " -pix_fmt yuv420p -i " + Quote(g_folder + "/clip.i420") + video + " -f mpeg2video " +
              Quote(g_folder + "/f.m2v")}},
        {"program_yuy2_audio",
         {"program_yuy2_audio",
          g_tool + " --output " + Quote(g_folder + "/z.mpg") + " --mpeg-type 3 --video " +
              Quote(g_folder + "/clip.yuy2") + dims + " --fourcc YUY2 --bitrate " + kBitRate + " --audio " +
              Quote(g_folder + "/tone.wav"),
          raw + " -pix_fmt yuyv422 -i " + Quote(g_folder + "/clip.yuy2") + " -i " +
              Quote(g_folder + "/tone.wav") + video + " -pix_fmt yuv420p -c:a mp2 -b:a 224k -f vob " +
              Quote(g_folder + "/f.mpg")}},
    };
}

void Encode(benchmark::State& state, const std::string& command) {
    double cpu = 0.0;
    for (auto _ : state) {
        const double before = ChildCpuSeconds();
        if (!Shell(command)) {
            state.SkipWithError(("command failed: " + command).c_str());
            break;
        }
        const double spent = ChildCpuSeconds() - before;
        cpu += spent;
        state.SetIterationTime(spent);
    }
    state.counters["frames_per_cpu_s"] =
        benchmark::Counter(static_cast<double>(kFrames) * state.iterations() / (cpu > 0 ? cpu : 1));
}

// Keeps each benchmark's mean CPU time per run for the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                seconds_[run.run_name.function_name] =
                    run.real_accumulated_time / static_cast<double>(run.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const {
        for (const auto& [name, scenario] : Scenarios()) {
            const auto zarvel = seconds_.find("zarvel/" + name);
            const auto ffmpeg = seconds_.find("ffmpeg/" + name);
            if (zarvel == seconds_.end() || ffmpeg == seconds_.end() || ffmpeg->second <= 0) continue;
            const double ratio = zarvel->second / ffmpeg->second;
            std::printf("%-20s zarvel-encode / ffmpeg CPU time: %.3f (overhead %+.1f %%)\n", name.c_str(), ratio,
                        (ratio - 1.0) * 100.0);
        }
    }

private:
    std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
    MakeFixtures();
    for (const auto& [name, scenario] : Scenarios()) {
        benchmark::RegisterBenchmark(("zarvel/" + name).c_str(),
                                     [command = scenario.zarvel](benchmark::State& s) { Encode(s, command); })
            ->Iterations(3)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("ffmpeg/" + name).c_str(),
                                     [command = scenario.ffmpeg](benchmark::State& s) { Encode(s, command); })
            ->Iterations(3)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    std::filesystem::remove_all(g_folder);
    return 0;
}
