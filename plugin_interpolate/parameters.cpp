/*
 * Translates between the host's 0 ... 1 values and the effect's controls, and writes the controls
 * as text. The two directions undo each other up to rounding, except that a switch comes back as
 * exactly 0 or 1: 0.7 returns as 1. Display texts are made from the converted controls, so they
 * show the range the effect works with.
 */
#include "plugin_interpolate/parameters.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "vst24/audio_effect.hpp"

namespace quillmere::interpolate {

namespace {

// value 0 ... 1 to lowest ... highest, evenly in the logarithm, and back.
double logScale(float value, double lowest, double highest) {
    const double v = std::clamp(static_cast<double>(value), 0.0, 1.0);
    // With a range of 1 to 1000, a value of one third gives 1000^(1/3) = 10. The outer clamp
    // catches rounding in pow that would land just past an end.
    return std::clamp(lowest * std::pow(highest / lowest, v), lowest, highest);
}

// The inverse of logScale: in a range of 1 to 1000, x = 10 gives log 10 / log 1000 = one third.
// Both bounds must be positive and differ.
float logValue(double x, double lowest, double highest) {
    return static_cast<float>(
        std::clamp(std::log(x / lowest) / std::log(highest / lowest), 0.0, 1.0));
}

}  // namespace

Controls controlsOf(const HostValues& v) {
    Controls c;
    c.threshold = logScale(v[kThreshold], kThresholdLowest, kThresholdHighest);
    c.maxLengthMs = logScale(v[kMaxLength], kMaxLengthLowestMs, kMaxLengthHighestMs);
    c.link = v[kLink] >= 0.5f;
    c.listen = v[kListen] >= 0.5f;
    c.bypass = v[kBypass] >= 0.5f;
    return c;
}

HostValues hostValuesOf(const Controls& controls) {
    const Controls c = clamped(controls);
    HostValues v{};
    v[kThreshold] = logValue(c.threshold, kThresholdLowest, kThresholdHighest);
    v[kMaxLength] = logValue(c.maxLengthMs, kMaxLengthLowestMs, kMaxLengthHighestMs);
    v[kLink] = c.link ? 1.0f : 0.0f;
    v[kListen] = c.listen ? 1.0f : 0.0f;
    v[kBypass] = c.bypass ? 1.0f : 0.0f;
    return v;
}

void displayText(int32_t index, const HostValues& values, char* text, int limit) {
    // A negative limit would turn into a huge size in the cast below.
    if (text == nullptr || limit < 0) return;
    const Controls c = controlsOf(values);
    // Stays empty for an unknown index, so the host's buffer still gets a valid text.
    char shown[32] = "";
    switch (index) {
        case kThreshold:
            std::snprintf(shown, sizeof shown, "%.1f", c.threshold);
            break;
        case kMaxLength:
            std::snprintf(shown, sizeof shown, "%.2f", c.maxLengthMs);
            break;
        case kLink:
        case kListen:
        case kBypass:
            std::snprintf(shown, sizeof shown, "%s", values[index] >= 0.5f ? "On" : "Off");
            break;
        default:
            break;
    }
    vst24::copyText(text, shown, static_cast<std::size_t>(limit));
}

const char* unitText(int32_t index) {
    switch (index) {
        case kThreshold:
            return "dev";
        case kMaxLength:
            return "ms";
        default:
            return "";
    }
}

}  // namespace quillmere::interpolate
