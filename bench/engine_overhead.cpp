// zarvel-encode against the ffmpeg command line as users run it: the same raw
// YUY2 pictures and PCM tone to the same format, bit rate, GOP and buffer,
// once with each side's default threads and once with one thread on both
// (ffmpeg with -threads 1, zarvel-encode pinned to one processor, which is
// what its engines take their thread count from).
//
// The MPEG-1/2 and DVD jobs read the clip on both sides as the 4:2:0 pictures
// the library makes of YUY2 (each chroma row from the first line of its pair,
// unfiltered), in a planar file made once, and ffmpeg writes the same stream
// headers (colour description, MPEG-1 aspect): both encoders code the same
// pictures with the same settings, and at equal slice counts the coded
// pictures are the same bytes. From YUY2, ffmpeg's own 4:2:0 (line pairs
// averaged) would code other pictures, and its command line has no cheap road
// to the library's.
//
// Each iteration runs one whole process; the benchmark time is its wall time.
// At the end a table gives per job the median wall and CPU times' ratios
// zarvel-encode / ffmpeg, the peak memory of each, and the output size and
// PSNR against the source pictures (luma, and all planes) of each, so no
// speed is bought with quality.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kRate = "30000/1001";

struct Picture {
    int width, height, frames;
    const char* videoRate;  // MPEG-1/2 and DVD
    const char* mpeg4Rate;
};
constexpr Picture kPictures[] = {
    {720, 480, 300, "6000000", "1500000"},
    {1920, 1080, 60, "15000000", "6000000"},
};

std::string g_folder;
std::string g_tool;
// The processor the one-thread runs of zarvel-encode are pinned to: the last
// one the process may use (tests of a shared machine tend to pin the first).
int g_cpu = 0;

std::string Quote(const std::string& s) { return "'" + s + "'"; }
std::string Size(const Picture& p) { return std::to_string(p.width) + "x" + std::to_string(p.height); }
std::string Clip(const Picture& p) { return g_folder + "/clip" + Size(p) + ".yuy2"; }
std::string Planar(const Picture& p) { return g_folder + "/clip" + Size(p) + ".i420"; }
std::string Tone(const Picture& p) { return g_folder + "/tone" + Size(p) + ".wav"; }

bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    return out;
}

void MakeFixtures() {
    char pattern[] = "/tmp/zv-bench-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    g_folder = pattern;
    for (const Picture& p : kPictures) {
        const std::string seconds = std::to_string(static_cast<double>(p.frames) * 1001 / 30000);
        Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + Size(p) + ":rate=" + kRate +
              " -frames:v " + std::to_string(p.frames) + " -pix_fmt yuyv422 -f rawvideo " + Quote(Clip(p)));
        // The library's YUY2 to 4:2:0: chroma rows are the even rows of the 4:2:2 planes.
        Shell("ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt yuyv422 -s " + Size(p) + " -i " + Quote(Clip(p)) +
              " -vf 'format=yuv422p,extractplanes=y+u+v[y][u][v];[u]field=top[u2];[v]field=top[v2];"
              "[y][u2][v2]mergeplanes=0x001020:yuv420p' -f rawvideo " + Quote(Planar(p)));
        Shell("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + seconds +
              " -ac 2 -c:a pcm_s16le " + Quote(Tone(p)));
    }
    g_tool = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "zarvel-encode").string();
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &set)) g_cpu = cpu;
}

// One job: the zarvel-encode options and the ffmpeg output options that match
// the engine's settings for it.
struct Job {
    std::string name;
    const Picture* picture;
    bool audio;           // both streams, or the video alone
    bool planar;          // both sides read the library's 4:2:0 pictures, not the YUY2 clip
    std::string zarvel;   // options after the inputs
    std::string ffmpeg;   // options of the one output, before its format and file
    std::string zOutput, fOutput;  // the files whose size and video PSNR are reported
};

std::vector<Job> Jobs() {
    std::vector<Job> jobs;
    for (const Picture& p : kPictures) {
        const std::string tag = std::to_string(p.height) + "p";
        const std::string rate = p.videoRate;
        const std::string level = p.height > 576 ? "4" : "8";
        // The MPEG-1/2 engines at a constant rate: GOP 15, two B pictures,
        // the 224 KiB buffer, no I pictures at scene cuts.
        const std::string constant = " -b:v " + rate + " -minrate " + rate + " -maxrate " + rate +
                                     " -bufsize 1835008 -g 15 -bf 2 -sc_threshold 1000000000";
        // The colour description zarvel-encode writes for NTSC video; MPEG-1
        // has none, and takes the CCIR 601 525-line pel aspect at 480 lines.
        const std::string mpeg2 = " -c:v mpeg2video -profile:v 4 -level:v " + level +
                                  " -aspect 4:3 -video_format ntsc -color_primaries bt470m -color_trc gamma22"
                                  " -colorspace bt470bg" + constant;
        const std::string mpeg1 =
            std::string(" -c:v mpeg1video") + (p.height == 480 ? " -aspect 15:11" : "") + constant;
        const std::string layer2 = " -c:a mp2 -b:a 224k";
        auto add = [&](const std::string& name, bool audio, bool planar, const std::string& z,
                       const std::string& f, const std::string& ext, const char* format) {
            Job job{name + "_" + tag, &p, audio, planar, z, f, "", ""};
            job.zOutput = g_folder + "/z_" + job.name + ext;
            job.fOutput = g_folder + "/f_" + job.name + ext;
            job.zarvel += " --output " + Quote(job.zOutput);
            job.ffmpeg += std::string(" -f ") + format + " " + Quote(job.fOutput);
            jobs.push_back(job);
        };
        add("mpeg2_ps", true, true, " --mpeg-type 3 --bitrate " + rate, mpeg2 + layer2, ".mpg", "vob");
        add("mpeg1", true, true, " --mpeg-type 1 --bitrate " + rate, mpeg1 + layer2, ".mpg", "mpeg");
        add("dvd", true, true, " --mpeg-type 8 --bitrate " + rate, mpeg2 + layer2, ".vob", "dvd");
        // The MPEG-4 engine at a constant rate: GOP 15, no B pictures, a
        // buffer and tolerance of one second; AAC at 128 kbit/s in the movie.
        // The elementary form holds one stream: the video.
        const std::string m4rate = p.mpeg4Rate;
        const std::string mpeg4 = " -c:v mpeg4 -profile:v 0 -level:v 8 -b:v " + m4rate + " -maxrate " + m4rate +
                                  " -bufsize " + m4rate + " -bt " + m4rate + " -g 15 -bf 0 -pix_fmt yuv420p";
        add("mp4", true, false, " --mpeg-type 7 --bitrate " + m4rate, mpeg4 + " -c:a aac -b:a 128k", ".mp4", "mp4");
        add("mpeg4_es", false, false, " --mpeg-type 7 --elementary --bitrate " + m4rate, mpeg4, ".m4v", "m4v");
    }
    return jobs;
}

std::string ZarvelCommand(const Job& job, bool oneThread) {
    const Picture& p = *job.picture;
    const std::string video = job.planar ? " --video " + Quote(Planar(p)) + " --fourcc I420"
                                         : " --video " + Quote(Clip(p)) + " --fourcc YUY2";
    return (oneThread ? "taskset -c " + std::to_string(g_cpu) + " " : std::string()) + Quote(g_tool) + video +
           " --width " + std::to_string(p.width) + " --height " + std::to_string(p.height) +
           (job.audio ? " --audio " + Quote(Tone(p)) : "") + job.zarvel;
}

std::string FfmpegCommand(const Job& job, bool oneThread) {
    const Picture& p = *job.picture;
    const std::string input = std::string(job.planar ? " -pix_fmt yuv420p" : " -pix_fmt yuyv422") + " -s " + Size(p) +
                              " -r " + kRate + " -i " + Quote(job.planar ? Planar(p) : Clip(p));
    return "ffmpeg -nostdin -v error -y -f rawvideo" + input + (job.audio ? " -i " + Quote(Tone(p)) : "") +
           (oneThread ? " -threads 1" : "") + job.ffmpeg;
}

struct RunResult {
    double wall = 0, cpu = 0;
    long peakKiB = 0;
    bool ok = false;
};

// Runs one command as a child of its own and takes that child's resources.
RunResult RunCommand(const std::string& command) {
    RunResult r;
    const std::string line = "exec " + command + " >/dev/null 2>&1";
    const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return r;
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) return r;
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    r.peakKiB = usage.ru_maxrss;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

struct Quality {
    double luma = 0, all = 0;
};

// PSNR of the coded video against the source pictures, picture by picture
// (the streams' own timestamps are set aside: a program stream starts late),
// on the source's lines alone (the MPEG-4 engine codes whole macroblock rows).
Quality Psnr(const std::string& coded, const Picture& p) {
    const std::string size = std::to_string(p.width) + ":" + std::to_string(p.height);
    const std::string graph = "[0:v]crop=" + size + ":0:0,settb=1001/30000,setpts=N[a];"
                              "[1:v]settb=1001/30000,setpts=N[b];[a][b]psnr";
    const std::string out = Capture("ffmpeg -nostdin -v info -i " + Quote(coded) + " -f rawvideo -pix_fmt yuyv422 -s " +
                                    Size(p) + " -r " + kRate + " -i " + Quote(Clip(p)) + " -lavfi '" + graph +
                                    "' -f null -");
    Quality q;
    const std::size_t y = out.find("PSNR y:");
    const std::size_t all = out.find("average:");
    if (y != std::string::npos) q.luma = std::atof(out.c_str() + y + 7);
    if (all != std::string::npos) q.all = std::atof(out.c_str() + all + 8);
    return q;
}

std::int64_t Bytes(const std::string& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

// Every run of one side; the table takes the medians, which the other work
// of a shared machine disturbs least.
struct Side {
    std::vector<double> walls, cpus;
    long peakKiB = 0;
    std::int64_t bytes = 0;
    Quality psnr;
};
std::map<std::string, Side> g_sides;  // by benchmark name

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void Encode(benchmark::State& state, const std::string& key, const std::string& command, const Job& job,
            bool zarvel) {
    Side& side = g_sides[key];
    for (auto _ : state) {
        const RunResult r = RunCommand(command);
        if (!r.ok) {
            state.SkipWithError(("command failed: " + command).c_str());
            return;
        }
        side.walls.push_back(r.wall);
        side.cpus.push_back(r.cpu);
        side.peakKiB = std::max(side.peakKiB, r.peakKiB);
        state.SetIterationTime(r.wall);
    }
    side.bytes = Bytes(zarvel ? job.zOutput : job.fOutput);
    side.psnr = Psnr(zarvel ? job.zOutput : job.fOutput, *job.picture);
    state.counters["cpu_s"] = Median(side.cpus);
    state.counters["peak_MiB"] = side.peakKiB / 1024.0;
    state.counters["psnr_y_dB"] = side.psnr.luma;
}

void PrintTable(const std::vector<Job>& jobs) {
    std::printf("\n%-14s %-7s %7s %7s %5s %5s %6s %6s %9s %9s %6s %6s %6s %6s\n", "job", "threads", "wall_z",
                "wall_f", "wall", "cpu", "peak_z", "peak_f", "bytes_z", "bytes_f", "Y_z", "Y_f", "all_z", "all_f");
    std::printf("%-14s %-7s %7s %7s %5s %5s %6s %6s %9s %9s %6s %6s %6s %6s\n", "", "", "s", "s", "z/f", "z/f",
                "MiB", "MiB", "", "", "dB", "dB", "dB", "dB");
    for (const Job& job : jobs)
        for (const char* mode : {"default", "one"}) {
            const auto z = g_sides.find("zarvel/" + job.name + "/" + mode);
            const auto f = g_sides.find("ffmpeg/" + job.name + "/" + mode);
            if (z == g_sides.end() || f == g_sides.end() || z->second.walls.empty() || f->second.walls.empty())
                continue;
            const Side& a = z->second;
            const Side& b = f->second;
            const double wa = Median(a.walls), wb = Median(b.walls), ca = Median(a.cpus), cb = Median(b.cpus);
            std::printf("%-14s %-7s %7.3f %7.3f %5.2f %5.2f %6.1f %6.1f %9lld %9lld %6.2f %6.2f %6.2f %6.2f\n",
                        job.name.c_str(), mode, wa, wb, wa / wb, ca / cb, a.peakKiB / 1024.0, b.peakKiB / 1024.0,
                        static_cast<long long>(a.bytes), static_cast<long long>(b.bytes), a.psnr.luma,
                        b.psnr.luma, a.psnr.all, b.psnr.all);
        }
}

}  // namespace

int main(int argc, char** argv) {
    MakeFixtures();
    const std::vector<Job> jobs = Jobs();
    for (const Job& job : jobs)
        for (const bool one : {false, true}) {
            const std::string mode = one ? "one" : "default";
            for (const bool zarvel : {true, false}) {
                const std::string key = std::string(zarvel ? "zarvel/" : "ffmpeg/") + job.name + "/" + mode;
                const std::string command = zarvel ? ZarvelCommand(job, one) : FfmpegCommand(job, one);
                benchmark::RegisterBenchmark(key.c_str(),
                                             [=, &job](benchmark::State& s) { Encode(s, key, command, job, zarvel); })
                    ->Iterations(5)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
            }
        }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    PrintTable(jobs);
    std::filesystem::remove_all(g_folder);
    return 0;
}
