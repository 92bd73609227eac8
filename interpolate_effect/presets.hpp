// The effect's factory presets: the repair's settings for a few kinds of material, each a
// starting point to adjust by ear (with Listen on, what is removed should be clicks alone).
// Listen and bypass are not part of a preset. The LV2 bundle's presets.ttl lists the same
// values (a test compares them).
#pragma once

#include <array>

#include "interpolate_effect/controls.hpp"

namespace quillmere::interpolate {

struct Preset {
    const char* name;  // at most 24 characters, the VST 2.4 program name's limit
    double threshold;
    double maxLengthMs;
    bool link;
};

inline constexpr std::array<Preset, 5> kPresets = {{
    // The renderer's defaults.
    {"Default", interpolation::kDefaultThreshold, interpolation::kDefaultMaxLengthMs, false},
    // Sparse ticks on clean vinyl: a higher threshold leaves transients of the music alone.
    {"Vinyl, light ticks", 15.0, 2.0, false},
    // Worn vinyl with dense crackle: a lower threshold finds the small clicks too.
    {"Vinyl, dense crackle", 6.0, 5.0, false},
    // Shellac transfers, mono in two channels: the clicks are the same in both, and longer.
    {"Shellac 78, linked", 8.0, 10.0, true},
    // Speech: plosives stand out as clicks do, so the threshold is higher.
    {"Spoken word", 12.0, 3.0, false},
}};

inline Controls controlsOf(const Preset& p) {
    Controls c;
    c.threshold = p.threshold;
    c.maxLengthMs = p.maxLengthMs;
    c.link = p.link;
    return c;
}

}  // namespace quillmere::interpolate
