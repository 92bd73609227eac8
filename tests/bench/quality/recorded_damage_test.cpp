// The recordings bench's damage model: the same from the same seed, every damaged sample on a
// listed event, and the events' kinds, levels and lengths as the model says.
#include "bench/quality/recorded_damage.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <tuple>

namespace quillmere::quality {
namespace {

// Fills a clean two-channel tone, lets damage() add the damaged copy and the click list, and holds
// the two against each other. The fixture carries the damage case and the sample rate, so its
// tests run for four combinations; damaged() builds a material from a seed and expectTheModel()
// judges one such material. Levels are taken relative to kProgrammePeak, so the tone must really
// peak there for the decibel limits to mean anything.
constexpr double kProgrammePeak = 0.5;
// The dense case's count scales with this (200 * 3.0 = 600 clicks), but the bounds 20 and 2 * 45
// for the other case are written out for 3 s and have to be changed by hand.
constexpr double kSeconds = 3.0;

// A clean programme: a tone of peak kProgrammePeak in both channels, the right one later.
Material tone(int rate) {
    Material m;
    m.sampleRate = rate;
    const auto frames = static_cast<std::size_t>(kSeconds * rate);
    for (int ch = 0; ch < 2; ++ch) {
        m.clean[ch].resize(frames);
        for (std::size_t i = 0; i < frames; ++i) {
            // The product is a double before it meets `rate`, so the division keeps its fraction.
            // Adding `ch` moves the second channel's phase by one radian, which makes the channels
            // differ.
            m.clean[ch][i] =
                kProgrammePeak * std::sin(2.0 * std::numbers::pi * 440.0 * i / rate + ch);
        }
    }
    return m;
}

// Compares in list order and exactly, peaks included, so the same events in another order count as
// different. The size check keeps the index into `b` in range.
bool sameClicks(const Material& a, const Material& b) {
    if (a.clicks.size() != b.clicks.size()) return false;
    for (std::size_t i = 0; i < a.clicks.size(); ++i) {
        const Click &x = a.clicks[i], &y = b.clicks[i];
        if (x.kind != y.kind || x.channel != y.channel || x.start != y.start ||
            x.length != y.length || x.peak != y.peak) {
            return false;
        }
    }
    return true;
}

class RecordedDamage : public testing::TestWithParam<std::tuple<Damage, int>> {
  protected:
    Damage damageKind() const { return std::get<0>(GetParam()); }
    int rate() const { return std::get<1>(GetParam()); }
    // Starts from a fresh tone on each call, so two materials within one test can differ only
    // through the seed.
    Material damaged(uint64_t seed) const {
        Material m = tone(rate());
        damage(m, damageKind(), seed);
        return m;
    }
    void expectTheModel(const Material& m) const;
};

TEST_P(RecordedDamage, TheSameSeedGivesTheSameDamageAndAnotherSeedOther) {
    const Material a = damaged(7), b = damaged(7), c = damaged(8);
    EXPECT_TRUE(sameClicks(a, b));
    EXPECT_EQ(a.damaged[0], b.damaged[0]);
    EXPECT_EQ(a.damaged[1], b.damaged[1]);
    // Without this and the next check, a damage() that ignored its seed would pass.
    EXPECT_FALSE(sameClicks(a, c));
    EXPECT_NE(a.damaged[0], c.damaged[0]);
}

TEST_P(RecordedDamage, EveryDamagedSampleLiesOnAListedEventOfItsChannel) {
    const Material m = damaged(3);
    // With no events and no damage, the count below would be 0 and prove nothing.
    ASSERT_FALSE(m.clicks.empty());
    std::vector<char> listed[2];
    for (auto& l : listed) l.assign(m.frames(), 0);
    for (const Click& c : m.clicks) {
        // Marks start up to but not including start + length: an event at 100 of length 3 marks
        // 100, 101 and 102. This relies on events lying wholly within the material.
        for (int64_t i = c.start; i < c.start + c.length; ++i) listed[c.channel][i] = 1;
    }
    int64_t off = 0;
    for (int ch = 0; ch < 2; ++ch) {
        for (int64_t i = 0; i < m.frames(); ++i) {
            // Works in one direction only: a listed sample may equal the clean one, but a changed
            // sample must be listed in its own channel.
            if (m.damaged[ch][i] != m.clean[ch][i] && !listed[ch][i]) ++off;
        }
    }
    EXPECT_EQ(off, 0) << "damaged samples on no listed event";
}

// A second channel's copy of an event may lie up to 6 dB below the event's level.
constexpr double kCopy = 20.0 * std::numbers::ln2 / std::numbers::ln10 + 1e-9;

// Only the lower limit is widened by kCopy: with -40 to -10 dB, a level of about -46.02 still
// passes, while above -10 only rounding is forgiven.
void expectLevel(double db, double low, double high) {
    EXPECT_GE(db, low - kCopy);
    EXPECT_LE(db, high + 1e-9);
}

void expectLength(int length, long low, long high) {
    EXPECT_GE(length, low);
    EXPECT_LE(length, high);
}

// Over several seeds, so that the draws reach near the ends of their ranges.
TEST_P(RecordedDamage, KindsLevelsAndLengthsFollowTheModel) {
    for (uint64_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        expectTheModel(damaged(seed));
    }
}

void RecordedDamage::expectTheModel(const Material& m) const {
    // Samples per millisecond: 44.1 or 96. A kTick may thus last 4 to 44 samples at 44100 Hz and
    // 10 to 96 at 96000 Hz.
    const double ms = rate() / 1000.0;
    int counts[kDamageKinds] = {};
    for (const Click& c : m.clicks) {
        ++counts[static_cast<int>(c.kind)];
        // A peak equal to the programme's gives 0 dB; 0.05 against 0.5 gives -20 dB.
        const double db = 20.0 * std::log10(c.peak / kProgrammePeak);
        SCOPED_TRACE(std::string(damageName(c.kind)) + " at " + std::to_string(c.start));
        switch (c.kind) {
            case DamageKind::kSpike:
                expectLength(c.length, 1, 3);
                expectLevel(db, -40.0, -10.0);
                break;
            case DamageKind::kTick:
                expectLength(c.length, std::lround(0.1 * ms), std::lround(ms));
                expectLevel(db, -40.0, -10.0);
                break;
            case DamageKind::kBigTick:
                expectLength(c.length, std::lround(0.5 * ms), std::lround(ms));
                expectLevel(db, -10.0, -3.0);
                break;
            case DamageKind::kScratch:
                expectLength(c.length, std::lround(2 * ms), std::lround(5 * ms));
                expectLevel(db, -30.0, -10.0);
                break;
            case DamageKind::kCrackle:
                expectLength(c.length, 1, 3);
                expectLevel(db, -50.0, -10.0);
                break;
            case DamageKind::kMicro:  // in one channel only
                expectLength(c.length, 1, 3);
                // Not expectLevel(), whose lower limit leaves room for a quieter copy in the
                // second channel.
                EXPECT_GE(db, -40.0 - 1e-9);
                EXPECT_LE(db, -20.0 + 1e-9);
                break;
        }
    }
    const int micro = counts[static_cast<int>(DamageKind::kMicro)];
    if (damageKind() == Damage::kDense) {
        EXPECT_EQ(micro, 200 * kSeconds);
        // The list must hold nothing but these clicks.
        EXPECT_EQ(static_cast<std::size_t>(micro), m.clicks.size());
    } else {
        EXPECT_EQ(micro, 0);
        EXPECT_GE(counts[static_cast<int>(DamageKind::kBigTick)], 1);
        EXPECT_GT(counts[static_cast<int>(DamageKind::kCrackle)], 0);
        // 45 events in 3 s, each in one channel or both (a cluster as 4-12 clicks).
        const int single = counts[static_cast<int>(DamageKind::kSpike)] +
                           counts[static_cast<int>(DamageKind::kTick)] +
                           counts[static_cast<int>(DamageKind::kScratch)];
        // The upper bound is the case of all 45 events being of these three kinds and in both
        // channels, 90 clicks; the lower one leaves wide room for the draw.
        EXPECT_GE(single, 20);
        EXPECT_LE(single, 2 * 45);
    }
}

// The last argument builds suffixes such as Dense44100, which GoogleTest needs to be unique within
// the suite.
INSTANTIATE_TEST_SUITE_P(CasesAndRates, RecordedDamage,
                         testing::Combine(testing::Values(Damage::kClicks, Damage::kDense),
                                          testing::Values(44100, 96000)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == Damage::kDense
                                                    ? "Dense"
                                                    : "Clicks") +
                                    std::to_string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace quillmere::quality
