// The scene compiler on a generated 2D scene: N Transform2D subtrees under
// one OrderedGroup, each a translation and a Shape with an Appearance, a
// Material2D (emissive colour, filled) and a Rectangle size; every hundredth
// subtree DEF'd. Reports the time per node and the process's peak memory.
// The second family compiles the same text with predictive coding allowed.
// Two Script families follow: one program with N distinct identifiers, and
// one assignment of a flat sum of N terms.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/bifs/support/SceneCompile.h"

namespace {

// Each subtree is five nodes: Transform2D, Shape, Appearance, Material2D, Rectangle.
constexpr int kNodesPerSubtree = 5;

std::string GeneratedScene(int n) {
    std::string text = "OrderedGroup { children [\n";
    text.reserve(static_cast<std::size_t>(n) * 180);
    char line[256];
    for (int i = 0; i < n; ++i) {
        const char* def = i % 100 == 0 ? "DEF " : "";
        const std::string name = i % 100 == 0 ? "T" + std::to_string(i) + " " : "";
        std::snprintf(line, sizeof line,
                      "%s%sTransform2D { translation %d %d children [ Shape { appearance Appearance { "
                      "material Material2D { emissiveColor 0.%d 0.5 1 filled TRUE } } "
                      "geometry Rectangle { size %d 20 } } ] }\n",
                      def, name.c_str(), i % 640, i % 480, i % 10, 10 + i % 50);
        text += line;
    }
    text += "] }\n";
    return text;
}

double PeakMemoryMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void Compile(benchmark::State& state, std::uint32_t flags) {
    const int n = static_cast<int>(state.range(0));
    const std::string scene = GeneratedScene(n);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const CompiledScene result = CompileScene(scene, flags);
        if ((result.status & 0x8000) != 0) {
            state.SkipWithError(result.errors.c_str());
            return;
        }
        bytes = result.bifs.empty() ? 0 : result.bifs.front().bytes.size();
    }
    const double nodes = static_cast<double>(n) * kNodesPerSubtree;
    state.counters["nodes"] = nodes;
    state.counters["time_per_node"] =
        benchmark::Counter(nodes * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate |
                                                                                 benchmark::Counter::kInvert);
    state.counters["unit_bytes"] = static_cast<double>(bytes);
    state.counters["peak_MiB"] = PeakMemoryMiB();
}

void BM_SceneCompile(benchmark::State& state) { Compile(state, 0); }
void BM_SceneCompilePredictiveAllowed(benchmark::State& state) { Compile(state, 1u << 5); }

// A Script node in a Group, its program given.
std::string ScriptScene(const std::string& program) {
    return "Group { children [ Script { url \"javascript:" + program + "\" } ] }\n";
}

std::string DistinctNames(int n) {
    std::string program = "function f() {";
    program.reserve(static_cast<std::size_t>(n) * 10);
    for (int i = 0; i < n; ++i) program += " n" + std::to_string(i) + ";";
    return program + " }";
}

std::string LongSum(int n) {
    std::string program = "function f() { x = a";
    program.reserve(static_cast<std::size_t>(n) * 4);
    for (int i = 1; i < n; ++i) program += " + a";
    return program + "; }";
}

// A refused program still reports its time (counter "refused" 1).
void CompileScript(benchmark::State& state, const std::string& scene) {
    bool refused = false;
    for (auto _ : state) {
        const CompiledScene result = CompileScene(scene);
        refused = (result.status & 0x8000) != 0;
    }
    state.counters["refused"] = refused ? 1 : 0;
    state.counters["peak_MiB"] = PeakMemoryMiB();
}

void BM_ScriptDistinctNames(benchmark::State& state) {
    CompileScript(state, ScriptScene(DistinctNames(static_cast<int>(state.range(0)))));
}
void BM_ScriptLongSum(benchmark::State& state) {
    CompileScript(state, ScriptScene(LongSum(static_cast<int>(state.range(0)))));
}

BENCHMARK(BM_SceneCompile)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SceneCompilePredictiveAllowed)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptDistinctNames)->Arg(10000)->Arg(40000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptLongSum)->Arg(256)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
