// The block routines against the plain frame-by-frame implementation of reference_engine,
// bit for bit, over many random scenarios: sample rates, parameters (out of range and NaN
// included), block splits, in-place and crossed buffers, parameter and rate changes between
// blocks, routines alternating from block to block, and non-finite or extreme input.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>

#include "tests/engine/reference_engine.hpp"
#include "tests/engine/test_support.hpp"

namespace quillmere::testing {
namespace {

using Random = std::mt19937;

// Values must not be empty, or size() - 1 wraps around. The standard leaves the algorithm of its
// distributions open, so a scenario number repeats the same draws only with the same standard
// library.
template <typename T>
T pick(Random& gen, std::initializer_list<T> values) {
    std::uniform_int_distribution<std::size_t> index(0, values.size() - 1);
    return *(values.begin() + index(gen));
}

// Each call consumes generator output, so adding, removing or moving one changes what later draws
// of a scenario yield.
bool chance(Random& gen, double p) {
    return std::bernoulli_distribution(p)(gen);
}

// One rate in ten is degenerate or extreme, 18 in a hundred fall anywhere from 4000 to 400000, and
// the remaining 72 are common rates.
float randomRate(Random& gen) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (chance(gen, 0.1)) {
        return static_cast<float>(pick(gen, {0.0, -44100.0, nan, HUGE_VAL, 1e9, 1.0, 3000.0}));
    }
    if (chance(gen, 0.2)) return std::uniform_real_distribution<float>(4000.0f, 400000.0f)(gen);
    return pick(gen, {8000.0f, 11025.0f, 22050.0f, 44100.0f, 48000.0f, 88200.0f, 96000.0f,
                      176400.0f, 192000.0f, 384000.0f});
}

// Mostly uniform in the valid range; 15 in a hundred are range ends, near-ends, out-of-range
// values, negative zero or NaN.
float randomParameter(Random& gen) {
    if (chance(gen, 0.15)) {
        return pick(gen, {0.0f, 1.0f, -0.5f, 1.5f, -0.0f, std::numeric_limits<float>::quiet_NaN(),
                          0.01f, 0.99f, 1e-6f});
    }
    return std::uniform_real_distribution<float>(0.0f, 1.0f)(gen);
}

// Stretches of programme, silence, clicks, steady loud levels and scattered special values.
Stereo randomMaterial(Random& gen, std::size_t frames) {
    Stereo s{std::vector<double>(frames), std::vector<double>(frames)};
    std::normal_distribution<double> noise(0.0, 1.0);
    // 1e200 overflows a double when squared while 1e150 does not; 1e39 and -3.5e38 are finite
    // doubles beyond FLT_MAX; 1e-320 is a subnormal double.
    const double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                               HUGE_VAL,
                               -HUGE_VAL,
                               1e200,
                               -1e151,
                               1e150,
                               1e39,
                               -3.5e38,
                               FLT_MAX,
                               -static_cast<double>(FLT_MAX),
                               1e-30,
                               1.18e-23,
                               1e-320,
                               0.0,
                               -0.0};
    std::size_t i = 0;
    while (i < frames) {
        // A run has 1 to 900 frames, cut to what is left, so the loop always advances and ends
        // exactly at frames.
        const std::size_t run = std::min<std::size_t>(frames - i, 1 + gen() % 900);
        // Kinds 0 and 1 share the programme case, and 4 and 5 both reach the default, so those two
        // are twice as likely as silence or a steady level.
        const int kind = static_cast<int>(gen() % 6);
        // Uniform in the exponent, from 1e-6 to about 3.16, so quiet runs are as common as loud
        // ones.
        const double level = std::pow(10.0, std::uniform_real_distribution<double>(-6.0, 0.5)(gen));
        // The levels include values just below, at and just above FLT_MAX, where narrowing to
        // float matters.
        const double steady =
            (gen() % 2 ? 1.0 : -1.0) * pick(gen, {static_cast<double>(FLT_MAX), 3.4028232e38,
                                                  3.4028235e38, 0.999999, 1.0, 2.5e-6, 1e100});
        for (std::size_t k = i; k < i + run; ++k) {
            double l = 0.0, r = 0.0;
            switch (kind) {
                case 0:  // programme
                case 1:
                    l = level * (std::sin(static_cast<double>(k) * 0.03) + 0.3 * noise(gen));
                    r = level * (std::sin(static_cast<double>(k) * 0.021) + 0.3 * noise(gen));
                    break;
                case 2:  // digital silence
                    break;
                case 3:  // steady level, equal on both channels
                    l = r = steady;
                    break;
                default:  // noise with sparse clicks
                    l = level * noise(gen);
                    r = level * noise(gen);
                    break;
            }
            // Clicks and special values are drawn per channel and in runs of any kind, silence
            // included. The special value comes last and replaces the sample, so it arrives
            // exactly rather than added to the signal.
            if (chance(gen, 0.01)) l += pick(gen, {0.9, -0.7, 1.5});
            if (chance(gen, 0.01)) r += pick(gen, {0.8, -1.2});
            if (chance(gen, 0.002)) l = specials[gen() % std::size(specials)];
            if (chance(gen, 0.002)) r = specials[gen() % std::size(specials)];
            s.left[k] = l;
            s.right[k] = r;
        }
        i += run;
    }
    return s;
}

// Of the positive sizes, about six in ten come from the list, which gathers around powers of two
// from 64 to 1024; the others are uniform from 1 to 1500.
int32_t randomBlock(Random& gen) {
    if (chance(gen, 0.03)) return pick(gen, {0, -1, -512});
    if (chance(gen, 0.6)) {
        return pick(gen, {1,   2,   3,   5,   7,   16,  63,  64,  65,   127,  128,
                          129, 255, 256, 257, 300, 511, 512, 513, 1023, 1024, 4096});
    }
    return std::uniform_int_distribution<int32_t>(1, 1500)(gen);
}

// runScenario casts gen() % 4 to this type and gen() % 3 to Buffers, so a new enumerator needs its
// modulus raised too.
enum class Routine { kFloat, kDouble, kFloatWithRemoved, kDoubleWithRemoved };
enum class Buffers { kSeparate, kInPlace, kCrossed };

// Bytes rather than ==, so that a NaN matches an identical NaN, and 0.0 and -0.0 count as
// different.
bool sameBytes(const void* a, const void* b, std::size_t bytes) {
    return std::memcmp(a, b, bytes) == 0;
}

// One block through both implementations. The engine under test sees the buffer layout
// chosen; the reference always gets separate buffers.
template <typename Sample>
::testing::AssertionResult compareBlock(ProcessingEngine& tested, ProcessingEngine& reference,
                                        const Stereo& material, std::size_t start, int32_t n,
                                        bool withRemoved, Buffers buffers, float rate) {
    // Only the buffer sizes and loops use the clamped count; both implementations receive n
    // itself.
    const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
    // One more than the block, holding a fill value that must stay: nothing is written past
    // the block, and no buffer is ever empty.
    std::vector<Sample> inL(count + 1, Sample(-7)), inR(count + 1, Sample(-7));
    // The caller keeps start + count within the material. In the float case the samples are
    // narrowed here, so both implementations read the same rounded input.
    for (std::size_t k = 0; k < count; ++k) {
        inL[k] = static_cast<Sample>(material.left[start + k]);
        inR[k] = static_cast<Sample>(material.right[start + k]);
    }
    std::vector<Sample> refL(count + 1, Sample(-7)), refR(count + 1, Sample(-7));
    std::vector<double> refRemovedL(count + 1, -7.0), refRemovedR(count + 1, -7.0);
    const Sample* refIn[2] = {inL.data(), inR.data()};
    Sample* refOut[2] = {refL.data(), refR.data()};
    double* refRemoved[2] = {refRemovedL.data(), refRemovedR.data()};
    referenceProcess<Sample>(reference, refIn, refOut, withRemoved ? refRemoved : nullptr, n, rate);

    // The tested engine works on copies, because the in-place and crossed layouts overwrite their
    // input.
    std::vector<Sample> bufL = inL, bufR = inR;
    std::vector<Sample> outL(count + 1, Sample(-7)), outR(count + 1, Sample(-7));
    std::vector<double> removedL(count + 1, -7.0), removedR(count + 1, -7.0);
    const Sample* in[2] = {bufL.data(), bufR.data()};
    Sample* out[2] = {outL.data(), outR.data()};
    // Here the results land in bufL and bufR. Their extra last element holds the same fill as outL
    // and outR, so the check past the block works for every layout.
    if (buffers == Buffers::kInPlace) {
        out[0] = bufL.data();
        out[1] = bufR.data();
    } else if (buffers == Buffers::kCrossed) {
        // Writing left frame k destroys right input frame k, so a routine must have read both
        // channels of a frame before it stores either output.
        out[0] = bufR.data();
        out[1] = bufL.data();
    }
    double* removed[2] = {removedL.data(), removedR.data()};
    // The branch must be chosen at compile time, since the pointer arrays have the type of one
    // Sample only and the other branch's calls would not accept them.
    if constexpr (std::is_same_v<Sample, float>) {
        if (withRemoved) {
            tested.processReplacingWithRemoved(in, out, removed, n, rate);
        } else {
            tested.processReplacing(in, out, n, rate);
        }
    } else {
        if (withRemoved) {
            tested.processDoubleWithRemoved(in, out, removed, n, rate);
        } else {
            tested.processDoubleReplacing(in, out, n, rate);
        }
    }
    if (n <= 0) {
        // Nothing written, the untouched buffers still hold their fill.
        out[0] = outL.data();
        out[1] = outR.data();
    }
    // Stops at the first differing frame, the most useful one: later differences may merely follow
    // from it through the engine's state.
    for (std::size_t k = 0; k < count; ++k) {
        if (!sameBytes(&out[0][k], &refL[k], sizeof(Sample)) ||
            !sameBytes(&out[1][k], &refR[k], sizeof(Sample))) {
            return ::testing::AssertionFailure()
                   << "frame " << k << " of the block: " << out[0][k] << ", " << out[1][k]
                   << " instead of " << refL[k] << ", " << refR[k];
        }
        // The removed component is double whatever Sample is, so float routines are held to all 64
        // bits of it as well.
        if (withRemoved && (!sameBytes(&removedL[k], &refRemovedL[k], sizeof(double)) ||
                            !sameBytes(&removedR[k], &refRemovedR[k], sizeof(double)))) {
            return ::testing::AssertionFailure() << "removed component at frame " << k;
        }
    }
    // Index count is the extra element, compared with the one the reference left in its own
    // buffers.
    if (!sameBytes(&out[0][count], &refL[count], sizeof(Sample)) ||
        !sameBytes(&out[1][count], &refR[count], sizeof(Sample)) ||
        (n <= 0 && !sameBytes(&removedL[0], &refRemovedL[0], sizeof(double)))) {
        return ::testing::AssertionFailure() << "written past the block";
    }
    return ::testing::AssertionSuccess();
}

// Scenario number `scenario`, fully determined by it.
void runScenario(uint32_t scenario) {
    Random gen(scenario);
    // The modulus keeps seeds between 1 and 0xFFFFFFFE, so zero is never used. Both engines get
    // the same pair, without which their outputs could not be compared bit for bit.
    const uint32_t seedL = 1 + gen() % 0xFFFFFFFEu, seedR = 1 + gen() % 0xFFFFFFFEu;
    auto tested = makeEngine(seedL, seedR);
    auto reference = makeEngine(seedL, seedR);
    std::array<float, kParamCount> params = kParamDefaults;
    for (auto& p : params) {
        // About three parameters in ten keep their default.
        if (chance(gen, 0.7)) p = randomParameter(gen);
    }
    float rate = randomRate(gen);
    const std::size_t frames = 1 + gen() % 6000;
    // The whole signal is drawn before the first block, so the way it is split has no influence on
    // its content.
    const Stereo material = randomMaterial(gen, frames);

    std::size_t start = 0;
    int blockNumber = 0;
    while (start < frames) {
        if (chance(gen, 0.15)) params[gen() % kParamCount] = randomParameter(gen);
        if (chance(gen, 0.05)) rate = randomRate(gen);
        // Both engines get the same parameters before each block, changed or not, and a change
        // takes effect only at a block boundary.
        setParameters(*tested, params);
        setParameters(*reference, params);
        // The cap keeps the block inside the material: a drawn 4096 with 1000 frames left becomes
        // 1000.
        const int32_t n = static_cast<int32_t>(
            std::min<std::size_t>(std::max(randomBlock(gen), -512), frames - start));
        // Routine and layout are drawn afresh for each block, so state left by a float routine may
        // be continued by a double one.
        const auto routine = static_cast<Routine>(gen() % 4);
        const auto buffers = static_cast<Buffers>(gen() % 3);
        const bool withRemoved =
            routine == Routine::kFloatWithRemoved || routine == Routine::kDoubleWithRemoved;
        const bool wide = routine == Routine::kDouble || routine == Routine::kDoubleWithRemoved;
        const auto same = wide ? compareBlock<double>(*tested, *reference, material, start, n,
                                                      withRemoved, buffers, rate)
                               : compareBlock<float>(*tested, *reference, material, start, n,
                                                     withRemoved, buffers, rate);
        ASSERT_TRUE(same) << "scenario " << scenario << ", block " << blockNumber << " at frame "
                          << start << " (" << n << " frames, routine " << static_cast<int>(routine)
                          << ", buffers " << static_cast<int>(buffers) << ", rate " << rate << ")";
        // An occasional comparison of the internal state narrows down where a difference began
        // that the output has not shown yet; comparison after the last block is unconditional.
        if (chance(gen, 0.05)) {
            ASSERT_TRUE(Access::sameState(*tested, *reference))
                << "scenario " << scenario << ", after block " << blockNumber;
        }
        // An empty block leaves start in place, and the next pass draws another size.
        if (n > 0) start += static_cast<std::size_t>(n);
        ++blockNumber;
    }
    ASSERT_TRUE(Access::sameState(*tested, *reference)) << "scenario " << scenario << " at the end";
}

// Group g runs scenarios 100g to 100g + 99, so a failure reported for scenario 1234 belongs to
// group 12.
constexpr uint32_t kScenariosPerGroup = 100;

class Differential : public ::testing::TestWithParam<uint32_t> {};

TEST_P(Differential, BlockRoutinesMatchTheFrameByFrameReference) {
    for (uint32_t k = 0; k < kScenariosPerGroup; ++k) {
        runScenario(GetParam() * kScenariosPerGroup + k);
        // A failed ASSERT only returns from runScenario; without this check the loop would go on
        // to the next scenario.
        if (HasFatalFailure()) return;
    }
}

// The end of the range is excluded: groups 0 to 15, scenarios 0 to 1599.
INSTANTIATE_TEST_SUITE_P(Scenarios, Differential, ::testing::Range(0u, 16u));

}  // namespace
}  // namespace quillmere::testing
