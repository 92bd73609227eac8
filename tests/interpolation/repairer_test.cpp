// The interpolating repair end to end: what it leaves untouched, what it repairs and how
// well, and the edges of the recording and of the input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "tests/interpolation/signals.hpp"

namespace quillmere::testing {
namespace {

using namespace quillmere::interpolation;

constexpr double kRate = 44100.0;

Signal spike(double peak, int length = 1) {
    return Signal(length, peak);
}

// A decaying tick: an oscillation at a quarter of the sample rate dying away.
Signal tick(double peak, int length) {
    Signal s(length);
    for (int i = 0; i < length; ++i)
        s[i] = peak * std::exp(-i / (length / 3.0)) * std::cos(1.6 * i);
    return s;
}

// ---- Every sample outside a repaired run is the input's own value --------------------

struct Case {
    std::string name;
    double rate;
    std::vector<Signal> in;
};

std::vector<Case> untouchedCases() {
    const int64_t n = 30000;
    std::vector<Case> cases;
    cases.push_back({"tones", kRate, {tones(n, kRate, 1), tones(n, kRate, 2)}});
    cases.push_back({"tones_with_clicks",
                     kRate,
                     {withClicks(tones(n, kRate, 1), {{0, spike(0.5)},
                                                      {5000, spike(-0.6, 2)},
                                                      {12000, tick(0.7, 20)},
                                                      {n - 1, spike(0.4)}}),
                      withClicks(tones(n, kRate, 2), {{7001, tick(-0.5, 12)}})}});
    cases.push_back({"noise", kRate, {whiteNoise(n, 0.2, 7), whiteNoise(n, 0.2, 8)}});
    cases.push_back({"silence", kRate, {Signal(n, 0.0), Signal(n, 0.0)}});
    cases.push_back({"dc", kRate, {Signal(n, 0.5), Signal(n, -0.25)}});
    Signal square(n);
    for (int64_t i = 0; i < n; ++i) square[i] = (i / 100) % 2 ? -1.0 : 1.0;
    cases.push_back({"full_scale_square", kRate, {square, square}});
    Signal bad = tones(n, kRate, 3);
    bad[10] = std::numeric_limits<double>::quiet_NaN();
    bad[9000] = std::numeric_limits<double>::infinity();
    bad[9001] = -std::numeric_limits<double>::infinity();
    bad[20000] = 1e200;
    cases.push_back({"non_finite", kRate, {bad, tones(n, kRate, 4)}});
    cases.push_back({"mono", kRate, {withClicks(tones(n, kRate, 5), {{3000, spike(0.5)}})}});
    cases.push_back({"rate_8k", 8000.0, {withClicks(tones(n, 8000.0, 6), {{4000, spike(0.5)}})}});
    cases.push_back({"rate_384k",
                     384000.0,
                     {withClicks(tones(4 * n, 384000.0, 7), {{60000, tick(0.5, 100)}})}});
    cases.push_back({"short", kRate, {Signal{0.1, -0.2, 0.9, 0.0}, Signal{0.0, 0.0, 0.0, 0.0}}});
    cases.push_back({"empty", kRate, {Signal{}, Signal{}}});
    return cases;
}

class Untouched : public ::testing::TestWithParam<Case> {};

TEST_P(Untouched, SamplesOutsideRepairedRunsAreBitIdentical) {
    const Case& c = GetParam();
    const Result r = repairAll(c.in, c.rate);
    for (std::size_t ch = 0; ch < c.in.size(); ++ch) {
        ASSERT_EQ(r.out[ch].size(), c.in[ch].size());
        for (std::size_t i = 0; i < c.in[ch].size(); ++i) {
            const double x = c.in[ch][i];
            const double y = r.out[ch][i];
            ASSERT_TRUE(std::isfinite(y)) << "channel " << ch << " sample " << i;
            if (inRepaired(r.reports, static_cast<int>(ch), static_cast<int64_t>(i))) continue;
            if (!(std::fabs(x) <= kLargestSample)) {
                EXPECT_EQ(y, 0.0) << "unusable sample left alone is written as 0, at " << i;
            } else {
                // Exact comparison of the bits, also telling -0 from 0.
                ASSERT_EQ(std::signbit(y), std::signbit(x)) << "channel " << ch << " sample " << i;
                ASSERT_EQ(y, x) << "channel " << ch << " sample " << i;
            }
        }
    }
}

TEST_P(Untouched, OutputDoesNotDependOnThePushSize) {
    const Case& c = GetParam();
    const Result whole = repairAll(c.in, c.rate, {}, 4096);
    for (int block : {1, 37, 512}) {
        const Result r = repairAll(c.in, c.rate, {}, block);
        EXPECT_EQ(r.out, whole.out) << "block " << block;
        EXPECT_EQ(r.reports.size(), whole.reports.size()) << "block " << block;
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, Untouched, ::testing::ValuesIn(untouchedCases()),
                         [](const auto& info) { return info.param.name; });

// ---- Known clicks are repaired close to the clean signal ------------------------------

struct ClickCase {
    std::string name;
    double rate;
    std::vector<Placed> clicks;
    double tolerance = 0.01;
};

// Largest |out - clean| over the click and 32 samples on each side.
double residual(const Signal& out, const Signal& clean, const Placed& c) {
    double peak = 0.0;
    const auto from = std::max<int64_t>(0, c.at - 32);
    const auto to = std::min<int64_t>(out.size(), c.at + c.shape.size() + 32);
    for (int64_t i = from; i < to; ++i) peak = std::max(peak, std::fabs(out[i] - clean[i]));
    return peak;
}

class Repairs : public ::testing::TestWithParam<ClickCase> {};

// Tolerance: every spike, peak 0.3 ... 0.8, ends within 0.01 of the clean signal (at least
// 30 dB down) and every tick within 0.02, while the programme's noise is 1e-4; a tick at the
// very edge, which can only be extrapolated from one side, within 0.03.
TEST_P(Repairs, KnownClicksEndCloseToTheCleanSignal) {
    const ClickCase& c = GetParam();
    const int64_t n = static_cast<int64_t>(0.5 * c.rate);
    const Signal clean = tones(n, c.rate, 11);
    std::vector<Placed> clicks = c.clicks;
    for (auto& k : clicks) {
        if (k.at < 0) k.at += n - static_cast<int64_t>(k.shape.size()) + 1;  // from the end
    }
    const Result r = repairAll({withClicks(clean, clicks)}, c.rate);
    for (const auto& k : clicks) {
        EXPECT_LT(residual(r.out[0], clean, k), c.tolerance) << "click at " << k.at;
        bool reported = false;
        for (const auto& rep : r.reports) {
            reported =
                reported || (rep.outcome == RunOutcome::kRepaired && rep.start <= k.at &&
                             rep.start + rep.length >= k.at + static_cast<int64_t>(k.shape.size()));
        }
        EXPECT_TRUE(reported) << "click at " << k.at;
    }
    EXPECT_EQ(r.reports.size(), clicks.size());
}

INSTANTIATE_TEST_SUITE_P(
    Clicks, Repairs,
    ::testing::Values(
        ClickCase{
            "spikes", kRate, {{1000, spike(0.5)}, {5000, spike(-0.8, 3)}, {9000, spike(0.3, 2)}}},
        ClickCase{"ticks", kRate, {{2000, tick(0.6, 8)}, {8000, tick(-0.7, 24)}}, 0.02},
        ClickCase{"first_and_last_samples", kRate, {{0, spike(0.6)}, {-1, spike(-0.6)}}},
        ClickCase{"first_and_last_ticks", kRate, {{0, tick(0.5, 10)}, {-1, tick(0.5, 10)}}, 0.03},
        ClickCase{"rate_8k", 8000.0, {{500, spike(0.5)}, {2000, tick(0.6, 6)}}, 0.02},
        ClickCase{"rate_96k", 96000.0, {{3000, spike(0.5)}, {20000, tick(0.6, 40)}}, 0.02},
        ClickCase{"rate_384k", 384000.0, {{10000, spike(0.5, 4)}, {90000, tick(0.6, 100)}}, 0.02}),
    [](const auto& info) { return info.param.name; });

// A chord of three notes of eight partials each, over a little noise: more poles than the
// detection model has; with `hiss`, white noise of that level besides.
Signal chord(int64_t frames, double rate, double f0, double hiss = 0.0) {
    Signal x = whiteNoise(frames, 3e-4, 21);
    const double ratios[] = {1.0, 1.26, 1.5};
    for (int64_t i = 0; i < frames; ++i) {
        for (double r : ratios) {
            for (int k = 1; k <= 8; ++k) {
                x[i] += 0.04 / k * std::sin(2 * std::numbers::pi * f0 * r * k * i / rate + k * r);
            }
        }
    }
    if (hiss > 0.0) {
        const Signal more = whiteNoise(frames, hiss, 5);
        for (int64_t i = 0; i < frames; ++i) x[i] += more[i];
    }
    return x;
}

// A tick ringing at `hz` whose tail dies away slowly: looking back over its head, the
// model predicts the tail, which therefore does not stand out until the head is filled.
Signal ringingTick(double peak, int length, double hz, double rate) {
    Signal s(length);
    for (int i = 0; i < length; ++i) {
        s[i] =
            peak * std::exp(-i / (length / 3.0)) * std::cos(2 * std::numbers::pi * hz * i / rate);
    }
    return s;
}

struct TailCase {
    double rate;
    double f0;
    int length;
    double hz;
    double peak = 0.5;
    double hiss = 0.0;  // white noise added to the chord
};

class LongTicks : public ::testing::TestWithParam<TailCase> {};

// The whole tick, tail included, is replaced: it ends at least 24 dB below a peak of 0.5
// (at least 20 dB below a weaker one).
constexpr double kTickResidual = 0.03;

TEST_P(LongTicks, AreRepairedTailAndAll) {
    const TailCase& c = GetParam();
    const int64_t n = static_cast<int64_t>(0.4 * c.rate);
    const Signal clean = chord(n, c.rate, c.f0, c.hiss);
    const Placed click{n / 2, ringingTick(c.peak, c.length, c.hz, c.rate)};
    const Result r = repairAll({withClicks(clean, {click})}, c.rate);
    EXPECT_LT(residual(r.out[0], clean, click), kTickResidual);
    ASSERT_EQ(r.reports.size(), 1u);
    // The run reaches the tick's end; under a hiss, whose level its last samples may be
    // within, as far as the tick exceeds half the tolerance.
    const double left = c.hiss > 0.0 ? kTickResidual / 2 : 0.0;
    int64_t reach = click.at;
    for (int i = 0; i < c.length; ++i) {
        if (std::fabs(click.shape[i]) > left) reach = click.at + i + 1;
    }
    EXPECT_GE(r.reports[0].start + r.reports[0].length, reach);
}

INSTANTIATE_TEST_SUITE_P(
    Ticks, LongTicks,
    ::testing::Values(TailCase{44100.0, 220.0, 24, 2500.0}, TailCase{44100.0, 165.0, 22, 1600.0},
                      TailCase{44100.0, 440.0, 24, 5500.0}, TailCase{48000.0, 196.0, 26, 1800.0},
                      TailCase{96000.0, 262.0, 50, 3000.0}, TailCase{96000.0, 131.0, 46, 2000.0},
                      // A weaker tick whose tail the second look past the fill misses too:
                      // the fill bends towards it, so only the energy the model's errors
                      // lose as the run grows over it shows where it ends.
                      TailCase{48000.0, 220.0, 24, 2500.0, 0.3},
                      // Ticks whose first zero crossing ends the run found, on a chord under
                      // a louder hiss: their smooth second lobe stands out of no error,
                      // and only the ringing followed on past the run shows it.
                      TailCase{44100.0, 220.0, 15, 1800.0, 0.287, 2e-3},
                      TailCase{48000.0, 220.0, 20, 3000.0, 0.287, 2e-3},
                      TailCase{96000.0, 165.0, 40, 3000.0, 0.287, 1e-3}));

// A note of eight partials in both channels of a pair, panned 0.6 / 0.4, each channel with
// its own breath of low-passed noise (`breath` of the note's level): correlated stereo.
std::vector<Signal> pannedNote(int64_t frames, double rate, double f0, double breath) {
    std::mt19937 gen(31);
    std::normal_distribution<double> g(0.0, 1.0);
    std::vector<Signal> pair(2, Signal(frames));
    const double pan[2] = {0.6, 0.4};
    double lp[2] = {0.0, 0.0};
    const double c = std::exp(-2 * std::numbers::pi * 4000.0 / rate);
    for (int64_t i = 0; i < frames; ++i) {
        double v = 0.0;
        for (int k = 1; k <= 8; ++k) {
            v += std::sin(2 * std::numbers::pi * f0 * k * i / rate + k) / k;
        }
        for (int ch = 0; ch < 2; ++ch) {
            lp[ch] = c * lp[ch] + (1.0 - c) * g(gen);
            pair[ch][i] = 0.1 * pan[ch] * (v + breath * lp[ch]);
        }
    }
    return pair;
}

struct CrossCase {
    double rate;
    double f0;  // of the note
};

class OneChannelTicks : public ::testing::TestWithParam<CrossCase> {};

// Within 0.012 of the clean signal, 27 dB below the tick's peak of 0.287.
constexpr double kCrossTickResidual = 0.012;

// A tick in one channel whose second lobe is smooth: the model predicts that lobe as well as
// the note, so only the other channel, which holds the same note and no tick, shows that the
// damage goes on past the first zero crossing.
TEST_P(OneChannelTicks, AreRepairedSecondLobeAndAll) {
    const CrossCase& c = GetParam();
    const int64_t n = static_cast<int64_t>(0.4 * c.rate);
    const std::vector<Signal> clean = pannedNote(n, c.rate, c.f0, 0.03);
    const auto length = static_cast<int>(std::lround(0.0005 * c.rate));
    const Placed click{n / 2, ringingTick(0.287, length, 1500.0, c.rate)};
    const Result r = repairAll({clean[0], withClicks(clean[1], {click})}, c.rate);
    EXPECT_EQ(r.out[0], clean[0]);
    EXPECT_LT(residual(r.out[1], clean[1], click), kCrossTickResidual);
    ASSERT_EQ(r.reports.size(), 1u);
    EXPECT_EQ(r.reports[0].channel, 1);
}

INSTANTIATE_TEST_SUITE_P(Pairs, OneChannelTicks,
                         ::testing::Values(CrossCase{44100.0, 330.0}, CrossCase{48000.0, 330.0},
                                           CrossCase{96000.0, 220.0}, CrossCase{96000.0, 330.0}));

// ---- Runs left alone -----------------------------------------------------------------

TEST(Repairer, LeavesARunLongerThanTheLimitAsItIsAndReportsIt) {
    const int64_t n = 20000;
    const Signal clean = tones(n, kRate, 12);
    const Signal burst = whiteNoise(300, 0.5, 13);  // 6.8 ms, well over 2.5 ms
    const Signal in = withClicks(clean, {{8000, burst}});
    const Result r = repairAll({in}, kRate);
    ASSERT_EQ(r.reports.size(), 1u);
    EXPECT_EQ(r.reports[0].outcome, RunOutcome::kTooLong);
    EXPECT_LE(r.reports[0].start, 8010);
    EXPECT_GE(r.reports[0].start + r.reports[0].length, 8290);
    EXPECT_EQ(r.out[0], in);
}

TEST(Repairer, ALongerLimitRepairsTheSameTick) {
    const int64_t n = 20000;
    const Signal clean = tones(n, kRate, 12);
    const Signal in = withClicks(clean, {{8000, tick(0.6, 30)}});  // 0.7 ms
    Settings strict;
    strict.maxLengthMs = 0.3;
    const Result left = repairAll({in}, kRate, strict);
    bool tooLong = false;
    for (const auto& rep : left.reports) tooLong = tooLong || rep.outcome == RunOutcome::kTooLong;
    EXPECT_TRUE(tooLong);
    EXPECT_FALSE(inRepaired(left.reports, 0, 8000));
    EXPECT_EQ(left.out[0][8000], in[8000]);
    const Result r = repairAll({in}, kRate);  // 2.5 ms holds the tick and its margins
    ASSERT_FALSE(r.reports.empty());
    for (const auto& rep : r.reports) EXPECT_EQ(rep.outcome, RunOutcome::kRepaired);
    EXPECT_LT(residual(r.out[0], clean, {8000, tick(0.6, 30)}), 0.02);
}

// ---- Quiet and degenerate programmes --------------------------------------------------

TEST(Repairer, SilenceAndDcStayExactlyAsTheyAre) {
    for (double level : {0.0, 0.5, -1.0}) {
        const Signal in(20000, level);
        const Result r = repairAll({in, in}, kRate);
        EXPECT_TRUE(r.reports.empty()) << level;
        EXPECT_EQ(r.out[0], in) << level;
    }
}

TEST(Repairer, RepairsAClickInSilenceAndOnDc) {
    for (double level : {0.0, 0.5}) {
        const Signal clean(20000, level);
        const Result r = repairAll({withClicks(clean, {{7000, spike(0.4, 2)}})}, kRate);
        ASSERT_EQ(r.reports.size(), 1u) << level;
        for (int64_t i = 6900; i < 7100; ++i) EXPECT_NEAR(r.out[0][i], level, 1e-4) << i;
    }
}

TEST(Repairer, NonFiniteSamplesAreRepairedAsMissing) {
    const Signal clean = tones(20000, kRate, 14);
    Signal in = clean;
    in[3] = std::numeric_limits<double>::quiet_NaN();
    in[10000] = std::numeric_limits<double>::infinity();
    in[15000] = -1e300;
    const Result r = repairAll({in}, kRate);
    EXPECT_EQ(r.reports.size(), 3u);
    for (int64_t at : {3, 10000, 15000}) {
        EXPECT_NEAR(r.out[0][at], clean[at], 0.01) << at;
        EXPECT_TRUE(inRepaired(r.reports, 0, at)) << at;
    }
}

TEST(Repairer, ASquareWaveStaysFiniteAndBounded) {
    Signal square(20000);
    for (int64_t i = 0; i < 20000; ++i) square[i] = (i / 50) % 2 ? -1.0 : 1.0;
    const Result r = repairAll({square}, kRate);
    for (double y : r.out[0]) {
        ASSERT_TRUE(std::isfinite(y));
        ASSERT_LE(std::fabs(y), 2.0);
    }
}

// ---- Stereo linking -------------------------------------------------------------------

class Linking : public ::testing::TestWithParam<int> {};

// A loud click in one channel; in the other a faint one, above the lower threshold but below
// the detection threshold: found only when the channels are linked, whichever holds which.
TEST_P(Linking, MarksTheOtherChannelWhereItStandsOutLess) {
    const int loud = GetParam(), faint = 1 - loud;
    const int64_t n = 20000;
    std::vector<Signal> clean = {tones(n, kRate, 15), tones(n, kRate, 16)};
    std::vector<Signal> in = clean;
    in[loud] = withClicks(clean[loud], {{9000, spike(0.5)}});
    in[faint] = withClicks(clean[faint], {{9000, spike(1e-3)}});
    const Result apart = repairAll(in, kRate);
    ASSERT_EQ(apart.reports.size(), 1u);
    EXPECT_EQ(apart.reports[0].channel, loud);
    Settings linked;
    linked.link = true;
    const Result together = repairAll(in, kRate, linked);
    ASSERT_EQ(together.reports.size(), 2u);
    EXPECT_NE(together.reports[0].channel, together.reports[1].channel);
    EXPECT_LT(std::fabs(together.out[faint][9000] - clean[faint][9000]), 5e-4);
}

INSTANTIATE_TEST_SUITE_P(BothWays, Linking, ::testing::Values(0, 1));

TEST(Repairer, ChoosesItsModelFromTheRate) {
    EXPECT_EQ(makeDesign({}, 44100.0).order, 22);
    EXPECT_EQ(makeDesign({}, 96000.0).order, 48);
    EXPECT_EQ(makeDesign({}, 8000.0).order, 8);
    EXPECT_EQ(makeDesign({}, 384000.0).order, 80);
    Settings s;
    s.order = 12;
    EXPECT_EQ(makeDesign(s, 44100.0).order, 12);
    EXPECT_EQ(makeDesign({}, 44100.0).maxLength, 221);
    EXPECT_EQ(makeDesign({}, std::numeric_limits<double>::quiet_NaN()).sampleRate, 44100.0);
}

// ---- Widening given back -------------------------------------------------------------

struct EdgeCase {
    double rate;
    int length;
};

class Widening : public ::testing::TestWithParam<EdgeCase> {};

// A run is widened past the samples that stand out, in case a click's edges are too weak to;
// where the fill leaves those edges within the noise of the input, they keep the input: the
// run reported is the spike's own samples, give or take one.
TEST_P(Widening, IsGivenBackWhereTheEdgesWereClean) {
    const EdgeCase& c = GetParam();
    const int64_t n = static_cast<int64_t>(0.4 * c.rate);
    const Signal clean = chord(n, c.rate, 220.0);
    const Placed click{n / 2, spike(0.5, c.length)};
    const Result r = repairAll({withClicks(clean, {click})}, c.rate);
    ASSERT_EQ(r.reports.size(), 1u);
    const RunReport& run = r.reports[0];
    EXPECT_LE(run.start, click.at);
    EXPECT_GE(run.start, click.at - 1);
    EXPECT_GE(run.start + run.length, click.at + c.length);
    EXPECT_LE(run.start + run.length, click.at + c.length + 1);
    // The damaged samples themselves are filled within a few times the noise (3e-4).
    EXPECT_LT(residual(r.out[0], clean, click), 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Spikes, Widening,
                         ::testing::Values(EdgeCase{44100.0, 1}, EdgeCase{44100.0, 3},
                                           EdgeCase{48000.0, 2}, EdgeCase{96000.0, 1},
                                           EdgeCase{96000.0, 4}, EdgeCase{8000.0, 1}));

// A short tick on a noisier chord: its last samples differ from the fill by no more than the
// noise does, but they are damaged, and the fill without them moves towards them. The run
// is then kept whole: the tick ends within 4 times the noise (1e-3) of the clean signal
// (twice as far if those samples are given back).
TEST(Widening, IsKeptWhereGivingItBackMovesTheFill) {
    const double rate = 44100.0;
    const int64_t n = static_cast<int64_t>(0.4 * rate);
    const Signal clean = chord(n, rate, 196.0, 1e-3);
    const Placed click{n / 2, ringingTick(0.25, 10, 1500.0, rate)};
    const Result r = repairAll({withClicks(clean, {click})}, rate);
    EXPECT_LT(residual(r.out[0], clean, click), 4e-3);
}

// ---- Detection made ahead ---------------------------------------------------------------

// Every block's detection made ahead on the input as it is, in order, as a thread detecting
// ahead of the repairer would make it before any repair.
class InputDetection final : public DetectionAhead {
  public:
    InputDetection(const Signal& in, double rate, const Settings& settings) {
        const Repairer probe(settings, rate, 1, 512);
        Detector detector(probe.design(), 1, 2);
        SignalWindow w(1, in.size());
        const double* from[1] = {in.data()};
        w.push(from, static_cast<int>(in.size()), static_cast<int>(in.size()), 0);
        hop_ = probe.design().hop;
        const auto frames = static_cast<int64_t>(in.size());
        for (int64_t at = 0; probe.detectionReadsTo(at) <= frames; at += hop_) {
            BlockDetection b;
            b.from = at;
            b.to = at + hop_;
            detector.detectBlock(w, b.from, b.to);
            detector.exportBlock(w, probe.detectionReadsFrom(at), probe.detectionReadsTo(at), b);
            blocks_.push_back(std::move(b));
        }
    }
    const BlockDetection* block(int64_t from) override {
        const auto k = static_cast<std::size_t>(from / hop_);
        return k < blocks_.size() ? &blocks_[k] : nullptr;
    }
    void done(int64_t) override {}
    std::size_t blocks() const { return blocks_.size(); }

  private:
    int hop_ = 1;
    std::vector<BlockDetection> blocks_;
};

class AheadOfTime : public ::testing::TestWithParam<int> {};

// A block's detection made ahead is taken where the repairs so far left what it read as it
// was, and only there: the repair is the same, bit for bit, as with no detection ahead.
TEST_P(AheadOfTime, DetectionIsTakenOnlyWhereItReadWhatTheRepairerHolds) {
    const int64_t n = 3 * 44100;
    std::vector<Placed> clicks;
    for (int64_t at = 3000; at < n - 3000; at += 2100 + (at % 7) * 300) {
        clicks.push_back({at, at % 3 == 0 ? tick(0.6, 15) : spike(-0.5, 2)});
    }
    const Signal in = withClicks(tones(n, kRate, 3), clicks);
    InputDetection ahead(in, kRate, {});
    int64_t taken = 0;
    const Result plain = repairAll({in}, kRate, {}, GetParam());
    const Result made = repairAll({in}, kRate, {}, GetParam(), &ahead, &taken);
    ASSERT_GT(plain.reports.size(), 20u);
    EXPECT_EQ(std::memcmp(plain.out[0].data(), made.out[0].data(), n * sizeof(double)), 0);
    ASSERT_EQ(plain.reports.size(), made.reports.size());
    for (std::size_t i = 0; i < plain.reports.size(); ++i) {
        EXPECT_EQ(plain.reports[i].start, made.reports[i].start);
        EXPECT_EQ(plain.reports[i].length, made.reports[i].length);
        EXPECT_EQ(plain.reports[i].outcome, made.reports[i].outcome);
    }
    // Most blocks read nothing repaired before them; those near a repair did.
    EXPECT_GT(taken, static_cast<int64_t>(ahead.blocks() / 2));
    EXPECT_LT(taken, static_cast<int64_t>(ahead.blocks()));
}

INSTANTIATE_TEST_SUITE_P(PushSizes, AheadOfTime, ::testing::Values(64, 512, 4096));

}  // namespace
}  // namespace quillmere::testing
