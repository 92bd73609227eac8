// Judgement of the interpolating repair: whether a filled run, or a filled cluster of
// clicks, is kept or given back its input. A fill is kept where it is sure to come closer to
// the original than the damaged input: the run is a click, not a change of the programme (a
// note's attack, a pluck, a consonant); the fill stays within the range of the programme
// around it; and what it changes outweighs by far the error it is expected to make.
#pragma once

#include <cstdint>
#include <vector>

#include "ar_model.hpp"
#include "design.hpp"
#include "error_scale.hpp"
#include "fill.hpp"
#include "ls_interpolator.hpp"
#include "signal_window.hpp"

namespace quillmere::interpolation {

enum class RunOutcome {
    kRepaired,
    kTooLong,         // longer than the length limit: left as it is
    kIllConditioned,  // the model ties the run too weakly to its context: left as it is
    kUncertain,       // the fill is not expected to come closer to the original than the
                      // input: left as it is
    kOutOfRange,      // the fill goes past the programme around it: left as it is
    kOnset,           // one change of the programme explains it (an attack, not a click):
                      // left as it is
    kOverBudget,      // its second of input has had all the work its repair may cost
                      // (work_budget): left as it is
};

// A fill is kept only where what it changes outweighs, by this factor, the error it is
// expected to make (both as energies over the run). At 2 the two are even on average under
// the model. On recorded music, speech and crackle the fill misses by far more than its
// model's error variance says (the programme is neither stationary nor Gaussian around the
// moments detection picks); measured against clean originals, fills kept at factors of 4 to
// 16 made recordings worse, at 32 and more hardly any did.
inline constexpr double kSureness = 32.0;
// A fill whose expected error per sample filled exceeds this many error variances is tied to
// its context too weakly to be trusted whatever it changes (a band-limited programme, whose
// empty band no model pins down, fills a long run with a large, slow error).
inline constexpr double kMostGain = 1e4;
// A run can be a change of the programme only where its level (the median magnitude over a
// hop on each side) differs by more than this factor across it.
inline constexpr double kLevelStep = 2.0;
// A run is one change of the programme when a split of it leaves no sample standing out
// by more than this many error scales of the model of the side it lies on.
inline constexpr double kBoundaryLevel = 4.0;
// A fill may reach past the largest sample within half a frame of its run by this factor,
// and no further than the input it replaces: the run may hold the waveform's crest, but a
// fill that towers over the programme around it has followed a wrong model.
inline constexpr double kRangeHeadroom = 1.25;

class Judgement {
  public:
    explicit Judgement(const Design& design);

    // Whether the filled run [start, end) of a channel is kept (filled under `filler`'s fill
    // model); its input from `origin` on is in `saved`. For a cluster, `mask` flags the
    // samples filled, from the fill model's order before `start`; null for a run.
    RunOutcome judge(const SignalWindow& w, const Filler& filler, int channel, int64_t origin,
                     int64_t start, int64_t end, const double* saved, const unsigned char* mask);

  private:
    bool oneBoundary(const SignalWindow& w, int channel, int64_t origin, int64_t start, int64_t end,
                     const double* saved);
    double levelOf(const SignalWindow& w, int channel, int64_t from, int64_t to);

    Design design_;
    ModelFitter fitter_;
    LsInterpolator fillInterpolator_;  // for the expected error of a fill
    ErrorScale scales_;
    // A model of the programme on one side of a run; the input over a run with the
    // model's reach of programme on each side, its prediction errors, and how many of them
    // stand out before each split of the run.
    std::vector<double> sideModel_, runInput_, runError_;
    std::vector<int> splitCount_;
    std::vector<double> scratch_;
};

}  // namespace quillmere::interpolation
