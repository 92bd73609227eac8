// The interpolating repair's judgement of each run: it keeps a fill only where the fill is
// expected to bring the run closer to the original, so what it cannot tell from a click
// (noise, a note's attack) stays as it was, and runs never overlap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "tests/interpolation/signals.hpp"

namespace quillmere::testing {
namespace {

using namespace quillmere::interpolation;

int64_t changedSamples(const Result& r, const std::vector<Signal>& in) {
    int64_t changed = 0;
    for (std::size_t c = 0; c < in.size(); ++c) {
        for (std::size_t i = 0; i < in[c].size(); ++i) changed += r.out[c][i] != in[c][i];
    }
    return changed;
}

// At a threshold far too low, detection flags many runs in noise and in tones under noise;
// hardly any fill there takes away enough more than it is expected to get wrong: at most a
// sample in ten thousand changes (the noise's own rarest extremes look like clicks), and every run
// is reported once, none overlapping another.
struct LowThresholdCase {
    std::string name;
    double threshold;
    std::vector<Signal> in;
};

class LowThreshold : public ::testing::TestWithParam<LowThresholdCase> {};

TEST_P(LowThreshold, ChangesHardlyASampleAndReportsNoRunTwice) {
    const LowThresholdCase& c = GetParam();
    Settings settings;
    settings.threshold = c.threshold;
    const Result r = repairAll(c.in, 44100.0, settings);
    EXPECT_GT(r.reports.size(), 5u);  // the threshold does flag runs
    const auto samples = static_cast<int64_t>(c.in.size() * c.in[0].size());
    EXPECT_LE(changedSamples(r, c.in), samples / 10000);
    int64_t reached[2] = {0, 0};
    for (const RunReport& run : r.reports) {
        EXPECT_GE(run.start, reached[run.channel]) << "overlapping runs at " << run.start;
        reached[run.channel] = run.start + run.length;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Programmes, LowThreshold,
    ::testing::Values(
        LowThresholdCase{"tones_3", 3.0, {tones(88200, 44100.0, 5, 0.01)}},
        LowThresholdCase{"noise_3", 3.0, {whiteNoise(88200, 0.1, 3), whiteNoise(88200, 0.1, 4)}},
        LowThresholdCase{"noise_4", 4.0, {whiteNoise(88200, 0.1, 3), whiteNoise(88200, 0.1, 4)}}),
    [](const auto& info) { return info.param.name; });

// A plucked note: faint noise, then three harmonics that start at once and die away.
Signal pluck(int64_t frames, double rate, double hz, int64_t at) {
    Signal x = whiteNoise(frames, 1e-4, 3);
    for (int64_t i = at; i < frames; ++i) {
        const double t = (i - at) / rate;
        double v = 0.0;
        for (int k = 1; k <= 3; ++k) v += std::sin(2 * std::numbers::pi * k * hz * t + k) / k;
        x[i] += 0.5 * std::exp(-8.0 * t) * v;
    }
    return x;
}

struct OnsetCase {
    double rate;
    double hz;
};

void PrintTo(const OnsetCase& c, std::ostream* os) {
    *os << c.hz << " Hz at " << c.rate << " Hz";
}

class Onsets : public ::testing::TestWithParam<OnsetCase> {};

// Detection flags a note's attack (nothing before it predicts it), but the run is explained
// by one change of the programme: the attack stays exactly as it was, reported as an onset.
// A click in the same note later on is still repaired.
TEST_P(Onsets, StayAsTheyAreWhileClicksInTheNoteAreRepaired) {
    const OnsetCase& c = GetParam();
    const auto n = static_cast<int64_t>(0.8 * c.rate);
    const int64_t attack = n / 4;
    const Signal clean = pluck(n, c.rate, c.hz, attack);
    const Result r = repairAll({clean, clean}, c.rate);
    EXPECT_EQ(changedSamples(r, {clean, clean}), 0);
    ASSERT_FALSE(r.reports.empty());
    for (const RunReport& run : r.reports) EXPECT_EQ(run.outcome, RunOutcome::kOnset) << run.start;

    const Placed click{attack + static_cast<int64_t>(0.2 * c.rate), Signal{0.3, -0.2}};
    const Result clicked = repairAll({withClicks(clean, {click}), clean}, c.rate);
    double worst = 0.0;
    for (int i = -4; i < 6; ++i) {
        worst = std::max(worst, std::fabs(clicked.out[0][click.at + i] - clean[click.at + i]));
    }
    EXPECT_LT(worst, 0.01);
    EXPECT_EQ(changedSamples(clicked, {withClicks(clean, {click}), clean}) > 0, true);
}

// The same out of digital silence, as a track starts after a lead-in of exact zeros: the
// programme's level before the attack is 0, which is a level (the programme is there and
// silent), not the recording's edge where only one side can tell. The attack is a change of
// the programme from silence and stays exactly as it was.
class OnsetsFromSilence : public ::testing::TestWithParam<OnsetCase> {};

TEST_P(OnsetsFromSilence, StayAsTheyAre) {
    const OnsetCase& c = GetParam();
    const auto n = static_cast<int64_t>(0.8 * c.rate);
    const int64_t attack = n / 4;
    Signal clean = pluck(n, c.rate, c.hz, attack);
    std::fill(clean.begin(), clean.begin() + attack, 0.0);
    const Result r = repairAll({clean}, c.rate);
    EXPECT_EQ(changedSamples(r, {clean}), 0);
    ASSERT_FALSE(r.reports.empty());
    for (const RunReport& run : r.reports) EXPECT_EQ(run.outcome, RunOutcome::kOnset) << run.start;
}

INSTANTIATE_TEST_SUITE_P(Plucks, OnsetsFromSilence,
                         ::testing::Values(OnsetCase{8000.0, 110.0}, OnsetCase{44100.0, 110.0},
                                           OnsetCase{44100.0, 440.0}, OnsetCase{44100.0, 3000.0},
                                           OnsetCase{96000.0, 1000.0}));

INSTANTIATE_TEST_SUITE_P(Plucks, Onsets,
                         ::testing::Values(OnsetCase{44100.0, 110.0}, OnsetCase{44100.0, 440.0},
                                           OnsetCase{44100.0, 3000.0}, OnsetCase{48000.0, 220.0},
                                           OnsetCase{96000.0, 1000.0}));

// Two plucked notes, the second struck while the first still rings, over faint noise.
Signal twoPlucks(int64_t frames, double rate, double hz1, double hz2, int64_t second,
                 double level2) {
    Signal x = whiteNoise(frames, 1e-4, 3);
    const auto first = static_cast<int64_t>(0.05 * rate);
    const auto note = [&](int64_t at, double hz, double level, int phase) {
        for (int64_t i = at; i < frames; ++i) {
            const double t = (i - at) / rate;
            double v = 0.0;
            for (int k = 1; k <= 3; ++k) {
                v += std::sin(2 * std::numbers::pi * k * hz * t + phase * k) / k;
            }
            x[i] += level * std::exp(-3.0 * t) * v;
        }
    };
    note(first, hz1, 0.5, 1);
    note(second, hz2, level2, 2);
    return x;
}

struct NoteOverNoteCase {
    double rate;
    double hz1, hz2;
    double level2;
};

class NoteOverNote : public ::testing::TestWithParam<NoteOverNoteCase> {};

// A note struck while another still rings hardly changes the programme's level, yet no model
// of what came before predicts its attack: one change of the programme explains it, and it
// stays exactly as it was (it was taken for a click and changed by up to 0.2). A click later
// in the note is still repaired.
TEST_P(NoteOverNote, TheSecondAttackStaysAsItIs) {
    const NoteOverNoteCase& c = GetParam();
    const auto n = static_cast<int64_t>(0.6 * c.rate);
    const auto second = static_cast<int64_t>(0.3 * c.rate);
    const Signal clean = twoPlucks(n, c.rate, c.hz1, c.hz2, second, c.level2);
    const Result r = repairAll({clean}, c.rate);
    EXPECT_EQ(changedSamples(r, {clean}), 0);

    const Placed click{second + static_cast<int64_t>(0.1 * c.rate), Signal{0.2, -0.12}};
    const Signal damaged = withClicks(clean, {click});
    const Result clicked = repairAll({damaged}, c.rate);
    EXPECT_TRUE(inRepaired(clicked.reports, 0, click.at));
    for (int64_t i = 0; i < click.at - 64; ++i) ASSERT_EQ(clicked.out[0][i], damaged[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(Plucks, NoteOverNote,
                         ::testing::Values(NoteOverNoteCase{44100.0, 220.0, 440.0, 0.2},
                                           NoteOverNoteCase{44100.0, 330.0, 587.0, 0.2},
                                           NoteOverNoteCase{44100.0, 220.0, 880.0, 0.1},
                                           NoteOverNoteCase{96000.0, 330.0, 880.0, 0.2}));

struct ClickAfterAttackCase {
    double rate;
    double hz;
    double afterMs;  // from the note's attack to the click
};

// The error of `out` against `clean` over [from, to).
double errorOver(const Signal& out, const Signal& clean, int64_t from, int64_t to) {
    double e = 0.0;
    for (int64_t i = from; i < to; ++i) e += (out[i] - clean[i]) * (out[i] - clean[i]);
    return e;
}

class ClickAfterAttack : public ::testing::TestWithParam<ClickAfterAttackCase> {};

// A click a few milliseconds into a note, where the level still steps up from the silence
// before it: smaller than the attack's crest, so it towers over nothing, yet no one change
// of the programme explains it. It is repaired (the error over it at least 30 dB down) and
// the attack, a run of its own, stays exactly as it was.
TEST_P(ClickAfterAttack, IsRepairedAndTheAttackKept) {
    const ClickAfterAttackCase& c = GetParam();
    const auto n = static_cast<int64_t>(0.5 * c.rate);
    const int64_t attack = n / 4;
    const Signal clean = pluck(n, c.rate, c.hz, attack);
    const Placed click{attack + static_cast<int64_t>(c.afterMs * 1e-3 * c.rate),
                       Signal{0.1, -0.06}};
    const Signal damaged = withClicks(clean, {click});
    const Result r = repairAll({damaged}, c.rate);
    EXPECT_TRUE(inRepaired(r.reports, 0, click.at));
    EXPECT_LT(errorOver(r.out[0], clean, click.at - 8, click.at + 10),
              1e-3 * errorOver(damaged, clean, click.at - 8, click.at + 10));
    for (int64_t i = 0; i < click.at - 8; ++i) ASSERT_EQ(r.out[0][i], damaged[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(Plucks, ClickAfterAttack,
                         ::testing::Values(ClickAfterAttackCase{44100.0, 110.0, 6.0},
                                           ClickAfterAttackCase{44100.0, 440.0, 6.0},
                                           ClickAfterAttackCase{48000.0, 110.0, 6.0},
                                           ClickAfterAttackCase{96000.0, 440.0, 6.0}));

// A click so soon after a note's attack that the two make one run: a fill of it would span
// the attack and follow neither the silence before nor the note after (it came out 13 to
// 21 dB worse than the damage). The run is left as it is, reported as an onset.
TEST(ClickAfterAttack, InTheAttacksRunIsLeftAsItIs) {
    const double rate = 44100.0;
    const auto n = static_cast<int64_t>(0.5 * rate);
    const int64_t attack = n / 4;
    for (const double hz : {110.0, 440.0, 3000.0}) {
        const Signal clean = pluck(n, rate, hz, attack);
        const Placed click{attack + static_cast<int64_t>(2e-3 * rate), Signal{0.1, -0.06}};
        const Signal damaged = withClicks(clean, {click});
        const Result r = repairAll({damaged}, rate);
        EXPECT_EQ(changedSamples(r, {damaged}), 0) << hz;
        bool reported = false;
        for (const RunReport& run : r.reports) {
            if (click.at >= run.start && click.at < run.start + run.length) {
                reported = run.outcome == RunOutcome::kOnset;
            }
        }
        EXPECT_TRUE(reported) << hz;
    }
}

// Tones of a few partials under faint noise, for the crackle below.
Signal partials(int64_t frames, double rate, double noise = 2e-4) {
    Signal x = whiteNoise(frames, noise, 9);
    for (int64_t i = 0; i < frames; ++i) {
        for (int k = 1; k <= 5; ++k) {
            x[i] += 0.08 / k * std::sin(2 * std::numbers::pi * 196.0 * k * i / rate + k);
        }
    }
    return x;
}

struct CrackleCase {
    double rate;
    double spanMs;  // from the first micro-click to the last
    int clicks;
};

class Crackle : public ::testing::TestWithParam<CrackleCase> {};

// A cluster of micro-clicks closer together than the fill model reaches, spanning more than
// the length limit: filled as one system, every click ends within 2e-3 of the clean signal
// (at least 30 dB down), one run is reported over the cluster, and the clean samples
// between the clicks, away from them, keep the input's own values.
TEST_P(Crackle, ClustersAreFilledAsOneSystemKeepingTheSamplesBetween) {
    const CrackleCase& c = GetParam();
    const auto n = static_cast<int64_t>(0.4 * c.rate);
    const Signal clean = partials(n, c.rate);
    const auto span = static_cast<int64_t>(c.spanMs * 1e-3 * c.rate);
    std::vector<Placed> clicks;
    for (int k = 0; k < c.clicks; ++k) {
        const double peak = (k % 2 ? -0.1 : 0.12) * (1.0 + 0.3 * (k % 3));
        clicks.push_back({n / 2 + k * span / (c.clicks - 1), Signal(1 + k % 2, peak)});
    }
    const Signal damaged = withClicks(clean, clicks);
    const Result r = repairAll({damaged}, c.rate);
    ASSERT_EQ(r.reports.size(), 1u);
    const RunReport& run = r.reports[0];
    EXPECT_EQ(run.outcome, RunOutcome::kRepaired);
    EXPECT_GT(run.length, makeDesign({}, c.rate).maxLength);  // longer than one run may be
    for (const Placed& k : clicks) {
        for (std::size_t i = 0; i < k.shape.size(); ++i) {
            EXPECT_LT(std::fabs(r.out[0][k.at + i] - clean[k.at + i]), 2e-3) << k.at;
        }
    }
    // Halfway between two clicks the input stands.
    for (int k = 0; k + 1 < c.clicks; ++k) {
        const int64_t middle = (clicks[k].at + clicks[k + 1].at) / 2;
        EXPECT_EQ(r.out[0][middle], damaged[middle]) << middle;
    }
}

INSTANTIATE_TEST_SUITE_P(Clusters, Crackle,
                         ::testing::Values(CrackleCase{44100.0, 10.0, 8},
                                           CrackleCase{48000.0, 12.0, 10},
                                           CrackleCase{96000.0, 8.0, 6}));

// Crackle spanning twice as long as a cluster may: it is repaired as consecutive clusters,
// each filled and kept, none overlapping, every micro-click within 5e-3 of the clean signal,
// 27 dB down (the last clicks of a cluster are filled with the next cluster's first ones
// still in their context). A run that long would be left alone whole.
TEST(Crackle, LongerThanAClusterIsRepairedClusterByCluster) {
    const double rate = 44100.0;
    const auto n = static_cast<int64_t>(0.4 * rate);
    const Signal clean = partials(n, rate);
    const auto step = static_cast<int64_t>(2e-3 * rate);  // closer than the fill model reaches
    std::vector<Placed> clicks;
    for (int k = 0; k < 16; ++k) {
        clicks.push_back({n / 3 + k * step, Signal(1 + k % 2, k % 2 ? -0.1 : 0.12)});
    }
    const Result r = repairAll({withClicks(clean, clicks)}, rate);
    ASSERT_GE(r.reports.size(), 2u);
    for (std::size_t i = 0; i < r.reports.size(); ++i) {
        EXPECT_EQ(r.reports[i].outcome, RunOutcome::kRepaired) << i;
        if (i > 0) {
            EXPECT_GE(r.reports[i].start, r.reports[i - 1].start + r.reports[i - 1].length) << i;
        }
    }
    for (const Placed& k : clicks) {
        for (std::size_t i = 0; i < k.shape.size(); ++i) {
            EXPECT_LT(std::fabs(r.out[0][k.at + i] - clean[k.at + i]), 5e-3) << k.at;
        }
    }
}

// Faint crackle on steady programme, its micro-clicks barely above the detection threshold:
// the cluster's fill, tied well to the known samples between the clicks, takes away more
// than 16 times its expected error but less than 32. It is kept, and the crackle comes
// closer to the clean signal.
TEST(Crackle, AFaintClusterTiedWellToItsContextIsKept) {
    const double rate = 44100.0;
    const auto n = static_cast<int64_t>(0.4 * rate);
    const Signal clean = partials(n, rate, 2e-3);
    const auto span = static_cast<int64_t>(8e-3 * rate);
    std::vector<Placed> clicks;
    for (int k = 0; k < 6; ++k) {
        clicks.push_back({n / 2 + k * span / 5, Signal(1 + k % 2, k % 2 ? -0.0227 : 0.0227)});
    }
    const Signal damaged = withClicks(clean, clicks);
    const Result r = repairAll({damaged}, rate);
    ASSERT_FALSE(r.reports.empty());
    for (const RunReport& run : r.reports) EXPECT_EQ(run.outcome, RunOutcome::kRepaired);
    auto error = [&](const Signal& x) {
        double e = 0.0;
        for (int64_t i = n / 2 - 50; i < n / 2 + span + 50; ++i) e += std::pow(x[i] - clean[i], 2);
        return e;
    };
    EXPECT_LT(error(r.out[0]), 0.7 * error(damaged));
}

struct MicroClickCase {
    double rate;
    double level;  // of each micro-click
};

class MicroClicks : public ::testing::TestWithParam<MicroClickCase> {};

// Six one-sample micro-clicks within 3 ms on steady programme: filled with their seeds alone
// (the samples that stand out both ways), each widened by a couple of samples, the cluster's
// fill is sure enough to be kept, and the crackle's error falls by more than 20 dB. Grown
// over the samples whose errors each click smears (the model's order on each side) or
// widened as far as a run is, the fill had too many unknowns for its expected error, and
// the cluster was left as it was (at 44.1 kHz the first, at 96 kHz the second).
TEST_P(MicroClicks, AreFilledWithLittleOfTheProgrammeAroundThem) {
    const MicroClickCase& c = GetParam();
    const auto n = static_cast<int64_t>(0.4 * c.rate);
    const Signal clean = partials(n, c.rate);
    const auto span = static_cast<int64_t>(3e-3 * c.rate);
    std::vector<Placed> clicks;
    for (int k = 0; k < 6; ++k) {
        clicks.push_back({n / 2 + k * span / 6, Signal{k % 2 ? -c.level : c.level}});
    }
    const Signal damaged = withClicks(clean, clicks);
    const Result r = repairAll({damaged}, c.rate);
    for (const Placed& k : clicks) EXPECT_TRUE(inRepaired(r.reports, 0, k.at)) << k.at;
    EXPECT_LT(errorOver(r.out[0], clean, n / 2 - 50, n / 2 + span + 50),
              0.01 * errorOver(damaged, clean, n / 2 - 50, n / 2 + span + 50));
}

INSTANTIATE_TEST_SUITE_P(Crackle, MicroClicks,
                         ::testing::Values(MicroClickCase{44100.0, 0.04},
                                           MicroClickCase{96000.0, 0.04}));

// A piano-like note: twelve slightly inharmonic partials, each dying away at its own rate,
// over faint noise.
Signal pianoNote(int64_t frames, double rate, double f0, double noise) {
    Signal x = whiteNoise(frames, noise, 5);
    for (int k = 1; k <= 12; ++k) {
        const double f = f0 * k * std::sqrt(1 + 0.0004 * k * k);
        for (int64_t i = 0; i < frames; ++i) {
            const double t = i / rate;
            x[i] += 0.3 / k * std::exp(-t * (0.5 + 0.4 * k)) *
                    std::sin(2 * std::numbers::pi * f * t + 1.3 * k);
        }
    }
    return x;
}

struct FaintSpikeCase {
    double noise;
    double level;
};

class FaintSpikes : public ::testing::TestWithParam<FaintSpikeCase> {};

// A faint three-sample spike in a piano note: its run grows to about ten samples (the
// samples beside it stand out one way through the spike's own prediction error), and the
// run's fill is not sure enough to be kept. Filled at its seed alone, with a couple of
// samples on each side, it is: the spike's error falls by more than 10 dB.
TEST_P(FaintSpikes, AreFilledAtTheirSeedWhereTheirRunIsUncertain) {
    const FaintSpikeCase& c = GetParam();
    const double rate = 44100.0;
    const auto n = static_cast<int64_t>(0.3 * rate);
    const Signal clean = pianoNote(n, rate, 440.0, c.noise);
    const Placed spike{n / 2, Signal{c.level, -0.6 * c.level, -0.6 * c.level}};
    const Signal damaged = withClicks(clean, {spike});
    const Result r = repairAll({damaged}, rate);
    EXPECT_TRUE(inRepaired(r.reports, 0, spike.at));
    EXPECT_LT(errorOver(r.out[0], clean, n / 2 - 40, n / 2 + 40),
              0.1 * errorOver(damaged, clean, n / 2 - 40, n / 2 + 40));
}

INSTANTIATE_TEST_SUITE_P(PianoNote, FaintSpikes,
                         ::testing::Values(FaintSpikeCase{1e-4, 0.005}, FaintSpikeCase{5e-4, 0.01},
                                           FaintSpikeCase{5e-4, 0.02}));

}  // namespace
}  // namespace quillmere::testing
