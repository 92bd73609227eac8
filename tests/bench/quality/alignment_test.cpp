// Lining a peer program's output up with its input: found at the lag the output was shifted
// by (delayed, or with frames dropped at the start), the lined-up output the input's own,
// and an output that does not follow the input named as such.
#include "bench/quality/alignment.hpp"

#include <gtest/gtest.h>

#include "bench/quality/damaged_material.hpp"

namespace quillmere::quality {
namespace {

constexpr int64_t kFrames = 96000;

// Stereo noise under a slow swell, from a fixed seed; the channels differ.
void programme(std::vector<double> (&x)[2], uint64_t seed) {
    Random rng(seed);
    for (auto& channel : x) {
        channel.resize(kFrames);
        double low = 0.0;
        for (double& v : channel) {
            low = 0.95 * low + 0.05 * rng.gaussian();
            v = 0.3 * low + 0.05 * rng.gaussian();
        }
    }
}

// The input shifted so that output[n + lag] holds input[n], as long as the input plus the
// lag (a delayed output is longer, a trimmed one shorter), with a few samples "repaired".
void shifted(const std::vector<double> (&input)[2], int64_t lag, std::vector<double> (&out)[2]) {
    for (int ch = 0; ch < 2; ++ch) {
        out[ch].assign(static_cast<std::size_t>(kFrames + lag), 0.0);
        for (int64_t n = 0; n < kFrames; ++n) {
            if (n + lag >= 0) out[ch][n + lag] = input[ch][n];
        }
        for (int64_t n = 1000; n < kFrames + lag; n += 5000) out[ch][n] *= 0.5;
    }
}

class LineUp : public testing::TestWithParam<int64_t> {};

TEST_P(LineUp, FindsTheLagAndLinesTheOutputUpWithTheInput) {
    const int64_t lag = GetParam();
    std::vector<double> input[2], output[2], aligned[2];
    programme(input, 1);
    shifted(input, lag, output);
    const Alignment a = lineUp(input, output, aligned);
    EXPECT_EQ(a.problem, "");
    EXPECT_EQ(a.lag, lag);
    EXPECT_GE(a.correlation, kLeastCorrelation);
    ASSERT_EQ(aligned[0].size(), input[0].size());
    // Every frame the output holds lands on its input frame; those it lacks are 0.
    int64_t off = 0;
    for (int ch = 0; ch < 2; ++ch) {
        for (int64_t n = 0; n < kFrames; ++n) {
            const bool held = n + lag >= 0;
            const double want = held ? output[ch][n + lag] : 0.0;
            if (aligned[ch][n] != want) ++off;
            if (held && aligned[ch][n] != input[ch][n] && aligned[ch][n] != 0.5 * input[ch][n]) {
                ++off;
            }
        }
    }
    EXPECT_EQ(off, 0);
}

INSTANTIATE_TEST_SUITE_P(Lags, LineUp, testing::Values(0, 1, 100, -37, 4000, -kLargestLag));

TEST(LineUpFails, ForAnOutputThatIsNotTheInputsOrLiesBeyondTheLargestLag) {
    std::vector<double> input[2], other[2], far[2], aligned[2];
    programme(input, 1);
    programme(other, 2);
    const Alignment unrelated = lineUp(input, other, aligned);
    EXPECT_NE(unrelated.problem.find("does not line up"), std::string::npos) << unrelated.problem;
    shifted(input, kLargestLag + 50, far);
    const Alignment beyond = lineUp(input, far, aligned);
    EXPECT_NE(beyond.problem.find("does not line up"), std::string::npos) << beyond.problem;
}

TEST(LineUpFails, ForAnOutputThatDriftsFromTheInput) {
    // Lined up in the middle, but the first and last third are another programme's.
    std::vector<double> input[2], other[2], output[2], aligned[2];
    programme(input, 1);
    programme(other, 2);
    for (int ch = 0; ch < 2; ++ch) {
        output[ch] = input[ch];
        for (int64_t n = 0; n < kFrames / 3; ++n) output[ch][n] = other[ch][n];
        for (int64_t n = 2 * kFrames / 3; n < kFrames; ++n) output[ch][n] = other[ch][n];
    }
    const Alignment a = lineUp(input, output, aligned);
    EXPECT_NE(a.problem.find("drifts"), std::string::npos) << a.problem;
}

}  // namespace
}  // namespace quillmere::quality
