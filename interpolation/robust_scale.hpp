// A robust scale of values centred on 0 (prediction errors): the median of their magnitudes,
// scaled to estimate a Gaussian's standard deviation. Unlike the RMS, a few large values (the
// clicks) barely move it.
#pragma once

namespace quillmere::interpolation {

// The median of v[0 .. count), reordering v. count > 0.
double medianInPlace(double* v, int count);

// 1.4826 x the median of |v[i]| over v[0 .. count), count > 0; `scratch` holds count values.
// Never allocates.
double robustScale(const double* v, int count, double* scratch);

}  // namespace quillmere::interpolation
