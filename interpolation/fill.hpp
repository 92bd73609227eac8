// Filling of the interpolating repair: a run, or a cluster of clicks, replaced by
// least-squares interpolation under the models fitted around it. A run is filled first under
// its block's detection model, then under a model fitted over the frame around it as it is
// now (its other clicks left out), and at last under the fill model, of the higher order
// that a long gap in music of many partials needs. The last models fitted are kept: the
// steps that judge how far the damage reaches and whether the fill is kept measure the
// error around the run under them.
#pragma once

#include <cstdint>
#include <vector>

#include "interpolation/ar_model.hpp"
#include "interpolation/design.hpp"
#include "interpolation/detection.hpp"
#include "interpolation/ls_interpolator.hpp"
#include "interpolation/signal_window.hpp"

namespace quillmere::interpolation {

// Refits of a run's model around the run once it is filled, each followed by a new fill.
inline constexpr int kRunRefits = 1;
// The fill model's window: cosine edges over this share of the frame, flat between them (the
// many partials of music resolved more sharply than under a Hann window).
inline constexpr double kFillTaper = 0.5;

class Filler {
  public:
    explicit Filler(const Design& design);

    // Fills [start, end) of a channel by interpolation, then again with models fitted around
    // the run. Returns false when a system is ill-conditioned (the run may then hold a
    // partial fill).
    bool fill(SignalWindow& w, Detector& detector, int channel, int64_t start, int64_t end);
    // Fills [start, end) again under the fill model as it is.
    bool refill(SignalWindow& w, int channel, int64_t start, int64_t end);
    // Fills the samples of the cluster [start, end) flagged in `mask` (which starts the fill
    // model's order before `start`) as one system. Returns false when that system is
    // ill-conditioned or too large.
    bool fillCluster(SignalWindow& w, Detector& detector, int channel, int64_t start, int64_t end,
                     const unsigned char* mask);

    // The expected error of the last fill under the fill model (LsInterpolator::
    // expectedError() or expectedErrorMasked()), from the factor that fill left, when it
    // filled [start, end) (a cluster when `cluster`); NaN when the last fill was another.
    double expectedErrorOfLastFill(int64_t start, int64_t end, bool cluster);

    // The models of the last fill: the run's, of the detection order, and the fill model.
    const double* runModel() const { return runModel_.data(); }
    const double* fillModel() const { return fillModel_.data(); }

  private:
    bool overshoots(const SignalWindow& w, int channel, int64_t start, int64_t end, int64_t from,
                    int64_t to) const;

    Design design_;
    ModelFitter fitter_;
    LsInterpolator interpolator_;
    ModelFitter fillFitter_;  // of the higher order that fills runs
    LsInterpolator fillInterpolator_;
    std::vector<double> runModel_;
    std::vector<double> fillModel_;
    // What the fill interpolator's factor is of: the last fill under the fill model.
    int64_t lastStart_ = 0, lastEnd_ = 0;
    bool lastCluster_ = false, lastFilled_ = false;
};

}  // namespace quillmere::interpolation
