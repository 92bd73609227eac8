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

double medianInPlace(double* v, int count) {
    pace(kSelectOps * count);
    double* middle = v + count / 2;
    std::nth_element(v, middle, v + count);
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
