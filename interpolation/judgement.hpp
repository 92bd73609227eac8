// Judgement of the interpolating repair: whether a filled run, or a filled cluster of
// clicks, is kept or given back its input. A fill is kept where it is sure to come closer to
// the original than the damaged input: the run is a click, not a change of the programme (a
// note's attack, a pluck, a consonant); the fill stays within the range of the programme
// around it; and what it changes outweighs by far the error it is expected to make.
#pragma once

#include <cstdint>
#include <vector>

#include "interpolation/ar_model.hpp"
#include "interpolation/design.hpp"
#include "interpolation/error_scale.hpp"
#include "interpolation/fill.hpp"
#include "interpolation/ls_interpolator.hpp"
#include "interpolation/signal_window.hpp"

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
// A cluster of clicks (filled with the samples between them known) whose fill is expected to
// miss by at most kTiedGain error variances per sample filled, where the programme's level
// does not step across it, is kept at kTiedSureness instead. Such fills miss by about what
// their model says (measured on recorded crackle: the median of the actual over the expected
// error 1.3); the fills of clusters that made recordings worse at this factor were tied
// loosely (band-limited speech, several hundred to thousands of variances a sample) or lay on
// drum hits (a level step of 3 to 6), or spanned more than 10 ms (a syllable's edge within
// it, in recorded speech).
inline constexpr double kTiedSureness = 16.0;
inline constexpr double kTiedGain = 300.0;
inline constexpr double kTiedSpanSeconds = 0.010;
// A fill whose expected error per sample filled exceeds this many error variances is tied to
// its context too weakly to be trusted whatever it changes (a band-limited programme, whose
// empty band no model pins down, fills a long run with a large, slow error).
inline constexpr double kMostGain = 1e4;
// A run can be a change of the programme only where its level (the median magnitude over a
// hop on each side) differs by more than this factor across it.
inline constexpr double kLevelStep = 2.0;
// Where the level steps, a fill is kept only at this sureness instead: the model's error
// variance, fitted over programme that changes there, says less about the fill (measured
// on recorded drums and speech: at kSureness, fills on drum hits and syllables' edges
// changed undamaged recordings by up to -3 dBFS; at this factor none did).
inline constexpr double kStepSureness = 64.0;
// Where the level steps, a run that does not tower over the programme around it is taken
// for an onset unless it is a cluster of clicks or at most this long: a micro-click of
// crackle or a spike inside a syllable is too short to be a note's attack, which lasts
// longer than the longest click (measured on recorded speech: a sixth of its clicks were
// left alone as onsets without this).
inline constexpr double kShortRunSeconds = 0.002;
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
    // model); its input from `origin` on is in `saved`. For a fill under a mask, `mask` flags
    // the samples filled, from the fill model's order before `start`, and `clicks` is how
    // many clicks it holds (more than one: a cluster); null and 0 for a run.
    RunOutcome judge(const SignalWindow& w, Filler& filler, int channel, int64_t origin,
                     int64_t start, int64_t end, const double* saved, const unsigned char* mask,
                     int clicks);
    // Whether the run [start, end) of a channel, its input still in place, holds a change of
    // the programme beside its clicks: where the level steps across it, one of its flagged
    // stretches (a seed grown as the run finder grows it) is explained by one change on its
    // own. A note's attack and a click just after it make one run; a fill of it, across the
    // attack, follows neither side.
    bool holdsAnOnset(const SignalWindow& w, int channel, int64_t start, int64_t end);
    // Whether the programme's level is held on both sides of [start, end) and steps across it.
    bool levelStepsAcross(const SignalWindow& w, int channel, int64_t start, int64_t end);
    // Forgets the levels beside the last run asked about: a new run's repair begins (the
    // window may have moved or been refilled since).
    void forgetLevels() { levels_.held = false; }
    // What the last fill judged kept is expected to gain: the energy it takes away less twice
    // the error it is expected to make (under the model, the input's error is what the fill
    // takes away less the fill's own error). Infinite for a run holding missing samples.
    double lastGain() const { return lastGain_; }

  private:
    bool oneBoundary(const SignalWindow& w, int channel, int64_t origin, int64_t start, int64_t end,
                     const double* saved);
    double levelOf(const SignalWindow& w, int channel, int64_t from, int64_t to);
    void levelsBeside(const SignalWindow& w, int channel, int64_t start, int64_t end,
                      double& before, double& after);
    bool seededByLinkAlone(const SignalWindow& w, int channel, int64_t start, int64_t end);

    Design design_;
    ModelFitter fitter_;
    LsInterpolator fillInterpolator_;  // for the expected error of a fill
    ErrorScale scales_;
    // A model of the programme on one side of a run; the input over a run with the
    // model's reach of programme on each side, its prediction errors, and how many of them
    // stand out before each split of the run.
    std::vector<double> sideModel_, runInput_, runError_;
    std::vector<int> splitCount_;
    double lastGain_ = 0.0;
    struct Levels {
        bool held = false;
        int channel = 0;
        int64_t start = 0, end = 0;
        double before = 0.0, after = 0.0;
    } levels_;
    std::vector<double> scratch_;
};

}  // namespace quillmere::interpolation
