#include "interpolation/robust_scale.hpp"

#include <algorithm>
#include <cmath>

#include "interpolation/work_meter.hpp"

namespace quillmere::interpolation {

// 1 / Phi^-1(3/4): the median magnitude of a centred Gaussian times this is its standard
// deviation.
inline constexpr double kMadToSigma = 1.482602218505602;

// A selection costs some comparisons and moves per value, counted as this many operations.
inline constexpr int64_t kSelectOps = 16;

namespace {

// Rounds of partitioning before the rest of the range is left to std::nth_element: a few
// more than random values take, so that many equal values (digital silence) stay linear.
constexpr int kPartitionRounds = 24;
// A range this short is sorted.
constexpr int kSortBelow = 16;

// Puts the k-th smallest of v[0 .. count) at v[k], the smaller ones before it and the larger
// after. Partitions without branches on the values (a median of three as the pivot, every
// value swapped into place unconditionally), which mispredicts far less than
// std::nth_element on the random values of prediction errors; the k-th value, and so every
// median, is the same whichever way it is found. No value may be NaN.
void select(double* v, int count, int k) {
    int lo = 0, hi = count;  // v[k] lies in [lo, hi)
    for (int round = 0; hi - lo > kSortBelow; ++round) {
        if (round == kPartitionRounds) {
            std::nth_element(v + lo, v + k, v + hi);
            return;
        }
        const int mid = lo + (hi - lo) / 2;
        if (v[mid] < v[lo]) std::swap(v[mid], v[lo]);
        if (v[hi - 1] < v[mid]) std::swap(v[hi - 1], v[mid]);
        if (v[mid] < v[lo]) std::swap(v[mid], v[lo]);
        // The pivot waits at the end while the rest is split into less and not less.
        std::swap(v[mid], v[hi - 1]);
        const double pivot = v[hi - 1];
        int less = lo;
        for (int j = lo; j < hi - 1; ++j) {
            const double x = v[j];
            v[j] = v[less];
            v[less] = x;
            less += x < pivot ? 1 : 0;
        }
        std::swap(v[less], v[hi - 1]);
        if (k == less) return;
        if (k < less) {
            hi = less;
        } else {
            lo = less + 1;
        }
    }
    for (int i = lo + 1; i < hi; ++i) {
        const double x = v[i];
        int j = i;
        for (; j > lo && x < v[j - 1]; --j) v[j] = v[j - 1];
        v[j] = x;
    }
}

}  // namespace

double medianInPlace(double* v, int count) {
    pace(kSelectOps * count);
    double* middle = v + count / 2;
    bool ordered = true;  // no NaN
    for (int i = 0; i < count; ++i) ordered = ordered && v[i] == v[i];
    if (ordered) {
        select(v, count, count / 2);
    } else {
        std::nth_element(v, middle, v + count);
    }
    const double upper = *middle;
    if (count % 2 == 1) return upper;
    const double lower = *std::max_element(v, middle);
    return 0.5 * (lower + upper);
}

double robustScale(const double* v, int count, double* scratch) {
    for (int i = 0; i < count; ++i) scratch[i] = std::fabs(v[i]);
    return kMadToSigma * medianInPlace(scratch, count);
}

}  // namespace quillmere::interpolation
