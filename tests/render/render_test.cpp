// render() over frames in memory: the change statistics, the clipping boundary of every PCM
// width, and the positions of regions with and without alignment.
#include "render/render.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "render/report_views.hpp"
#include "tests/support/signals.hpp"

namespace quillmere::testing {
namespace {

using audio::ClipRule;
using render::RenderSettings;
using render::RenderStats;

class MemorySource final : public audio::FrameSource {
  public:
    MemorySource(int channels, std::vector<double> samples)
        : channels_(channels), samples_(std::move(samples)) {}
    int channels() const override { return channels_; }
    int sampleRate() const override { return 44100; }
    std::optional<int64_t> length() const override {
        return static_cast<int64_t>(samples_.size()) / channels_;
    }
    int64_t read(double* interleaved, int64_t frames) override { return copy(interleaved, frames); }
    int64_t read(float* interleaved, int64_t frames) override { return copy(interleaved, frames); }

  private:
    template <typename Sample>
    int64_t copy(Sample* into, int64_t frames) {
        const int64_t left = static_cast<int64_t>(samples_.size() - at_) / channels_;
        const int64_t n = std::min(frames, left);
        for (int64_t i = 0; i < n * channels_; ++i) into[i] = static_cast<Sample>(samples_[at_++]);
        return n;
    }
    int channels_;
    std::vector<double> samples_;
    std::size_t at_ = 0;
};

class MemorySink final : public audio::FrameSink {
  public:
    explicit MemorySink(ClipRule rule = {}, int channels = 2) : rule_(rule), channels_(channels) {}
    ClipRule clipRule() const override { return rule_; }
    void write(const double* interleaved, int64_t frames) override { append(interleaved, frames); }
    void write(const float* interleaved, int64_t frames) override { append(interleaved, frames); }
    std::vector<double> samples;

  private:
    template <typename Sample>
    void append(const Sample* from, int64_t frames) {
        samples.insert(samples.end(), from, from + frames * channels_);
    }
    ClipRule rule_;
    int channels_;
};

// A stereo programme: a quiet tone in both channels and loud clicks in the left one.
std::vector<double> programme(int64_t frames) {
    std::vector<double> s(2 * frames);
    for (int64_t i = 0; i < frames; ++i) {
        const double fade = std::min(1.0, static_cast<double>(i) / 4000.0);
        s[2 * i] = s[2 * i + 1] = 0.05 * fade * std::sin(0.3 * static_cast<double>(i));
    }
    for (int64_t at : {6000, 9000, 13000}) s[2 * at] = 0.9;
    return s;
}

RenderStats run(const std::vector<double>& input, MemorySink& sink, RenderSettings settings,
                std::vector<render::Region>* regions = nullptr) {
    MemorySource source(2, input);
    const render::RegionSink collect = [&](const render::Region& r) {
        if (regions) regions->push_back(r);
    };
    return render::render(source, sink, settings, &collect, nullptr);
}

struct ChangeCase {
    const char* name;
    int precision;
    bool align;
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name;
}

class ChangeStatistics : public ::testing::TestWithParam<ChangeCase> {};

// The peak and RMS of output minus the input each output sample stands for, computed here
// from what was written.
TEST_P(ChangeStatistics, PeakAndRmsOfOutputMinusAlignedInput) {
    const ChangeCase& c = GetParam();
    const std::vector<double> input = programme(16000);
    MemorySink sink;
    RenderSettings settings;
    settings.precision = c.precision;
    settings.align = c.align;
    const RenderStats stats = run(input, sink, settings);
    ASSERT_EQ(sink.samples.size(), input.size());
    const std::size_t lag = c.align ? 0 : 2 * static_cast<std::size_t>(stats.delay);
    double peak = 0.0, squares = 0.0;
    for (std::size_t k = 0; k < input.size(); ++k) {
        double reference = k >= lag ? input[k - lag] : 0.0;
        // The 32-bit routine sees the input as floats.
        if (c.precision == 32) reference = static_cast<float>(reference);
        const double change = std::fabs(sink.samples[k] - reference);
        peak = std::max(peak, change);
        squares += change * change;
    }
    EXPECT_GT(peak, 0.01) << "the clicks are repaired";
    EXPECT_EQ(stats.changePeak, peak);
    EXPECT_EQ(stats.changeSamples, static_cast<int64_t>(input.size()));
    EXPECT_DOUBLE_EQ(stats.changeRms(), std::sqrt(squares / static_cast<double>(input.size())));
}

INSTANTIATE_TEST_SUITE_P(Render, ChangeStatistics,
                         ::testing::Values(ChangeCase{"Aligned64", 64, true},
                                           ChangeCase{"Aligned32", 32, true},
                                           ChangeCase{"NotAligned64", 64, false}),
                         [](const auto& info) { return std::string(info.param.name); });

constexpr std::size_t kLeadIn = 4000;
constexpr std::size_t kHold = 300;

// Settings under which nothing is repaired and the output is the input, bit for bit.
RenderSettings passThrough() {
    RenderSettings settings;
    settings.params = {0.5f, 0.5f, 1.0f, 0.0f, 1.0f};  // threshold 1, no surface smoothing
    settings.findRegions = false;
    return settings;
}

// Each value held for a while after a lead-in at the first, so that nothing stands out of
// the envelope and the output is the input.
std::vector<double> heldValues(const std::vector<double>& values) {
    std::vector<double> input(2 * kLeadIn, values[0]);
    for (double v : values) input.insert(input.end(), 2 * kHold, v);
    input.insert(input.end(), 2 * kHold, 0.0);  // and silence, as the delay flushes out
    return input;
}

// The first frame of value `k` of heldValues() in the output.
std::size_t heldAt(int k) {
    return 2 * (kLeadIn + static_cast<std::size_t>(k) * kHold + kHold / 2);
}

class ClippingBoundary : public ::testing::TestWithParam<int> {};

// An integer format of b bits holds -S ... S - 1 (S = 2^(b-1)) after rounding to nearest,
// ties to even: x clips from (S - 0.5) / S up and below (-S - 0.5) / S.
TEST_P(ClippingBoundary, OfEachPcmWidth) {
    const double scale = std::ldexp(1.0, GetParam() - 1);
    const double highestKept = std::nextafter((scale - 0.5) / scale, 0.0);
    const double lowestKept = (-scale - 0.5) / scale;
    const std::vector<double> input = heldValues(
        {highestKept, (scale - 0.5) / scale, lowestKept, std::nextafter(lowestKept, -2.0)});
    MemorySink sink(ClipRule{true, scale});
    const RenderStats stats = run(input, sink, passThrough());
    ASSERT_EQ(sink.samples[heldAt(0)], highestKept) << "the settings pass the input through";
    EXPECT_EQ(stats.clipped, 2 * 2 * static_cast<int64_t>(kHold));  // both channels
    EXPECT_EQ(sink.samples[heldAt(1)], (scale - 1.0) / scale);      // the highest value it holds
    EXPECT_EQ(sink.samples[heldAt(2)], lowestKept);
    EXPECT_EQ(sink.samples[heldAt(3)], -1.0);  // the lowest
}

INSTANTIATE_TEST_SUITE_P(Render, ClippingBoundary, ::testing::Values(8, 16, 24, 32),
                         [](const auto& info) { return std::to_string(info.param) + "Bit"; });

// Vorbis: decoders produce integers, so the limit is -1 ... 1 itself.
TEST(ClippingBoundary, OfAPlainUnitLimit) {
    const std::vector<double> input =
        heldValues({1.0, std::nextafter(1.0, 2.0), -1.0, std::nextafter(-1.0, -2.0)});
    MemorySink sink(ClipRule{true, 0.0});
    const RenderStats stats = run(input, sink, passThrough());
    ASSERT_EQ(sink.samples[heldAt(0)], 1.0) << "the settings pass the input through";
    EXPECT_EQ(stats.clipped, 2 * 2 * static_cast<int64_t>(kHold));
    EXPECT_EQ(sink.samples[heldAt(1)], 1.0);
    EXPECT_EQ(sink.samples[heldAt(3)], -1.0);
}

TEST(Regions, WithoutAlignmentTheyLieLaterByTheDelay) {
    const std::vector<double> input = programme(16000);
    std::vector<render::Region> aligned, raw;
    MemorySink a, b;
    RenderSettings settings;
    const RenderStats stats = run(input, a, settings, &aligned);
    settings.align = false;
    run(input, b, settings, &raw);
    ASSERT_FALSE(aligned.empty());
    // Each click's region starts at the click (the repair's fade begins there) when aligned.
    for (int64_t click : {6000, 9000, 13000}) {
        EXPECT_TRUE(std::any_of(aligned.begin(), aligned.end(), [&](const auto& r) {
            return r.channel == 1 && r.start <= click && click < r.end;
        })) << click;
    }
    // The raw stream has the same regions, each stats.delay samples later (one near the end
    // may be cut off).
    ASSERT_GE(raw.size(), aligned.size() - 1);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        EXPECT_EQ(raw[i].channel, aligned[i].channel);
        EXPECT_EQ(raw[i].start, aligned[i].start + stats.delay);
    }
}

// However many channels a file announces, the stretches in flight stay within the bound (or
// within one block, on one thread), and a stretch is never shorter than a block.
class PipelineBound : public ::testing::TestWithParam<std::tuple<int, int, int>> {};

TEST_P(PipelineBound, HoldsForEveryChannelCount) {
    const auto [channels, threads, block] = GetParam();
    RenderSettings settings;
    settings.threads = threads;
    settings.blockSize = block;
    const render::PipelineShape shape = render::pipelineShape(settings, channels);
    EXPECT_GE(shape.stretch, block);
    const int64_t held = static_cast<int64_t>(shape.slots) * shape.stretch * channels;
    EXPECT_LE(held, std::max<int64_t>(render::kPipelineSamples, int64_t{block} * channels));
    if (shape.threads > 1) {
        EXPECT_EQ(shape.threads, std::min(threads, 4));
    }
}

INSTANTIATE_TEST_SUITE_P(Render, PipelineBound,
                         ::testing::Combine(::testing::Values(1, 2, 32, 33, 64, 257, 1024),
                                            ::testing::Values(1, 4),
                                            ::testing::Values(64, 512, 4096)));

// A stereo file keeps its long stretches on several threads; 1024 channels run on one.
TEST(PipelineBound, StereoKeepsItsThreadsAndManyChannelsRunOnOne) {
    RenderSettings settings;
    settings.threads = 4;
    EXPECT_EQ(render::pipelineShape(settings, 2).threads, 4);
    EXPECT_EQ(render::pipelineShape(settings, 2).stretch, 2048);
    EXPECT_EQ(render::pipelineShape(settings, 1024).threads, 1);
}

// Shorter stretches for many channels change nothing in the output.
TEST(PipelineBound, ManyChannelsRenderTheSameOnEveryThreadCount) {
    constexpr int kChannels = 40;
    const std::vector<double> stereo = programme(16000);
    std::vector<double> input(stereo.size() / 2 * kChannels);
    for (std::size_t f = 0; f < stereo.size() / 2; ++f) {
        for (int c = 0; c < kChannels; ++c)
            input[f * kChannels + c] = stereo[2 * f + c % 2] * (1 + c % 3);
    }
    std::vector<std::vector<double>> outputs;
    for (int threads : {1, 4}) {
        MemorySource source(kChannels, input);
        MemorySink sink({}, kChannels);
        RenderSettings settings;
        settings.threads = threads;
        render::render(source, sink, settings, nullptr, nullptr);
        outputs.push_back(sink.samples);
    }
    EXPECT_EQ(outputs[0].size(), input.size());
    EXPECT_TRUE(outputs[0] == outputs[1]);
}

// The interpolating repair of an unlinked stereo pair runs each channel on a thread of its
// own: the output, the regions in their order, the statistics and the report's views are
// those of one thread, to the bit.
struct SplitCase {
    const char* name;
    int threads;
    uint32_t clickPeriod;  // a click in about one sample in this many, per channel
    bool together;         // most clicks in both channels at once
    int blockSize;
    double startSeconds;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

struct Rendered {
    std::vector<double> samples;
    std::vector<render::Region> regions;
    RenderStats stats;
    render::ReportViews views;
};

std::vector<double> splitMaterial(const SplitCase& c) {
    constexpr std::size_t kFrames = 3 * 44100;
    const Stereo s = ::quillmere::testing::programme(kFrames, 17, 0.3, c.clickPeriod);
    std::vector<double> input(2 * kFrames);
    Xorshift gen(5);
    for (std::size_t i = 0; i < kFrames; ++i) {
        input[2 * i] = s.left[i];
        input[2 * i + 1] = s.right[i];
        // Clicks at the same sample in both channels: each channel's look past a run then
        // reads the other where that one has runs of its own.
        if (c.together && gen.chance(c.clickPeriod)) {
            const double click = gen.chance(2) ? 0.7 : -0.8;
            input[2 * i] += click;
            input[2 * i + 1] += 0.6 * click;
        }
    }
    input[2 * 70000 + 1] = std::numeric_limits<double>::quiet_NaN();
    return input;
}

Rendered renderSplit(const std::vector<double>& input, const SplitCase& c, int threads) {
    Rendered r;
    MemorySource source(2, input);
    MemorySink sink;
    RenderSettings settings;
    settings.method = render::Method::kInterpolate;
    settings.threads = threads;
    settings.blockSize = c.blockSize;
    settings.startSeconds = c.startSeconds;
    const render::RegionSink collect = [&](const render::Region& g) { r.regions.push_back(g); };
    r.stats = render::render(source, sink, settings, &collect, nullptr, &r.views);
    r.samples = std::move(sink.samples);
    return r;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

class SplitPair : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitPair, RendersWhatOneThreadRenders) {
    const SplitCase& c = GetParam();
    const std::vector<double> input = splitMaterial(c);
    const Rendered one = renderSplit(input, c, 1);
    const Rendered split = renderSplit(input, c, c.threads);
    ASSERT_GT(one.stats.regions, 20);
    EXPECT_TRUE(sameBits(one.samples, split.samples));
    ASSERT_EQ(one.regions.size(), split.regions.size());
    for (std::size_t i = 0; i < one.regions.size(); ++i) {
        const render::Region &a = one.regions[i], &b = split.regions[i];
        EXPECT_EQ(a.channel, b.channel) << "region " << i;
        EXPECT_EQ(a.start, b.start) << "region " << i;
        EXPECT_EQ(a.end, b.end) << "region " << i;
        EXPECT_EQ(std::memcmp(&a.peak, &b.peak, sizeof a.peak), 0) << "region " << i;
        EXPECT_EQ(std::string(a.repair), std::string(b.repair)) << "region " << i;
    }
    EXPECT_EQ(one.stats.written, split.stats.written);
    EXPECT_EQ(one.stats.frames, split.stats.frames);
    EXPECT_EQ(one.stats.nonFinite, split.stats.nonFinite);
    EXPECT_EQ(one.stats.regions, split.stats.regions);
    EXPECT_EQ(one.stats.leftAlone, split.stats.leftAlone);
    EXPECT_EQ(one.stats.changePeak, split.stats.changePeak);
    EXPECT_EQ(one.stats.changeSquares, split.stats.changeSquares);
    EXPECT_EQ(one.stats.inputEnded, split.stats.inputEnded);
    // The report's windows: the same runs, the same samples.
    using Windows = std::vector<render::SampleWindow> render::ReportViews::*;
    for (const Windows kind : {&render::ReportViews::largest, &render::ReportViews::leftAlone}) {
        const auto &a = one.views.*kind, &b = split.views.*kind;
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].region.start, b[i].region.start);
            EXPECT_EQ(a[i].region.channel, b[i].region.channel);
            EXPECT_EQ(a[i].first, b[i].first);
            EXPECT_TRUE(a[i].output == b[i].output);
        }
    }
    EXPECT_TRUE(one.views.change.peak == split.views.change.peak);
}

INSTANTIATE_TEST_SUITE_P(
    Render, SplitPair,
    ::testing::Values(SplitCase{"TwoThreadsApart", 2, 300, false, 512, 0.0},
                      SplitCase{"TwoThreadsTogether", 2, 250, true, 512, 0.0},
                      SplitCase{"ThreeThreadsTogether", 3, 250, true, 512, 0.0},
                      SplitCase{"FourThreadsDense", 4, 60, true, 512, 0.0},
                      SplitCase{"ShortBlocksFromAStart", 3, 250, true, 100, 0.5}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillmere::testing
