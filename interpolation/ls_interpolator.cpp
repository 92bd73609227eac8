#include "ls_interpolator.hpp"

#include <algorithm>
#include <cmath>

namespace quillmere::interpolation {

namespace {

// Smallest pivot accepted, relative to the diagonal entry it comes from. Below it the
// run's samples are too weakly tied to the model for a trustworthy solution.
constexpr double kPivotFloor = 1e-10;

}  // namespace

LsInterpolator::LsInterpolator(int maxCount, int order)
    : order_(order),
      maxCount_(maxCount),
      band_(static_cast<std::size_t>(maxCount) * (order + 1)),
      rhs_(maxCount),
      term_(order + 1) {}

// One error term: sum_j c[j] signal[first + j]. Its known part moves to the right-hand
// side; its unknown part adds c_u c_v to the normal matrix.
void LsInterpolator::addTerm(const double* signal, int first, int start, int count,
                             const double* c) {
    const int w = order_ + 1;
    const int lo = std::max(first, start);
    const int hi = std::min(first + order_, start + count - 1);
    if (lo > hi) return;
    double known = 0.0;
    for (int j = 0; j <= order_; ++j) {
        const int pos = first + j;
        if (pos < start || pos >= start + count) known += c[j] * signal[pos];
    }
    for (int p = lo; p <= hi; ++p) {
        const int u = p - start;
        const double cu = c[p - first];
        rhs_[u] -= cu * known;
        double* row = band_.data() + static_cast<std::size_t>(u) * w;
        for (int q = lo; q <= p; ++q) row[p - q] += cu * c[q - first];
    }
}

bool LsInterpolator::factorise(int count) {
    const int w = order_ + 1;
    for (int i = 0; i < count; ++i) {
        double* rowI = band_.data() + static_cast<std::size_t>(i) * w;
        const int from = std::max(0, i - order_);
        for (int j = from; j <= i; ++j) {
            const double* rowJ = band_.data() + static_cast<std::size_t>(j) * w;
            double sum = rowI[i - j];
            for (int k = from; k < j; ++k) sum -= rowI[i - k] * rowJ[j - k];
            if (j < i) {
                rowI[i - j] = sum / rowJ[0];
            } else {
                if (!(sum > kPivotFloor * rowI[0])) return false;
                rowI[0] = std::sqrt(sum);
            }
        }
    }
    return true;
}

void LsInterpolator::solve(int count) {
    const int w = order_ + 1;
    for (int i = 0; i < count; ++i) {
        const double* row = band_.data() + static_cast<std::size_t>(i) * w;
        double sum = rhs_[i];
        for (int k = std::max(0, i - order_); k < i; ++k) sum -= row[i - k] * rhs_[k];
        rhs_[i] = sum / row[0];
    }
    for (int i = count - 1; i >= 0; --i) {
        double sum = rhs_[i];
        const int to = std::min(count - 1, i + order_);
        for (int k = i + 1; k <= to; ++k) {
            sum -= band_[static_cast<std::size_t>(k) * w + (k - i)] * rhs_[k];
        }
        rhs_[i] = sum / band_[static_cast<std::size_t>(i) * w];
    }
}

bool LsInterpolator::interpolate(double* signal, int length, int start, int count,
                                 const double* a) {
    if (count <= 0 || count > maxCount_) return false;
    const int p = order_;
    std::fill(band_.begin(), band_.begin() + static_cast<std::ptrdiff_t>(count) * (p + 1), 0.0);
    std::fill(rhs_.begin(), rhs_.begin() + count, 0.0);
    // Forward terms: e[n] = sum_k a_k x[n-k], n in [start, start + count + p).
    for (int j = 0; j <= p; ++j) term_[j] = a[p - j];
    const int lastForward = std::min(length - 1, start + count - 1 + p);
    for (int n = std::max(start, p); n <= lastForward; ++n) {
        addTerm(signal, n - p, start, count, term_.data());
    }
    // Backward terms: e[n] = sum_k a_k x[n+k], n in [start - p, start + count).
    const int lastBackward = std::min(start + count - 1, length - 1 - p);
    for (int n = std::max(0, start - p); n <= lastBackward; ++n) {
        addTerm(signal, n, start, count, a);
    }
    if (!factorise(count)) return false;
    solve(count);
    for (int i = 0; i < count; ++i) {
        if (!std::isfinite(rhs_[i])) return false;
    }
    std::copy(rhs_.begin(), rhs_.begin() + count, signal + start);
    return true;
}

}  // namespace quillmere::interpolation
