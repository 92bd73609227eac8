#include "ar_model.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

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
    for (int i = 0; i < full; ++i) {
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

const double* ModelFitter::window(int count) {
    if (count == static_cast<int>(fullWindow_.size())) return fullWindow_.data();
    makeWindow(shortWindow_.data(), count, taper_);
    return shortWindow_.data();
}

void ModelFitter::fit(const double* x, int count, double* coefficients) {
    std::fill(coefficients, coefficients + order_ + 1, 0.0);
    coefficients[0] = 1.0;
    count = std::min(count, static_cast<int>(windowed_.size()));
    if (count <= order_) return;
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

void forwardError(const double* x, int count, const double* a, int order, double* e) {
    std::copy(x, x + count, e);
    for (int k = 1; k <= order; ++k) {
        const double ak = a[k];
        const double* xk = x - k;
        for (int i = 0; i < count; ++i) e[i] += ak * xk[i];
    }
}

void backwardError(const double* x, int count, const double* a, int order, double* e) {
    std::copy(x, x + count, e);
    for (int k = 1; k <= order; ++k) {
        const double ak = a[k];
        const double* xk = x + k;
        for (int i = 0; i < count; ++i) e[i] += ak * xk[i];
    }
}

}  // namespace quillmere::interpolation
