// In a host without the worker feature, run() never allocates, not when a setting changes
// either: the plug-in's builder thread builds the new repair. The plug-in's code is linked
// into this program (not loaded as the bundle's module, which carries its own C++ runtime)
// so that the replaced allocation functions see what it allocates.
#include <gtest/gtest.h>
#include <lv2/core/lv2.h>

#include <array>
#include <chrono>
#include <thread>
#include <vector>

#include "interpolate_effect/streaming_repair.hpp"
#include "tests/support/allocation_hooks.hpp"

extern "C" const LV2_Descriptor* lv2_descriptor(uint32_t index);

namespace quillmere::testing {
namespace {

TEST(Lv2InterpolateRealTime, WithoutAWorkerRunNeverAllocates) {
    const double rate = 48000.0;
    const LV2_Descriptor* d = lv2_descriptor(0);
    ASSERT_NE(d, nullptr);
    const LV2_Feature* none[] = {nullptr};
    LV2_Handle h = d->instantiate(d, rate, "", none);
    ASSERT_NE(h, nullptr);
    std::vector<float> l(256, 0.0f), r(256, 0.0f);
    std::array<float, 5> controls = {6.0f, 5.0f, 0.0f, 0.0f, 0.0f};
    float latency = -1.0f;
    for (uint32_t p = 0; p < 4; ++p) d->connect_port(h, p, p % 2 == 0 ? l.data() : r.data());
    for (uint32_t i = 0; i < 5; ++i) d->connect_port(h, 4 + i, &controls[i]);
    d->connect_port(h, 9, &latency);
    d->activate(h);
    auto block = [&](int i) {
        for (std::size_t k = 0; k < l.size(); ++k) {
            l[k] = (i * 256 + static_cast<int>(k)) % 331 == 0 ? 0.7f : 0.01f;
            r[k] = -l[k];
        }
        d->run(h, static_cast<uint32_t>(l.size()));
    };

    // The settings of the first block are built in it (the counter sees it).
    startCountingAllocationsOnThisThread();
    block(0);
    EXPECT_GE(stopCountingAllocationsOnThisThread(), 1);

    interpolation::Settings longer;
    longer.threshold = 6.0;
    longer.maxLengthMs = 30.0;
    const auto want = static_cast<float>(interpolate::StreamingRepair::latencyFor(longer, rate, 2));
    ASSERT_NE(latency, want);
    startCountingAllocationsOnThisThread();
    controls[1] = 30.0f;
    int i = 1;
    for (; i < 5000 && latency != want; ++i) {
        block(i);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The fade to the new repair and past it.
    const int fadeBlocks = static_cast<int>(want) / 256 + 10;
    for (int k = 0; k < fadeBlocks; ++k) block(i + k);
    const long allocations = stopCountingAllocationsOnThisThread();
    EXPECT_EQ(latency, want);
    EXPECT_EQ(allocations, 0);
    d->cleanup(h);
}

}  // namespace
}  // namespace quillmere::testing
