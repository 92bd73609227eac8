#include "interpolation/ar_model.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "interpolation/work_meter.hpp"

namespace quillmere::interpolation {

namespace {

void hann(double* w, int count) {
    for (int i = 0; i < count; ++i) {
        w[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / count);
    }
}

void tukey(double* w, int count, double taper) {
    const double edge = 0.5 * taper;
    for (int i = 0; i < count; ++i) {
        const double u = (i + 0.5) / count;
        const double d = std::min(u, 1.0 - u);
        w[i] = d < edge ? 0.5 - 0.5 * std::cos(std::numbers::pi * d / edge) : 1.0;
    }
}

void makeWindow(double* w, int count, double taper) {
    if (taper < 1.0) {
        tukey(w, count, taper);
    } else {
        hann(w, count);
    }
}

// Lags 0 .. order of the autocorrelation of f[0 .. count). The inner loop runs over the lags,
// whose sums are independent, so it vectorises without reordering any sum.
void autocorrelation(const double* f, int count, int order, double* r) {
    std::fill(r, r + order + 1, 0.0);
    const int full = std::max(0, count - order);
    int i = 0;
    // Four samples per pass over the lags: each lag's sum still takes them one by one, in
    // order, but is loaded and stored a quarter as often.
    for (; i + 4 <= full; i += 4) {
        if (i % 64 == 0) pace(static_cast<int64_t>(64) * (order + 1));
        const double f0 = f[i], f1 = f[i + 1], f2 = f[i + 2], f3 = f[i + 3];
        const double* g = f + i;
        for (int k = 0; k <= order; ++k) {
            double sum = r[k];
            sum += f0 * g[k];
            sum += f1 * g[k + 1];
            sum += f2 * g[k + 2];
            sum += f3 * g[k + 3];
            r[k] = sum;
        }
    }
    for (; i < full; ++i) {
        const double fi = f[i];
        const double* g = f + i;
        for (int k = 0; k <= order; ++k) r[k] += fi * g[k];
    }
    for (int i = full; i < count; ++i) {
        const int lags = std::min(order, count - 1 - i);
        for (int k = 0; k <= lags; ++k) r[k] += f[i] * f[i + k];
    }
}

}  // namespace

ModelFitter::ModelFitter(int maxFrame, int order, double taper)
    : order_(order),
      taper_(std::clamp(taper, 0.01, 1.0)),
      fullWindow_(maxFrame),
      shortWindow_(maxFrame),
      windowed_(maxFrame),
      lags_(order + 1),
      scratch_(order + 1) {
    makeWindow(fullWindow_.data(), maxFrame, taper_);
}

// A cosine costs about as much as this many multiply-adds.
inline constexpr int64_t kCosineOps = 40;

const double* ModelFitter::window(int count) {
    if (count == static_cast<int>(fullWindow_.size())) return fullWindow_.data();
    // Counted as made even when the last one made is the same: the work counted stays a
    // matter of the lengths alone.
    pace(kCosineOps * count);
    if (count != shortCount_) makeWindow(shortWindow_.data(), count, taper_);
    shortCount_ = count;
    return shortWindow_.data();
}

void ModelFitter::fit(const double* x, int count, double* coefficients) {
    std::fill(coefficients, coefficients + order_ + 1, 0.0);
    coefficients[0] = 1.0;
    count = std::min(count, static_cast<int>(windowed_.size()));
    if (count <= order_) return;
    pace(count);
    const double* w = window(count);
    for (int i = 0; i < count; ++i) windowed_[i] = w[i] * x[i];
    autocorrelation(windowed_.data(), count, order_, lags_.data());
    if (!(lags_[0] > 0.0) || !std::isfinite(lags_[0])) return;
    // A faint white-noise floor keeps the recursion well away from singular normal
    // equations on pure tones and constant signals.
    lags_[0] *= 1.0 + 1e-9;
    levinsonDurbin(lags_.data(), order_, coefficients, scratch_.data());
}

void levinsonDurbin(const double* r, int order, double* a, double* scratch) {
    std::fill(a, a + order + 1, 0.0);
    a[0] = 1.0;
    double error = r[0];
    for (int i = 1; i <= order; ++i) {
        double acc = r[i];
        for (int j = 1; j < i; ++j) acc += a[j] * r[i - j];
        const double k = -acc / error;
        if (!(std::fabs(k) < 1.0)) return;
        std::copy(a, a + i, scratch);
        for (int j = 1; j < i; ++j) a[j] = scratch[j] + k * scratch[i - j];
        a[i] = k;
        error *= 1.0 - k * k;
        if (!(error > 0.0)) return;
    }
}

namespace {

// e[i] = x[i] + sum_{k=1..order} a[k] x[i + step * k], each sum taken in the order of k.
// Four coefficients per pass over the outputs: each output still adds its terms one by
// one, in order, but is loaded and stored a quarter as often.
template <int Step>
void predictionError(const double* x, int count, const double* a, int order, double* e) {
    std::copy(x, x + count, e);
    pace(count);
    int k = 1;
    for (; k + 3 <= order; k += 4) {
        pace(4 * static_cast<int64_t>(count));
        const double a0 = a[k], a1 = a[k + 1], a2 = a[k + 2], a3 = a[k + 3];
        const double* x0 = x + Step * k;
        const double* x1 = x0 + Step;
        const double* x2 = x1 + Step;
        const double* x3 = x2 + Step;
        for (int i = 0; i < count; ++i) {
            double sum = e[i];
            sum += a0 * x0[i];
            sum += a1 * x1[i];
            sum += a2 * x2[i];
            sum += a3 * x3[i];
            e[i] = sum;
        }
    }
    for (; k <= order; ++k) {
        pace(count);
        const double ak = a[k];
        const double* xk = x + Step * k;
        for (int i = 0; i < count; ++i) e[i] += ak * xk[i];
    }
}

}  // namespace

void forwardError(const double* x, int count, const double* a, int order, double* e) {
    predictionError<-1>(x, count, a, order, e);
}

void backwardError(const double* x, int count, const double* a, int order, double* e) {
    predictionError<1>(x, count, a, order, e);
}

}  // namespace quillmere::interpolation
