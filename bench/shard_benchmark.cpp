// Sharded manifests end to end: 200 one-second files (44.1 kHz stereo float WAV) rendered
// through a manifest by 1, 2, 4 and 8 quillmere processes at once (--shard K/N), each on one
// thread (-j 1 --threads 1), each job leaving its completion record. Against it: the same
// 200 seconds as one file, and the same 200 files as a plain batch, so that the cost of a
// job beyond its render shows: (200 files, 1 shard) - (one file), over 200, is the
// overhead per job. Reports files per second, frames per second and the real-time factor.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/programme.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using quillmere::bench::kRate;
using quillmere::bench::writeProgramme;

constexpr int kFiles = 200;
constexpr int kFileSeconds = 1;

class Workspace {
  public:
    Workspace() {
        fs::create_directory(dir + "/in");
        std::ofstream manifest(dir + "/jobs.tsv");
        for (int k = 0; k < kFiles; ++k) {
            std::string name = "f";  // appended: a concatenation trips a GCC 12 false warning
            name += std::to_string(1000 + k);
            name += ".wav";
            writeProgramme(dir + "/in/" + name, kFileSeconds, 100 + k);
            inputs.push_back(dir + "/in/" + name);
            manifest << "in/" << name << "\tout/" << name << "\n";
        }
        writeProgramme(dir + "/long.wav", kFiles * kFileSeconds, 7);
    }
    // An empty output folder for the next run.
    void freshOutput() const {
        fs::remove_all(dir + "/out");
        fs::create_directory(dir + "/out");
    }
    quillmere::testing::TempDir temp{"quillmere-bench"};
    const std::string dir = temp.dir();
    std::vector<std::string> inputs;
};

Workspace& workspace() {
    static Workspace w;
    return w;
}

// Runs quillmere; its output is captured in `captureDir`.
void run(const std::vector<std::string>& args, const std::string& captureDir) {
    const auto result = quillmere::testing::runProgram(QUILLMERE_BINARY, args, captureDir);
    if (result.exitCode != 0) throw std::runtime_error("quillmere failed: " + result.err);
}

void report(benchmark::State& state, int files, double seconds) {
    const auto runs = static_cast<double>(state.iterations());
    state.counters["files_per_second"] =
        benchmark::Counter(files * runs, benchmark::Counter::kIsRate);
    state.counters["frames_per_second"] =
        benchmark::Counter(seconds * kRate * runs, benchmark::Counter::kIsRate);
    state.counters["realtime_x"] = benchmark::Counter(seconds * runs, benchmark::Counter::kIsRate);
}

// The manifest through N shards at once, one process each.
void BM_Shards(benchmark::State& state) {
    const Workspace& w = workspace();
    const int shards = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        w.freshOutput();
        state.ResumeTiming();
        std::vector<std::thread> running;
        for (int k = 1; k <= shards; ++k) {
            const std::string capture = w.dir + "/shard" + std::to_string(k);
            fs::create_directories(capture);
            running.emplace_back(
                run,
                std::vector<std::string>{"-q", "-j", "1", "--threads", "1", "--manifest",
                                         w.dir + "/jobs.tsv", "--shard",
                                         std::to_string(k) + "/" + std::to_string(shards)},
                capture);
        }
        for (auto& process : running) process.join();
    }
    report(state, kFiles, kFiles * kFileSeconds);
}
BENCHMARK(BM_Shards)->ArgName("shards")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(
    benchmark::kMillisecond);

// The same files as a plain batch on one core: no manifest, no records.
void BM_PlainBatch(benchmark::State& state) {
    const Workspace& w = workspace();
    std::vector<std::string> args = {"-q", "-j", "1", "--threads", "1", "-o", w.dir + "/out"};
    args.insert(args.end(), w.inputs.begin(), w.inputs.end());
    for (auto _ : state) {
        state.PauseTiming();
        w.freshOutput();
        state.ResumeTiming();
        run(args, w.dir);
    }
    report(state, kFiles, kFiles * kFileSeconds);
}
BENCHMARK(BM_PlainBatch)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same audio as one file: the render itself, with one process start.
void BM_OneLongFile(benchmark::State& state) {
    const Workspace& w = workspace();
    for (auto _ : state) {
        state.PauseTiming();
        w.freshOutput();
        state.ResumeTiming();
        run({"-q", "-j", "1", "--threads", "1", w.dir + "/long.wav", w.dir + "/out/long.wav"},
            w.dir);
    }
    report(state, 1, kFiles * kFileSeconds);
}
BENCHMARK(BM_OneLongFile)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
