// What the HTML report draws beyond the regions, captured while a render streams by, in
// memory fixed when the capture is made whatever the recording's length: the input and output
// samples of each channel around the largest repairs and the first runs left alone, and the
// level of the change over time.
//
// The windows are kept by their region's rank only (the largest peak first; runs left alone in
// file order), so the same regions are kept whichever channel reports first. With the
// plug-in's engine a region is known only once a later sample lies far enough away, which may
// be minutes on; the capture therefore follows the removed component itself with the region
// rule (exceeding the level, gaps shorter than the merge gap joined), closing each region as
// soon as no later sample can join it, and keeps the window around the region's peak as soon
// as its last sample has streamed by. The interpolating method reports each run before its
// samples are written, so there the report's own regions are offered.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "render/regions.hpp"

namespace quillmere::render {

// Window length, around a region's peak (or a run's middle).
inline constexpr double kViewWindowSeconds = 0.01;
// How many windows a page draws: the largest repairs, and the first runs left alone.
inline constexpr int kLargestDrawn = 12;
inline constexpr int kLeftAloneDrawn = 24;
// The change level over time is kept in at most this many spans of equal length (their
// length doubles, two spans joining, whenever the recording outgrows them).
inline constexpr int kLevelSpans = 512;

// One channel's samples around a region, in the written file's positions.
struct SampleWindow {
    Region region;                     // the region as the report lists it
    int64_t first = 0;                 // position of the first sample
    std::vector<float> input, output;  // the aligned input and the output, as many each
};

// The change |output - aligned input| of each channel over time.
struct ChangeLevel {
    int64_t spanFrames = 1;  // frames per span; the last span may hold fewer
    int64_t frames = 0;      // frames measured
    // [channel][span]: the largest change and the sum of the squared changes.
    std::vector<std::vector<double>> peak, squares;
};

struct ReportViews {
    int64_t windowFrames = 0;             // the length of a full window
    std::vector<SampleWindow> largest;    // the largest repairs, largest first
    std::vector<SampleWindow> leftAlone;  // the first runs left alone, in file order
    ChangeLevel change;

    // The window kept for this region, or null.
    const SampleWindow* windowFor(const Region& region) const;
};

// The order in which windows are kept and drawn: repairs by the largest peak first, then the
// earlier start and the lower channel; runs left alone by start and channel.
bool largerRepair(const Region& a, const Region& b);
bool earlierRegion(const Region& a, const Region& b);
// A run the interpolating method found but did not repair.
bool isLeftAlone(const Region& region);

class ViewCapture {
  public:
    // `followMarks`: the capture finds the regions itself in the marks given to observe()
    // (the plug-in's removed component), at `level`; otherwise they are offered.
    ViewCapture(int channels, int sampleRate, int delay, double level, bool followMarks);
    ~ViewCapture();
    ViewCapture(const ViewCapture&) = delete;
    ViewCapture& operator=(const ViewCapture&) = delete;

    // One block as the render measures it: interleaved input and output frames, of which
    // those from `firstWritten` up to `endWritten` are written; the input passes through the
    // effect's delay. `marks[c]`, when following marks, holds channel c's removed component
    // of the written frames.
    template <typename Sample>
    void observe(const Sample* input, const Sample* output, int64_t frames, int64_t firstWritten,
                 int64_t endWritten, const double* const* marks);

    // A region the render reports, before its samples are written.
    void offer(const Region& region);

    // After the last block: what was captured.
    ReportViews finish();

  private:
    struct State;
    // Frames at consecutive written positions, interleaved; `marks[c]` channel c's.
    void take(const double* reference, const double* output, int64_t frames,
              const double* const* marks);
    std::unique_ptr<State> state_;
    int channels_;
    int delay_;
    std::vector<double> delayed_;  // the last `delay` input frames, a ring
    std::size_t delayedPos_ = 0;
    // The written frames of a block: grown to the largest block seen, then reused.
    std::vector<double> reference_, output_;
};

template <typename Sample>
void ViewCapture::observe(const Sample* input, const Sample* output, int64_t frames,
                          int64_t firstWritten, int64_t endWritten, const double* const* marks) {
    const std::size_t samples = static_cast<std::size_t>(frames) * channels_;
    if (reference_.size() < samples) {
        reference_.resize(samples);
        output_.resize(samples);
    }
    for (std::size_t row = 0; row < samples; row += channels_) {
        for (int c = 0; c < channels_; ++c) {
            double x = static_cast<double>(input[row + c]);
            if (!std::isfinite(x)) x = 0.0;
            if (delay_ > 0) {
                const double delayed = delayed_[delayedPos_ + c];
                delayed_[delayedPos_ + c] = x;
                x = delayed;
            }
            reference_[row + c] = x;
            output_[row + c] = static_cast<double>(output[row + c]);
        }
        if (delay_ > 0) {
            delayedPos_ += channels_;
            if (delayedPos_ == delayed_.size()) delayedPos_ = 0;
        }
    }
    if (firstWritten >= endWritten) return;
    const auto first = static_cast<std::size_t>(firstWritten) * channels_;
    take(reference_.data() + first, output_.data() + first, endWritten - firstWritten, marks);
}

}  // namespace quillmere::render
