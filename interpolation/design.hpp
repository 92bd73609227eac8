// The controls of the interpolating repair and the quantities derived from them and the
// sample rate: analysis frame, model order, widening, merging and length limit, all in
// samples.
#pragma once

#include <algorithm>

namespace quillmere::interpolation {

inline constexpr double kDefaultThreshold = 10.0;
inline constexpr double kDefaultMaxLengthMs = 5.0;
inline constexpr double kFrameSeconds = 0.025;  // analysis frame; frames overlap by half
inline constexpr double kOrderPerFrame = 0.02;
inline constexpr int kMinAutoOrder = 8;
inline constexpr int kMaxAutoOrder = 80;
// Runs are filled under a model this many times the detection order: a long gap in
// music of many partials needs more poles than telling a click from it does.
inline constexpr int kFillOrderRatio = 4;
inline constexpr double kWidenSeconds = 0.000075;
// The clicks of a cluster filled alone are widened by less: a micro-click of crackle is one
// to three samples, and the unknowns of every click of a cluster add to its fill's error
// (measured on recorded crackle at 44.1 to 96 kHz: the full widening left a third of the
// clusters' fills short of the sureness they needed; this one, about two samples at 44.1
// kHz, took the damage energy of crackle down by a further third without touching more of
// the undamaged recordings).
inline constexpr double kTightWidenSeconds = 0.00005;
inline constexpr double kTailSeconds = 0.0003;  // most a run is widened by after its end
// Clicks closer together than the fill model's reach are filled as one system, the known
// samples between them kept; such a cluster (the micro-clicks of a crackle) may span up to
// this long.
inline constexpr double kClusterSeconds = 0.015;
// Runs grow over neighbours whose error exceeds this share of the threshold.
inline constexpr double kExtendRatio = 0.5;
// Below this the error scale is taken as this: errors smaller than threshold x this are
// never clicks (about the level of 24-bit quantisation).
inline constexpr double kScaleFloor = 1e-7;

inline double floored(double scale) {
    return std::max(scale, kScaleFloor);
}

struct Settings {
    // A sample is a click where its prediction error stands this many robust standard
    // deviations away from the frame's typical error, looking back and looking ahead.
    double threshold = kDefaultThreshold;
    // Longest run that is interpolated; longer ones are left as they are and reported.
    double maxLengthMs = kDefaultMaxLengthMs;
    // Model order; 0 chooses it from the sample rate.
    int order = 0;
    // A click found in one channel of a pair also marks the other channel where its error
    // exceeds the lower extension threshold.
    bool link = false;
};

struct Design {
    double sampleRate = 44100.0;
    int frame = 0;       // analysis frame length
    int hop = 0;         // distance between frames (half a frame)
    int order = 0;       // model order p
    int fillOrder = 0;   // order of the model that fills runs
    int widen = 0;       // samples added on each side of a flagged stretch
    int tightWiden = 0;  // the same for the clicks of a cluster filled alone
    int tail = 0;        // most samples added after it besides
    int mergeGap = 0;    // runs closer than this are merged (the fill model's order)
    int maxLength = 0;   // longest run interpolated, and most samples filled in a cluster
    int maxSpan = 0;     // longest stretch a cluster of runs may span
    double threshold = kDefaultThreshold;
    double extendThreshold = kDefaultThreshold * kExtendRatio;
    bool link = false;
};

// Rates outside 1 kHz ... 2 MHz (or not finite) are processed as the nearest end (44.1 kHz
// for non-finite ones); controls out of range are brought into range.
Design makeDesign(const Settings& settings, double sampleRate);

}  // namespace quillmere::interpolation
