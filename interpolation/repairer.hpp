// The interpolating click repair of one channel or one linked channel pair, streamed: frames
// are pushed in, processed in overlapping analysis frames (model fit, inverse filtering,
// detection, interpolation of the flagged runs) and pulled out once nothing can change them
// any more. The output has exactly the input's frames, sample n for sample n; every sample
// outside a repaired run is the input's own value, bit for bit. All storage is made by the
// constructor: pushing, pulling and finishing never allocate, so memory is bounded whatever
// the length of the recording.
#pragma once

#include <cstdint>
#include <vector>

#include "ar_model.hpp"
#include "cross_predictor.hpp"
#include "design.hpp"
#include "detection.hpp"
#include "error_scale.hpp"
#include "extent.hpp"
#include "fill.hpp"
#include "ls_interpolator.hpp"
#include "robust_scale.hpp"
#include "run_finder.hpp"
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
};

struct RunReport {
    int channel = 0;          // 0 or 1 within the repairer
    int64_t start = 0;        // first sample, counted from the first frame pushed
    int64_t length = 0;       // samples
    double peakChange = 0.0;  // largest |repaired - input| inside (0 when left alone)
    RunOutcome outcome = RunOutcome::kRepaired;
};

class RunListener {
  public:
    virtual ~RunListener() = default;
    virtual void run(const RunReport& report) = 0;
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

class Repairer {
  public:
    // `channels` is 1 or 2; pushes hold at most `maxPush` frames.
    Repairer(const Settings& settings, double sampleRate, int channels, int maxPush);

    const Design& design() const { return design_; }
    int channels() const { return static_cast<int>(channels_.size()); }

    // Reports of every run found go to the listener (which must not be destroyed before
    // the repairer); none is set at first.
    void setListener(RunListener* listener) { listener_ = listener; }

    // Appends up to maxPush frames, one pointer per channel. Pull everything available
    // before the next push. Returns the frames taken (all of them, unless the calls break
    // that rule).
    int push(const double* const* in, int frames);
    // No more input: the rest is processed as the end of the recording.
    void finish();
    // Writes up to maxFrames finished frames, one pointer per channel; returns how many.
    int pull(double* const* out, int maxFrames);

    // The most frames it holds: between a push and the pulls after it, no more than this
    // lie between the last frame pulled and the last pushed.
    int64_t capacity() const { return static_cast<int64_t>(window_.capacity()); }

    int64_t framesPushed() const { return window_.end(); }
    int64_t framesPulled() const { return window_.pulled(); }

  private:
    struct Channel {
        explicit Channel(const Design& d) : finder(d.widen, d.tail, d.mergeGap, d.maxSpan) {}
        int id = 0;  // its channel in the window
        RunFinder finder;
        int64_t judgedTo = 0;  // end of the last run reported: runs never overlap
    };

    std::size_t index(int64_t position) const { return window_.index(position); }
    void advance();
    void scanBlock(int64_t from, int64_t to);
    double levelOf(const Channel& c, int64_t from, int64_t to);
    bool oneBoundary(const Channel& c, int64_t origin, int64_t start, int64_t end);
    RunOutcome judge(const Channel& c, int64_t origin, int64_t start, int64_t end, bool cluster);
    void repair(int channel, const Run& run);
    bool repairCluster(Channel& c, RunReport& r);
    void report(const RunReport& r) {
        if (listener_ != nullptr) listener_->run(r);
    }

    Design design_;
    int maxPush_;
    int lookAhead_;    // samples past a block its detection needs
    int lookBack_;     // samples before a block its detection needs
    int contextBack_;  // samples before a run its repair needs
    int modelSlots_;   // blocks whose models are kept
    // The held samples; their flags are how each sample stood out (kSeed, kGrowsLeft,
    // kGrowsRight): inside a cluster, where its clicks lie.
    SignalWindow window_;
    Detector detector_;
    Filler filler_;
    ErrorScale scales_;
    DamageExtent extent_;
    std::vector<Channel> channels_;
    ModelFitter fitter_;
    LsInterpolator fillInterpolator_;
    std::vector<double> scratch_;
    // A model of the programme on one side of a run; the input over a run with the
    // model's reach of programme on each side, its prediction errors, and how many of them
    // stand out before each split of the run.
    std::vector<double> sideModel_, runInput_, runError_;
    std::vector<int> splitCount_;
    std::vector<double> saved_;  // the input from a run's start, as far as it may grow
    RunListener* listener_ = nullptr;

    int64_t detected_ = 0;  // detection done before this
    bool ended_ = false;
};

}  // namespace quillmere::interpolation
