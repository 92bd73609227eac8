// The VST 2.4 parameters of the interpolating effect: host values 0 ... 1 to the controls
// and back, and their display texts in the controls' units. The threshold and the length
// limit run logarithmically over their ranges (the defaults, 10 deviations and 5 ms, lie at a
// third and two thirds); the switches are on from one half.
#pragma once

#include <array>
#include <cstdint>

#include "interpolate_effect/controls.hpp"

namespace quillmere::interpolate {

enum Parameter : int32_t { kThreshold, kMaxLength, kLink, kListen, kBypass, kParameterCount };
using HostValues = std::array<float, kParameterCount>;

Controls controlsOf(const HostValues& values);
HostValues hostValuesOf(const Controls& controls);

// Into a buffer of limit + 1 bytes: the value in units ("10.0", "5.00", "On") and the unit
// ("dev", "ms", "").
void displayText(int32_t index, const HostValues& values, char* text, int limit);
const char* unitText(int32_t index);

}  // namespace quillmere::interpolate
