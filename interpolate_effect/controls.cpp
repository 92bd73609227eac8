/*
 * Limits the threshold and length limit to their ranges; the three switches pass through
 * unchanged.
 */
#include "interpolate_effect/controls.hpp"

#include <algorithm>
#include <cmath>

namespace quillmere::interpolate {

namespace {

// NaN is tested first because it compares false with both bounds, so std::clamp would hand it
// back. An infinity ends at the nearer bound.
double within(double value, double lowest, double highest, double otherwise) {
    return std::isnan(value) ? otherwise : std::clamp(value, lowest, highest);
}

}  // namespace

Controls clamped(const Controls& controls) {
    Controls c = controls;
    c.threshold =
        within(c.threshold, kThresholdLowest, kThresholdHighest, interpolation::kDefaultThreshold);
    c.maxLengthMs = within(c.maxLengthMs, kMaxLengthLowestMs, kMaxLengthHighestMs,
                           interpolation::kDefaultMaxLengthMs);
    return c;
}

}  // namespace quillmere::interpolate
