/*
 * Keeps a sliding stretch of samples per channel, with missing marks and flags alongside, in
 * buffers sized once. Frames enter at end_ through push and leave through pull, which stops at
 * released_. Pulling only advances pulled_; the space is regained when a later push has compact
 * slide the kept frames forward.
 */
#include "interpolation/signal_window.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quillmere::interpolation {

SignalWindow::SignalWindow(int channels, std::size_t capacity) : capacity_(capacity) {
    channels_.resize(static_cast<std::size_t>(channels));
    for (auto& c : channels_) {
        c.x.assign(capacity_, 0.0);
        c.missing.assign(capacity_, 0);
        c.flags.assign(capacity_, 0);
    }
}

void SignalWindow::compact(int frames, int64_t keepFrom) {
    if (static_cast<std::size_t>(end_ - base_) + frames <= capacity_) return;
    // Frames not yet pulled, or still wanted from keepFrom on, survive. With capacity 10, base 0,
    // end 8, pulled 5 and keepFrom 3, pushing 4 frames keeps 3 to 7.
    const int64_t keep = std::clamp<int64_t>(std::min(pulled_, keepFrom), base_, end_);
    if (keep == base_) return;
    const auto kept = static_cast<std::size_t>(end_ - keep);
    for (auto& c : channels_) {
        std::memmove(c.x.data(), c.x.data() + index(keep), kept * sizeof(double));
        std::memmove(c.missing.data(), c.missing.data() + index(keep), kept);
        std::memmove(c.flags.data(), c.flags.data() + index(keep), kept);
    }
    // Changed only after every channel has moved, since index(keep) counts from the old base.
    base_ = keep;
}

int SignalWindow::push(const double* const* in, int frames, int most, int64_t keepFrom) {
    compact(frames, keepFrom);
    const auto room = static_cast<int64_t>(capacity_) - (end_ - base_);
    // May be fewer than offered, so callers must check the returned count.
    const int n = static_cast<int>(std::min<int64_t>({frames, most, room}));
    for (std::size_t ch = 0; ch < channels_.size(); ++ch) {
        Channel& c = channels_[ch];
        const std::size_t at = index(end_);
        for (int i = 0; i < n; ++i) {
            const double v = in[ch][i];
            const bool usable = usableSample(v);
            // An unusable value never enters the buffer; the zero merely holds its place.
            c.x[at + i] = usable ? v : 0.0;
            c.missing[at + i] = usable ? 0 : 1;
        }
    }
    end_ += n;
    return n;
}

int SignalWindow::pull(double* const* out, int maxFrames) {
    const int n = static_cast<int>(std::min<int64_t>(std::max(0, maxFrames), released_ - pulled_));
    for (std::size_t ch = 0; ch < channels_.size(); ++ch) {
        const double* x = channels_[ch].x.data() + index(pulled_);
        std::copy(x, x + n, out[ch]);
    }
    pulled_ += n;
    return n;
}

}  // namespace quillmere::interpolation
