// Inputs the host may send that unguarded arithmetic would not survive: out-of-range and NaN
// parameters, unusable sample rates, non-finite input samples and very low rates. Every case
// must keep the rings in bounds, stay finite on finite programme, and leave valid input
// untouched.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "engine/engine_stages.hpp"
#include "tests/engine/test_support.hpp"

namespace quillmere::testing {
namespace {

constexpr float kRate = 44100.0f;
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr float kInff = std::numeric_limits<float>::infinity();

struct ParamCase {
    int index;
    float value;
    float equivalent;  // the value the block quantities must read it as
};

class OutOfRangeParameter : public ::testing::TestWithParam<ParamCase> {};

TEST_P(OutOfRangeParameter, IsReadLimitedOrAsTheDefault) {
    const ParamCase c = GetParam();
    const Stereo in = programme(20000, 31, 0.8);
    // Both engines start alike, so a difference can come only from how the odd value is read.
    auto odd = makeEngine();
    auto limited = makeEngine();
    odd->setParameter(c.index, c.value);
    limited->setParameter(c.index, c.equivalent);
    const Stereo a = renderDouble(*odd, in, kRate);
    const Stereo b = renderDouble(*limited, in, kRate);
    EXPECT_TRUE(allFinite(a));
    EXPECT_TRUE(sameBits(a, b));
    // Compared as bits because NaN is not equal to itself. The setter must keep what the host
    // sent; the limiting belongs to the derivation of the block quantities.
    EXPECT_EQ(std::bit_cast<uint32_t>(odd->getParameter(c.index)), std::bit_cast<uint32_t>(c.value))
        << "stored unchanged";
}

// Out-of-range values, infinities included, go to the nearer end of 0 to 1. NaN has no nearer end
// and reads as the default, 0.5 for four parameters and 1.0 for Dry/Wet.
INSTANTIATE_TEST_SUITE_P(
    Values, OutOfRangeParameter,
    ::testing::Values(ParamCase{kParamWindow, 10.0f, 1.0f}, ParamCase{kParamSurface, 2.0f, 1.0f},
                      ParamCase{kParamFilter, 3.0f, 1.0f}, ParamCase{kParamWindow, -2.0f, 0.0f},
                      ParamCase{kParamThreshold, -5.0f, 0.0f}, ParamCase{kParamDryWet, 1.5f, 1.0f},
                      ParamCase{kParamDryWet, -0.5f, 0.0f}, ParamCase{kParamFilter, kInff, 1.0f},
                      ParamCase{kParamWindow, -kInff, 0.0f}, ParamCase{kParamFilter, kNaNf, 0.5f},
                      ParamCase{kParamWindow, kNaNf, 0.5f}, ParamCase{kParamThreshold, kNaNf, 0.5f},
                      ParamCase{kParamSurface, kNaNf, 0.5f}, ParamCase{kParamDryWet, kNaNf, 1.0f}));

class UnusableSampleRate : public ::testing::TestWithParam<std::pair<float, float>> {};

TEST_P(UnusableSampleRate, IsProcessedAsItsReplacement) {
    const auto [rate, replacement] = GetParam();
    const Stereo in = programme(6000, 32);
    auto a = makeEngine();
    auto b = makeEngine();
    const Stereo odd = renderDouble(*a, in, rate);
    const Stereo expected = renderDouble(*b, in, replacement);
    EXPECT_TRUE(allFinite(odd));
    EXPECT_TRUE(sameBits(odd, expected));
}

// Zero, negative and non-finite rates stand for 44100 Hz, while finite rates that are too high are
// lowered to kMaxSampleRate. Infinity belongs to the first group, so it must be told apart before
// the upper limit is applied.
INSTANTIATE_TEST_SUITE_P(Rates, UnusableSampleRate,
                         ::testing::Values(std::pair{0.0f, kRate}, std::pair{-0.0f, kRate},
                                           std::pair{-48000.0f, kRate}, std::pair{kNaNf, kRate},
                                           std::pair{kInff, kRate}, std::pair{-kInff, kRate},
                                           std::pair{1e9f, kMaxSampleRate},
                                           std::pair{FLT_MAX, kMaxSampleRate}));

// Every tap and every write position stays inside the rings for any parameter value and any
// rate, because the derivation limits both.
TEST(RingBounds, EveryTapStaysInsideTheRings) {
    // Tiny, usual, very high and unusable rates are crossed with windows inside and outside 0 to
    // 1. W grows with the rate, so limiting the window parameter alone would not bound it.
    const float rates[] = {1e-30f,    1.0f,   8000.0f, 11025.0f, 44100.0f, 192000.0f, 384000.0f,
                           768000.0f, 3.2e7f, 4e7f,    1e9f,     FLT_MAX,  kNaNf,     -1.0f};
    const float windows[] = {-kInff, -2.0f,  -0.1f, -0.0f, 0.0f,  0.005f, 0.0075f, 0.01f,
                             0.5f,   0.999f, 1.0f,  1.5f,  10.0f, kInff,  kNaNf};
    for (float rate : rates) {
        for (float window : windows) {
            const BlockQuantities q = deriveBlockQuantities({0.5f, window, 0.5f, 0.5f, 1.0f}, rate);
            ASSERT_GE(q.windowLength, -2);
            ASSERT_LE(q.windowLength, 1599);
            // The offsets added to the write position for the envelope, centre, lead and far taps,
            // in that order.
            const int offsets[] = {0, q.halfWindow, q.halfWindow + q.leadOffset,
                                   static_cast<int>(q.farOffset)};
            const int lastWrite = std::max(q.windowLength, 1);  // a new engine starts at 1
            // After a frame the position lies between 0 and W, or is 0 when W is negative, so
            // these are the places the taps are read from.
            for (int p = 0; p <= std::max(q.windowLength, 0); ++p) {
                for (int d : offsets) {
                    const int pos = stages::tapPosition(p, d, q.windowLength);
                    ASSERT_GE(pos, 0) << "rate " << rate << " window " << window;
                    ASSERT_LT(pos, kHistorySize) << "rate " << rate << " window " << window;
                }
            }
            ASSERT_LT(lastWrite, kHistorySize);
        }
    }
}

TEST(RingBounds, ExtremeRatesAndWindowsProcessFinitely) {
    const Stereo in = programme(4000, 33, 0.9);
    for (float rate : {kMaxSampleRate, FLT_MAX, 1.0f}) {
        for (float window : {1.0f, -2.0f, 0.0f}) {
            auto engine = makeEngine();
            engine->setParameter(kParamWindow, window);
            EXPECT_TRUE(allFinite(renderDouble(*engine, in, rate)))
                << "rate " << rate << " window " << window;
            // The same engine goes on, so the float run starts from the state the 64-bit run left;
            // a non-finite value stuck in it could show up here.
            EXPECT_TRUE(allFinite(renderFloat(*engine, in, rate)));
        }
    }
}

// A non-finite or absurdly large sample is conditioned like silence: the whole stream equals
// the one with a zero in its place, and nothing latches.
class NonFiniteInput : public ::testing::TestWithParam<double> {};

TEST_P(NonFiniteInput, IsTreatedAsSilenceInBothRoutines) {
    const double bad = GetParam();
    Stereo in = programme(8000, 34);
    // The two streams differ just at the bad samples. Zero is below the conditioning floor of
    // 1.18e-23, so both streams get the same noise value there.
    Stereo zeroed = in;
    // Two bad samples in a row and a lone one later, with good input between them, so the recovery
    // is compared as well.
    for (std::size_t at : {std::size_t{1000}, std::size_t{1001}, std::size_t{5000}}) {
        in.left[at] = bad;
        zeroed.left[at] = 0.0;
    }
    in.right[3000] = bad;
    zeroed.right[3000] = 0.0;

    auto a = makeEngine();
    auto b = makeEngine();
    const Stereo out = renderDouble(*a, in, kRate);
    EXPECT_TRUE(allFinite(out));
    EXPECT_TRUE(sameBits(out, renderDouble(*b, zeroed, kRate)));

    // The finite cases do not fit in a float: 1e151 is far past its maximum of about 3.4e38.
    if (std::isnan(bad) || std::isinf(bad)) {
        auto c = makeEngine();
        auto d = makeEngine();
        const Stereo floatOut = renderFloat(*c, in, kRate);
        EXPECT_TRUE(allFinite(floatOut));
        EXPECT_TRUE(sameBits(floatOut, renderFloat(*d, zeroed, kRate)));
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, NonFiniteInput,
                         ::testing::Values(std::numeric_limits<double>::quiet_NaN(),
                                           std::numeric_limits<double>::infinity(),
                                           -std::numeric_limits<double>::infinity(), 1e151, -1e300,
                                           DBL_MAX));

TEST(NonFiniteInput, LargestKeptSampleStaysFinite) {
    Stereo in = programme(4000, 35);
    // 1e150 is the inclusive limit, so it passes conditioning. The product of the channels is
    // 1e300 in size, and times 64 that is 6.4e301, still under the double maximum of about
    // 1.8e308.
    in.left[500] = 1e150;
    in.right[500] = -1e150;
    auto engine = makeEngine();
    EXPECT_TRUE(allFinite(renderDouble(*engine, in, kRate)));
    // Index 5 is the last of the six envelope stages, so it has been fed through the other five.
    EXPECT_TRUE(std::isfinite(Access::state(*engine).cascades.envelope[5]));
}

// At very low rates the coefficients are limited below the cascades' divergence.
class LowSampleRate : public ::testing::TestWithParam<std::tuple<float, float>> {};

TEST_P(LowSampleRate, LoudProgrammeStaysFinite) {
    const auto [rate, value] = GetParam();
    // Three seconds of material, 24000 frames at 8000 Hz, give a diverging cascade time to show.
    const Stereo in = programme(static_cast<std::size_t>(rate) * 3, 36, 0.95);
    auto engine = makeEngine();
    // One value sets all five parameters, so 0 also selects the removed component and 1 the fully
    // wet output with the surface at its maximum.
    setParameters(*engine, {value, value, value, value, value});
    EXPECT_TRUE(allFinite(renderDouble(*engine, in, rate)));
    EXPECT_TRUE(allFinite(renderFloat(*engine, in, rate)));
}

INSTANTIATE_TEST_SUITE_P(Rates, LowSampleRate,
                         ::testing::Combine(::testing::Values(8000.0f, 11025.0f),
                                            ::testing::Values(0.0f, 1.0f)));

TEST(LowSampleRate, CoefficientsAreLimitedOnlyWhereTheyWouldDiverge) {
    // The rate scale is 0.25 here, so the filter coefficient would be 0.718 squared / 0.25 =
    // 0.515524 / 0.25 = 2.06 and is cut to 1.5.
    EXPECT_EQ(deriveBlockQuantities({1.0f, 0.5f, 0.5f, 0.5f, 1.0f}, 11025.0f).filterCoeff, 1.5);
    EXPECT_EQ(deriveBlockQuantities({0.5f, 0.0f, 0.5f, 0.5f, 1.0f}, 8000.0f).envelopeCoeff, 1.5);
    // Just above the rate where the limit begins: 0.515524 / 1.5 puts the rate scale at 0.3437,
    // about 15156 Hz. At 15200 Hz the coefficient is 0.515524 / 0.34467 = 1.496 and must come
    // through as derived.
    const BlockQuantities at15200 = deriveBlockQuantities({1.0f, 0.0f, 0.5f, 0.5f, 1.0f}, 15200.0f);
    const double rateScale = 15200.0 * 2.2675736961451248e-05;
    EXPECT_EQ(at15200.filterCoeff, std::pow(1.0 * 0.618 + 0.1, 2.0) / rateScale);
    EXPECT_LT(at15200.envelopeCoeff, 1.5);
    // Window 0 gives the envelope the same coefficient that filter 1 gives the filter, so the one
    // formula above checks both.
    EXPECT_EQ(at15200.envelopeCoeff, at15200.filterCoeff);
}

}  // namespace
}  // namespace quillmere::testing
