// The interpolating click repair of one channel or one linked channel pair, streamed: frames
// are pushed in, processed in overlapping analysis frames (model fit, inverse filtering,
// detection, interpolation of the flagged runs) and pulled out once nothing can change them
// any more. The output has exactly the input's frames, sample n for sample n; every sample
// outside a repaired run is the input's own value, bit for bit. All storage is made by the
// constructor: pushing, pulling and finishing never allocate, so memory is bounded whatever
// the length of the recording.
//
// The repairer sequences the steps, each of which decides one thing: the window holds the
// samples (signal_window), detection flags the samples that stand out (detection), the run
// finder joins them into runs (run_finder), each run is filled (fill), looked past for where
// its damage ends and trimmed (extent), and its fill kept or not (judgement).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "interpolation/ar_model.hpp"
#include "interpolation/cross_predictor.hpp"
#include "interpolation/design.hpp"
#include "interpolation/detection.hpp"
#include "interpolation/error_scale.hpp"
#include "interpolation/extent.hpp"
#include "interpolation/fill.hpp"
#include "interpolation/judgement.hpp"
#include "interpolation/ls_interpolator.hpp"
#include "interpolation/partner.hpp"
#include "interpolation/robust_scale.hpp"
#include "interpolation/run_finder.hpp"
#include "interpolation/signal_window.hpp"

namespace quillmere::interpolation {

// A run of several clicks is also filled with its clicks alone, the samples between them and
// after the last kept: crackle's micro-clicks lie among clean samples, and the error of a
// fill grows much faster than its length. That fill replaces the run's whole fill only where
// it is expected to gain at least this many times as much: the whole fill's gaps and tail
// were grown over on evidence of their own (a ringing tick's zero crossings, its tail), and
// the two figures are estimates of one model. On recorded crackle and ticks the fill of the
// clicks alone is kept far more often than the whole fill, and comes closer to the original.
inline constexpr double kTightGain = 2.0;

struct RunReport {
    int channel = 0;          // 0 or 1 within the repairer
    int64_t start = 0;        // first sample, counted from the first frame pushed
    int64_t length = 0;       // samples
    double peakChange = 0.0;  // largest |repaired - input| inside (0 when left alone)
    RunOutcome outcome = RunOutcome::kRepaired;
    // The position whose scan handed the run on (see partner.hpp): runs are reported in
    // its order.
    int64_t foundAt = 0;
};

class RunListener {
  public:
    virtual ~RunListener() = default;
    virtual void run(const RunReport& report) = 0;
};

class Repairer {
  public:
    // `channels` is 1 or 2; pushes hold at most `maxPush` frames.
    Repairer(const Settings& settings, double sampleRate, int channels, int maxPush);

    const Design& design() const { return design_; }
    int channels() const { return static_cast<int>(channels_.size()); }

    // Reports of every run found go to the listener (which must not be destroyed before
    // the repairer); none is set at first.
    void setListener(RunListener* listener) { listener_ = listener; }

    // A repairer of one channel repairs that channel of a pair whose other channel is
    // repaired by another repairer: what it reads of that channel, and tells it, goes
    // through `partner` (which must outlive the repairer). Set before the first push;
    // without a partner a single channel is repaired alone.
    void setPartner(Partner* partner) { partner_ = channels() == 1 ? partner : nullptr; }
    // A repairer of one channel takes the blocks' detection from `ahead` where it is ready
    // and was made on the samples it holds itself, and detects the others itself.
    void setDetectionAhead(DetectionAhead* ahead) { ahead_ = channels() == 1 ? ahead : nullptr; }
    // The samples the detection of the block starting at `from` reads: [first, last).
    int64_t detectionReadsFrom(int64_t from) const {
        return std::max<int64_t>(0, from - lookBack_);
    }
    int64_t detectionReadsTo(int64_t from) const { return from + design_.hop + lookAhead_; }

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
    // Blocks whose detection was taken from the detection made ahead.
    int64_t blocksTakenAhead() const { return takenAhead_; }
    int64_t framesPulled() const { return window_.pulled(); }

  private:
    // The other channel for the look past a run: this repairer's other channel, or the
    // partner's, fetched into a buffer of its own.
    class OtherChannel final : public PairedSamples {
      public:
        OtherChannel(Repairer& repairer, int channel) : repairer_(repairer), channel_(channel) {}
        const double* samples(int64_t from, int64_t to) override;

      private:
        Repairer& repairer_;
        int channel_;
    };

    struct Channel {
        explicit Channel(const Design& d) : finder(d.widen, d.tail, d.mergeGap, d.maxSpan) {}
        RunFinder finder;
        int64_t judgedTo = 0;  // end of the last run reported: runs never overlap
    };

    std::size_t index(int64_t position) const { return window_.index(position); }
    void advance();
    void detect(int64_t from, int64_t to);
    void scanBlock(int64_t from, int64_t to);
    void repair(int channel, const Run& run);
    bool attempt(int channel, const Run& run, RunReport& r);
    bool fillTight(int channel, const Run& run);
    RunReport repairWhole(int channel, const Run& run);
    bool repairCluster(int channel, RunReport& r);
    void report(RunReport r);
    void passed(int64_t position) {
        if (partner_ != nullptr) partner_->passed(position);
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
    DamageExtent extent_;
    Judgement judgement_;
    std::vector<Channel> channels_;
    std::vector<double> saved_;  // the input from a run's start, as far as it may grow
    // The input from a run's start over the longest span any fill of it reaches, and the
    // fill of its clicks alone with that fill's expected gain.
    std::vector<double> original_, tightFill_;
    double tightGain_ = 0.0;
    RunListener* listener_ = nullptr;
    Partner* partner_ = nullptr;
    DetectionAhead* ahead_ = nullptr;
    int64_t takenAhead_ = 0;
    std::vector<double> partnerSamples_;  // what the look past a run reads of the partner
    int64_t scanning_ = 0;                // the position whose scan hands runs on now
    // A run's repair may read the partner before it has got that far: a guess, checked once
    // the repair is done (and the repair made again when it was wrong).
    bool mayGuess_ = false, guessed_ = false;
    int64_t guessFrom_ = 0, guessTo_ = 0;

    int64_t detected_ = 0;  // detection done before this
    bool ended_ = false;
};

}  // namespace quillmere::interpolation
