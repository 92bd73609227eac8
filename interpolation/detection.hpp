// Detection of the interpolating repair: for each block of a hop, the model fitted over the
// analysis frame around it (refitted with the frame's clicks left out where the block may
// hold one), the three detection statistics of its samples in robust standard deviations
// (two-sided, forward and backward error), and from them each sample's flags: a seed of a
// run, or one a run grows over to the left or to the right. In a linked pair a click found in
// one channel marks the other where its own statistic passes the lower threshold.
#pragma once

#include <cstdint>
#include <vector>

#include "interpolation/ar_model.hpp"
#include "interpolation/design.hpp"
#include "interpolation/ls_interpolator.hpp"
#include "interpolation/signal_window.hpp"
#include "interpolation/work_budget.hpp"

namespace quillmere::interpolation {

// A sample whose two-sided statistic reaches this share of the largest within p samples is
// a peak: a seed even where one of the one-sided errors does not stand out (a tick whose
// tail the model predicts looking one way).
inline constexpr double kPeakShare = 0.5;

// The outliers of a frame are judged on the scale of every this many of its errors.
inline constexpr int kScaleStride = 4;

// The detection flags of a sample: a seed of a run, or one a run grows over to the left
// (its forward error stands out) or to the right (its backward error does).
inline constexpr unsigned char kSeed = 1, kGrowsLeft = 2, kGrowsRight = 4;
// A seed only because the other channel of a linked pair has a click there: its own
// statistic passes the lower threshold alone.
inline constexpr unsigned char kLinked = 8;

// The detection of one block of one channel made ahead of time, elsewhere, on a copy of the
// signal (Detector::exportBlock()), with what it read: a repairer whose own signal holds the
// same samples there takes it in place of detecting the block itself (importBlock()).
struct BlockDetection {
    int64_t from = -1, to = -1;  // the block
    int64_t signalFrom = 0;      // the first sample of `signal`
    std::vector<double> signal;  // the samples the detection read
    std::vector<double> model, seedScore, forwardScore, backwardScore;
    std::vector<unsigned char> isPeak;
    int64_t scoreOffset = 0;
    double scalesBefore[3] = {}, scalesAfter[3] = {};  // two-sided, forward, backward
    bool keptScale = false;  // a scale was kept from the block before (too few samples)
    bool askedBudget = false, budgetSpent = false;  // whether the refit asked, and the answer
    int64_t charged = 0;                            // work charged to the budget by the refit
};

class Detector {
  public:
    // `channels` of the window, whose blocks' models are kept for the last `modelSlots`
    // blocks.
    Detector(const Design& design, int channels, int modelSlots);

    // The model of a channel's block (block = position / hop), order + 1 coefficients.
    const double* model(int channel, int64_t block) const;

    // Fits the models of the block [from, to) of every channel and forms its statistics.
    void detectBlock(const SignalWindow& w, int64_t from, int64_t to);
    // The flags (kSeed, kGrowsLeft, kGrowsRight) of sample n of the block starting at `from`
    // last detected, one per channel.
    void flag(const SignalWindow& w, int64_t n, int64_t from, unsigned char* flags) const;

    // Clicks inside the frame [frameStart, frameEnd) of a channel pull the model `a` fitted
    // there towards them: where they stand out, they are interpolated away in a copy of the
    // frame (cleanedFrame()) and `a` is fitted again on the copy. Returns whether it was;
    // never in a second that has spent the channel's work budget.
    bool refitWithoutOutliers(const SignalWindow& w, int channel, int64_t frameStart,
                              int64_t frameEnd, double* a);
    // The frame of the last refitWithoutOutliers() that returned true, its clicks filled.
    const double* cleanedFrame() const { return fitFrame_.data(); }

    // [for a detector of one channel] The detection of the block last detected, and what it
    // read of `w` over [signalFrom, signalTo), into `out` (whose storage it reuses).
    void exportBlock(const SignalWindow& w, int64_t signalFrom, int64_t signalTo,
                     BlockDetection& out) const;
    // Takes a block's detection made ahead as this detector's own detection of the block,
    // as detectBlock() would have made it, where it can tell that it is: where it would have
    // started from the same scales (or kept none) and its work budget answers the refit's
    // question the same. Returns whether it did (otherwise nothing changed). The samples
    // read are the caller's to compare.
    bool importBlock(const BlockDetection& in);

    // The work budget of a channel: refits and the repair of its runs count against it; in
    // a second that has spent it, models are no longer refitted.
    WorkBudget& budget(int channel) { return channels_[static_cast<std::size_t>(channel)].budget; }

  private:
    struct Channel {
        explicit Channel(int64_t samplesPerSecond) : budget(samplesPerSecond) {}
        int id = 0;
        WorkBudget budget;
        // Detection statistics of the current block and p samples around it (the block
        // starts at scoreOffset): two-sided, forward and backward; and which samples of
        // the block are peaks of the two-sided one.
        std::vector<double> seedScore, forwardScore, backwardScore;
        std::vector<unsigned char> isPeak;
        int64_t scoreOffset = 0;
        std::vector<double> models;  // one per block, a ring
        // The last scales of the detection statistics.
        double twoSidedScale = 0.0, forwardScale = 0.0, backwardScale = 0.0;
        // Of the block last detected: the scales it started from, whether it kept one, and
        // what its refit asked of the budget and charged to it.
        double scalesBefore[3] = {};
        bool keptScale = false, askedBudget = false, budgetSpent = false;
        int64_t charged = 0;
    };

    double* model(Channel& c, int64_t block);
    bool mayHoldClick(const SignalWindow& w, const Channel& c, int64_t from, int64_t to) const;
    double sparseScale(const double* values, int count);
    void scoreChannel(const SignalWindow& w, Channel& c, int64_t from, int64_t to);
    void updateScale(Channel& c, double& kept, const double* values, int count);

    Design design_;
    int modelSlots_;
    std::vector<Channel> channels_;
    ModelFitter fitter_;
    LsInterpolator interpolator_;
    std::vector<double> forward_, backward_, twoSided_, scratch_;
    std::vector<double> fitFrame_, frameError_;  // the frame refitted without its clicks
};

}  // namespace quillmere::interpolation
