// The block routines run on a host's audio thread: they must never allocate.
#include <gtest/gtest.h>

#include "tests/engine/test_support.hpp"
#include "tests/support/allocation_hooks.hpp"

namespace quillmere::testing {
namespace {

TEST(RealTime, BlockRoutinesNeverAllocate) {
    auto engine = makeEngine();
    const Stereo in = programme(4096, 40);
    // The buffers are made before counting starts, so a nonzero count can come only from the
    // engine calls.
    const std::vector<float> fl = toFloat(in.left), fr = toFloat(in.right);
    std::vector<float> ol(in.size()), orr(in.size());
    std::vector<double> dl(in.size()), dr(in.size()), rl(in.size()), rr(in.size());
    const float* fin[2] = {fl.data(), fr.data()};
    float* fout[2] = {ol.data(), orr.data()};
    const double* din[2] = {in.left.data(), in.right.data()};
    double* dout[2] = {dl.data(), dr.data()};
    double* removed[2] = {rl.data(), rr.data()};
    const auto frames = static_cast<int32_t>(in.size());

    // The counter sees an allocation made while it counts.
    startCountingAllocations();
    // A count of zero proves nothing if the hooks do not work, so this checks them first. Reading
    // the probe's size afterwards helps keep the allocation from being optimized away.
    auto probe = std::make_unique<std::vector<double>>(in.left);
    ASSERT_GE(stopCountingAllocations(), 1);
    ASSERT_EQ(probe->size(), in.size());

    startCountingAllocations();
    // Rate changes and a parameter change fall inside the counted stretch, so deriving new block
    // quantities is covered too.
    engine->processReplacing(fin, fout, frames, 44100.0f);
    engine->processDoubleReplacing(din, dout, frames, 96000.0f);
    engine->processReplacingWithRemoved(fin, fout, removed, frames, 22050.0f);
    engine->processDoubleWithRemoved(din, dout, removed, frames, 48000.0f);
    engine->setParameter(kParamWindow, 0.9f);
    engine->processDoubleReplacing(din, dout, frames, 44100.0f);
    // Counting stops before the finiteness check, whose temporary vector allocates.
    EXPECT_EQ(stopCountingAllocations(), 0);
    EXPECT_TRUE(allFinite(std::vector<double>(ol.begin(), ol.end())));
}

}  // namespace
}  // namespace quillmere::testing
