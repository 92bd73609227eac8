// End-to-end throughput of the quillmere binary on 44.1 kHz stereo float WAV: one 60 s file
// with and without the region counting, sequential and pipelined, a batch of files with
// -j 1 ... 8, and one 60 s file through the interpolating repair on 1 ... 4 threads.
// Each iteration runs the binary as a child process, so the figures include start-up and
// file input and output. Reports frames per second and the real-time factor.
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/programme.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/signals.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using quillmere::bench::kRate;
using quillmere::bench::writeProgramme;
constexpr int kSingleSeconds = 60;
constexpr int kBatchFiles = 8;
constexpr int kBatchSeconds = 15;

class Workspace {
  public:
    Workspace() {
        writeProgramme(dir + "/single.wav", kSingleSeconds, 1);
        std::filesystem::create_directory(dir + "/out");
        for (int k = 0; k < kBatchFiles; ++k) {
            batch.push_back(dir + "/batch" + std::to_string(k) + ".wav");
            writeProgramme(batch.back(), kBatchSeconds, 100 + k);
        }
    }
    quillmere::testing::TempDir temp{"quillmere-bench"};
    const std::string dir = temp.dir();
    std::vector<std::string> batch;
};

Workspace& workspace() {
    static Workspace w;
    return w;
}

void run(const std::vector<std::string>& args) {
    const auto result = quillmere::testing::runProgram(QUILLMERE_BINARY, args, workspace().dir);
    if (result.exitCode != 0) throw std::runtime_error("quillmere failed: " + result.err);
}

void report(benchmark::State& state, double framesPerRun) {
    const double frames = framesPerRun * static_cast<double>(state.iterations());
    state.counters["frames_per_second"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["realtime_x"] = benchmark::Counter(frames / kRate, benchmark::Counter::kIsRate);
}

// One file. Arg regions 0: -q and no report, so no removed component is computed; 1: the
// summary is printed, so regions are counted. Arg threads: --threads N, 1 for the sequential
// render, 2 to 4 for the pipeline.
void BM_SingleFile(benchmark::State& state) {
    Workspace& w = workspace();
    const bool regions = state.range(0) != 0;
    // -f: every iteration after the first replaces the output.
    std::vector<std::string> args = {"-f", "--threads", std::to_string(state.range(1)),
                                     w.dir + "/single.wav", w.dir + "/out/single.wav"};
    if (!regions) args.insert(args.begin(), "-q");
    for (auto _ : state) run(args);
    report(state, static_cast<double>(kSingleSeconds) * kRate);
}
BENCHMARK(BM_SingleFile)
    ->ArgNames({"regions", "threads"})
    ->ArgsProduct({{0, 1}, {1, 2, 3, 4}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A batch of files rendered with -j N, without region counting.
void BM_Batch(benchmark::State& state) {
    Workspace& w = workspace();
    std::vector<std::string> args = {"-q",        "-f",
                                     "-j",        std::to_string(state.range(0)),
                                     "--threads", std::to_string(state.range(0)),
                                     "-o",        w.dir + "/out"};
    args.insert(args.end(), w.batch.begin(), w.batch.end());
    for (auto _ : state) run(args);
    report(state, static_cast<double>(kBatchFiles) * kBatchSeconds * kRate);
}
BENCHMARK(BM_Batch)->ArgName("jobs")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(
    benchmark::kMillisecond);

// The interpolating repair of one 60 s file (the same fixed-seed programme, about 44 clicks a
// second per channel) with --threads N: one repairer of both channels on 1, a channel's
// repairer on each of two threads from 2 on (on 2 the first shares the reading thread).
void BM_Interpolate(benchmark::State& state) {
    Workspace& w = workspace();
    const std::vector<std::string> args = {"-q",
                                           "-f",
                                           "--method",
                                           "interpolate",
                                           "--threads",
                                           std::to_string(state.range(0)),
                                           w.dir + "/single.wav",
                                           w.dir + "/out/interpolated.wav"};
    for (auto _ : state) run(args);
    report(state, static_cast<double>(kSingleSeconds) * kRate);
}
BENCHMARK(BM_Interpolate)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Arg(4)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// What the HTML report adds to a render: one hour of 44.1 kHz stereo with about 10 000
// clicks, with a CSV report (arg html 0) or the page (1), by either method (arg interpolate).
// The file (635 MB, and as much again for the output) is written on first use.
void BM_HourReport(benchmark::State& state) {
    static quillmere::testing::TempDir temp{"quillmere-bench-hour"};
    static const std::string hour = [] {
        const std::string path = temp.path("hour.wav");
        writeProgramme(path, 3600, 7, 10000.0 / (3600.0 * kRate * 2));
        return path;
    }();
    const bool html = state.range(0) != 0;
    const bool interpolate = state.range(1) != 0;
    const std::vector<std::string> args = {"-q",       "-f",
                                           "--method", interpolate ? "interpolate" : "plugin",
                                           "--report", temp.path(html ? "hour.html" : "hour.csv"),
                                           hour,       temp.path("hour-out.wav")};
    for (auto _ : state) run(args);
    report(state, 3600.0 * kRate);
}
BENCHMARK(BM_HourReport)
    ->ArgNames({"html", "interpolate"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
