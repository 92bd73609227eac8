// The samples the HTML report draws, captured as a render streams by: the regions the capture
// follows are the report's own, each kept window holds exactly the aligned input and output
// around its region, and what is kept does not depend on how the frames are split into
// blocks, on the effect's delay, or on the order in which regions are offered.
#include "render/report_views.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace quillmere::testing {
namespace {

using namespace quillmere::render;

constexpr int kRate = 8000;  // a short window (80 samples) and merge gap (80 samples)

// Two channels of a render: input, output and the removed component, and the regions the
// report finds in it.
struct Stream {
    int64_t frames = 0;
    std::vector<double> input, output, removed;  // interleaved, 2 channels
    std::vector<Region> regions;                 // as the region tracker finds them
};

// Noise with bursts in the removed component: single clicks, a region long enough to leave
// the capture's memory many times over, clicks at the first and last frames, and more
// clicks than are kept. The output is the input less the removed component.
Stream makeStream(int64_t frames) {
    Stream s;
    s.frames = frames;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> noise(-0.2, 0.2);
    s.input.resize(static_cast<std::size_t>(2 * frames));
    s.removed.assign(s.input.size(), 0.0);
    for (auto& x : s.input) x = noise(random);
    const auto click = [&](int64_t at, int c, double size) {
        if (at < frames) s.removed[static_cast<std::size_t>(2 * at + c)] = size;
    };
    for (int k = 0; k < 40; ++k) click(500 + 997 * k, k % 2, 0.01 * (1 + (k * 7) % 40));
    for (int64_t i = 20000; i < 26000; i += 50) click(i, 0, 0.3);  // one long region
    click(24321, 0, 0.9);                                          // its peak, far inside
    click(0, 1, 0.5);
    click(frames - 1, 1, 0.55);
    s.output = s.input;
    for (std::size_t i = 0; i < s.input.size(); ++i) s.output[i] -= s.removed[i];
    for (int c = 0; c < 2; ++c) {
        RegionTracker tracker(c + 1, kRate);
        const RegionSink sink = [&](const Region& r) { s.regions.push_back(r); };
        std::vector<double> channel(static_cast<std::size_t>(frames));
        for (int64_t i = 0; i < frames; ++i) channel[i] = s.removed[2 * i + c];
        tracker.add(channel.data(), 0, frames, sink);
        tracker.finish(sink);
    }
    return s;
}

// The capture fed as the plug-in's render feeds it: in blocks of `block` frames, the input
// `delay` frames ahead of the output it stands for, the first `delay` frames not written.
ReportViews captureFollowing(const Stream& s, int64_t block, int delay) {
    ViewCapture capture(2, kRate, delay, kRegionLevel, true);
    const int64_t total = s.frames + delay;
    std::vector<double> in(static_cast<std::size_t>(2 * block)), out(in.size()), l(block), r(block);
    for (int64_t at = 0; at < total; at += block) {
        const int64_t n = std::min(block, total - at);
        for (int64_t i = 0; i < n; ++i) {
            const int64_t streamed = at + i;       // the input frame fed now
            const int64_t shown = at + i - delay;  // the output frame coming out now
            for (int c = 0; c < 2; ++c) {
                in[2 * i + c] = streamed < s.frames ? s.input[2 * streamed + c] : 0.0;
                out[2 * i + c] = shown >= 0 ? s.output[2 * shown + c] : 0.0;
            }
            l[i] = shown >= 0 ? s.removed[2 * shown] : 0.0;
            r[i] = shown >= 0 ? s.removed[2 * shown + 1] : 0.0;
        }
        const int64_t first = std::clamp<int64_t>(delay - at, 0, n);
        const double* marks[2] = {l.data() + first, r.data() + first};
        capture.observe(in.data(), out.data(), n, first, n, marks);
    }
    return capture.finish();
}

// Every kept window holds the stream's samples at its positions, and its region's peak.
void expectTrueWindows(const Stream& s, const std::vector<SampleWindow>& windows) {
    for (const auto& w : windows) {
        const int c = w.region.channel - 1;
        ASSERT_EQ(w.input.size(), w.output.size());
        ASSERT_GT(w.input.size(), 0u);
        for (std::size_t i = 0; i < w.input.size(); ++i) {
            const auto k = static_cast<std::size_t>(2 * (w.first + static_cast<int64_t>(i)) + c);
            ASSERT_EQ(w.input[i], static_cast<float>(s.input[k])) << w.region.start << " " << i;
            ASSERT_EQ(w.output[i], static_cast<float>(s.output[k])) << w.region.start << " " << i;
        }
        bool peakInside = false;
        for (std::size_t i = 0; i < w.input.size(); ++i) {
            const auto k = static_cast<std::size_t>(2 * (w.first + static_cast<int64_t>(i)) + c);
            peakInside = peakInside || std::fabs(s.removed[k]) == w.region.peak;
        }
        EXPECT_TRUE(peakInside) << "the window of " << w.region.start << " misses its peak";
    }
}

struct Feeding {
    int64_t block;
    int delay;
};

class FollowingTheRemovedComponent : public ::testing::TestWithParam<Feeding> {};

TEST_P(FollowingTheRemovedComponent, KeepsTheLargestRegionsOfTheReportWithTheirSamples) {
    const Stream s = makeStream(48000);
    const ReportViews views = captureFollowing(s, GetParam().block, GetParam().delay);
    std::vector<Region> expected = s.regions;
    std::sort(expected.begin(), expected.end(), largerRepair);
    expected.resize(kLargestDrawn);
    ASSERT_EQ(views.largest.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Region& got = views.largest[i].region;
        EXPECT_EQ(got.channel, expected[i].channel) << i;
        EXPECT_EQ(got.start, expected[i].start) << i;
        EXPECT_EQ(got.end, expected[i].end) << i;
        EXPECT_EQ(got.peak, expected[i].peak) << i;
        EXPECT_NE(views.windowFor(expected[i]), nullptr) << i;
    }
    expectTrueWindows(s, views.largest);
    EXPECT_EQ(views.windowFrames, 80);
}

INSTANTIATE_TEST_SUITE_P(Blocks, FollowingTheRemovedComponent,
                         ::testing::Values(Feeding{1, 0}, Feeding{512, 0}, Feeding{4096, 0},
                                           Feeding{333, 49}, Feeding{48049, 49}));

TEST(ViewCapture, OfferedRegionsAreKeptByRankWhateverTheOrder) {
    const Stream s = makeStream(30000);
    ViewCapture capture(2, kRate, 0, kRegionLevel, false);
    // Runs left alone offered channel 2 first, out of file order; repairs offered as they
    // come. Each is offered before its frames stream by, as the interpolating render does.
    std::vector<Region> offers;
    for (int k = 0; k < 30; ++k) {
        offers.push_back(
            Region{2 - k % 2, 29000 - 900 * k, 29000 - 900 * k + 5, 0.0, "left alone: too long"});
        offers.push_back(Region{1 + k % 2, 400 + 950 * k, 403 + 950 * k, 0.01 * ((k * 11) % 30),
                                "interpolated"});
    }
    std::size_t next = 0;
    std::sort(offers.begin(), offers.end(),
              [](const Region& a, const Region& b) { return a.start < b.start; });
    for (int64_t i = 0; i < s.frames; ++i) {
        // Offered when the frame 60 before its start streams by.
        while (next < offers.size() && offers[next].start - 60 <= i) capture.offer(offers[next++]);
        capture.observe(s.input.data() + 2 * i, s.output.data() + 2 * i, 1, 0, 1, nullptr);
    }
    const ReportViews views = capture.finish();
    std::vector<Region> alone, repaired;
    for (const auto& r : offers) (isLeftAlone(r) ? alone : repaired).push_back(r);
    std::sort(alone.begin(), alone.end(), earlierRegion);
    std::sort(repaired.begin(), repaired.end(), largerRepair);
    ASSERT_EQ(views.leftAlone.size(), static_cast<std::size_t>(kLeftAloneDrawn));
    ASSERT_EQ(views.largest.size(), static_cast<std::size_t>(kLargestDrawn));
    for (int i = 0; i < kLeftAloneDrawn; ++i) {
        EXPECT_EQ(views.leftAlone[i].region.start, alone[i].start) << i;
        EXPECT_EQ(views.leftAlone[i].input.size(), 80u) << i;
    }
    for (int i = 0; i < kLargestDrawn; ++i) {
        EXPECT_EQ(views.largest[i].region.start, repaired[i].start) << i;
    }
    // Each window is centred on its run (or starts at the file's start).
    for (const auto& w : views.leftAlone) {
        EXPECT_EQ(w.first, std::max<int64_t>(0, (w.region.start + w.region.end) / 2 - 40));
    }
    // Runs offered have no peak in the removed component: only the samples are checked.
    for (const auto& w : views.leftAlone) {
        for (std::size_t i = 0; i < w.input.size(); ++i) {
            const auto k = static_cast<std::size_t>(2 * (w.first + static_cast<int64_t>(i)) +
                                                    w.region.channel - 1);
            ASSERT_EQ(w.input[i], static_cast<float>(s.input[k]));
            ASSERT_EQ(w.output[i], static_cast<float>(s.output[k]));
        }
    }
}

TEST(ViewCapture, ChangeLevelKeepsEveryFrameInBoundedSpans) {
    const Stream s = makeStream(100001);  // more spans than kept: they join
    const ReportViews views = captureFollowing(s, 1000, 0);
    const ChangeLevel& level = views.change;
    EXPECT_EQ(level.frames, s.frames);
    ASSERT_EQ(level.peak.size(), 2u);
    EXPECT_LE(level.peak[0].size(), static_cast<std::size_t>(kLevelSpans));
    EXPECT_GT(level.peak[0].size(), static_cast<std::size_t>(kLevelSpans / 2));
    EXPECT_EQ(static_cast<int64_t>(level.peak[0].size()), (s.frames - 1) / level.spanFrames + 1);
    for (int c = 0; c < 2; ++c) {
        double peak = 0.0, squares = 0.0, keptSquares = 0.0;
        for (int64_t i = 0; i < s.frames; ++i) {
            const double d = std::fabs(s.output[2 * i + c] - s.input[2 * i + c]);
            peak = std::max(peak, d);
            squares += d * d;
        }
        for (double v : level.squares[c]) keptSquares += v;
        EXPECT_EQ(*std::max_element(level.peak[c].begin(), level.peak[c].end()), peak);
        EXPECT_NEAR(keptSquares, squares, 1e-9 * squares);
        // The long region's span holds its peak.
        if (c == 0) {
            EXPECT_EQ(level.peak[0][static_cast<std::size_t>(24321 / level.spanFrames)],
                      std::fabs(s.output[2 * 24321] - s.input[2 * 24321]));
        }
    }
}

}  // namespace
}  // namespace quillmere::testing
