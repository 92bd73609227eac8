/*
 * Checks the values deriveBlockQuantities computes from the five parameters and the sample rate,
 * and the output delay that follows from them. Most tests start from kDefaults, change at most the
 * window parameter or the rate, and compare the fields with known numbers. Values written as
 * rounded decimals go through expectClose, while integers and values that must match to the last
 * bit use EXPECT_EQ.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/processing_engine.hpp"
#include "tests/support/c_library.hpp"

namespace quillmere::testing {
namespace {

// Indexed by the kParam constants; tests that vary a parameter change a copy.
constexpr std::array<float, kParamCount> kDefaults = {0.5f, 0.5f, 0.5f, 0.5f, 1.0f};

// Tolerance for expected values written to six or seven significant digits.
void expectClose(double actual, double expected) {
    // The tolerance is absolute up to 1 and relative above it: 5e-7 for 0.167281, about 0.0008 for
    // 1597.401.
    EXPECT_NEAR(actual, expected, 5e-7 * std::fmax(1.0, std::fabs(expected)));
}

// The first two fields are the inputs, the others the expected results.
struct RateCase {
    float rate;
    float windowParam;
    double rateScale;
    int leadOffset;
    double filterCoeff;
    int windowLength;
    int halfWindow;
    double farOffset;
};

class BlockQuantitiesAtRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(BlockQuantitiesAtRate, MatchKnownValues) {
    const RateCase c = GetParam();
    auto params = kDefaults;
    params[kParamWindow] = c.windowParam;
    const BlockQuantities q = deriveBlockQuantities(params, c.rate);
    expectClose(q.rateScale, c.rateScale);
    EXPECT_EQ(q.leadOffset, c.leadOffset);
    expectClose(q.filterCoeff, c.filterCoeff);
    EXPECT_EQ(q.windowLength, c.windowLength);
    EXPECT_EQ(q.halfWindow, c.halfWindow);
    expectClose(q.farOffset, c.farOffset);
    // The delay is the part of the window after its half: 215 - 107 = 108 at 96000. A window of
    // zero or negative length gives no delay.
    EXPECT_EQ(outputDelay(q), c.windowLength > 0 ? c.windowLength - c.halfWindow : 0);
}

// At 44100 and 0.5 the window is 200 * 0.5 = 100, less 2, so 98. The 384000 row expects 1599,
// where the same sum would give 1739, so long windows are limited. The half is W / 2 truncated:
// 215 gives 107.
INSTANTIATE_TEST_SUITE_P(
    Rates, BlockQuantitiesAtRate,
    ::testing::Values(
        RateCase{22050.0f, 0.5f, 0.5, 0, 0.334562, 48, 24, 30.0},
        RateCase{44100.0f, 0.5f, 1.0, 1, 0.167281, 98, 49, 61.25},
        RateCase{96000.0f, 0.5f, 2.17687074829932, 2, 0.076844709375, 215, 107, 134.375},
        RateCase{384000.0f, 1.0f, 8.70748299319728, 9, 0.01921117734375, 1599, 799, 1597.401},
        RateCase{44100.0f, 0.0f, 1.0, 1, 0.167281, -2, -1, -1.0},
        RateCase{192000.0f, 1.0f, 4.35374149659864, 4, 0.0384223546875, 868, 434, 867.132}));

TEST(BlockQuantities, DefaultsAt44100) {
    const BlockQuantities q = deriveBlockQuantities(kDefaults, 44100.0f);
    EXPECT_EQ(q.rateScale, 1.0);
    expectClose(q.envelopeCoeff, 0.167281);
    EXPECT_EQ(q.holdDecay, 0.05);
    expectClose(q.thresholdLevel, -0.004519);
    EXPECT_EQ(q.surfaceAmount, 0.7875);
    EXPECT_EQ(q.wet, 1.0);
    EXPECT_EQ(outputDelay(q), 49);
}

TEST(BlockQuantities, At96000) {
    const BlockQuantities q = deriveBlockQuantities(kDefaults, 96000.0f);
    // The 0.05 of 44100 divided by the rate scale, 2.17687.
    expectClose(q.holdDecay, 0.02296875);
    // The rate is multiplied by the constant nearest 1/44100, not divided by 44100.
    EXPECT_EQ(q.rateScale, 96000.0 * 2.2675736961451248e-05);
}

// GCC folds pow(x, 2.0) into x*x unless told not to; glibc's pow differs from the product in
// the last bit here. Pinned to glibc: elsewhere the value is the platform's own pow (mingw-w64
// squares by a product, so there the two agree).
TEST(BlockQuantities, SquaresUseTheLibraryPow) {
    auto params = kDefaults;
    params[kParamWindow] = 0.1f;
    const BlockQuantities q = deriveBlockQuantities(params, 44100.0f);
    // Widening 0.1f keeps its float rounding error, which is why the pinned value is slightly
    // below 0.162.
    const double w = 1.0 - static_cast<double>(0.1f);
    if (testing::kGlibc) {
        EXPECT_EQ(q.holdDecay, 0.16199999946355823);
        EXPECT_NE(w * w * 0.2, q.holdDecay) << "fixture no longer tells pow from a product";
    } else {
        // The rate scale is exactly 1 at 44100, so the division leaves the value unchanged.
        EXPECT_EQ(q.holdDecay, std::pow(w, 2.0) * 0.2 / q.rateScale);
    }
}

// The two coefficients run in opposite directions: filterCoeff rises from 0.01 to 0.515524 as
// envelopeCoeff falls between the same ends.
TEST(BlockQuantities, ParameterRangeEnds) {
    const BlockQuantities low = deriveBlockQuantities({0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, 44100.0f);
    expectClose(low.filterCoeff, 0.01);
    expectClose(low.envelopeCoeff, 0.515524);
    expectClose(low.holdDecay, 0.2);
    expectClose(low.thresholdLevel, -0.1);
    EXPECT_EQ(low.surfaceAmount, 0.0);
    EXPECT_EQ(low.wet, 0.0);

    const BlockQuantities high = deriveBlockQuantities({1.0f, 1.0f, 1.0f, 1.0f, 1.0f}, 44100.0f);
    expectClose(high.filterCoeff, 0.515524);
    expectClose(high.envelopeCoeff, 0.01);
    EXPECT_EQ(high.holdDecay, 0.0);
    EXPECT_EQ(high.windowLength, 198);
    expectClose(high.farOffset, 197.802);
    expectClose(high.thresholdLevel, 0.281924);
    EXPECT_EQ(high.surfaceAmount, 0.9);
}

class LeadOffsetAtRate : public ::testing::TestWithParam<std::pair<float, int>> {};

TEST_P(LeadOffsetAtRate, TruncatesRateScaleTimesElevenTenths) {
    EXPECT_EQ(deriveBlockQuantities(kDefaults, GetParam().first).leadOffset, GetParam().second);
}

// The first two rates straddle the step from 0 to 1: 1.1 * 40090 / 44100 is just under 1, and
// 40091 just over.
INSTANTIATE_TEST_SUITE_P(CommonRates, LeadOffsetAtRate,
                         ::testing::Values(std::pair{40090.0f, 0}, std::pair{40091.0f, 1},
                                           std::pair{44100.0f, 1}, std::pair{48000.0f, 1},
                                           std::pair{88200.0f, 2}, std::pair{96000.0f, 2},
                                           std::pair{176400.0f, 4}, std::pair{192000.0f, 4}));

TEST(BlockQuantities, TinyWindowsTruncateTowardZero) {
    // rateScale * 200 * windowParam between 1 and 2 gives W = -1 and a centre tap at 0.
    auto params = kDefaults;
    // 1.5 truncates to 1, and 1 - 2 gives -1. Halving that must truncate to 0, where rounding down
    // would give -1.
    params[kParamWindow] = 0.0075f;  // t = 1.5
    const BlockQuantities q = deriveBlockQuantities(params, 44100.0f);
    EXPECT_EQ(q.windowLength, -1);
    EXPECT_EQ(q.halfWindow, 0);
    EXPECT_EQ(outputDelay(q), 0);
}

}  // namespace
}  // namespace quillmere::testing
