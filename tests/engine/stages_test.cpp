// Input conditioning, the noise generator, the cascades, the detector's cube and the 32-bit
// output stage, each checked against values computed by hand for small inputs.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "engine/engine_stages.hpp"
#include "tests/engine/test_support.hpp"

namespace quillmere::testing {
namespace {

using namespace quillmere::stages;

constexpr float kRate = 44100.0f;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

TEST(MinMax, AgreeWithTheLibraryIncludingNaNArguments) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double values[] = {nan, -kInfinity, -1.5, -1e-300, 0.0, 1e-300, 0.25, 1.0, kInfinity};
    for (double x : values) {
        for (double y : values) {
            const double lo = minOf(x, y), hi = maxOf(x, y);
            const double libLo = std::fmin(x, y), libHi = std::fmax(x, y);
            EXPECT_TRUE(lo == libLo || (std::isnan(lo) && std::isnan(libLo))) << x << ", " << y;
            EXPECT_TRUE(hi == libHi || (std::isnan(hi) && std::isnan(libHi))) << x << ", " << y;
        }
    }
}

// Of two NaNs, the second argument is returned, bit for bit.
TEST(MinMax, OfTwoNaNsTheSecond) {
    const double first = std::bit_cast<double>(0x7FF8000000000001ull);
    const double second = std::bit_cast<double>(0xFFF8000000000002ull);
    for (double result : {minOf(first, second), maxOf(first, second)}) {
        EXPECT_EQ(std::bit_cast<uint64_t>(result), std::bit_cast<uint64_t>(second));
    }
}

TEST(NoiseGenerator, SequenceFromSeedOne) {
    EXPECT_EQ(nextNoiseState(1u), 270369u);
    EXPECT_EQ(nextNoiseState(270369u), 67634689u);
    EXPECT_EQ(nextNoiseState(67634689u), 2647435461u);
    EXPECT_EQ(nextNoiseState(0u), 0u);
}

TEST(NoiseGenerator, SilentInputIsConditionedWithSuccessiveStates) {
    auto engine = makeEngine(1, 1);
    const std::vector<double> silence(4, 0.0);
    renderDouble(*engine, Stereo{silence, silence}, kRate, 4);
    const double* dry = Access::state(*engine).rings.dryL;
    EXPECT_EQ(dry[1], 1.0 * 1.18e-17);
    EXPECT_EQ(dry[2], 270369.0 * 1.18e-17);
    EXPECT_EQ(dry[3], 67634689.0 * 1.18e-17);
    EXPECT_EQ(dry[4], 2647435461.0 * 1.18e-17);
    EXPECT_EQ(Access::state(*engine).output.noise.left, nextNoiseState(2647435461u));
}

struct ConditionCase {
    double input;
    bool replaced;
};

// The first sample of a new engine lands at ring position 1; its conditioned value shows
// whether it was kept or replaced by the noise value of seed 7.
class DoubleConditioning : public ::testing::TestWithParam<ConditionCase> {};

TEST_P(DoubleConditioning, KeepsOrReplaces) {
    const ConditionCase c = GetParam();
    auto engine = makeEngine(7, 7);
    renderDouble(*engine, Stereo{{c.input}, {c.input}}, kRate, 1);
    const double expected = c.replaced ? 7.0 * 1.18e-17 : c.input;
    EXPECT_EQ(Access::state(*engine).rings.dryL[1], expected);
    EXPECT_EQ(Access::state(*engine).rings.dryR[1], expected);
}

constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Thresholds, DoubleConditioning,
    ::testing::Values(ConditionCase{1.18e-23, false}, ConditionCase{-1.18e-23, false},
                      ConditionCase{1.1799999999999999e-23, true}, ConditionCase{0.0, true},
                      ConditionCase{-0.0, true}, ConditionCase{0.5, false},
                      ConditionCase{1e150, false}, ConditionCase{-1e150, false},
                      ConditionCase{1.0000000000000001e150, true}, ConditionCase{1e300, true},
                      ConditionCase{kInf, true}, ConditionCase{-kInf, true},
                      ConditionCase{std::numeric_limits<double>::quiet_NaN(), true}));

struct FloatConditionCase {
    float input;
    bool replaced;
};

class FloatConditioning : public ::testing::TestWithParam<FloatConditionCase> {};

TEST_P(FloatConditioning, KeepsOrReplaces) {
    const FloatConditionCase c = GetParam();
    auto engine = makeEngine(7, 7);
    const float in[1] = {c.input};
    float out[2][1];
    const float* inputs[2] = {in, in};
    float* outputs[2] = {out[0], out[1]};
    engine->processReplacing(inputs, outputs, 1, kRate);
    const double expected = c.replaced ? 7.0 * 1.18e-17 : static_cast<double>(c.input);
    EXPECT_EQ(Access::state(*engine).rings.dryL[1], expected);
}

INSTANTIATE_TEST_SUITE_P(
    Thresholds, FloatConditioning,
    ::testing::Values(FloatConditionCase{1.1799999934766641e-23f, true},
                      FloatConditionCase{1.1800000723627546e-23f, false},
                      FloatConditionCase{1e-30f, true}, FloatConditionCase{0.0f, true},
                      FloatConditionCase{-0.0f, true},
                      FloatConditionCase{std::numeric_limits<float>::denorm_min(), true},
                      FloatConditionCase{-1e-40f, true}, FloatConditionCase{0.25f, false},
                      FloatConditionCase{std::numeric_limits<float>::infinity(), true},
                      FloatConditionCase{std::numeric_limits<float>::quiet_NaN(), true}));

TEST(FloatOutputStage, OneHalfWithSeedOne) {
    uint32_t seed = 1;
    EXPECT_EQ(static_cast<double>(ditherToFloat(0.5, seed)), 0.4999999403953552);
    EXPECT_EQ(seed, 270369u);
}

TEST(FloatOutputStage, ZeroBecomesTheNoiseAlone) {
    uint32_t seed = 1;
    const float out = ditherToFloat(0.0, seed);
    EXPECT_EQ(static_cast<double>(out),
              static_cast<double>(
                  static_cast<float>((270369.0 - 2147483647.0) * 5.5e-36 * std::ldexp(1.0, 62))));
    EXPECT_LE(std::fabs(out), 5.447e-8);
    // Zero only when the advanced state sits at the centre of the range.
    uint32_t centre = 0;
    for (uint32_t s = 1;; ++s) {
        if (nextNoiseState(s) == 2147483647u) {
            centre = s;
            break;
        }
    }
    EXPECT_EQ(ditherToFloat(0.0, centre), 0.0f);
}

TEST(FloatOutputStage, ExponentComesFromTheRoundedValue) {
    // 0.99999999 rounds to 1.0, whose binade is twice as wide: the noise reaches 1.09e-7.
    uint32_t seed = 1;
    const float out = ditherToFloat(0.99999999, seed);
    const double noise = std::ldexp((270369.0 - 2147483647.0) * 5.5e-36, 63);
    EXPECT_NEAR(noise, -1.0892e-7, 1e-11);
    EXPECT_EQ(out, static_cast<float>(0.99999999 + noise));
    EXPECT_EQ(out, 1.0f - 0x1p-23f) << "two steps of the binade below 1.0";
}

// A seed whose next state lies in the top sixteenth of the range: noise of nearly +0.91 of
// the spacing of floats in the binade.
uint32_t seedBeforeHighNoise() {
    uint32_t s = 1;
    while (nextNoiseState(s) < 0xF0000000u) ++s;
    return s;
}

struct OutputStageCase {
    const char* name;
    double value;
    uint32_t seed;
    float stored;
};

void PrintTo(const OutputStageCase& c, std::ostream* os) {
    *os << c.name;
}

// The power of two built from the bits of r equals ldexp's, over every binade of float
// values, subnormals and zero included.
TEST(FloatOutputStage, NoiseScaleIsThePowerOfTwoOfTheRoundedExponent) {
    for (float r = std::numeric_limits<float>::denorm_min(); std::isfinite(r); r *= 2.0f) {
        for (float x : {r, -r, std::nextafter(r * 2.0f, 0.0f)}) {
            if (!std::isfinite(x)) continue;
            int e = 0;
            std::frexp(static_cast<double>(x), &e);
            ASSERT_EQ(noiseScale(x), std::ldexp(1.0, e + 62)) << x;
        }
    }
    EXPECT_EQ(noiseScale(0.0), 0x1p62);
    EXPECT_EQ(noiseScale(-0.0), 0x1p62);
}

class FloatOutputStageTable : public ::testing::TestWithParam<OutputStageCase> {};

TEST_P(FloatOutputStageTable, StoresTheDitheredValue) {
    const OutputStageCase c = GetParam();
    uint32_t seed = c.seed;
    const float stored = ditherToFloat(c.value, seed);
    EXPECT_EQ(seed, nextNoiseState(c.seed)) << "the generator advances once, whatever the value";
    if (std::isnan(c.stored)) {
        EXPECT_TRUE(std::isnan(stored)) << stored;
    } else {
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(std::signbit(stored), std::signbit(c.stored));
    }
}

constexpr float kFloatMax = std::numeric_limits<float>::max();
constexpr float kFloatInf = std::numeric_limits<float>::infinity();

// Seed 1 advances to 270369: noise of about -0.91 of the spacing of floats in r's binade.
INSTANTIATE_TEST_SUITE_P(
    Values, FloatOutputStageTable,
    ::testing::Values(
        OutputStageCase{"Infinity", kInf, 1, kFloatInf},
        OutputStageCase{"MinusInfinity", -kInf, 1, -kFloatInf},
        OutputStageCase{"NaN", std::numeric_limits<double>::quiet_NaN(), 1,
                        std::numeric_limits<float>::quiet_NaN()},
        OutputStageCase{"BeyondTheFloatRange", 1e39, 1, kFloatInf},
        OutputStageCase{"BeyondTheFloatRangeNegative", -1e39, seedBeforeHighNoise(), -kFloatInf},
        OutputStageCase{"LargestFloatWithNoiseTowardZero", kFloatMax, 1,
                        std::nextafter(kFloatMax, 0.0f)},
        OutputStageCase{"LargestFloatWithNoiseOutward", kFloatMax, seedBeforeHighNoise(),
                        kFloatMax},
        OutputStageCase{"LargestNegativeFloatWithNoiseOutward", -kFloatMax, 1, -kFloatMax},
        OutputStageCase{"AboveTheLargestFloatRoundingToIt", 3.4028235e38, seedBeforeHighNoise(),
                        kFloatMax},
        OutputStageCase{"SmallestSubnormalRoundsToZero", 1e-46, 1,
                        static_cast<float>((270369.0 - 2147483647.0) * 5.5e-36 * 0x1p62)},
        OutputStageCase{"SmallestSubnormal", 0x1p-149, 1, 0x1p-149f}),
    [](const auto& info) { return info.param.name; });

// The 32-bit routine is the 64-bit one followed by the dither: with equal states, every
// float output is the dithered double output.
TEST(FloatOutputStage, FloatRoutineEqualsDitheredDoubleRoutine) {
    const Stereo in = programme(6000, 3);
    Stereo widened{std::vector<double>(in.left.size()), std::vector<double>(in.right.size())};
    for (std::size_t i = 0; i < in.size(); ++i) {
        widened.left[i] = static_cast<float>(in.left[i]);
        widened.right[i] = static_cast<float>(in.right[i]);
    }
    auto a = makeEngine(0xFFFF8001u, 0xFFFFFFFFu);
    auto b = makeEngine(0xFFFF8001u, 0xFFFFFFFFu);
    const Stereo floats = renderFloat(*a, in, kRate);
    const Stereo doubles = renderDouble(*b, widened, kRate);
    uint32_t seedL = 0xFFFF8001u, seedR = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < in.size(); ++i) {
        ASSERT_EQ(static_cast<double>(ditherToFloat(doubles.left[i], seedL)), floats.left[i]) << i;
        ASSERT_EQ(static_cast<double>(ditherToFloat(doubles.right[i], seedR)), floats.right[i])
            << i;
    }
    EXPECT_TRUE(Access::sameState(*a, *b));
}

// One section of the filter cascade with every product rounded on its own, as the engine
// computes it; a fused multiply-add anywhere changes the bits.
double referenceSection(double x, double& a, double& b, double f) {
    const double g = 1.0 - f;
    b = materialize((x - a) * f) + materialize(g * b);
    const double u = materialize(b * f) + a;
    const double ug = materialize(u * g);
    const double y = materialize(x * f) + ug;
    a = materialize(y * f) + ug;
    return y;
}

// The same section as a compiler that contracts products into sums would build it.
double fusedSection(double x, double& a, double& b, double f) {
    const double g = 1.0 - f;
    b = std::fma(x - a, f, g * b);
    const double u = std::fma(b, f, a);
    const double ug = u * g;
    const double y = std::fma(x, f, ug);
    a = std::fma(y, f, ug);
    return y;
}

TEST(FilterCascade, FirstSampleOfANewEngine) {
    auto engine = makeEngine(1, 1);
    renderDouble(*engine, Stereo{{1.0}, {0.0}}, kRate, 1);
    const double f = deriveBlockQuantities(kParamDefaults, kRate).filterCoeff;

    // Section 0 in closed form: B = f, u = f^2, y = f + (1 - f) f^2, A = f y + (1 - f) f^2.
    EXPECT_EQ(Access::state(*engine).cascades.bL[0], f);
    const double ug = materialize(materialize(f * f) * (1.0 - f));
    const double y0 = f + ug;
    EXPECT_EQ(Access::state(*engine).cascades.aL[0], materialize(y0 * f) + ug);

    double a[6] = {}, b[6] = {}, x = 1.0;
    double fusedA[6] = {}, fusedB[6] = {}, fused = 1.0;
    for (int k = 0; k < 6; ++k) {
        x = referenceSection(x, a[k], b[k], f);
        fused = fusedSection(fused, fusedA[k], fusedB[k], f);
    }
    // Pinned to glibc, whose fma rounds once, as the multiply-add of a contracting compiler
    // does; mingw-w64's fma is not always correctly rounded, and with it this fixture
    // happens to give the reference's value.
    if (kGlibc) {
        EXPECT_NE(x, fused) << "fixture no longer tells a fused multiply-add apart";
    }
    EXPECT_EQ(Access::state(*engine).rings.filteredL[1], x);
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(Access::state(*engine).cascades.aL[k], a[k]) << k;
        EXPECT_EQ(Access::state(*engine).cascades.bL[k], b[k]) << k;
    }

    // The silent right sample became noise; the envelope input is the channels' product.
    const double right = Access::state(*engine).rings.dryR[1];
    EXPECT_EQ(right, 1.18e-17);
    const double e = f;  // envelopeCoeff equals filterCoeff at the default Window
    double v = std::fabs(1.0 * right * 64.0);
    for (int k = 0; k < 6; ++k) v = std::fabs(materialize(v * e) + 0.0);
    EXPECT_EQ(Access::state(*engine).rings.envelope[1], v);
    EXPECT_EQ(Access::state(*engine).window.index, 2);
}

TEST(FilterCascade, ConstantInputConvergesToItselfAndTheEnvelopeToItsSquare) {
    auto engine = makeEngine();
    const std::vector<double> constant(20000, 0.25);
    renderDouble(*engine, Stereo{constant, constant}, kRate);
    const int last = (Access::state(*engine).window.index + 98) % 99;  // the position just written
    EXPECT_NEAR(Access::state(*engine).rings.filteredL[last], 0.25, 1e-12);
    EXPECT_NEAR(Access::state(*engine).rings.filteredR[last], 0.25, 1e-12);
    EXPECT_NEAR(Access::state(*engine).rings.envelope[last], 64.0 * 0.25 * 0.25, 1e-9);
    EXPECT_NEAR(Access::state(*engine).cascades.bL[5], 0.0, 1e-12);
}

TEST(FilterCascade, ChannelsDoNotInteract) {
    auto a = makeEngine();
    auto b = makeEngine();
    const Stereo in = programme(3000, 5);
    Stereo otherRight = in;
    for (double& s : otherRight.right) s *= -0.5;
    renderDouble(*a, in, kRate);
    renderDouble(*b, otherRight, kRate);
    for (int i = 0; i < kHistorySize; ++i) {
        ASSERT_EQ(Access::state(*a).rings.filteredL[i], Access::state(*b).rings.filteredL[i]) << i;
    }
}

// The detector cubes with pow(x, 3); with glibc a product of three factors differs in the last
// bit for some excesses, and the test looks for one. Pinned to glibc: elsewhere (mingw-w64
// cubes by products) it takes the first excess and compares with the platform's own pow. With
// Window 0 the far tap reads the sample just written and, at 96 kHz, the hold takes the detector
// value itself.
TEST(Detector, CubeUsesTheLibraryPow) {
    constexpr float rate = 96000.0f;
    auto params = kParamDefaults;
    params[kParamWindow] = 0.0f;
    const BlockQuantities q = deriveBlockQuantities(params, rate);
    ASSERT_EQ(q.windowLength, -2);

    for (int k = 0; k < 20000; ++k) {
        const double x = 0.05 + k * 1e-6;
        auto engine = makeEngine(1, 1);
        setParameters(*engine, params);
        renderDouble(*engine, Stereo{{0.0, x}, {0.0, 0.0}}, rate, 2);
        const double peak = std::fmax(Access::state(*engine).rings.envelope[0],
                                      Access::state(*engine).rings.envelope[1]);
        const double base = std::fmax((std::fabs(x) - q.thresholdLevel) - peak, 0.0) * 16.0;
        const double cube = std::pow(base, 3.0);
        if (kGlibc && cube == base * base * base) continue;
        EXPECT_EQ(Access::state(*engine).window.holdL, cube);
        EXPECT_EQ(Access::state(*engine).window.holdR, cube * 0.618) << "coupled through 0.618";
        return;
    }
    FAIL() << "no fixture where pow(x, 3) differs from x * x * x";
}

}  // namespace
}  // namespace quillmere::testing
