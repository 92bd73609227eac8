// End-to-end throughput of the quillmere binary on 44.1 kHz stereo float WAV: one file on
// one core with and without the region counting, and a batch of files with -j 1 ... 8.
// Each iteration runs the binary as a child process, so the figures include start-up and
// file input and output. Reports frames per second and the real-time factor.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"

namespace {

using namespace quillmere::bench;

constexpr int kSingleSeconds = 60;
constexpr int kBatchFiles = 8;
constexpr int kBatchSeconds = 15;

class Workspace {
  public:
    Workspace() {
        dir = makeScratchFolder();
        writeProgramme(dir + "/single.wav", kSingleSeconds, 1);
        std::filesystem::create_directory(dir + "/out");
        for (int k = 0; k < kBatchFiles; ++k) {
            batch.push_back(dir + "/batch" + std::to_string(k) + ".wav");
            writeProgramme(batch.back(), kBatchSeconds, 100 + k);
        }
    }
    ~Workspace() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string dir;
    std::vector<std::string> batch;
};

Workspace& workspace() {
    static Workspace w;
    return w;
}

void run(std::vector<std::string> args) {
    runQuillmere(std::move(args));
}

void report(benchmark::State& state, double framesPerRun) {
    const double frames = framesPerRun * static_cast<double>(state.iterations());
    state.counters["frames_per_second"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["realtime_x"] = benchmark::Counter(frames / kRate, benchmark::Counter::kIsRate);
}

// One file, one core. Arg 0: -q and no report, so no removed component is computed;
// arg 1: the summary is printed, so the second engine runs and regions are counted.
void BM_SingleFile(benchmark::State& state) {
    Workspace& w = workspace();
    const bool regions = state.range(0) != 0;
    std::vector<std::string> args = {"-j", "1", w.dir + "/single.wav", w.dir + "/out/single.wav"};
    if (!regions) args.insert(args.begin(), "-q");
    for (auto _ : state) run(args);
    report(state, static_cast<double>(kSingleSeconds) * kRate);
}
BENCHMARK(BM_SingleFile)
    ->ArgName("regions")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A batch of files rendered with -j N, without region counting.
void BM_Batch(benchmark::State& state) {
    Workspace& w = workspace();
    std::vector<std::string> args = {"-q", "-j", std::to_string(state.range(0)), "-o",
                                     w.dir + "/out"};
    args.insert(args.end(), w.batch.begin(), w.batch.end());
    for (auto _ : state) run(args);
    report(state, static_cast<double>(kBatchFiles) * kBatchSeconds * kRate);
}
BENCHMARK(BM_Batch)->ArgName("jobs")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(
    benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
