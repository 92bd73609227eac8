// Once a repairer is made, the per-frame work never allocates.
#include <gtest/gtest.h>

#include "tests/interpolation/signals.hpp"
#include "tests/support/allocation_hooks.hpp"

namespace quillmere::testing {
namespace {

using namespace quillmere::interpolation;

class Count : public RunListener {
  public:
    void run(const RunReport& r) override {
        ++runs;
        if (r.outcome != RunOutcome::kRepaired) ++leftAlone;
    }
    int runs = 0;
    int leftAlone = 0;
};

TEST(RealTime, PushPullAndFinishNeverAllocate) {
    const int64_t n = 200000;
    const double rate = 48000.0;
    // Clicks of every kind, a burst of noise that is left alone and a missing sample.
    std::vector<Placed> clicks;
    for (int64_t at = 1000; at < n - 1000; at += 3000) clicks.push_back({at, Signal(2, 0.5)});
    clicks.push_back({50500, whiteNoise(300, 0.5, 2)});  // 6 ms, its fill out of range
    Signal left = withClicks(tones(n, rate, 1), clicks);
    left[70001] = std::numeric_limits<double>::quiet_NaN();
    const Signal right = tones(n, rate, 2);

    Repairer repairer({}, rate, 2, 512);
    Count count;
    repairer.setListener(&count);
    Signal outL(n), outR(n);

    // The counter sees an allocation made while it counts.
    quillmere::testing::startCountingAllocations();
    auto probe = std::make_unique<Signal>(left);
    ASSERT_GE(quillmere::testing::stopCountingAllocations(), 1);
    ASSERT_EQ(probe->size(), left.size());

    int64_t written = 0;
    quillmere::testing::startCountingAllocations();
    for (int64_t at = 0; at < n; at += 512) {
        const double* in[2] = {left.data() + at, right.data() + at};
        repairer.push(in, static_cast<int>(std::min<int64_t>(512, n - at)));
        for (int got;;) {
            double* out[2] = {outL.data() + written, outR.data() + written};
            if ((got = repairer.pull(out, 512)) == 0) break;
            written += got;
        }
        if (at == 100352) repairer.finish();  // finishing early is allowed too
    }
    for (int got;;) {
        double* out[2] = {outL.data() + written, outR.data() + written};
        if ((got = repairer.pull(out, 512)) == 0) break;
        written += got;
    }
    EXPECT_EQ(quillmere::testing::stopCountingAllocations(), 0);
    EXPECT_EQ(written, repairer.framesPushed());
    EXPECT_GT(count.runs, 30);
    EXPECT_EQ(count.leftAlone, 1);
}

}  // namespace
}  // namespace quillmere::testing
