// Where a run's damage ends. The run finder's runs end where detection stopped seeing the
// click, which is often short of where its damage ends: a decaying tail, smooth lobes that
// the model predicts, a ringing resonance. Once a run is filled, each look past it may grow
// it (the tail under the fill model, the other channel of a pair, the energy the model's
// errors lose, the ringing); its edges are then given back the input where the fill leaves
// them within the noise. For a cluster of clicks, the mask says which of its samples are
// filled.
#pragma once

#include <cstdint>
#include <vector>

#include "interpolation/cross_predictor.hpp"
#include "interpolation/design.hpp"
#include "interpolation/error_scale.hpp"
#include "interpolation/fill.hpp"
#include "interpolation/ls_interpolator.hpp"
#include "interpolation/partner.hpp"
#include "interpolation/signal_window.hpp"

namespace quillmere::interpolation {

// Times a filled run is looked past for the rest of a decaying tail, each followed by a new
// fill; and the longest dip below the threshold inside a tail, in model orders.
inline constexpr int kTailPasses = 2;
inline constexpr int kTailGap = 1;
// What each sample a run grows by must take from the model's error energy, in units of
// the error's variance before the run.
inline constexpr double kExtentCharge = 16.0;

// A click's ringing is followed past a run when at least this many samples of the run lie
// from its peak on and a decaying two-pole resonance leaves at most this share of their
// energy unexplained; for as long as its continuation stays above this many error scales
// and this share of the click's peak.
inline constexpr int kRingSamples = 6;
inline constexpr double kRingMisfit = 0.1;
inline constexpr double kRingLevel = 2.0;
inline constexpr double kRingShare = 0.03;

// A run's edge samples are given back the input while the fill leaves them within this many
// error scales of it; and kept after all when that adds more than this many error variances
// per sample to the model's error energy around the run (a clean sample adds about one).
inline constexpr double kTrimLevel = 3.0;
inline constexpr double kTrimCharge = 8.0;
// The other channel of a pair shows where a click in one channel ends: the filter that
// predicts this channel from it has this many taps on each side of the sample, and is used
// only where its residual's scale is below this share of the signal's.
inline constexpr int kCrossHalfWidth = 2;
inline constexpr double kCrossShare = 0.1;

// Which samples of a cluster of clicks are filled.
enum class ClusterMask {
    // Each click as the run finder grows it, widened as a run is; a gap shorter than the
    // detection order between two clicks is taken for the zero crossing of one ringing
    // click, and the last click's tail for damage, as a run's fill does.
    kWide,
    // The clicks alone, each grown as the run finder grows it and widened by the tight
    // widening: every sample that stands out of nothing stays. 0 for a run of one click
    // (its fill is the run's).
    kClicks,
    // The clicks' seeds alone (the samples that stand out looking both ways), each widened
    // by the tight widening. The samples that stand out one way only just after or before
    // a click owe it to the click itself (its prediction errors reach the model's order
    // beyond it), so between the micro-clicks of dense crackle almost every sample would be
    // grown over, and the mask would be the wide one. For a run of one click, its seed
    // alone: without the tail and the widening a run is given.
    kSeeds,
};

class DamageExtent {
  public:
    explicit DamageExtent(const Design& design);

    // Each takes a run [start, end) of a channel just filled (with `filler`'s models); the
    // input as it was from `start` on (from `origin` for trim()) is in `saved`. Each returns
    // the run's new end, at least `end`.
    // The decaying tail past the run, under the fill model.
    int64_t tailEnd(const SignalWindow& w, const Filler& filler, int channel, int64_t start,
                    int64_t end);
    // The damage past the run seen in the other channel of a pair (none without one).
    int64_t crossEnd(const SignalWindow& w, int channel, int64_t start, int64_t end,
                     PairedSamples* other);
    // The end that frees the model's errors of the most energy, less a charge per sample;
    // the samples past it are the input again.
    int64_t extentEnd(SignalWindow& w, const Filler& filler, int channel, int64_t start,
                      int64_t end, const double* saved);
    // A ringing click's continuation past the run.
    int64_t ringEnd(const SignalWindow& w, const Filler& filler, int channel, int64_t start,
                    int64_t end, const double* saved);
    // Gives back the input to the run's edges where the fill leaves them within the noise of
    // it, filling the rest again; start and end become the run's new edges.
    void trim(SignalWindow& w, Filler& filler, int channel, int64_t origin, int64_t& start,
              int64_t& end, const double* saved);

    // Marks in mask() the samples of a cluster [start, end) to fill; returns how many, or 0
    // when that is all of them (no cluster, one run). See ClusterMask.
    int maskOf(const SignalWindow& w, int channel, int64_t start, int64_t end, ClusterMask kind);
    // One flag per sample from the fill model's order before the cluster's start.
    const unsigned char* mask() const { return unknown_.data(); }
    // How many clicks the last mask holds.
    int maskClicks() const { return maskClicks_; }

  private:
    double termEnergy(const SignalWindow& w, int channel, int64_t start, int64_t end,
                      const double* a, int p);

    Design design_;
    ErrorScale scales_;
    LsInterpolator interpolator_;
    CrossPredictor cross_;
    std::vector<double> scratch_;
    std::vector<double> filled_;  // a run's samples as filled, while longer runs are tried
    // Which samples of a cluster's span (from the fill model's reach before it) are filled.
    std::vector<unsigned char> unknown_;
    int maskClicks_ = 0;
};

}  // namespace quillmere::interpolation
