/*
 * Checks how loud samples are grouped into regions and how a region is printed as a report row.
 * track() feeds one channel through a RegionTracker in consecutive blocks and collects what
 * reaches the sink, so a test can vary the block size and expect the same regions.
 */
#include "render/regions.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "render/report.hpp"

namespace quillmere::testing {
namespace {

using namespace quillmere::render;

std::vector<Region> track(const std::vector<double>& values, int rate, int blocks = 1) {
    std::vector<Region> regions;
    const RegionSink sink = [&](const Region& r) { regions.push_back(r); };
    RegionTracker tracker(1, rate);
    // Rounded up so that no tail is lost: 5000 values in 7 blocks give steps of 715 and a last
    // block of 710.
    const int64_t step = (static_cast<int64_t>(values.size()) + blocks - 1) / blocks;
    for (int64_t at = 0; at < static_cast<int64_t>(values.size()); at += step) {
        const int64_t n = std::min<int64_t>(step, values.size() - at);
        tracker.add(values.data() + at, at, n, sink);
    }
    // Must follow the last add(): a region still open when the input ends has no later sample to
    // close it.
    tracker.finish(sink);
    return regions;
}

TEST(Regions, StrictlyAboveMinus60DbfsCounts) {
    std::vector<double> v(1000, 0.0);
    v[100] = 0.001;  // exactly -60 dBFS: not above
    // The magnitude counts, so a negative sample opens a region and its peak is reported as
    // positive.
    v[500] = -0.0011;
    const auto regions = track(v, 44100);
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].start, 500);
    EXPECT_EQ(regions[0].end, 501);
    EXPECT_DOUBLE_EQ(regions[0].peak, 0.0011);
}

TEST(Regions, GapsShorterThanTenMillisecondsMergeAcrossBlocks) {
    // 10 ms at 44100 Hz is 441 samples.
    std::vector<double> v(5000, 0.0);
    v[1000] = 0.5;
    v[1441] = 0.2;  // gap of 440 samples: merged
    v[1882] = 0.3;  // gap of 440 again: merged
    v[2324] = 0.1;  // gap of 441: a new region
    // With 7 blocks a boundary at 1430 falls inside the first gap; with 5000 each block is a
    // single sample.
    for (int blocks : {1, 7, 5000}) {
        const auto regions = track(v, 44100, blocks);
        ASSERT_EQ(regions.size(), 2u) << blocks;
        EXPECT_EQ(regions[0].start, 1000);
        // The end is exclusive, one past the last loud sample at 1882.
        EXPECT_EQ(regions[0].end, 1883);
        EXPECT_DOUBLE_EQ(regions[0].peak, 0.5);
        EXPECT_EQ(regions[1].start, 2324);
        EXPECT_EQ(regions[1].end, 2325);
    }
}

TEST(Regions, GapFollowsTheSampleRate) {
    std::vector<double> v(2000, 0.0);
    v[0] = 0.5;
    v[480] = 0.5;  // gap 479 < 480 (10 ms at 48 kHz): merged; at 44.1 kHz it would split
    EXPECT_EQ(track(v, 48000).size(), 1u);
    EXPECT_EQ(track(v, 44100).size(), 2u);
}

// The times are samples over rate, 44541 / 44100 = 1.01 s, and a peak of 0.5 is 20 log10(0.5),
// about -6.0 dBFS.
TEST(Regions, ReportRowFormat) {
    EXPECT_EQ(reportRow("a,b.wav", 44100, Region{2, 44100, 44541, 0.5}),
              "\"a,b.wav\",2,1.000000,1.010000,44100,44541,0.5,-6.0\n");
    EXPECT_EQ(formatDbfs(0.0), "-inf");
    EXPECT_EQ(formatDbfs(1.0), "0.0");
}

}  // namespace
}  // namespace quillmere::testing
