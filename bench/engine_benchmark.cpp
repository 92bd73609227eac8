// Both block routines on fixed-seed programme with sparse clicks: frames per second,
// nanoseconds per stereo frame and the real-time factor, over sample rates, block sizes and
// Window settings (the default parameters otherwise). Arguments: rate in Hz, frames per
// block, Window in percent.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/processing_engine.hpp"
#include "tests/support/signals.hpp"

namespace {

constexpr std::size_t kProgrammeFrames = 1 << 15;

// One channel of the shared test programme, clicks about one in 2048 samples.
template <typename Sample>
std::vector<Sample> programme(uint32_t seed) {
    const std::vector<double> v =
        quillmere::testing::programme(kProgrammeFrames, seed, 0.3, 2048).left;
    return std::vector<Sample>(v.begin(), v.end());
}

enum class Routine { kFloat, kDouble, kDoubleWithRemoved };

template <typename Sample, Routine kRoutine>
void runBlocks(benchmark::State& state) {
    const auto rate = static_cast<float>(state.range(0));
    const auto block = static_cast<int32_t>(state.range(1));
    const float window = static_cast<float>(state.range(2)) / 100.0f;
    // After srand(1) the default constructor draws the first instance's noise states
    // (kFirstInstanceSeeds); it is used so that bench/compare_engine.sh can build this same
    // source against the engines of earlier revisions.
    std::srand(1);
    auto engine = std::make_unique<quillmere::ProcessingEngine>();
    engine->setParameter(quillmere::kParamWindow, window);
    const auto left = programme<Sample>(1);
    const auto right = programme<Sample>(2);
    std::vector<Sample> outL(block), outR(block);
    std::vector<double> removedL(block), removedR(block);
    std::size_t offset = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const Sample* in[2] = {left.data() + offset, right.data() + offset};
        Sample* out[2] = {outL.data(), outR.data()};
        if constexpr (kRoutine == Routine::kFloat) {
            engine->processReplacing(in, out, block, rate);
        } else if constexpr (kRoutine == Routine::kDouble) {
            engine->processDoubleReplacing(in, out, block, rate);
        } else {
            double* removed[2] = {removedL.data(), removedR.data()};
            engine->processDoubleWithRemoved(in, out, removed, block, rate);
        }
        benchmark::DoNotOptimize(outL.data());
        benchmark::ClobberMemory();
        offset = (offset + static_cast<std::size_t>(block)) % (kProgrammeFrames - block + 1);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double frames = static_cast<double>(state.iterations()) * block;
    state.SetItemsProcessed(static_cast<int64_t>(frames));  // frames per second
    state.counters["ns_per_frame"] = seconds * 1e9 / frames;
    state.counters["realtime_x"] = frames / rate / seconds;
}

void BM_ProcessReplacing(benchmark::State& state) {
    runBlocks<float, Routine::kFloat>(state);
}
void BM_ProcessDoubleReplacing(benchmark::State& state) {
    runBlocks<double, Routine::kDouble>(state);
}
void BM_ProcessDoubleWithRemoved(benchmark::State& state) {
    runBlocks<double, Routine::kDoubleWithRemoved>(state);
}

// 44.1 kHz at three block sizes, 96 and 192 kHz, and the two ends of Window.
void routineCases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"rate", "block", "window"});
    for (int block : {64, 512, 4096}) b->Args({44100, block, 50});
    for (int rate : {96000, 192000}) b->Args({rate, 512, 50});
    for (int window : {0, 100}) b->Args({44100, 512, window});
}

}  // namespace

BENCHMARK(BM_ProcessReplacing)->Apply(routineCases);
BENCHMARK(BM_ProcessDoubleReplacing)->Apply(routineCases);
BENCHMARK(BM_ProcessDoubleWithRemoved)
    ->Args({44100, 512, 50})
    ->ArgNames({"rate", "block", "window"});
BENCHMARK_MAIN();
