// What a render did to the sound: each written output sample compared with the input sample
// it stands for (the input delayed by the effect's delay), and the samples that the output
// format cannot hold, limited to what it can.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "audio/frames.hpp"

namespace quillmere::render {

struct RenderStats {
    int64_t frames = 0;   // frames read
    int64_t written = 0;  // frames written: all that were read, or the excerpt
    int channels = 0;
    int sampleRate = 0;
    int delay = 0;            // the effect's output delay in samples
    int64_t clipped = 0;      // output samples beyond what the output format holds
    int64_t nonFinite = 0;    // NaN or infinite input samples
    double changePeak = 0.0;  // largest |output - aligned input|
    double changeSquares = 0.0;
    int64_t changeSamples = 0;
    int64_t regions = 0;
    int64_t leftAlone = 0;  // runs the interpolating method found but could not repair
    std::optional<int64_t> announcedFrames;  // the length the input announced, if any
    bool inputEnded = false;                 // read to its end (an excerpt may stop before)

    double changeRms() const;
    // The input ended before the length it announced.
    bool endedEarly() const { return inputEnded && announcedFrames && frames < *announcedFrames; }
};

class ChangeMeter {
  public:
    ChangeMeter(int channels, int delay, audio::ClipRule clip);

    // Counts the non-finite samples of a block just read.
    template <typename Sample>
    void countNonFinite(const Sample* interleaved, int64_t frames, RenderStats& stats) const {
        for (int64_t i = 0; i < frames * channels_; ++i) {
            if (!std::isfinite(static_cast<double>(interleaved[i]))) ++stats.nonFinite;
        }
    }

    // One block of input and the engines' output for it. Every frame passes through the
    // delay; the frames from `firstWritten` up to `endWritten` are measured and clipped, in
    // place.
    template <typename Sample>
    void measure(const Sample* input, Sample* output, int32_t frames, int64_t firstWritten,
                 int64_t endWritten, RenderStats& stats);

  private:
    int channels_;
    int delay_;
    audio::ClipRule clip_;
    std::vector<double> delayed_;  // the last `delay` input frames, a ring
    std::size_t delayedPos_ = 0;
};

template <typename Sample>
void ChangeMeter::measure(const Sample* input, Sample* output, int32_t frames, int64_t firstWritten,
                          int64_t endWritten, RenderStats& stats) {
    for (int32_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels_; ++c) {
            const std::size_t k = static_cast<std::size_t>(i) * channels_ + c;
            double x = static_cast<double>(input[k]);
            if (!std::isfinite(x)) x = 0.0;
            double reference = x;
            if (delay_ > 0) {
                reference = delayed_[delayedPos_ + c];
                delayed_[delayedPos_ + c] = x;
            }
            if (i < firstWritten || i >= endWritten) continue;
            const double y = static_cast<double>(output[k]);
            const double change = std::fabs(y - reference);
            if (change > stats.changePeak) stats.changePeak = change;
            stats.changeSquares += change * change;
            if (clip_.clipsAt(y)) {
                ++stats.clipped;
                output[k] = static_cast<Sample>(y > 0.0 ? clip_.highest() : clip_.lowest());
            }
        }
        if (delay_ > 0) {
            delayedPos_ += channels_;
            if (delayedPos_ == delayed_.size()) delayedPos_ = 0;
        }
    }
    if (firstWritten < endWritten) stats.changeSamples += (endWritten - firstWritten) * channels_;
}

}  // namespace quillmere::render
