// The other channel of a pair as evidence of where a click in one channel ends. Over an
// analysis frame (the run and where it may grow left out) a short two-sided filter is fitted
// by least squares that predicts this channel from the other: y[n] ~ sum_{k=-K..K} h_k
// x[n+k]. A click in one channel only is in none of the other's samples, so the residual
// y - h * x shows all of it, the smooth lobes an autoregressive model predicts included;
// where the channels share little (independent instruments, mono pairs of silence), the
// residual is as large as the signal and says nothing.
#pragma once

#include <optional>
#include <vector>

namespace quillmere::interpolation {

class CrossPredictor {
  public:
    // Filters of 2 * halfWidth + 1 taps over frames of up to `maxFrame` samples.
    CrossPredictor(int halfWidth, int maxFrame);

    int halfWidth() const { return halfWidth_; }

    // Fits the filter over n in [0, count) outside [skipFrom, skipTo), then once more
    // leaving out the samples whose residual stands out by `outlier` robust standard
    // deviations (other clicks in the frame). y[n] is read for n in [0, count) and x[n] for
    // n in [-K, count + K). Returns the residual's robust scale; nothing when the system is
    // ill-conditioned or the residual's scale is not below `share` times the signal's (the
    // channels too unlike each other to tell anything). Never allocates.
    std::optional<double> fit(const double* y, const double* x, int count, int skipFrom, int skipTo,
                              double outlier, double share);

    // y[n] - sum_k h_k x[n+k] under the filter last fitted.
    double residual(const double* y, const double* x, int n) const;

  private:
    bool solve(const double* y, const double* x, int count, int skipFrom, int skipTo, double level);
    int collectResiduals(const double* y, const double* x, int count, int skipFrom, int skipTo);

    int halfWidth_;
    int taps_;
    std::vector<double> normal_;  // the normal matrix, row-major, factorised in place
    std::vector<double> rhs_;
    std::vector<double> h_;  // h_[k + K] multiplies x[n + k]
    std::vector<double> residual_;
    std::vector<double> scratch_;
};

}  // namespace quillmere::interpolation
