// The controls of the interpolating effect, their ranges and defaults: the renderer's
// `--method interpolate` options (threshold, length limit, link), and the effect's own
// listen and bypass switches.
#pragma once

#include <cfloat>

#include "interpolation/design.hpp"

// The effect's output is the renderer's bit for bit only when every double is rounded as a
// double after each operation: the x87 unit of 32-bit x86 keeps 80 bits between them unless
// the build computes in SSE2 (-msse2 -mfpmath=sse, set in CMakeLists.txt). Every file of the
// effect and of both editions includes this header, so such a build does not compile.
static_assert(FLT_EVAL_METHOD == 0,
              "floating-point arithmetic must round to each type (SSE2 on 32-bit x86, not x87)");

namespace quillmere::interpolate {

inline constexpr double kThresholdLowest = 1.0;
inline constexpr double kThresholdHighest = 1000.0;
inline constexpr double kMaxLengthLowestMs = 0.05;
inline constexpr double kMaxLengthHighestMs = 50.0;

// Hosts hand over blocks of at most this many frames at a time to the stream; longer ones
// are split.
inline constexpr int kMaxBlock = 8192;

// Bypass, listen and a change of the repair's settings are crossfaded over this long.
inline constexpr double kFadeSeconds = 0.01;

struct Controls {
    double threshold = interpolation::kDefaultThreshold;  // robust deviations
    double maxLengthMs = interpolation::kDefaultMaxLengthMs;
    bool link = false;
    bool listen = false;  // output what the repair removes (input minus repaired)
    bool bypass = false;  // output the input, delayed as the repair is
};

// The controls brought into their ranges (a non-number as the default).
Controls clamped(const Controls& controls);

inline interpolation::Settings repairSettings(const Controls& c) {
    interpolation::Settings s;
    s.threshold = c.threshold;
    s.maxLengthMs = c.maxLengthMs;
    s.link = c.link;
    return s;
}

}  // namespace quillmere::interpolate
