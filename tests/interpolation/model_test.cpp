// The parts of the interpolating repair: model fit, robust scale, least-squares
// interpolation, the cross-channel predictor and the run finder.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "interpolation/ar_model.hpp"
#include "interpolation/cross_predictor.hpp"
#include "interpolation/ls_interpolator.hpp"
#include "interpolation/robust_scale.hpp"
#include "interpolation/run_finder.hpp"
#include "tests/interpolation/signals.hpp"

namespace quillmere::testing {
namespace {

using namespace quillmere::interpolation;

struct FitCase {
    double taper;  // 1: Hann window; below: Tukey
    int count;     // samples fitted, of a fitter made for 20000
};

class ModelFitWindows : public ::testing::TestWithParam<FitCase> {};

TEST_P(ModelFitWindows, RecoversTheCoefficientsOfAnAutoregressiveProcess) {
    // x[n] = 1.6 x[n-1] - 0.8 x[n-2] + e[n]: a = {1, -1.6, 0.8}.
    const Signal e = whiteNoise(20000, 1.0, 3);
    Signal x(e.size(), 0.0);
    for (std::size_t n = 2; n < x.size(); ++n) x[n] = 1.6 * x[n - 1] - 0.8 * x[n - 2] + e[n];
    ModelFitter fitter(20000, 2, GetParam().taper);
    double a[3];
    fitter.fit(x.data(), GetParam().count, a);
    EXPECT_EQ(a[0], 1.0);
    EXPECT_NEAR(a[1], -1.6, 0.02);
    EXPECT_NEAR(a[2], 0.8, 0.02);
}

INSTANTIATE_TEST_SUITE_P(Windows, ModelFitWindows,
                         ::testing::Values(FitCase{1.0, 20000}, FitCase{1.0, 15000},
                                           FitCase{0.5, 20000}, FitCase{0.5, 15000},
                                           FitCase{0.1, 20000}));

TEST(ModelFit, SilenceAndTooShortFramesGiveTheModelThatPredictsNothing) {
    ModelFitter fitter(64, 4);
    const Signal zeros(64, 0.0);
    double a[5] = {9, 9, 9, 9, 9};
    fitter.fit(zeros.data(), 64, a);
    EXPECT_EQ(std::vector<double>(a, a + 5), (std::vector<double>{1, 0, 0, 0, 0}));
    const Signal noise = whiteNoise(64, 0.1, 1);
    fitter.fit(noise.data(), 4, a);
    EXPECT_EQ(std::vector<double>(a, a + 5), (std::vector<double>{1, 0, 0, 0, 0}));
}

TEST(ModelFit, ForwardAndBackwardErrorsOfAPerfectModelVanish) {
    // A sinusoid obeys x[n] = 2 cos(w) x[n-1] - x[n-2] exactly.
    const double w = 0.3;
    Signal x(40);
    for (int n = 0; n < 40; ++n) x[n] = std::sin(w * n + 0.2);
    const double a[3] = {1.0, -2.0 * std::cos(w), 1.0};
    std::vector<double> e(36);
    forwardError(x.data() + 2, 36, a, 2, e.data());
    for (double v : e) EXPECT_NEAR(v, 0.0, 1e-12);
    backwardError(x.data(), 36, a, 2, e.data());
    for (double v : e) EXPECT_NEAR(v, 0.0, 1e-12);
    // And a disturbed sample shows in both at its own place.
    x[20] += 1.0;
    forwardError(x.data() + 2, 36, a, 2, e.data());
    EXPECT_NEAR(e[18], 1.0, 1e-12);
    backwardError(x.data(), 36, a, 2, e.data());
    EXPECT_NEAR(e[20], 1.0, 1e-12);
}

TEST(RobustScale, EstimatesTheDeviationAndIgnoresAFewHugeValues) {
    Signal v = whiteNoise(10001, 1.0, 5);
    std::vector<double> scratch(v.size());
    const double clean = robustScale(v.data(), 10001, scratch.data());
    EXPECT_NEAR(clean, 1.0, 0.05);
    // 2 % of outliers move the median magnitude by a few hundredths of a deviation.
    for (int i = 0; i < 200; ++i) v[i * 50] = 1e6;
    EXPECT_NEAR(robustScale(v.data(), 10001, scratch.data()), clean, 0.1);
}

TEST(RobustScale, MedianOfEvenAndOddCounts) {
    std::vector<double> odd = {5, 1, 3};
    EXPECT_EQ(medianInPlace(odd.data(), 3), 3.0);
    std::vector<double> even = {4, 1, 3, 2};
    EXPECT_EQ(medianInPlace(even.data(), 4), 2.5);
}

TEST(LsInterpolator, RestoresMissingSamplesOfAPredictableSignal) {
    const double w = 0.21;
    Signal clean(200);
    for (int n = 0; n < 200; ++n) clean[n] = 0.7 * std::sin(w * n + 0.4);
    const double a[3] = {1.0, -2.0 * std::cos(w), 1.0};
    for (int start : {0, 1, 90, 185, 190}) {
        Signal x = clean;
        for (int i = start; i < start + 10; ++i) x[i] = 5.0;
        LsInterpolator interpolator(16, 2);
        ASSERT_TRUE(interpolator.interpolate(x.data(), 200, start, 10, a)) << start;
        for (int i = 0; i < 200; ++i) EXPECT_NEAR(x[i], clean[i], 1e-9) << start << " " << i;
    }
}

TEST(LsInterpolator, RefusesRunsItCannotTieToAnything) {
    // No error term of order 4 fits into 3 samples: nothing to solve, nothing written.
    Signal x = {0.1, 0.5, 0.2};
    const double a[5] = {1.0, -0.5, 0.1, 0.0, 0.0};
    LsInterpolator interpolator(8, 4);
    EXPECT_FALSE(interpolator.interpolate(x.data(), 3, 1, 1, a));
    EXPECT_EQ(x, (Signal{0.1, 0.5, 0.2}));
    EXPECT_FALSE(interpolator.interpolate(x.data(), 3, 0, 9, a));  // longer than it holds
}

// The expected fill error is twice the trace of the inverse normal matrix (a dense inverse
// of the matrix built from the unknown samples' columns of the prediction matrix, looking
// back and ahead), and over many realisations of the model's own process it is the mean
// squared error of the fill in units of the excitation variance.
TEST(LsInterpolator, ExpectedErrorIsTheTraceOfTheInverseNormalMatrix) {
    const double a[5] = {1.0, -1.6, 1.2, -0.5, 0.1};
    const int p = 4, length = 120;
    for (const auto& [start, count] : {std::pair{50, 1}, {50, 7}, {2, 9}, {100, 17}, {30, 60}}) {
        // The columns of the unknowns in every error term lying wholly inside the signal.
        std::vector<std::vector<double>> m(count, std::vector<double>(count, 0.0));
        auto addTerm = [&](auto coefficient) {
            for (int u = 0; u < count; ++u) {
                for (int v = 0; v < count; ++v) m[u][v] += coefficient(u) * coefficient(v);
            }
        };
        for (int n = p; n < length; ++n) {  // forward terms e[n] = sum a_k x[n - k]
            addTerm([&](int u) {
                const int k = n - (start + u);
                return k >= 0 && k <= p ? a[k] : 0.0;
            });
        }
        for (int n = 0; n + p < length; ++n) {  // backward terms e[n] = sum a_k x[n + k]
            addTerm([&](int u) {
                const int k = start + u - n;
                return k >= 0 && k <= p ? a[k] : 0.0;
            });
        }
        // Gauss-Jordan on [m | I]; the trace of the right half.
        std::vector<std::vector<double>> inv(count, std::vector<double>(count, 0.0));
        for (int i = 0; i < count; ++i) inv[i][i] = 1.0;
        for (int i = 0; i < count; ++i) {
            const double pivot = m[i][i];
            for (int j = 0; j < count; ++j) {
                m[i][j] /= pivot;
                inv[i][j] /= pivot;
            }
            for (int r = 0; r < count; ++r) {
                if (r == i) continue;
                const double f = m[r][i];
                for (int j = 0; j < count; ++j) {
                    m[r][j] -= f * m[i][j];
                    inv[r][j] -= f * inv[i][j];
                }
            }
        }
        double trace = 0.0;
        for (int i = 0; i < count; ++i) trace += inv[i][i];
        LsInterpolator interpolator(64, p);
        EXPECT_NEAR(interpolator.expectedError(length, start, count, a), 2.0 * trace, 1e-9 * trace)
            << start << " " << count;
    }
    // Realisations of the process the model describes, driven by unit-variance noise.
    std::mt19937 gen(11);
    std::normal_distribution<double> excitation(0.0, 1.0);
    const int start = 60, count = 12;
    LsInterpolator interpolator(64, p);
    double squared = 0.0;
    const int trials = 4000;
    for (int t = 0; t < trials; ++t) {
        Signal x(length + 200, 0.0);
        for (std::size_t n = p; n < x.size(); ++n) {
            x[n] = excitation(gen);
            for (int k = 1; k <= p; ++k) x[n] -= a[k] * x[n - k];
        }
        Signal tail(x.end() - length, x.end()), filled = tail;
        ASSERT_TRUE(interpolator.interpolate(filled.data(), length, start, count, a));
        for (int i = start; i < start + count; ++i) squared += std::pow(filled[i] - tail[i], 2);
    }
    const double expected = interpolator.expectedError(length, start, count, a);
    EXPECT_NEAR(squared / trials, expected, 0.05 * expected);
    EXPECT_LT(interpolator.expectedError(length, 0, 65, a), 0.0);  // longer than it holds
}

// Several gaps filled as one system: on a signal the model predicts exactly, every gap is
// restored; a single gap comes out as the run's own fill; the known samples between the
// gaps are not touched; and too many unknowns or too long a span are refused.
TEST(LsInterpolator, MaskedFillsSolveEveryGapAsOneSystem) {
    const double w = 0.37;
    const int length = 160;
    Signal clean(length);
    for (int n = 0; n < length; ++n) clean[n] = 0.6 * std::sin(w * n + 0.2);
    const double a2[3] = {1.0, -2.0 * std::cos(w), 1.0};
    std::vector<unsigned char> unknown(length, 0);
    for (int n : {10, 11, 12, 15, 19, 20, 60, 61, 62, 63, 158}) unknown[n] = 1;
    Signal x = clean;
    for (int n = 0; n < length; ++n) {
        if (unknown[n]) x[n] = 3.0;
    }
    LsInterpolator masked(16, 2, length);
    ASSERT_TRUE(masked.interpolateMasked(x.data(), length, unknown.data(), a2));
    for (int n = 0; n < length; ++n) EXPECT_NEAR(x[n], clean[n], 1e-9) << n;

    Signal noisy(length);
    std::mt19937 gen(3);
    std::normal_distribution<double> g(0.0, 0.3);
    for (auto& v : noisy) v = g(gen);
    const double a[5] = {1.0, -0.9, 0.4, -0.2, 0.1};
    std::vector<unsigned char> run(length, 0);
    std::fill(run.begin() + 70, run.begin() + 82, 1);
    Signal once = noisy, shared = noisy;
    LsInterpolator single(16, 4), both(16, 4, length);
    ASSERT_TRUE(single.interpolate(once.data(), length, 70, 12, a));
    ASSERT_TRUE(both.interpolateMasked(shared.data(), length, run.data(), a));
    for (int n = 0; n < length; ++n) EXPECT_NEAR(shared[n], once[n], 1e-12) << n;
    EXPECT_NEAR(both.expectedErrorMasked(length, run.data(), a),
                single.expectedError(length, 70, 12, a), 1e-9);

    std::vector<unsigned char> many(length, 0);
    std::fill(many.begin() + 20, many.begin() + 37, 1);  // 17 unknowns, one more than it holds
    Signal kept = noisy;
    EXPECT_FALSE(both.interpolateMasked(kept.data(), length, many.data(), a));
    EXPECT_EQ(kept, noisy);
    LsInterpolator shortSpan(16, 4, length - 1);
    EXPECT_FALSE(shortSpan.interpolateMasked(kept.data(), length, run.data(), a));
}

// The expected error of a fill, taken from the factor the fill left, is the one the system
// built afresh gives, to the last bit: for runs inside the signal and at either edge of it,
// and for a masked fill. Once the factor is of anything else, it is not given.
TEST(LsInterpolator, TheLastFillsFactorGivesItsExpectedErrorExactly) {
    const int length = 200, p = 6;
    Signal x(length);
    for (int n = 0; n < length; ++n) x[n] = 0.4 * std::sin(0.21 * n) + 0.03 * std::cos(1.9 * n);
    const double a[p + 1] = {1.0, -1.1, 0.6, -0.3, 0.12, -0.05, 0.02};
    LsInterpolator interpolator(40, p, length);
    for (const auto& [start, count] : {std::pair{80, 1}, {80, 23}, {0, 5}, {3, 10}, {190, 10}}) {
        Signal filled = x;
        ASSERT_TRUE(interpolator.interpolate(filled.data(), length, start, count, a)) << start;
        const double held = interpolator.expectedErrorOfLastFill();
        EXPECT_EQ(held, interpolator.expectedError(length, start, count, a)) << start;
        EXPECT_LT(interpolator.expectedErrorOfLastFill(), 0.0) << start;  // now of no fill
    }
    std::vector<unsigned char> unknown(length, 0);
    for (int n : {1, 2, 50, 51, 55, 60, 61, 62, 196}) unknown[n] = 1;
    for (const int from : {0, 40}) {
        std::vector<unsigned char> mask(length, 0);
        std::copy(unknown.begin() + from, unknown.begin() + from + 30, mask.begin() + from);
        Signal filled = x;
        ASSERT_TRUE(interpolator.interpolateMasked(filled.data(), length, mask.data(), a));
        const double held = interpolator.expectedErrorOfLastFill();
        EXPECT_EQ(held, interpolator.expectedErrorMasked(length, mask.data(), a)) << from;
    }
    Signal filled = x;
    ASSERT_TRUE(interpolator.interpolate(filled.data(), length, 80, 5, a));
    EXPECT_FALSE(interpolator.interpolate(filled.data(), length, 80, 41, a));  // too long
    EXPECT_LT(interpolator.expectedErrorOfLastFill(), 0.0);
    ASSERT_TRUE(interpolator.interpolate(filled.data(), length, 80, 5, a));
    interpolator.prepare(x.data(), length, 80, 5, a);
    EXPECT_LT(interpolator.expectedErrorOfLastFill(), 0.0);
}

// Runs of every length up to the prepared one, solved from its one factorisation, come out
// as when each is interpolated on its own (to rounding: the right-hand sides are formed in
// another order); the samples after the shorter run are used as they stand.
TEST(LsInterpolator, PreparedRunsOfEveryLengthMatchSeparateOnes) {
    Signal x(300);
    for (int n = 0; n < 300; ++n) {
        x[n] = 0.5 * std::sin(0.13 * n) + 0.2 * std::sin(0.71 * n + 1.0) + 0.01 * std::cos(2.3 * n);
    }
    const double a[7] = {1.0, -1.2, 0.7, -0.3, 0.15, -0.05, 0.02};
    const int start = 140, longest = 40;
    LsInterpolator prepared(longest, 6), single(longest, 6);
    ASSERT_EQ(prepared.prepare(x.data(), 300, start, longest, a), longest);
    for (int n = 1; n <= longest; ++n) {
        Signal once = x, shared = x;
        ASSERT_TRUE(single.interpolate(once.data(), 300, start, n, a)) << n;
        ASSERT_TRUE(prepared.solvePrepared(shared.data(), n)) << n;
        for (int i = 0; i < 300; ++i) ASSERT_NEAR(shared[i], once[i], 1e-12) << n << " " << i;
    }
    EXPECT_FALSE(prepared.solvePrepared(x.data(), longest + 1));
    EXPECT_FALSE(prepared.solvePrepared(x.data(), 0));
}

// A system that cannot be factorised all the way says how far it can: no error term of
// order 4 reaches past the end of a 3-sample signal, so none of its rows are well
// conditioned, and nothing can be solved.
TEST(LsInterpolator, PreparedSystemsSayHowManyRowsAreWellConditioned) {
    Signal x = {0.1, 0.5, 0.2};
    const double a[5] = {1.0, -0.5, 0.1, 0.0, 0.0};
    LsInterpolator interpolator(8, 4);
    EXPECT_EQ(interpolator.prepare(x.data(), 3, 1, 1, a), 0);
    EXPECT_FALSE(interpolator.solvePrepared(x.data(), 1));
    EXPECT_EQ(x, (Signal{0.1, 0.5, 0.2}));
    EXPECT_EQ(interpolator.prepare(x.data(), 3, 0, 9, a), 0);  // longer than it holds
}

// Inside a test body, Run names the test's own member function.
using Found = interpolation::Run;

// Feeds flags given as a string: '#' seed, '+' may grow a run both ways, '<' only a run that
// starts after it, '>' only one that started before it, '.' none.
std::vector<Found> findRuns(const std::string& flags, int widen, int gap, int maxLength,
                            int tail = 0) {
    RunFinder finder(widen, tail, gap, maxLength);
    std::vector<Found> runs;
    auto emit = [&](const Found& r) { runs.push_back(r); };
    for (std::size_t i = 0; i < flags.size(); ++i) {
        const char f = flags[i];
        finder.feed(static_cast<int64_t>(i), f == '#', f == '+' || f == '<', f == '+' || f == '>',
                    emit);
    }
    finder.finish(static_cast<int64_t>(flags.size()), emit);
    return runs;
}

// y is a filtered copy of x with a little noise of its own, and a click at `at` that x lacks.
struct CrossPair {
    static constexpr int kPad = 8, kCount = 1000, kAt = 400;
    Signal x = tones(kCount + 2 * kPad, 44100.0, 3);
    Signal y = whiteNoise(kCount + 2 * kPad, 1e-4, 4);
    CrossPair() {
        for (int n = 1; n + 1 < static_cast<int>(x.size()); ++n) {
            y[n] += 0.5 * x[n - 1] + 0.3 * x[n] - 0.2 * x[n + 1];
        }
        y[kPad + kAt] += 0.05;
    }
    const double* yAt() const { return y.data() + kPad; }
    const double* xAt() const { return x.data() + kPad; }
};

TEST(CrossPredictor, ShowsWhatOnlyOneChannelHolds) {
    const CrossPair p;
    CrossPredictor cross(2, CrossPair::kCount);
    const auto scale = cross.fit(p.yAt(), p.xAt(), CrossPair::kCount, 390, 420, 10.0, 0.1);
    ASSERT_TRUE(scale.has_value());
    EXPECT_NEAR(*scale, 1e-4, 3e-5);  // the noise of y's own
    EXPECT_NEAR(cross.residual(p.yAt(), p.xAt(), CrossPair::kAt), 0.05, 5e-4);
    EXPECT_LT(std::fabs(cross.residual(p.yAt(), p.xAt(), CrossPair::kAt + 1)), 5e-4);
}

TEST(CrossPredictor, LeavesOutTheClicksOfTheFrame) {
    CrossPair p;
    // Clicks in both channels, outside the stretch left out.
    for (int n = 100; n < 300; n += 20) {
        p.y[CrossPair::kPad + n] += 0.3;
        p.x[CrossPair::kPad + n + 7] -= 0.5;
    }
    CrossPredictor cross(2, CrossPair::kCount);
    const auto scale = cross.fit(p.yAt(), p.xAt(), CrossPair::kCount, 390, 420, 10.0, 0.1);
    ASSERT_TRUE(scale.has_value());
    // Within 5 % of the click (the clicks of the other channel left in, 16 % off).
    EXPECT_NEAR(cross.residual(p.yAt(), p.xAt(), CrossPair::kAt), 0.05, 2.5e-3);
}

TEST(CrossPredictor, SaysNothingForUnrelatedOrSilentChannels) {
    const CrossPair p;
    CrossPredictor cross(2, CrossPair::kCount);
    const Signal other = whiteNoise(CrossPair::kCount + 2 * CrossPair::kPad, 0.3, 9);
    EXPECT_FALSE(
        cross.fit(p.yAt(), other.data() + CrossPair::kPad, CrossPair::kCount, 390, 420, 10.0, 0.1));
    const Signal silence(CrossPair::kCount + 2 * CrossPair::kPad, 0.0);
    EXPECT_FALSE(cross.fit(p.yAt(), silence.data() + CrossPair::kPad, CrossPair::kCount, 390, 420,
                           10.0, 0.1));
}

TEST(RunFinder, WidensSeededStretchesAndIgnoresUnseededOnes) {
    EXPECT_EQ(findRuns("....++#+.......+++.....", 2, 1, 50), (std::vector<Found>{{2, 10, false}}));
}

TEST(RunFinder, GrowsLeftAndRightOnlyOverTheirOwnFlags) {
    EXPECT_EQ(findRuns("..>>>#<<<.....<<#>>>....", 0, 1, 50),
              (std::vector<Found>{{5, 6, false}, {14, 20, false}}));
}

TEST(RunFinder, WidensMoreAfterTheEndOfALongerStretch) {
    // Half the flagged length more after the end, up to the tail.
    EXPECT_EQ(findRuns("....#.......", 1, 1, 50, 3), (std::vector<Found>{{3, 6, false}}));
    EXPECT_EQ(findRuns("....#+++.........", 1, 1, 50, 3), (std::vector<Found>{{3, 11, false}}));
    EXPECT_EQ(findRuns("....#+++++++++++.........", 1, 1, 50, 3),
              (std::vector<Found>{{3, 20, false}}));
}

TEST(RunFinder, MergesRunsCloserThanTheGap) {
    //                  0123456789012345678901234
    const auto merged = findRuns("...#.....#...........#...", 1, 4, 50);
    EXPECT_EQ(merged, (std::vector<Found>{{2, 11, false}, {20, 23, false}}));
}

TEST(RunFinder, ClipsAtTheEdgesOfTheRecording) {
    EXPECT_EQ(findRuns("#.........#", 3, 1, 50),
              (std::vector<Found>{{0, 4, false}, {7, 11, false}}));
}

TEST(RunFinder, MarksRunsOverTheLimitTooLong) {
    EXPECT_EQ(findRuns("..#+++++++++.......#....", 1, 1, 8),
              (std::vector<Found>{{1, 13, true}, {18, 21, false}}));
    // A stretch that outgrows the limit while open is too long as well.
    EXPECT_EQ(findRuns("..++++++++++#+++", 1, 1, 8), (std::vector<Found>{{1, 16, true}}));
}

// A run or a cluster of runs exactly as long as the limit is one run, not too long, whether
// it ends before the recording does or is still open when it ends; one sample more and a run
// is too long, a cluster is closed and the next begins. (Widening 1, merge gap 4.)
struct LimitCase {
    const char* name;
    const char* flags;
    int maxLength;
    std::vector<Found> runs;
};

void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.name;
}

class RunFinderAtTheLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(RunFinderAtTheLimit, IsOneRunUpToItAndNoFurther) {
    const LimitCase& c = GetParam();
    EXPECT_EQ(findRuns(c.flags, 1, 4, c.maxLength), c.runs);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunFinderAtTheLimit,
    ::testing::Values(
        //                          0123456789012
        LimitCase{"RunOfTheLimit", "..#++++.....", 7, {{1, 8, false}}},
        LimitCase{"RunOneOver", "..#++++.....", 6, {{1, 8, true}}},
        LimitCase{"ClusterOfTheLimit", "...#...#.....", 7, {{2, 9, false}}},
        LimitCase{"ClusterOneOver", "...#...#.....", 6, {{2, 5, false}, {6, 9, false}}},
        // Still open when the recording ends: the cluster's extent is reckoned before it is
        // cut at the end.
        LimitCase{"OpenClusterOfTheLimit", "...#...#", 7, {{2, 8, false}}},
        LimitCase{"OpenClusterOneOver", "...#...#", 6, {{2, 5, false}, {6, 8, false}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A stretch still open holds back what it may still touch until its flagged samples pass
// the limit (5): at the limit it may still become a run to repair, one past it it cannot.
// Both kinds: a seed's stretch growing to the right, and samples a seed to come would grow
// over to the left.
class RunFinderOpenStretch : public ::testing::TestWithParam<bool> {};

TEST_P(RunFinderOpenStretch, HoldsBackUpToTheLimit) {
    const bool seeded = GetParam();
    RunFinder finder(1, 0, 4, 5);
    auto none = [](const Found&) { FAIL() << "no run expected yet"; };
    for (int i = 0; i < 6; ++i) {
        // Seeded: '#>>>>>' (the seed's run grows right); not: '<<<<<<' (no run yet).
        finder.feed(i, seeded && i == 0, !seeded, seeded, none);
        if (i == 4) {
            EXPECT_EQ(finder.heldFrom(), 0) << "five flagged: the limit";
        }
    }
    EXPECT_EQ(finder.heldFrom(), 5) << "six flagged: too long, nothing held back";
}

INSTANTIATE_TEST_SUITE_P(BothWays, RunFinderOpenStretch, ::testing::Values(true, false),
                         [](const auto& info) {
                             return std::string(info.param ? "SeededGrowingRight" : "GrowingLeft");
                         });

TEST(RunFinder, HoldsBackOnlyWhatARunMayStillTouch) {
    RunFinder finder(2, 0, 4, 50);
    auto none = [](const Found&) { FAIL() << "no run expected yet"; };
    for (int i = 0; i < 10; ++i) finder.feed(i, false, false, false, none);
    EXPECT_EQ(finder.heldFrom(), 8);
    finder.feed(10, false, true, true, none);
    EXPECT_EQ(finder.heldFrom(), 8);
    finder.feed(11, true, true, true, none);
    finder.feed(12, false, false, false, none);
    EXPECT_EQ(finder.heldFrom(), 8);  // the run [8, 14) waits for the merge gap
}

}  // namespace
}  // namespace quillmere::testing
