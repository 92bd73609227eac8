#include "bench/quality/alignment.hpp"

#include <algorithm>
#include <cmath>

namespace quillmere::quality {

namespace {

// The lag is found on this many frames from the middle of the programme.
constexpr int64_t kAlignWindow = 1 << 15;
// Where the output as it stands correlates at least this well, no other lag is looked for.
constexpr double kAsItStands = 0.999;

// Normalised correlation of y[n + lag] with x[n] over [from, to) in both channels.
double correlation(const std::vector<double> (&x)[2], const std::vector<double> (&y)[2],
                   int64_t lag, int64_t from, int64_t to) {
    double xy = 0.0, xx = 0.0, yy = 0.0;
    const auto ny = static_cast<int64_t>(y[0].size());
    for (int ch = 0; ch < 2; ++ch) {
        for (int64_t n = from; n < to; ++n) {
            const double a = x[ch][n];
            const double b = n + lag >= 0 && n + lag < ny ? y[ch][n + lag] : 0.0;
            xy += a * b, xx += a * a, yy += b * b;
        }
    }
    return xx > 0.0 && yy > 0.0 ? xy / std::sqrt(xx * yy) : 0.0;
}

std::string text(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", v);
    return buffer;
}

}  // namespace

Alignment lineUp(const std::vector<double> (&input)[2], const std::vector<double> (&output)[2],
                 std::vector<double> (&aligned)[2]) {
    Alignment a;
    const auto frames = static_cast<int64_t>(input[0].size());
    const auto outputFrames = static_cast<int64_t>(output[0].size());
    const int64_t from = std::max<int64_t>(0, frames / 2 - kAlignWindow / 2);
    const int64_t to = std::min(frames, from + kAlignWindow);
    a.correlation = correlation(input, output, 0, from, to);
    if (a.correlation < kAsItStands) {
        for (int64_t lag = -kLargestLag; lag <= kLargestLag; ++lag) {
            const double c = correlation(input, output, lag, from, to);
            if (c > a.correlation) a.correlation = c, a.lag = lag;
        }
    }
    for (int ch = 0; ch < 2; ++ch) {
        aligned[ch].assign(frames, 0.0);
        for (int64_t n = 0; n < frames; ++n) {
            const int64_t k = n + a.lag;
            if (k >= 0 && k < outputFrames) aligned[ch][n] = output[ch][k];
        }
    }
    if (a.correlation < kLeastCorrelation) {
        a.problem = "does not line up with the input within " + std::to_string(kLargestLag) +
                    " frames (best correlation " + text(a.correlation) + ")";
        return a;
    }
    // Over the whole programme too: a lag that drifts, or frames lost on the way, show here.
    a.correlation = correlation(input, aligned, 0, 0, frames);
    if (a.correlation < kLeastCorrelation) {
        a.problem = "drifts from the input (correlation " + text(a.correlation) + " at lag " +
                    std::to_string(a.lag) + ")";
    }
    return a;
}

}  // namespace quillmere::quality
