/*
 * Turns the settings and the sample rate into sample counts and thresholds, in dependency order:
 * the frame length bounds the model orders and run lengths, and the detection order sets the fill
 * order and merge gap.
 */
#include "interpolation/design.hpp"

#include <algorithm>
#include <cmath>

namespace quillmere::interpolation {

Design makeDesign(const Settings& settings, double sampleRate) {
    Design d;
    d.sampleRate = std::isfinite(sampleRate) ? std::clamp(sampleRate, 1000.0, 2e6) : 44100.0;
    d.frame = std::max(16, static_cast<int>(std::lround(kFrameSeconds * d.sampleRate)));
    d.hop = d.frame / 2;
    const int autoOrder = std::clamp(static_cast<int>(std::lround(kOrderPerFrame * d.frame)),
                                     kMinAutoOrder, kMaxAutoOrder);
    // Zero or a negative setting selects the automatic order: at 44.1 kHz a frame of 1103 samples
    // gives 22, hence a fill order of 88.
    d.order = std::clamp(settings.order > 0 ? settings.order : autoOrder, 1, d.frame / 4);
    d.fillOrder = std::clamp(kFillOrderRatio * d.order, 1, d.frame / 4);
    d.widen = std::max(2, static_cast<int>(std::lround(kWidenSeconds * d.sampleRate)));
    d.tightWiden = std::max(1, static_cast<int>(std::lround(kTightWidenSeconds * d.sampleRate)));
    d.tail = static_cast<int>(std::lround(kTailSeconds * d.sampleRate));
    d.mergeGap = d.fillOrder;
    // A length that is not finite becomes 0 here and then 1 sample in the clamp.
    const double ms = std::isfinite(settings.maxLengthMs) ? settings.maxLengthMs : 0.0;
    d.maxLength = std::clamp(static_cast<int>(std::lround(ms * 1e-3 * d.sampleRate)), 1, d.frame);
    // Needs maxLength already set: being at most a frame, it keeps the bounds in the order
    // std::clamp requires.
    d.maxSpan = std::clamp(static_cast<int>(std::lround(kClusterSeconds * d.sampleRate)),
                           d.maxLength, d.frame);
    d.threshold = std::isfinite(settings.threshold) && settings.threshold > 0.0 ? settings.threshold
                                                                                : kDefaultThreshold;
    d.extendThreshold = d.threshold * kExtendRatio;
    d.link = settings.link;
    return d;
}

}  // namespace quillmere::interpolation
