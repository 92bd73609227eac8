// The effect's output is the renderer's `--method interpolate` output delayed by its latency,
// bit for bit: at both precisions, mono and stereo, linked or not, at the rates' ends, in
// blocks of 1 to 8192 frames and random splits; after a change of the settings between
// blocks, the renderer's output for the input from the change on, delayed by the new latency.
// Where the renderer is not built (Windows) the reference is the same repair of the whole
// input in one pass (offline_repair.hpp), which the renderer's builds check against it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "tests/interpolate_effect/crackle.hpp"
#include "tests/interpolate_effect/offline_repair.hpp"
#if defined(QUILLMERE_HAVE_RENDERER)
#include "render/interpolated_render.hpp"
#endif

namespace quillmere::testing {
namespace {

using interpolate::Controls;
using interpolate::InterpolateEffect;

#if defined(QUILLMERE_HAVE_RENDERER)

class PlanarSource final : public audio::FrameSource {
  public:
    PlanarSource(const Planar& x, int64_t from, int rate) : x_(x), at_(from), rate_(rate) {}
    int channels() const override { return static_cast<int>(x_.size()); }
    int sampleRate() const override { return rate_; }
    std::optional<int64_t> length() const override {
        return static_cast<int64_t>(x_[0].size()) - at_;
    }
    int64_t read(double* into, int64_t frames) override { return copy(into, frames); }
    int64_t read(float* into, int64_t frames) override { return copy(into, frames); }

  private:
    template <typename S>
    int64_t copy(S* into, int64_t frames) {
        const int64_t n = std::min(frames, static_cast<int64_t>(x_[0].size()) - at_);
        for (int64_t i = 0; i < n; ++i) {
            for (int ch = 0; ch < channels(); ++ch) {
                into[i * channels() + ch] = static_cast<S>(x_[ch][at_ + i]);
            }
        }
        at_ += n;
        return n;
    }
    const Planar& x_;
    int64_t at_;
    int rate_;
};

class PlanarSink final : public audio::FrameSink {
  public:
    explicit PlanarSink(int channels) : y(channels) {}
    audio::ClipRule clipRule() const override { return {}; }
    void write(const double* from, int64_t frames) override { append(from, frames); }
    void write(const float* from, int64_t frames) override { append(from, frames); }
    Planar y;

  private:
    template <typename S>
    void append(const S* from, int64_t frames) {
        for (int64_t i = 0; i < frames; ++i) {
            for (std::size_t ch = 0; ch < y.size(); ++ch) y[ch].push_back(from[i * y.size() + ch]);
        }
    }
};

// The renderer's output for the input from frame `from` on.
Planar rendered(const Planar& x, int64_t from, int rate, const Controls& c) {
    PlanarSource source(x, from, rate);
    PlanarSink sink(static_cast<int>(x.size()));
    render::RenderSettings settings;
    settings.method = render::Method::kInterpolate;
    settings.interpolation = interpolate::repairSettings(c);
    settings.findRegions = false;
    render::renderInterpolated(source, sink, settings, nullptr, {});
    return sink.y;
}

// The one-pass reference of the targets without the renderer is the renderer's output.
TEST(OfflineRepair, IsTheRenderersOutput) {
    for (const int channels : {1, 2}) {
        const int rate = 48000;
        const Planar x = crackle(30000, rate, channels, 17);
        Controls c;
        c.link = channels == 2;
        for (const int64_t from : {0, 777}) {
            const Planar want = rendered(x, from, rate, c);
            const Planar got = offlineRepair(x, from, rate, interpolate::repairSettings(c));
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t ch = 0; ch < got.size(); ++ch) {
                EXPECT_EQ(got[ch], want[ch]) << channels << " channels from " << from;
            }
            EXPECT_NE(got[0], std::vector<double>(x[0].begin() + from, x[0].end()));
        }
    }
}
#else
Planar rendered(const Planar& x, int64_t from, int rate, const Controls& c) {
    return offlineRepair(x, from, rate, interpolate::repairSettings(c));
}
#endif

// Whether out[t] equals the reference's frame t - shift for t in [first, end), at the
// precision of T; names the first frame that does not.
template <typename T>
::testing::AssertionResult matches(const Planar& out, const Planar& ref, int64_t shift,
                                   int64_t first, int64_t end) {
    for (std::size_t ch = 0; ch < out.size(); ++ch) {
        for (int64_t t = first; t < end; ++t) {
            const T want = static_cast<T>(ref[ch][t - shift]);
            if (static_cast<T>(out[ch][t]) != want) {
                return ::testing::AssertionFailure()
                       << "channel " << ch << " frame " << t << ": " << out[ch][t] << " instead of "
                       << static_cast<double>(want);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

template <typename T>
Planar quantised(Planar x) {
    for (auto& c : x) {
        for (auto& v : c) v = static_cast<T>(v);
    }
    return x;
}

struct MatchCase {
    std::string name;
    int rate;
    int channels;
    bool link;
    double maxLengthMs;
    int block;  // positive: every block this long; negative: random lengths up to -block
    int precision;
    // The work budget, operations per second of audio (0: the effect's own). Dense crackle at
    // 384 kHz needs more than the effect's own to be repaired in full.
    int64_t workPerSecond = 0;
};

class RendererMatch : public ::testing::TestWithParam<MatchCase> {};

template <typename T>
void checkMatch(const MatchCase& p) {
    Controls c;
    c.link = p.link;
    c.maxLengthMs = p.maxLengthMs;
    InterpolateEffect effect;
    if (p.workPerSecond > 0) effect.setWorkPerSecond(p.workPerSecond);
    ASSERT_TRUE(effect.setControls(c));
    ASSERT_TRUE(effect.prepare(p.rate, p.channels));
    const int64_t latency = effect.latency();
    // As much output again as the latency, at least.
    const int64_t frames = std::max(std::clamp<int64_t>(p.rate / 3, 24000, 56000), 2 * latency);
    const Planar x = quantised<T>(crackle(frames, p.rate, p.channels, 7));
    ASSERT_LE(latency, frames / 2);
    const Planar out = runEffect<T>(effect, x, blockPlan(frames, p.block, 3), [](int64_t) {});
    const Planar ref = rendered(x, 0, p.rate, c);
    EXPECT_EQ(effect.underruns(), 0);
    EXPECT_EQ(effect.refusals(), 0);
    for (std::size_t ch = 0; ch < out.size(); ++ch) {
        for (int64_t t = 0; t < latency; ++t) ASSERT_EQ(out[ch][t], 0.0) << "frame " << t;
    }
    EXPECT_TRUE(matches<T>(out, ref, latency, latency, frames));
    // The material has clicks the repair takes out.
    EXPECT_FALSE(matches<T>(out, x, latency, latency, frames));
}

TEST_P(RendererMatch, OutputIsTheRenderersDelayedByTheLatency) {
    if (GetParam().precision == 32) {
        checkMatch<float>(GetParam());
    } else {
        checkMatch<double>(GetParam());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, RendererMatch,
    ::testing::Values(MatchCase{"stereo_512", 44100, 2, false, 5.0, 512, 64},
                      MatchCase{"stereo_512_float", 44100, 2, false, 5.0, 512, 32},
                      MatchCase{"linked_random", 48000, 2, true, 5.0, -8192, 64},
                      MatchCase{"linked_random_float", 48000, 2, true, 5.0, -8192, 32},
                      MatchCase{"mono_single_frames", 44100, 1, false, 5.0, 1, 64},
                      MatchCase{"mono_8192", 44100, 1, false, 2.0, 8192, 32},
                      MatchCase{"rate_8k_random", 8000, 2, false, 5.0, -300, 64},
                      MatchCase{"rate_384k_random", 384000, 1, false, 5.0, -8192, 32,
                                2'000'000'000},
                      MatchCase{"long_limit_odd_blocks", 96000, 2, false, 50.0, 97, 64},
                      // Where the work of a hop is spread over many blocks.
                      MatchCase{"rate_96k_64", 96000, 2, false, 5.0, 64, 32},
                      MatchCase{"rate_96k_random", 96000, 2, true, 5.0, -1500, 64}),
    [](const auto& info) { return info.param.name; });

struct ChangeCase {
    std::string name;
    Controls after;
    int precision;
};

class SettingsChange : public ::testing::TestWithParam<ChangeCase> {};

template <typename T>
void checkChange(const ChangeCase& p) {
    const int rate = 44100;
    const int64_t frames = 40000, change = 9000;
    const Planar x = quantised<T>(crackle(frames, rate, 2, 11));
    InterpolateEffect effect;
    ASSERT_TRUE(effect.prepare(rate, 2));
    const int64_t before = effect.latency();
    std::vector<int> plan = blockPlan(change, -700, 5);
    for (const int n : blockPlan(frames - change, -700, 6)) plan.push_back(n);
    int64_t after = 0;
    const Planar out = runEffect<T>(effect, x, plan, [&](int64_t at) {
        if (at == change) {
            ASSERT_TRUE(effect.setControls(p.after));
            after = effect.latency();
        }
    });
    const int64_t fade = std::lround(interpolate::kFadeSeconds * rate);
    ASSERT_GT(after, 0);
    // Before the new stream's output begins, the old settings' output; after the fade, the
    // new settings' for the input from the change on.
    EXPECT_TRUE(matches<T>(out, rendered(x, 0, rate, {}), before, before, change + after));
    EXPECT_TRUE(matches<T>(out, rendered(x, change, rate, p.after), change + after,
                           change + after + fade, frames));
    EXPECT_EQ(effect.underruns(), 0);
}

TEST_P(SettingsChange, TheNewSettingsOutputFollowsTheFade) {
    if (GetParam().precision == 32) {
        checkChange<float>(GetParam());
    } else {
        checkChange<double>(GetParam());
    }
}

Controls withThreshold(double t) {
    Controls c;
    c.threshold = t;
    return c;
}

Controls withLimit(double ms, bool link) {
    Controls c;
    c.maxLengthMs = ms;
    c.link = link;
    return c;
}

INSTANTIATE_TEST_SUITE_P(Changes, SettingsChange,
                         ::testing::Values(ChangeCase{"threshold", withThreshold(4.0), 64},
                                           ChangeCase{"threshold_float", withThreshold(4.0), 32},
                                           ChangeCase{"link", withLimit(5.0, true), 64},
                                           ChangeCase{"latency_grows", withLimit(30.0, false), 32},
                                           ChangeCase{"latency_shrinks", withLimit(0.05, true),
                                                      64}),
                         [](const auto& info) { return info.param.name; });

// What listening gives is the input minus the renderer's output, delayed; what bypass gives
// is the input, delayed by the same latency.
TEST(Switches, ListenGivesWhatIsRemovedAndBypassTheDelayedInput) {
    const int rate = 44100;
    const int64_t frames = 30000;
    const Planar x = crackle(frames, rate, 2, 13);
    const Planar ref = rendered(x, 0, rate, {});
    Planar removed = x;
    for (int ch = 0; ch < 2; ++ch) {
        for (int64_t t = 0; t < frames; ++t) removed[ch][t] = x[ch][t] - ref[ch][t];
    }
    for (const bool listen : {true, false}) {
        Controls c;
        c.listen = listen;
        c.bypass = !listen;
        InterpolateEffect effect;
        ASSERT_TRUE(effect.setControls(c));
        ASSERT_TRUE(effect.prepare(rate, 2));
        const int64_t latency = effect.latency();
        const Planar out = runEffect<double>(effect, x, blockPlan(frames, 333, 1), [](int64_t) {});
        EXPECT_TRUE(matches<double>(out, listen ? removed : x, latency, latency, frames));
    }
}

}  // namespace
}  // namespace quillmere::testing
