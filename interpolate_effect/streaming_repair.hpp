// The repairer as a stream of host blocks with a constant latency: each block's frames go in,
// and out come the repaired frames of exactly `latency()` frames before them (silence before
// the first), the renderer's output sample for sample. The input is delayed by the same
// latency beside it, for listening to what is removed and for bypass.
//
// The latency is the repairer's capacity for pushes of one frame: the most frames it may hold
// back between a push and the pulls after it. What it releases depends only on the frames
// pushed so far, not on how they were split into pushes, so the bound holds for blocks of any
// size. Should the repairer ever fall behind it nonetheless, the block's delayed input takes
// the missing frames' place and underruns() counts them.
//
// The constructor makes all storage; process() never allocates, locks or calls the system.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "controls.hpp"
#include "repairer.hpp"

namespace quillmere::interpolate {

class StreamingRepair {
  public:
    // `channels` is 1 or 2 (a linked pair when the settings say so).
    StreamingRepair(const interpolation::Settings& settings, double sampleRate, int channels);

    // The latency of a stream for these settings, rate and channel count, in frames.
    static int latencyFor(const interpolation::Settings& settings, double sampleRate, int channels);

    int latency() const { return latency_; }
    int channels() const { return channels_; }

    // Takes one block of up to kMaxBlock frames, one pointer per channel.
    void process(const double* const* in, int frames);

    // The block's output frame i: the repaired signal and the input, both delayed.
    double repaired(int channel, int i) const {
        const int64_t at = blockStart_ + i - latency_;
        if (at < 0) return 0.0;
        if (at >= pulled_) return dry(channel, i);
        return repaired_[static_cast<std::size_t>(channel)][slot(at)];
    }
    double dry(int channel, int i) const {
        const int64_t at = blockStart_ + i - latency_;
        return at < 0 ? 0.0 : dry_[static_cast<std::size_t>(channel)][slot(at)];
    }

    // Frames handed out as the input because the repairer had not released them.
    int64_t underruns() const { return underruns_; }
    // The most frames the repairer has held back after a block.
    int64_t mostHeld() const { return mostHeld_; }

  private:
    std::size_t slot(int64_t position) const {
        return static_cast<std::size_t>(position % static_cast<int64_t>(ring_));
    }
    void pullAll();

    int channels_;
    int latency_;
    std::size_t ring_;  // frames kept of each signal: the latency and one block
    std::unique_ptr<interpolation::Repairer> repairer_;
    std::vector<double> repaired_[2], dry_[2];
    int64_t blockStart_ = 0;  // input position of the current block's first frame
    int64_t pushed_ = 0;
    int64_t pulled_ = 0;
    int64_t underruns_ = 0;
    int64_t mostHeld_ = 0;
};

}  // namespace quillmere::interpolate
