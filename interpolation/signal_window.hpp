// The samples a repairer holds: for each channel the signal (repaired in place), which of
// its samples are missing and how each stood out at detection, over the frames from base()
// to end(). Frames are pushed at the end and pulled from the front once released; the
// buffer is compacted (what no step needs any more dropped from the front) when a push would
// not fit. All storage is made by the constructor: push, pull and compaction never allocate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillmere::interpolation {

// Samples that are not finite, or beyond this magnitude, are treated as missing: always
// part of a run, and written as 0 when their run is left alone.
inline constexpr double kLargestSample = 1e150;

// Whether a sample is usable, and what the window holds for it.
inline bool usableSample(double v) {
    return v <= kLargestSample && v >= -kLargestSample;  // false for NaN too
}
inline double heldSample(double v) {
    return usableSample(v) ? v : 0.0;
}

class SignalWindow {
  public:
    // Holds up to `capacity` frames of `channels` channels.
    SignalWindow(int channels, std::size_t capacity);

    int channels() const { return static_cast<int>(channels_.size()); }
    std::size_t capacity() const { return capacity_; }

    // Positions, counted from the first frame pushed.
    int64_t base() const { return base_; }          // of the first frame held
    int64_t end() const { return end_; }            // frames pushed
    int64_t released() const { return released_; }  // final before this
    int64_t pulled() const { return pulled_; }      // handed out before this
    // What the runs finished now may look at, whatever the pushes.
    int64_t known() const { return known_; }
    void setKnown(int64_t position) { known_ = position; }

    std::size_t index(int64_t position) const { return static_cast<std::size_t>(position - base_); }
    // The held samples of a channel from base() on; missing samples hold 0.
    double* x(int channel) { return channels_[channel].x.data(); }
    const double* x(int channel) const { return channels_[channel].x.data(); }
    // Which held samples of a channel are missing (1) or not (0).
    const unsigned char* missing(int channel) const { return channels_[channel].missing.data(); }
    // How each held sample of a channel stood out at detection (its detection flags).
    unsigned char* flags(int channel) { return channels_[channel].flags.data(); }
    const unsigned char* flags(int channel) const { return channels_[channel].flags.data(); }

    // Appends up to `frames` frames (one pointer per channel), at most `most` of them and as
    // many as fit once the frames before min(pulled(), keepFrom) are dropped (when `frames`
    // more would not fit); samples that are not usable are marked missing. Returns the
    // frames taken.
    int push(const double* const* in, int frames, int most, int64_t keepFrom);
    // Everything before `position` is final.
    void release(int64_t position) { released_ = position > released_ ? position : released_; }
    // Writes up to maxFrames released frames, one pointer per channel; returns how many.
    int pull(double* const* out, int maxFrames);

  private:
    struct Channel {
        std::vector<double> x;
        std::vector<unsigned char> missing;
        std::vector<unsigned char> flags;
    };

    void compact(int frames, int64_t keepFrom);

    std::size_t capacity_;
    std::vector<Channel> channels_;
    int64_t base_ = 0;
    int64_t end_ = 0;
    int64_t released_ = 0;
    int64_t pulled_ = 0;
    int64_t known_ = 0;
};

}  // namespace quillmere::interpolation
