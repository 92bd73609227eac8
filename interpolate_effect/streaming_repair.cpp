#include "streaming_repair.hpp"

#include <algorithm>

namespace quillmere::interpolate {

int StreamingRepair::latencyFor(const interpolation::Settings& settings, double sampleRate,
                                int channels) {
    return static_cast<int>(interpolation::Repairer(settings, sampleRate, channels, 1).capacity());
}

StreamingRepair::StreamingRepair(const interpolation::Settings& settings, double sampleRate,
                                 int channels)
    : channels_(std::clamp(channels, 1, 2)),
      latency_(latencyFor(settings, sampleRate, channels_)),
      ring_(static_cast<std::size_t>(latency_) + kMaxBlock),
      repairer_(
          std::make_unique<interpolation::Repairer>(settings, sampleRate, channels_, kMaxBlock)) {
    for (int ch = 0; ch < channels_; ++ch) {
        repaired_[ch].assign(ring_, 0.0);
        dry_[ch].assign(ring_, 0.0);
    }
}

void StreamingRepair::process(const double* const* in, int frames) {
    frames = std::clamp(frames, 0, kMaxBlock);
    blockStart_ = pushed_;
    for (int ch = 0; ch < channels_; ++ch) {
        for (int i = 0; i < frames; ++i) dry_[ch][slot(pushed_ + i)] = in[ch][i];
    }
    if (frames > 0) repairer_->push(in, frames);
    pushed_ += frames;
    pullAll();
    mostHeld_ = std::max(mostHeld_, pushed_ - pulled_);
    const int64_t needed = pushed_ - latency_;
    if (pulled_ < needed) underruns_ += needed - std::max(pulled_, blockStart_ - latency_);
}

// Pulls what the repairer has finished into the ring, a contiguous stretch at a time.
void StreamingRepair::pullAll() {
    for (;;) {
        const std::size_t at = slot(pulled_);
        double* out[2] = {repaired_[0].data() + at,
                          channels_ == 2 ? repaired_[1].data() + at : nullptr};
        const int n = repairer_->pull(out, static_cast<int>(ring_ - at));
        if (n == 0) return;
        pulled_ += n;
    }
}

}  // namespace quillmere::interpolate
