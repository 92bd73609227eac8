#include "interpolation/ls_interpolator.hpp"

#include <algorithm>
#include <cmath>

#include "interpolation/work_meter.hpp"

namespace quillmere::interpolation {

namespace {

// Smallest pivot accepted, relative to the diagonal entry it comes from. Below it the
// run's samples are too weakly tied to the model for a trustworthy solution.
constexpr double kPivotFloor = 1e-10;

}  // namespace

LsInterpolator::LsInterpolator(int maxCount, int order, int maxSpan)
    : order_(order),
      maxCount_(maxCount),
      band_(static_cast<std::size_t>(maxCount) * (order + 1)),
      rhs_(maxCount),
      term_(order + 1),
      lag_(order + 1),
      matrix_(band_.size()),
      solution_(maxCount),
      inverse_(static_cast<std::size_t>(maxCount) * (2 * order + 1)),
      column_(maxCount),
      maxSpan_(maxSpan),
      slot_(std::max(0, maxSpan)) {}

// One error term: sum_j c[j] signal[first + j]. Its known part moves to the right-hand
// side; its unknown part adds c_u c_v to the normal matrix.
void LsInterpolator::addTerm(const double* signal, int first, int start, int count, const double* c,
                             bool matrix) {
    const int w = order_ + 1;
    const int lo = std::max(first, start);
    const int hi = std::min(first + order_, start + count - 1);
    if (lo > hi) return;
    // Each product is added into the matrix in memory: counted as two operations (where the
    // matrix is built term by term; else only the right-hand side is).
    const int64_t unknowns = hi - lo + 1;
    pace(order_ + 1 + (matrix ? unknowns * (unknowns + 1) : unknowns));
    // The known samples lie before the run and after it: two stretches, summed in order.
    // Without a signal only the matrix is built.
    double known = 0.0;
    if (signal != nullptr) {
        const double* x = signal + first;
        const int before = std::min(order_ + 1, start - first);
        for (int j = 0; j < before; ++j) known += c[j] * x[j];
        for (int j = std::max(0, start + count - first); j <= order_; ++j) known += c[j] * x[j];
    }
    for (int p = lo; p <= hi; ++p) {
        const int u = p - start;
        const double cu = c[p - first];
        rhs_[u] -= cu * known;
        if (!matrix) continue;
        double* row = band_.data() + static_cast<std::size_t>(u) * w;
        for (int q = lo; q <= p; ++q) row[p - q] += cu * c[q - first];
    }
}

// Where every error term that involves an unknown lies inside the signal, the entry of the
// normal matrix for two unknowns d positions apart is the same wherever they are: the
// products a_m a_(m+d) of the forward terms that hold both (m rising), then those of the
// backward terms (m falling). They are summed here in exactly the order the terms would add
// them one by one, so the matrix is the same to the last bit, in O(order^2) instead of
// O(count order^2).
void LsInterpolator::lagProducts(const double* a) {
    const int p = order_;
    pace(static_cast<int64_t>(p + 1) * (p + 2));
    for (int d = 0; d <= p; ++d) {
        double sum = 0.0;
        for (int m = 0; m <= p - d; ++m) sum += a[m] * a[m + d];
        for (int m = p - d; m >= 0; --m) sum += a[m + d] * a[m];
        lag_[d] = sum;
    }
}

// Factorises the leading rows in place; returns how many were (count when all): the first
// pivot too small for its diagonal entry stops it. Each entry L_ij of a row subtracts the
// products of the row's entries before it, one by one in order; four entries of a row are
// formed at once, so that their sums (independent up to their last few terms, which come
// from one another and are subtracted last, as they are one by one) overlap in the
// processor instead of each waiting for the last subtraction: the same operations in the
// same order, so the same bits.
int LsInterpolator::factorise(int count) {
    const int w = order_ + 1;
    for (int i = 0; i < count; ++i) {
        double* rowI = band_.data() + static_cast<std::size_t>(i) * w;
        const int from = std::max(0, i - order_);
        pace(static_cast<int64_t>(i - from + 1) * (i - from + 2) / 2);
        const auto row = [&](int j) { return band_.data() + static_cast<std::size_t>(j) * w; };
        int j = from;
        for (; j + 3 < i; j += 4) {
            const double* r0 = row(j);
            const double* r1 = row(j + 1);
            const double* r2 = row(j + 2);
            const double* r3 = row(j + 3);
            double s0 = rowI[i - j], s1 = rowI[i - j - 1], s2 = rowI[i - j - 2],
                   s3 = rowI[i - j - 3];
            for (int k = from; k < j; ++k) {
                const double l = rowI[i - k];
                s0 -= l * r0[j - k];
                s1 -= l * r1[j + 1 - k];
                s2 -= l * r2[j + 2 - k];
                s3 -= l * r3[j + 3 - k];
            }
            const double l0 = s0 / r0[0];
            rowI[i - j] = l0;
            s1 -= l0 * r1[1];
            s2 -= l0 * r2[2];
            s3 -= l0 * r3[3];
            const double l1 = s1 / r1[0];
            rowI[i - j - 1] = l1;
            s2 -= l1 * r2[1];
            s3 -= l1 * r3[2];
            const double l2 = s2 / r2[0];
            rowI[i - j - 2] = l2;
            s3 -= l2 * r3[1];
            rowI[i - j - 3] = s3 / r3[0];
        }
        for (; j <= i; ++j) {
            const double* rowJ = row(j);
            double sum = rowI[i - j];
            for (int k = from; k < j; ++k) sum -= rowI[i - k] * rowJ[j - k];
            if (j < i) {
                rowI[i - j] = sum / rowJ[0];
            } else {
                if (!(sum > kPivotFloor * rowI[0])) return i;
                rowI[0] = std::sqrt(sum);
            }
        }
    }
    return count;
}

// Solves the leading `count` rows of the factorised system for x, which holds the
// right-hand side.
void LsInterpolator::solve(int count, double* x) const {
    const int w = order_ + 1;
    pace(2 * static_cast<int64_t>(count) * std::min(count, w));
    for (int i = 0; i < count; ++i) {
        const double* row = band_.data() + static_cast<std::size_t>(i) * w;
        double sum = x[i];
        for (int k = std::max(0, i - order_); k < i; ++k) sum -= row[i - k] * x[k];
        x[i] = sum / row[0];
    }
    for (int i = count - 1; i >= 0; --i) {
        double sum = x[i];
        const int to = std::min(count - 1, i + order_);
        for (int k = i + 1; k <= to; ++k) {
            sum -= band_[static_cast<std::size_t>(k) * w + (k - i)] * x[k];
        }
        x[i] = sum / band_[static_cast<std::size_t>(i) * w];
    }
}

// The right-hand side's part of `terms` error terms over signal[first + t .. first + t +
// order] (t = 0, 1, ...), as addTerm() without the matrix. The known part of a term is a
// chain of additions; four terms' chains are summed at once (a sample inside the run adds
// 0, which leaves a sum as it is: no sum of these is ever -0), each in its own order, and
// the terms are then added to the right-hand side one by one in order.
void LsInterpolator::addKnownTerms(const double* signal, int first, int terms, int start, int count,
                                   const double* c) {
    int t = 0;
    for (; t + 4 <= terms; t += 4) {
        double known[4] = {0.0, 0.0, 0.0, 0.0};
        const int at = first + t;
        for (int j = 0; j <= order_; ++j) {
            const double cj = c[j];
#pragma GCC unroll 4
            for (int g = 0; g < 4; ++g) {
                const int n = at + g + j;
                const bool isKnown = n < start || n >= start + count;
                known[g] += isKnown ? cj * signal[n] : 0.0;
            }
        }
        for (int g = 0; g < 4; ++g) addKnown(at + g, start, count, c, known[g]);
    }
    for (; t < terms; ++t) addTerm(signal, first + t, start, count, c, false);
}

// The right-hand side's part of one error term whose known part is `known`.
void LsInterpolator::addKnown(int first, int start, int count, const double* c, double known) {
    const int lo = std::max(first, start);
    const int hi = std::min(first + order_, start + count - 1);
    if (lo > hi) return;
    pace(order_ + 1 + (hi - lo + 1));
    for (int q = lo; q <= hi; ++q) rhs_[q - start] -= c[q - first] * known;
}

void LsInterpolator::build(const double* signal, int length, int start, int count,
                           const double* a) {
    const int p = order_;
    filledCount_ = 0;
    std::fill(band_.begin(), band_.begin() + static_cast<std::ptrdiff_t>(count) * (p + 1), 0.0);
    std::fill(rhs_.begin(), rhs_.begin() + count, 0.0);
    // Every term that involves the run lies inside the signal: the matrix is Toeplitz.
    const bool whole = start >= p && start + count - 1 + p <= length - 1;
    // Forward terms: e[n] = sum_k a_k x[n-k], n in [start, start + count + p).
    for (int j = 0; j <= p; ++j) term_[j] = a[p - j];
    // Without a signal and with the matrix Toeplitz, the terms have nothing left to add.
    const int lastForward =
        whole && signal == nullptr ? -1 : std::min(length - 1, start + count - 1 + p);
    const int firstForward = std::max(start, p);
    if (whole) {
        addKnownTerms(signal, firstForward - p, lastForward - firstForward + 1, start, count,
                      term_.data());
    } else {
        for (int n = firstForward; n <= lastForward; ++n) {
            addTerm(signal, n - p, start, count, term_.data(), true);
        }
    }
    // Backward terms: e[n] = sum_k a_k x[n+k], n in [start - p, start + count).
    const int lastBackward =
        whole && signal == nullptr ? -1 : std::min(start + count - 1, length - 1 - p);
    const int firstBackward = std::max(0, start - p);
    if (whole) {
        addKnownTerms(signal, firstBackward, lastBackward - firstBackward + 1, start, count, a);
    } else {
        for (int n = firstBackward; n <= lastBackward; ++n) {
            addTerm(signal, n, start, count, a, true);
        }
    }
    if (!whole) return;
    lagProducts(a);
    pace(static_cast<int64_t>(count) * (p + 1));
    for (int u = 0; u < count; ++u) {
        double* row = band_.data() + static_cast<std::size_t>(u) * (p + 1);
        for (int d = 0; d <= std::min(u, p); ++d) row[d] = lag_[d];
    }
}

bool LsInterpolator::interpolate(double* signal, int length, int start, int count,
                                 const double* a) {
    filledCount_ = 0;
    if (count <= 0 || count > maxCount_ || !afford()) return false;
    build(signal, length, start, count, a);
    if (factorise(count) < count) return false;
    solve(count, rhs_.data());
    for (int i = 0; i < count; ++i) {
        if (!std::isfinite(rhs_[i])) return false;
    }
    std::copy(rhs_.begin(), rhs_.begin() + count, signal + start);
    filledCount_ = count;
    return true;
}

int LsInterpolator::prepare(const double* signal, int length, int start, int count,
                            const double* a) {
    preparedRows_ = 0;
    if (count <= 0 || count > maxCount_ || !afford()) return 0;
    build(signal, length, start, count, a);
    const auto used = static_cast<std::ptrdiff_t>(count) * (order_ + 1);
    std::copy(band_.begin(), band_.begin() + used, matrix_.begin());
    preparedStart_ = start;
    preparedCount_ = count;
    preparedRows_ = factorise(count);
    return preparedRows_;
}

bool LsInterpolator::solvePrepared(double* signal, int n) {
    if (n <= 0 || n > preparedRows_) return false;
    const int w = order_ + 1;
    std::copy(rhs_.begin(), rhs_.begin() + n, solution_.begin());
    // The samples after the shorter run are known to it: their terms leave the unknowns.
    const int last = std::min(preparedCount_, n + order_);
    for (int v = n; v < last; ++v) {
        const double known = signal[preparedStart_ + v];
        for (int u = std::max(0, v - order_); u < n; ++u) {
            solution_[u] -= matrix_[static_cast<std::size_t>(v) * w + (v - u)] * known;
        }
    }
    solve(n, solution_.data());
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(solution_[i])) return false;
    }
    std::copy(solution_.begin(), solution_.begin() + n, signal + preparedStart_);
    return true;
}

}  // namespace quillmere::interpolation

namespace quillmere::interpolation {

// The band of the inverse Z of the factorised matrix M = L L^T, from the last row up
// (Takahashi's recursion): Z L = L^-T, which is upper triangular with 1 / L_jj on its
// diagonal, so for i >= j, Z_ij L_jj = [i == j] / L_jj - sum_{k = j+1 .. j+p} Z_ik L_kj,
// and every Z_ik that sum needs lies inside the band and is already known. Returns the
// trace. Z is kept whole within the band (each row from p before its diagonal to p after)
// and the column of L copied out, so that each sum reads both in order; the entries of a
// column below the diagonal do not depend on each other and are formed four at a time,
// each sum still subtracting its terms one by one in order.
double LsInterpolator::inverseTrace(int count) {
    const int w = order_ + 1;
    const int p = order_;
    const int width = 2 * p + 1;
    // row(i)[k] is Z_ik, for k within p of i.
    const auto row = [&](int i) {
        return inverse_.data() + static_cast<std::size_t>(i) * width + p - i;
    };
    double* column = column_.data();  // column[k] = L_kj
    double trace = 0.0;
    for (int j = count - 1; j >= 0; --j) {
        const int last = std::min(count - 1, j + order_);
        pace(static_cast<int64_t>(last - j + 1) * (last - j + 1));
        const double pivot = band_[static_cast<std::size_t>(j) * w];
        for (int k = j + 1; k <= last; ++k) {
            column[k] = band_[static_cast<std::size_t>(k) * w + (k - j)];
        }
        const auto set = [&](int i, double z) {
            row(i)[j] = z;
            row(j)[i] = z;
        };
        int i = last;
        for (; i - 3 > j; i -= 4) {
            const double* z0 = row(i);
            const double* z1 = row(i - 1);
            const double* z2 = row(i - 2);
            const double* z3 = row(i - 3);
            double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
            for (int k = j + 1; k <= last; ++k) {
                const double l = column[k];
                s0 -= z0[k] * l;
                s1 -= z1[k] * l;
                s2 -= z2[k] * l;
                s3 -= z3[k] * l;
            }
            set(i, s0 / pivot);
            set(i - 1, s1 / pivot);
            set(i - 2, s2 / pivot);
            set(i - 3, s3 / pivot);
        }
        for (; i > j; --i) {
            const double* z = row(i);
            double sum = 0.0;
            for (int k = j + 1; k <= last; ++k) sum -= z[k] * column[k];
            set(i, sum / pivot);
        }
        const double* z = row(j);
        double sum = 1.0 / pivot;
        for (int k = j + 1; k <= last; ++k) sum -= z[k] * column[k];
        row(j)[j] = sum / pivot;
        trace += row(j)[j];
    }
    return trace;
}

double LsInterpolator::expectedErrorOfLastFill() {
    if (filledCount_ <= 0) return -1.0;
    const double trace = 2.0 * inverseTrace(filledCount_);
    return std::isfinite(trace) ? trace : -1.0;
}

double LsInterpolator::expectedError(int length, int start, int count, const double* a) {
    preparedRows_ = 0;
    if (count <= 0 || count > maxCount_ || !afford()) return -1.0;
    // The normal matrix does not depend on the samples: any values will do for building it.
    build(nullptr, length, start, count, a);
    if (factorise(count) < count) return -1.0;
    // The matrix holds every error term twice over, looking back and looking ahead: the
    // covariance of the fill's error is about twice its inverse, not the inverse.
    const double trace = 2.0 * inverseTrace(count);
    return std::isfinite(trace) ? trace : -1.0;
}

}  // namespace quillmere::interpolation

namespace quillmere::interpolation {

// One error term over signal[first .. first + order], some of whose samples are unknown:
// the known ones move to the right-hand side, the unknown ones add to the normal matrix.
// Two unknowns in one term lie within `order` positions, so within `order` unknowns of each
// other: the matrix is banded in the unknowns' numbering as in a run's.
void LsInterpolator::addMaskedTerm(const double* signal, int first, const unsigned char* unknown,
                                   const double* c, bool matrix) {
    const int w = order_ + 1;
    double known = 0.0;
    int unknowns = 0;
    for (int j = 0; j <= order_; ++j) {
        if (unknown[first + j] != 0) ++unknowns;
        if (unknown[first + j] == 0 && signal != nullptr) known += c[j] * signal[first + j];
    }
    pace(matrix ? static_cast<int64_t>(unknowns + 1) * w : w + unknowns);
    for (int j = 0; j <= order_; ++j) {
        if (unknown[first + j] == 0) continue;
        const int u = slot_[first + j];
        rhs_[u] -= c[j] * known;
        if (!matrix) continue;
        double* row = band_.data() + static_cast<std::size_t>(u) * w;
        for (int k = 0; k <= j; ++k) {
            if (unknown[first + k] != 0) row[u - slot_[first + k]] += c[j] * c[k];
        }
    }
}

// addKnownTerms() for a masked fill: the right-hand side's part of `terms` error terms over
// signal[first + t .. first + t + order] (t = 0, 1, ...), as addMaskedTerm() without the
// matrix, for those that hold an unknown; four terms' known parts summed at once.
void LsInterpolator::addMaskedKnownTerms(const double* signal, int first, int terms,
                                         const unsigned char* unknown, const double* c) {
    const int w = order_ + 1;
    for (int t = 0; t < terms; t += 4) {
        const int group = std::min(4, terms - t);
        double known[4] = {0.0, 0.0, 0.0, 0.0};
        const int at = first + t;
        if (group == 4) {
            for (int j = 0; j <= order_; ++j) {
                const double cj = c[j];
#pragma GCC unroll 4
                for (int g = 0; g < 4; ++g) {
                    const int n = at + g + j;
                    known[g] += unknown[n] == 0 ? cj * signal[n] : 0.0;
                }
            }
        } else {
            for (int g = 0; g < group; ++g) {
                for (int j = 0; j <= order_; ++j) {
                    const int n = at + g + j;
                    if (unknown[n] == 0) known[g] += c[j] * signal[n];
                }
            }
        }
        for (int g = 0; g < group; ++g) {
            const int from = at + g;
            int unknowns = 0;
            for (int j = 0; j <= order_; ++j) unknowns += unknown[from + j] != 0 ? 1 : 0;
            if (unknowns == 0) continue;
            pace(w + unknowns);
            for (int j = 0; j <= order_; ++j) {
                if (unknown[from + j] != 0) rhs_[slot_[from + j]] -= c[j] * known[g];
            }
        }
    }
}

// Numbers the unknowns and builds their normal equations; returns how many there are, or
// -1 when they are too many or the span too long.
int LsInterpolator::buildMasked(const double* signal, int length, const unsigned char* unknown,
                                const double* a) {
    filledCount_ = 0;
    if (length <= 0 || length > maxSpan_) return -1;
    const int p = order_;
    int count = 0, first = -1, last = -1;
    for (int n = 0; n < length; ++n) {
        slot_[n] = -1;
        if (unknown[n] == 0) continue;
        if (count == maxCount_) return -1;
        slot_[n] = count++;
        if (first < 0) first = n;
        last = n;
    }
    if (count == 0) return 0;
    std::fill(band_.begin(), band_.begin() + static_cast<std::ptrdiff_t>(count) * (p + 1), 0.0);
    std::fill(rhs_.begin(), rhs_.begin() + count, 0.0);
    auto holds = [&](int from) {
        for (int j = 0; j <= p; ++j) {
            if (unknown[from + j] != 0) return true;
        }
        return false;
    };
    // Every term that involves an unknown lies inside the signal: the entry for two
    // unknowns depends only on how far apart they lie (see lagProducts()).
    const bool whole = first >= p && last + p <= length - 1;
    // Forward terms e[n] = sum_k a_k x[n-k] over positions n - p .. n, coefficients in
    // position order.
    for (int j = 0; j <= p; ++j) term_[j] = a[p - j];
    const bool terms = !whole || signal != nullptr;
    const int forwardFrom = std::max(first, p), forwardTo = std::min(length - 1, last + p);
    const int backwardFrom = std::max(0, first - p), backwardTo = std::min(last, length - 1 - p);
    if (whole && signal != nullptr) {
        addMaskedKnownTerms(signal, forwardFrom - p, forwardTo - forwardFrom + 1, unknown,
                            term_.data());
    }
    for (int n = forwardFrom; terms && !whole && n <= forwardTo; ++n) {
        if (holds(n - p)) addMaskedTerm(signal, n - p, unknown, term_.data(), true);
    }
    // Backward terms e[n] = sum_k a_k x[n+k] over positions n .. n + p.
    if (whole && signal != nullptr) {
        addMaskedKnownTerms(signal, backwardFrom, backwardTo - backwardFrom + 1, unknown, a);
    }
    for (int n = backwardFrom; terms && !whole && n <= backwardTo; ++n) {
        if (holds(n)) addMaskedTerm(signal, n, unknown, a, true);
    }
    if (!whole) return count;
    lagProducts(a);
    pace(static_cast<int64_t>(count) * (p + 1));
    for (int n = first; n <= last; ++n) {
        if (slot_[n] < 0) continue;
        double* row = band_.data() + static_cast<std::size_t>(slot_[n]) * (p + 1);
        for (int m = std::max(first, n - p); m <= n; ++m) {
            if (slot_[m] >= 0) row[slot_[n] - slot_[m]] = lag_[n - m];
        }
    }
    return count;
}

bool LsInterpolator::interpolateMasked(double* signal, int length, const unsigned char* unknown,
                                       const double* a) {
    preparedRows_ = 0;
    if (!afford()) return false;
    const int count = buildMasked(signal, length, unknown, a);
    if (count <= 0) return false;
    if (factorise(count) < count) return false;
    solve(count, rhs_.data());
    for (int i = 0; i < count; ++i) {
        if (!std::isfinite(rhs_[i])) return false;
    }
    for (int n = 0; n < length; ++n) {
        if (slot_[n] >= 0) signal[n] = rhs_[slot_[n]];
    }
    filledCount_ = count;
    return true;
}

double LsInterpolator::expectedErrorMasked(int length, const unsigned char* unknown,
                                           const double* a) {
    preparedRows_ = 0;
    if (!afford()) return -1.0;
    const int count = buildMasked(nullptr, length, unknown, a);
    if (count <= 0) return -1.0;
    if (factorise(count) < count) return -1.0;
    const double trace = 2.0 * inverseTrace(count);
    return std::isfinite(trace) ? trace : -1.0;
}

}  // namespace quillmere::interpolation
