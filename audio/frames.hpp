// The renderer's view of audio files: interleaved frames in, interleaved frames out. The
// audio file layer implements these with libsndfile; rendering knows nothing about files.
#pragma once

#include <cstdint>
#include <optional>

namespace quillmere::audio {

class FrameSource {
  public:
    virtual ~FrameSource() = default;
    virtual int channels() const = 0;
    virtual int sampleRate() const = 0;
    // The number of frames the source announces, when it announces one.
    virtual std::optional<int64_t> length() const = 0;
    // Reads up to `frames` interleaved frames; returns how many were read (0 at the end).
    // Throws FileError on a read error.
    virtual int64_t read(double* interleaved, int64_t frames) = 0;
    virtual int64_t read(float* interleaved, int64_t frames) = 0;
};

// How an output format limits its samples. Integer formats (and Vorbis, whose decoders
// produce integers) cannot hold values beyond full scale: such samples clip.
// An integer format with scale S (2^(bits-1)) rounds x * S to the nearest integer (ties to
// even) and holds -S ... S - 1, so a sample clips once x * S rounds beyond that range. Other
// clipping formats hold -1 ... 1. A clipping sample is written as the limit it passed.
struct ClipRule {
    bool clips = false;
    double scale = 0.0;  // S for integer PCM, 0 for a plain -1 ... 1 limit

    bool clipsAt(double x) const noexcept {
        if (!clips) return false;
        if (scale > 0.0) {
            const double scaled = x * scale;
            return scaled >= scale - 0.5 || scaled < -scale - 0.5;
        }
        return x > 1.0 || x < -1.0;
    }
    double highest() const noexcept { return scale > 0.0 ? (scale - 1.0) / scale : 1.0; }
    double lowest() const noexcept { return -1.0; }
};

class FrameSink {
  public:
    virtual ~FrameSink() = default;
    virtual ClipRule clipRule() const = 0;
    // Writes all `frames` interleaved frames, or throws FileError.
    virtual void write(const double* interleaved, int64_t frames) = 0;
    virtual void write(const float* interleaved, int64_t frames) = 0;
};

}  // namespace quillmere::audio
