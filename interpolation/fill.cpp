#include "interpolation/fill.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillmere::interpolation {

Filler::Filler(const Design& design)
    : design_(design),
      fitter_(design.frame, design.order),
      interpolator_(design.maxLength, design.order),
      fillFitter_(design.frame, design.fillOrder, kFillTaper),
      fillInterpolator_(design.maxLength, design.fillOrder, design.maxSpan + 2 * design.fillOrder),
      runModel_(design.order + 1, 0.0),
      fillModel_(design.fillOrder + 1, 0.0) {}

// Fills [start, end) of a channel by interpolation, then again with models fitted around
// the run as it is now: the frame's model was fitted with the click left out, which leaves a
// gap that blurs the model; the filled run does not. Returns false when a system is
// ill-conditioned (the run may then hold a partial fill).
bool Filler::fill(SignalWindow& w, Detector& detector, int channel, int64_t start, int64_t end) {
    const int p = design_.order;
    const int64_t lo = std::max<int64_t>({0, w.base(), start - p});
    const int64_t hi = std::min<int64_t>(w.end(), end + p);
    double* signal = w.x(channel) + w.index(lo);
    const int span = static_cast<int>(hi - lo);
    const int at = static_cast<int>(start - lo);
    const int length = static_cast<int>(end - start);
    const double* a = detector.model(channel, (start + end) / 2 / design_.hop);
    if (!interpolator_.interpolate(signal, span, at, length, a)) return false;
    const int64_t mid = (start + end) / 2;
    const int64_t frameStart = std::max<int64_t>(0, mid - design_.frame / 2);
    const int64_t frameEnd = std::min(w.known(), frameStart + design_.frame);
    bool cleaned = false;
    for (int pass = 0; pass < kRunRefits; ++pass) {
        fitter_.fit(w.x(channel) + w.index(frameStart), static_cast<int>(frameEnd - frameStart),
                    runModel_.data());
        // Other clicks in the frame (those still to be repaired) are left out of the fit.
        cleaned = detector.refitWithoutOutliers(w, channel, frameStart, frameEnd, runModel_.data());
        if (!interpolator_.interpolate(signal, span, at, length, runModel_.data())) return false;
    }
    // The fill model is fitted on the frame with those clicks left out too, unless the fill
    // it gives overshoots everything around it: where the frame is mostly "clicks" (the
    // edges of a square wave), leaving them out leaves little of the signal.
    const int frameCount = static_cast<int>(frameEnd - frameStart);
    if (cleaned) {
        fillFitter_.fit(detector.cleanedFrame(), frameCount, fillModel_.data());
        if (!refill(w, channel, start, end)) return false;
        if (!overshoots(w, channel, start, end, frameStart, frameEnd)) return true;
        if (!interpolator_.interpolate(signal, span, at, length, runModel_.data())) return false;
    }
    fillFitter_.fit(w.x(channel) + w.index(frameStart), frameCount, fillModel_.data());
    return refill(w, channel, start, end);
}

// Whether a filled run [start, end) reaches beyond the largest magnitude of the frame
// [from, to) outside it.
bool Filler::overshoots(const SignalWindow& w, int channel, int64_t start, int64_t end,
                        int64_t from, int64_t to) const {
    double around = 0.0, inside = 0.0;
    for (int64_t n = from; n < to; ++n) {
        const double v = std::fabs(w.x(channel)[w.index(n)]);
        if (n >= start && n < end) {
            inside = std::max(inside, v);
        } else {
            around = std::max(around, v);
        }
    }
    return inside > around;
}

// Fills [start, end) again under the fill model as it is: a run grown by a few samples
// leaves the model fitted around it as good as it was.
bool Filler::refill(SignalWindow& w, int channel, int64_t start, int64_t end) {
    const int q = design_.fillOrder;
    const int64_t flo = std::max<int64_t>({0, w.base(), start - q});
    const int64_t fhi = std::min<int64_t>(w.end(), end + q);
    lastFilled_ = fillInterpolator_.interpolate(
        w.x(channel) + w.index(flo), static_cast<int>(fhi - flo), static_cast<int>(start - flo),
        static_cast<int>(end - start), fillModel_.data());
    lastStart_ = start, lastEnd_ = end, lastCluster_ = false;
    return lastFilled_;
}

double Filler::expectedErrorOfLastFill(int64_t start, int64_t end, bool cluster) {
    if (!lastFilled_ || start != lastStart_ || end != lastEnd_ || cluster != lastCluster_) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return fillInterpolator_.expectedErrorOfLastFill();
}

// Fills the samples of a cluster [start, end) marked in `mask` as one system under the
// fill model, fitted as fill() fits it (the frame around the cluster with its outliers
// interpolated away). Returns false when that system is ill-conditioned or too large.
bool Filler::fillCluster(SignalWindow& w, Detector& detector, int channel, int64_t start,
                         int64_t end, const unsigned char* mask) {
    const int q = design_.fillOrder;
    const int64_t lo = std::max<int64_t>({0, w.base(), start - q});
    const int64_t hi = std::min<int64_t>(w.end(), end + q);
    const int64_t mid = (start + end) / 2;
    const int64_t frameStart = std::max<int64_t>({0, w.base(), mid - design_.frame / 2});
    const int64_t frameEnd = std::min(w.known(), frameStart + design_.frame);
    const int frameCount = static_cast<int>(frameEnd - frameStart);
    fitter_.fit(w.x(channel) + w.index(frameStart), frameCount, runModel_.data());
    const bool cleaned =
        detector.refitWithoutOutliers(w, channel, frameStart, frameEnd, runModel_.data());
    fillFitter_.fit(cleaned ? detector.cleanedFrame() : w.x(channel) + w.index(frameStart),
                    frameCount, fillModel_.data());
    lastFilled_ =
        fillInterpolator_.interpolateMasked(w.x(channel) + w.index(lo), static_cast<int>(hi - lo),
                                            mask + (lo - (start - q)), fillModel_.data());
    lastStart_ = start, lastEnd_ = end, lastCluster_ = true;
    return lastFilled_;
}

}  // namespace quillmere::interpolation
