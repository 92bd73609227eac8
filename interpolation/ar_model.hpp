// Autoregressive modelling of a stretch of audio: the model x[n] ~ -sum a_k x[n-k] fitted by
// the autocorrelation method (Hann-windowed frame, Levinson-Durbin recursion), and the two
// inverse filters that turn a signal into its prediction error, looking back (forward error)
// or ahead (backward error). Coefficients are stored with a_0 = 1, so the prediction error
// is e[n] = sum_{k=0..p} a_k x[n-k].
#pragma once

#include <vector>

namespace quillmere::interpolation {

class ModelFitter {
  public:
    // Frames of up to `maxFrame` samples, models of order `order`. The window is a Hann
    // window, or with `taper` below 1 a Tukey window whose cosine edges take that share of
    // the frame (a flatter window resolves closer partials).
    ModelFitter(int maxFrame, int order, double taper = 1.0);

    int order() const { return order_; }

    // Fits the model to x[0 .. count). Writes order() + 1 coefficients (a_0 = 1). A frame
    // with no energy, or one too short to estimate anything, gives the model that predicts
    // nothing (a_k = 0 for k > 0). Never allocates.
    void fit(const double* x, int count, double* coefficients);

  private:
    const double* window(int count);

    int order_;
    double taper_;
    std::vector<double> fullWindow_;   // Hann window of the full frame length
    std::vector<double> shortWindow_;  // the window of a shorter frame, made when needed
    int shortCount_ = -1;              // its length
    std::vector<double> windowed_;
    std::vector<double> lags_;
    std::vector<double> scratch_;
};

// Solves the normal equations of order `order` from the autocorrelation lags r[0 .. order]
// (Levinson-Durbin). Writes a[0 .. order] with a[0] = 1; where the recursion stops being
// stable (reflection coefficient not below 1 in magnitude) the remaining coefficients stay 0.
// `scratch` holds order + 1 values.
void levinsonDurbin(const double* r, int order, double* a, double* scratch);

// e[i] = sum_{k=0..order} a[k] x[i-k] for i in [0, count): x must be readable from
// x[-order].
void forwardError(const double* x, int count, const double* a, int order, double* e);

// e[i] = sum_{k=0..order} a[k] x[i+k] for i in [0, count): x must be readable up to
// x[count - 1 + order]. With the autocorrelation method the backward predictor has the same
// coefficients as the forward one.
void backwardError(const double* x, int count, const double* a, int order, double* e);

}  // namespace quillmere::interpolation
