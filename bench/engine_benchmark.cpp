// Nanoseconds per stereo frame of both block routines at 44100 Hz with the default
// parameters, on fixed-seed programme with sparse clicks.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "processing_engine.hpp"

namespace {

constexpr int kBlock = 512;
constexpr float kRate = 44100.0f;

template <typename Sample>
std::vector<Sample> programme(uint32_t seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> noise(0.0, 0.1);
    std::uniform_int_distribution<int> clickChance(0, 2047);
    std::vector<Sample> v(kBlock * 64);
    for (auto& s : v) s = static_cast<Sample>(noise(gen) + (clickChance(gen) == 0 ? 0.8 : 0.0));
    return v;
}

enum class Routine { kFloat, kDouble, kDoubleWithRemoved };

template <typename Sample, Routine kRoutine>
void runBlocks(benchmark::State& state) {
    auto engine = std::make_unique<quillmere::ProcessingEngine>(quillmere::kFirstInstanceSeeds);
    const auto left = programme<Sample>(1);
    const auto right = programme<Sample>(2);
    std::vector<Sample> outL(kBlock), outR(kBlock);
    std::vector<double> removedL(kBlock), removedR(kBlock);
    std::size_t offset = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const Sample* in[2] = {left.data() + offset, right.data() + offset};
        Sample* out[2] = {outL.data(), outR.data()};
        if constexpr (kRoutine == Routine::kFloat) {
            engine->processReplacing(in, out, kBlock, kRate);
        } else if constexpr (kRoutine == Routine::kDouble) {
            engine->processDoubleReplacing(in, out, kBlock, kRate);
        } else {
            double* removed[2] = {removedL.data(), removedR.data()};
            engine->processDoubleWithRemoved(in, out, removed, kBlock, kRate);
        }
        benchmark::DoNotOptimize(outL.data());
        benchmark::ClobberMemory();
        offset = (offset + kBlock) % left.size();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double frames = static_cast<double>(state.iterations()) * kBlock;
    state.SetItemsProcessed(static_cast<int64_t>(frames));  // frames per second
    state.counters["ns_per_frame"] = seconds * 1e9 / frames;
    state.counters["realtime_x"] = frames / kRate / seconds;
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

}  // namespace

BENCHMARK(BM_ProcessReplacing);
BENCHMARK(BM_ProcessDoubleReplacing);
BENCHMARK(BM_ProcessDoubleWithRemoved);
BENCHMARK_MAIN();
