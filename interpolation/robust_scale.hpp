// A robust location and scale of a set of values: the median, and the median absolute
// deviation from it scaled to estimate a Gaussian's standard deviation. Unlike the RMS, a
// few large values (the clicks) barely move either.
#pragma once

namespace quillmere::interpolation {

struct RobustScale {
    double centre = 0.0;
    double scale = 0.0;  // 1.4826 x the median absolute deviation
};

// The median of v[0 .. count), reordering v. count > 0.
double medianInPlace(double* v, int count);

// Of v[0 .. count), count > 0; `scratch` holds count values. Never allocates.
RobustScale robustScale(const double* v, int count, double* scratch);

}  // namespace quillmere::interpolation
