#include "interpolation/cross_predictor.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "interpolation/design.hpp"
#include "interpolation/robust_scale.hpp"
#include "interpolation/work_meter.hpp"

namespace quillmere::interpolation {

namespace {

// A pivot of the Cholesky factorisation below this share of the matrix's largest diagonal
// element leaves the system too close to singular to trust.
constexpr double kPivotFloor = 1e-10;

// The first fit, with the clicks of the frame still in, may leave a residual up to this many
// times the share of the signal allowed and still be refitted without them.
constexpr double kFirstFitSlack = 2.0;

}  // namespace

CrossPredictor::CrossPredictor(int halfWidth, int maxFrame)
    : halfWidth_(std::max(0, halfWidth)), taps_(2 * halfWidth_ + 1) {
    normal_.assign(static_cast<std::size_t>(taps_) * taps_, 0.0);
    rhs_.assign(taps_, 0.0);
    h_.assign(taps_, 0.0);
    residual_.assign(std::max(1, maxFrame), 0.0);
    scratch_.assign(std::max(1, maxFrame), 0.0);
}

double CrossPredictor::residual(const double* y, const double* x, int n) const {
    double r = y[n];
    for (int k = 0; k < taps_; ++k) r -= h_[k] * x[n + k - halfWidth_];
    return r;
}

// Builds and solves the normal equations over the samples kept: outside the skipped stretch
// and, with a finite level, whose residual under the previous filter is within it.
bool CrossPredictor::solve(const double* y, const double* x, int count, int skipFrom, int skipTo,
                           double level) {
    std::fill(normal_.begin(), normal_.end(), 0.0);
    std::fill(rhs_.begin(), rhs_.end(), 0.0);
    pace(static_cast<int64_t>(count) * (taps_ + 1) * (taps_ + 2) / 2);
    const int K = halfWidth_;
    for (int n = 0; n < count; ++n) {
        if (n >= skipFrom && n < skipTo) continue;
        if (std::isfinite(level) && std::fabs(residual(y, x, n)) > level) continue;
        const double* xs = x + n - K;
        for (int i = 0; i < taps_; ++i) {
            rhs_[i] += xs[i] * y[n];
            for (int j = 0; j <= i; ++j) normal_[i * taps_ + j] += xs[i] * xs[j];
        }
    }
    double largest = 0.0;
    for (int i = 0; i < taps_; ++i) largest = std::max(largest, normal_[i * taps_ + i]);
    if (!(largest > 0.0)) return false;
    // Cholesky: L L^T in the lower triangle.
    for (int i = 0; i < taps_; ++i) {
        for (int j = 0; j <= i; ++j) {
            double s = normal_[i * taps_ + j];
            for (int k = 0; k < j; ++k) s -= normal_[i * taps_ + k] * normal_[j * taps_ + k];
            if (i == j) {
                if (!(s > kPivotFloor * largest)) return false;
                normal_[i * taps_ + i] = std::sqrt(s);
            } else {
                normal_[i * taps_ + j] = s / normal_[j * taps_ + j];
            }
        }
    }
    for (int i = 0; i < taps_; ++i) {
        double s = rhs_[i];
        for (int k = 0; k < i; ++k) s -= normal_[i * taps_ + k] * h_[k];
        h_[i] = s / normal_[i * taps_ + i];
    }
    for (int i = taps_ - 1; i >= 0; --i) {
        double s = h_[i];
        for (int k = i + 1; k < taps_; ++k) s -= normal_[k * taps_ + i] * h_[k];
        h_[i] = s / normal_[i * taps_ + i];
    }
    return true;
}

// The residuals outside the skipped stretch, into residual_; returns how many.
int CrossPredictor::collectResiduals(const double* y, const double* x, int count, int skipFrom,
                                     int skipTo) {
    int m = 0;
    for (int n = 0; n < count; ++n) {
        if (n >= skipFrom && n < skipTo) continue;
        residual_[m++] = residual(y, x, n);
    }
    return m;
}

std::optional<double> CrossPredictor::fit(const double* y, const double* x, int count, int skipFrom,
                                          int skipTo, double outlier, double share) {
    count = std::min(count, static_cast<int>(residual_.size()));
    // The signal's own scale over the samples the filter is fitted on.
    int m = 0;
    for (int n = 0; n < count; ++n) {
        if (n < skipFrom || n >= skipTo) residual_[m++] = y[n];
    }
    if (m < 4 * taps_) return std::nullopt;
    const double signal = robustScale(residual_.data(), m, scratch_.data());
    constexpr double kAll = std::numeric_limits<double>::infinity();
    if (!solve(y, x, count, skipFrom, skipTo, kAll)) return std::nullopt;
    m = collectResiduals(y, x, count, skipFrom, skipTo);
    const double first = robustScale(residual_.data(), m, scratch_.data());
    // Channels far too unlike each other are told apart before the second fit.
    if (!(first < kFirstFitSlack * share * signal)) return std::nullopt;
    if (!solve(y, x, count, skipFrom, skipTo, outlier * std::max(first, kScaleFloor))) {
        return std::nullopt;
    }
    m = collectResiduals(y, x, count, skipFrom, skipTo);
    const double scale = robustScale(residual_.data(), m, scratch_.data());
    if (!(scale < share * signal)) return std::nullopt;
    return scale;
}

}  // namespace quillmere::interpolation
