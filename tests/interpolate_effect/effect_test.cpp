// The stream's latency bound, its work budget per block, the crossfades of the switches and of a
// settings change, and the state chunk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "interpolate_effect/effect_state.hpp"
#include "interpolate_effect/streaming_repair.hpp"
#include "tests/interpolate_effect/crackle.hpp"
#include "tests/interpolate_effect/offline_repair.hpp"

namespace quillmere::testing {
namespace {

using interpolate::Controls;
using interpolate::InterpolateEffect;
using interpolate::StreamingRepair;

struct BoundCase {
    std::string name;
    double rate;
    double maxLengthMs;
    int channels;
};

class LatencyBound : public ::testing::TestWithParam<BoundCase> {};

// Dense crackle keeps runs pending as long as the repair may hold them: the repairer never
// holds back more than the latency after any block, in single frames or the largest blocks.
TEST_P(LatencyBound, TheRepairerNeverHoldsMoreThanTheLatency) {
    const BoundCase& p = GetParam();
    const auto frames = std::min<int64_t>(static_cast<int64_t>(p.rate * 0.3), 64000);
    const Planar x = crackle(frames, p.rate, p.channels, 21);
    interpolation::Settings s;
    s.maxLengthMs = p.maxLengthMs;
    s.link = p.channels == 2;
    for (const int block : {1, interpolate::kMaxBlock}) {
        StreamingRepair stream(s, p.rate, p.channels);
        for (int64_t at = 0; at < frames; at += block) {
            const double* in[2] = {x[0].data() + at, x[p.channels - 1].data() + at};
            stream.process(in, static_cast<int>(std::min<int64_t>(block, frames - at)));
        }
        EXPECT_LE(stream.mostHeld(), stream.latency()) << "blocks of " << block;
        EXPECT_EQ(stream.underruns(), 0) << "blocks of " << block;
        // The latency is constant for the settings and rate, below half a second.
        EXPECT_EQ(stream.latency(), StreamingRepair::latencyFor(s, p.rate, p.channels));
        EXPECT_LT(stream.latency(), p.rate / 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, LatencyBound,
                         ::testing::Values(BoundCase{"r8k", 8000.0, 5.0, 2},
                                           BoundCase{"r44k_shortest", 44100.0, 0.05, 1},
                                           BoundCase{"r44k", 44100.0, 5.0, 2},
                                           BoundCase{"r96k_longest", 96000.0, 50.0, 2},
                                           BoundCase{"r384k", 384000.0, 5.0, 1}),
                         [](const auto& info) { return info.param.name; });

// At 96 kHz a hop of dense crackle costs many small blocks' budgets: the work is spread over
// the blocks, none doing more than its budget allows (and more only for frames that are
// due, which never happens here), and nothing is refused or handed out unrepaired.
TEST(WorkBudget, SpreadsAHopsWorkOverTheBlocks) {
    if (!interpolate::SideStack::supported()) GTEST_SKIP() << "no side stack on this target";
    const int rate = 96000, block = 64;
    const int64_t frames = rate / 2;
    const Planar x = crackle(frames, rate, 2, 23);
    const auto run = [&](int64_t workPerSecond) {
        auto stream =
            std::make_unique<StreamingRepair>(interpolation::Settings{}, rate, 2, workPerSecond);
        for (int64_t at = 0; at + block <= frames; at += block) {
            const double* in[2] = {x[0].data() + at, x[1].data() + at};
            stream->process(in, block);
        }
        return stream;
    };
    const int64_t budget = block * (interpolate::kWorkPerSecond / rate);
    // One step (a model fit over a frame) may begin just before the budget runs out.
    const int64_t step = 2400 * 200;
    const auto spread = run(interpolate::kWorkPerSecond);
    EXPECT_LE(spread->mostWorkInABlock(), budget + step);
    EXPECT_EQ(spread->refusals(), 0);
    EXPECT_EQ(spread->underruns(), 0);
    // Done as it comes, a hop's work takes many blocks' budgets at once.
    const auto atOnce = run(int64_t{1} << 50);
    EXPECT_GT(atOnce->mostWorkInABlock(), 4 * (budget + step));
}

// While a change of settings fades from the old repair to the new one, both repair the same
// dense crackle at once: they share one block's budget (no block does more than one budget
// and a step, as with one repair), the old one stops working on input that is never heard,
// and the output after the fade is still the new settings' repair of the input from the
// change on, bit for bit, with nothing refused.
TEST(WorkBudget, BothRepairsOfAFadeShareOneBudget) {
    if (!interpolate::SideStack::supported()) GTEST_SKIP() << "no side stack on this target";
    const int rate = 96000, block = 64;
    const int64_t frames = rate, change = 188 * block;
    const Planar x = crackle(frames, rate, 2, 23);
    InterpolateEffect effect;
    ASSERT_TRUE(effect.prepare(rate, 2));
    Controls after;
    after.threshold = 6.0;
    bool changed = false;
    const Planar out = runEffect<double>(effect, x, blockPlan(frames, block, 1), [&](int64_t at) {
        if (at == change) {
            ASSERT_TRUE(effect.setControls(after));
            changed = true;
        }
    });
    ASSERT_TRUE(changed);
    const int64_t budget = block * (interpolate::kWorkPerSecond / rate);
    const int64_t step = 2400 * 200;  // as above
    EXPECT_LE(effect.mostWorkInABlock(), budget + step);
    EXPECT_EQ(effect.refusals(), 0);
    EXPECT_EQ(effect.underruns(), 0);
    const Planar want = offlineRepair(x, change, rate, interpolate::repairSettings(after));
    const int64_t latency = effect.latency();
    const int64_t from = change + latency + std::lround(interpolate::kFadeSeconds * rate);
    ASSERT_LT(from, frames);
    int differing = 0;
    for (int ch = 0; ch < 2; ++ch) {
        for (int64_t t = from; t < frames; ++t) {
            differing += out[ch][t] != want[ch][t - change - latency];
        }
    }
    EXPECT_EQ(differing, 0);
}

// Refuses the solves whose numbers are listed (in order), as a stream refused them.
class Replay final : public interpolation::WorkMeter {
  public:
    explicit Replay(const std::vector<int64_t>& refused) : refused_(refused) {}
    void pace(int64_t) noexcept override {}
    bool afford() noexcept override {
        return !std::binary_search(refused_.begin(), refused_.end(), asked_++);
    }

  private:
    const std::vector<int64_t>& refused_;
    int64_t asked_ = 0;
};

// The repairer's output for the whole input at once, as the renderer runs it, refusing the
// listed solves (none without a list).
Planar offline(const Planar& x, double rate, const std::vector<int64_t>* refused) {
    interpolation::Repairer repairer(interpolation::Settings{}, rate, 2, 4096);
    std::optional<Replay> meter;
    if (refused != nullptr) meter.emplace(*refused);
    interpolation::setWorkMeter(meter ? &*meter : nullptr);
    const auto n = static_cast<int64_t>(x[0].size());
    Planar y(2, std::vector<double>(x[0].size()));
    int64_t in = 0, out = 0;
    const auto pull = [&] {
        for (int got = 1; got > 0; out += got) {
            double* to[2] = {y[0].data() + out, y[1].data() + out};
            got = repairer.pull(to, static_cast<int>(std::min<int64_t>(4096, n - out)));
        }
    };
    for (; in < n; in += 4096) {
        const double* from[2] = {x[0].data() + in, x[1].data() + in};
        repairer.push(from, static_cast<int>(std::min<int64_t>(4096, n - in)));
        pull();
    }
    repairer.finish();
    pull();
    interpolation::setWorkMeter(nullptr);
    return y;
}

struct OverloadCase {
    std::string name;
    int rate;
    int block;  // positive: every block this long; negative: random lengths up to -block
    int64_t workPerSecond;
    bool late;  // so small a budget that frames are due before the repair has reached them
};

class Overload : public ::testing::TestWithParam<OverloadCase> {};

// With too small a work budget some solves are refused, and some frames are due before the
// repair has finished them. The refused runs keep the input (the repairer's work is exactly
// an offline repairer's that refuses the same solves), and the late frames are the input,
// delayed by the latency: nothing else, no partial fill, no silence, no frame out of place.
TEST_P(Overload, LeavesTheInputWhereTheRepairFellBehindAndTheRepairElsewhere) {
    if (!interpolate::SideStack::supported()) GTEST_SKIP() << "no work budget on this target";
    const OverloadCase& p = GetParam();
    StreamingRepair stream(interpolation::Settings{}, p.rate, 2, p.workPerSecond);
    std::vector<int64_t> refused;
    refused.reserve(1 << 16);
    stream.recordRefusals(&refused);
    const int64_t latency = stream.latency();
    const int64_t frames = latency + p.rate / 2;
    const Planar x = crackle(frames, p.rate, 2, 17);
    Planar out(2, std::vector<double>(static_cast<std::size_t>(frames)));
    int64_t at = 0;
    for (const int n : blockPlan(frames, p.block, 8)) {
        const double* in[2] = {x[0].data() + at, x[1].data() + at};
        stream.process(in, n);
        for (int ch = 0; ch < 2; ++ch) {
            for (int i = 0; i < n; ++i) out[ch][at + i] = stream.repaired(ch, i);
        }
        at += n;
    }
    ASSERT_GT(refused.size(), 0u);
    ASSERT_LT(refused.size(), refused.capacity());  // every refusal is in the list
    EXPECT_EQ(stream.refusals(), static_cast<int64_t>(refused.size()));
    if (p.late) {
        EXPECT_GT(stream.underruns(), 0);
    }
    const Planar ref = offline(x, p.rate, &refused);
    int64_t late = 0;
    for (int ch = 0; ch < 2; ++ch) {
        for (int64_t t = 0; t < latency; ++t) ASSERT_EQ(out[ch][t], 0.0) << "frame " << t;
        for (int64_t t = latency; t < frames; ++t) {
            const double want = ref[ch][t - latency], input = x[ch][t - latency];
            if (out[ch][t] == want) continue;
            ASSERT_EQ(out[ch][t], input) << "channel " << ch << " frame " << t;
            ++late;
        }
    }
    EXPECT_LE(late, 2 * stream.underruns());
    // The refusals left runs the full repair fills as the input, and the rest is repaired.
    const Planar full = offline(x, p.rate, nullptr);
    int64_t left = 0, repaired = 0;
    for (int ch = 0; ch < 2; ++ch) {
        for (int64_t t = 0; t < frames - latency; ++t) {
            left += ref[ch][t] != full[ch][t] && ref[ch][t] == x[ch][t];
            repaired += ref[ch][t] != x[ch][t];
        }
    }
    EXPECT_GT(left, 0);
    EXPECT_GT(repaired, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Budgets, Overload,
    ::testing::Values(OverloadCase{"solves_refused", 44100, 64, 30'000'000, false},
                      OverloadCase{"frames_late", 48000, -700, 100'000'000, true}),
    [](const auto& info) { return info.param.name; });

TEST(Latency, DependsOnTheRateAndTheLengthLimitOnly) {
    interpolation::Settings s;
    const int base = StreamingRepair::latencyFor(s, 44100.0, 2);
    s.threshold = 3.0;
    s.link = true;
    EXPECT_EQ(StreamingRepair::latencyFor(s, 44100.0, 2), base);
    s.maxLengthMs = 30.0;  // runs longer than a cluster's span: held longer
    EXPECT_GT(StreamingRepair::latencyFor(s, 44100.0, 2), base);
    EXPECT_GT(StreamingRepair::latencyFor({}, 96000.0, 2), base);
}

struct FadeCase {
    std::string name;
    Controls after;
};

class Fade : public ::testing::TestWithParam<FadeCase> {};

// On a clean tone a hard switch to what is removed (near silence), or between streams of
// different latencies, would jump by up to the tone's amplitude; the fade keeps every step
// within the tone's own largest step and a fade's share of its amplitude.
TEST_P(Fade, SwitchingMovesNoFasterThanTheToneAndTheFade) {
    const int rate = 44100;
    const int64_t frames = 20000;
    Planar x(2, std::vector<double>(frames));
    const double amplitude = 0.5, w = 2 * std::numbers::pi * 440.0 / rate;
    for (int64_t i = 0; i < frames; ++i) x[0][i] = x[1][i] = amplitude * std::sin(w * i);
    InterpolateEffect effect;
    ASSERT_TRUE(effect.prepare(rate, 2));
    const int64_t latency = effect.latency();
    const Planar out = runEffect<double>(effect, x, blockPlan(frames, 256, 1), [&](int64_t at) {
        if (at == 2048) effect.setControls(GetParam().after);
    });
    const double fadeFrames = std::lround(interpolate::kFadeSeconds * rate);
    const double bound = amplitude * (w + 2.0 / fadeFrames) * 1.01;
    double largest = 0.0;
    for (int64_t t = latency + 1; t < frames; ++t) {
        largest = std::max(largest, std::fabs(out[0][t] - out[0][t - 1]));
    }
    EXPECT_LE(largest, bound);
    // The switch happened: the output's end is the new setting's.
    if (GetParam().after.listen) {
        EXPECT_LT(std::fabs(out[0][frames - 1]), 1e-3);
    }
}

Controls listening() {
    Controls c;
    c.listen = true;
    return c;
}

Controls longerLimit() {
    Controls c;
    c.maxLengthMs = 30.0;
    return c;
}

INSTANTIATE_TEST_SUITE_P(Switches, Fade,
                         ::testing::Values(FadeCase{"listen", listening()},
                                           FadeCase{"latency_change", longerLimit()}),
                         [](const auto& info) { return info.param.name; });

TEST(Bypass, CrossfadesToTheDelayedInput) {
    const int rate = 44100;
    const int64_t frames = 20000;
    const Planar x = crackle(frames, rate, 2, 3);
    InterpolateEffect effect;
    ASSERT_TRUE(effect.prepare(rate, 2));
    const int64_t latency = effect.latency();
    const int64_t at = 10000;
    Controls bypass;
    bypass.bypass = true;
    const Planar out = runEffect<double>(effect, x, blockPlan(frames, 500, 1), [&](int64_t t) {
        if (t == at) effect.setControls(bypass);
    });
    const auto fade = static_cast<int64_t>(std::lround(interpolate::kFadeSeconds * rate));
    // Exactly the delayed input once the fade is over, and not yet at its start.
    int differing = 0;
    for (int64_t t = at + fade; t < frames; ++t) EXPECT_EQ(out[0][t], x[0][t - latency]);
    for (int64_t t = at; t < at + fade; ++t) differing += out[0][t] != x[0][t - latency];
    EXPECT_GT(differing, 0);
}

TEST(StateChunk, KeepsEveryControlAndRejectsWhatIsNotOurs) {
    Controls c;
    c.threshold = 37.5;
    c.maxLengthMs = 0.25;
    c.link = true;
    c.bypass = true;
    const interpolate::StateChunk chunk = interpolate::encodeStateChunk(c);
    const auto back = interpolate::decodeStateChunk(chunk.data(), chunk.size());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->threshold, 37.5);
    EXPECT_EQ(back->maxLengthMs, 0.25);
    EXPECT_TRUE(back->link);
    EXPECT_FALSE(back->listen);
    EXPECT_TRUE(back->bypass);
    // The layout: tag, version 1, little-endian fields.
    EXPECT_EQ(std::memcmp(chunk.data(), "QIst\x01\x00\x00\x00", 8), 0);
    EXPECT_EQ(chunk[24], 5);
    // A later version with more fields after these is read by the ones known.
    std::vector<unsigned char> later(chunk.begin(), chunk.end());
    later[4] = 2;
    later.resize(40, 0xEE);
    EXPECT_EQ(interpolate::decodeStateChunk(later.data(), later.size())->threshold, 37.5);
    // Too short, another tag, version 0: not ours.
    EXPECT_FALSE(interpolate::decodeStateChunk(chunk.data(), chunk.size() - 1));
    auto other = chunk;
    other[0] = 'X';
    EXPECT_FALSE(interpolate::decodeStateChunk(other.data(), other.size()));
    auto zero = chunk;
    zero[4] = 0;
    EXPECT_FALSE(interpolate::decodeStateChunk(zero.data(), zero.size()));
    // Out-of-range values come back in range.
    c.threshold = 1e9;
    c.maxLengthMs = std::nan("");
    const auto fixed = interpolate::encodeStateChunk(c);
    const auto in = interpolate::decodeStateChunk(fixed.data(), fixed.size());
    EXPECT_EQ(in->threshold, interpolate::kThresholdHighest);
    EXPECT_EQ(in->maxLengthMs, interpolation::kDefaultMaxLengthMs);
}

}  // namespace
}  // namespace quillmere::testing
