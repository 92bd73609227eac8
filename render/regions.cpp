/*
 * Turns a channel's samples into regions in one pass, keeping the open region between calls so
 * that it can span several blocks, which must arrive in ascending order and be followed by
 * finish().
 */
#include "render/regions.hpp"

#include <algorithm>
#include <cmath>

namespace quillmere::render {

RegionTracker::RegionTracker(int channel, int sampleRate, double level)
    : channel_(channel),
      minGap_(std::max<int64_t>(1, std::llround(kRegionMergeGap * sampleRate))),
      level_(level) {}

void RegionTracker::add(const double* values, int64_t firstIndex, int64_t count,
                        const RegionSink& sink) {
    for (int64_t i = 0; i < count; ++i) {
        const double magnitude = std::fabs(values[i]);
        if (!exceedsLevel(magnitude, level_)) continue;
        const int64_t index = firstIndex + i;
        // At 44100 Hz minGap_ is 441: after an end of 1000, a sample above the level at 1440
        // extends the region and one at 1441 starts a new one.
        if (open_ && index - current_.end >= minGap_) {
            sink(current_);
            open_ = false;
        }
        if (!open_) {
            current_ = Region{channel_, index, index + 1, magnitude};
            open_ = true;
        } else {
            current_.end = index + 1;
            if (magnitude > current_.peak) current_.peak = magnitude;
        }
    }
}

void RegionTracker::finish(const RegionSink& sink) {
    if (open_) sink(current_);
    open_ = false;
}

}  // namespace quillmere::render
