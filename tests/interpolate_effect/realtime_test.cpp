// The effect's block routine never allocates: not in blocks of any size, not while a new
// stream for changed settings is taken over and faded in, not while listen and bypass fade.
#include <gtest/gtest.h>

#include <memory>

#include "tests/interpolate_effect/crackle.hpp"
#include "tests/support/allocation_hooks.hpp"

namespace quillmere::testing {
namespace {

using interpolate::Controls;

TEST(RealTime, TheBlockRoutineNeverAllocates) {
    const int rate = 48000;
    const int64_t frames = 60000;
    const Planar x = crackle(frames, rate, 2, 5);
    interpolate::InterpolateEffect effect;
    ASSERT_TRUE(effect.prepare(rate, 2));
    std::vector<float> l(x[0].begin(), x[0].end()), r(x[1].begin(), x[1].end());
    std::vector<double> dl = x[0], dr = x[1];

    // The counter sees an allocation made while it counts.
    startCountingAllocations();
    auto probe = std::make_unique<Planar>(x);
    ASSERT_GE(stopCountingAllocations(), 1);
    ASSERT_EQ(probe->size(), 2u);

    long allocations = 0;
    int64_t at = 0;
    int step = 0;
    for (const int n : blockPlan(frames, -9000, 9)) {  // past the largest block too
        // Changes outside the block routine: a new stream (allocated here), the switches.
        if (step == 2 || step == 8) {
            Controls c;
            c.threshold = step == 2 ? 5.0 : 10.0;
            c.maxLengthMs = step == 2 ? 30.0 : 5.0;
            c.listen = step == 2;
            c.bypass = step == 8;
            ASSERT_TRUE(effect.setControls(c));
        }
        startCountingAllocations();
        if (step % 2 == 0) {
            float* io[2] = {l.data() + at, r.data() + at};
            effect.process(io, io, n);
        } else {
            double* io[2] = {dl.data() + at, dr.data() + at};
            effect.process(io, io, n);
        }
        allocations += stopCountingAllocations();
        at += n;
        ++step;
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_GT(step, 10);
    EXPECT_EQ(effect.underruns(), 0);
}

}  // namespace
}  // namespace quillmere::testing
