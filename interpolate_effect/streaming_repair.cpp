#include "interpolate_effect/streaming_repair.hpp"

#include <algorithm>
#include <cmath>

namespace quillmere::interpolate {

namespace {

// A cluster's solve grows with the cube of the rate (its samples and the square of the fill
// model's order) while the budget grows with the rate: the time to spread it over grows with
// the rate's square, up to kSpreadSecondsMost.
int spreadFrames(double sampleRate) {
    const double rate = std::isfinite(sampleRate) ? std::clamp(sampleRate, 1000.0, 2e6) : 44100.0;
    const double r = std::max(1.0, rate / kSpreadRate);
    return static_cast<int>(
        std::lround(std::min(kSpreadSeconds * r * r, kSpreadSecondsMost) * rate));
}

}  // namespace

int StreamingRepair::latencyFor(const interpolation::Settings& settings, double sampleRate,
                                int channels) {
    return static_cast<int>(interpolation::Repairer(settings, sampleRate, channels, 1).capacity()) +
           spreadFrames(sampleRate);
}

StreamingRepair::StreamingRepair(const interpolation::Settings& settings, double sampleRate,
                                 int channels, int64_t workPerSecond)
    : channels_(std::clamp(channels, 1, 2)),
      latency_(latencyFor(settings, sampleRate, channels_)),
      ring_(static_cast<std::size_t>(latency_) + kMaxBlock),
      repairer_(
          std::make_unique<interpolation::Repairer>(settings, sampleRate, channels_, kMaxBlock)) {
    capacity_ = repairer_->capacity();
    const double rate = repairer_->design().sampleRate;
    opsPerBlockFrame_ =
        std::max<int64_t>(1, static_cast<int64_t>(static_cast<double>(workPerSecond) / rate));
    for (int ch = 0; ch < channels_; ++ch) {
        repaired_[ch].assign(ring_, 0.0);
        dry_[ch].assign(ring_, 0.0);
    }
    if constexpr (SideStack::supported()) {
        side_ = std::make_unique<SideStack>(kSideStackBytes, &StreamingRepair::work, this);
    }
}

StreamingRepair::~StreamingRepair() = default;

void StreamingRepair::process(const double* const* in, int frames) {
    const int64_t grant = grantFor(std::clamp(frames, 0, kMaxBlock));
    process(in, frames, grant, kOverrunShare * grant);
}

void StreamingRepair::process(const double* const* in, int frames, int64_t grant, int64_t most) {
    frames = std::clamp(frames, 0, kMaxBlock);
    blockStart_ = pushed_;
    for (int ch = 0; ch < channels_; ++ch) {
        for (int i = 0; i < frames; ++i) dry_[ch][slot(pushed_ + i)] = in[ch][i];
    }
    pushed_ += frames;
    if (side_ != nullptr) {
        granted_ = std::max<int64_t>(grant, 0);
        most_ = std::max(most, granted_);
        budget_ = std::min<int64_t>(budget_, 0) + granted_;
        spent_ = 0;
        overran_ = false;
        interpolation::WorkMeter* outer = interpolation::workMeter();
        interpolation::setWorkMeter(this);
        side_->resume();
        interpolation::setWorkMeter(outer);
        workDone_ += spent_;
        overruns_ += overran_ ? 1 : 0;
        mostWork_ = std::max(mostWork_, spent_);
    } else {
        feedAll();
    }
    mostHeld_ = std::max(mostHeld_, fed_ - pulled_);
    const int64_t needed = dueEnd();
    const int64_t from = std::max(pulled_, blockStart_ - latency_);
    if (from < needed) underruns_ += needed - from;
}

// The repairer's routine: gives it what has come in, then waits for the next block.
void StreamingRepair::work(void* self) noexcept {
    auto* s = static_cast<StreamingRepair*>(self);
    for (;;) {
        s->feedAll();
        s->side_->suspend();
    }
}

// Pushes the frames not yet given to the repairer, a contiguous stretch of the ring at a
// time, pulling what it finishes after each.
void StreamingRepair::feedAll() noexcept {
    for (;;) {
        // Frames before heardUntil_ are all released once this much more has been given.
        const int64_t end = heardUntil_ < pushed_ - capacity_ ? heardUntil_ + capacity_ : pushed_;
        if (fed_ >= end) return;
        const std::size_t at = slot(fed_);
        const int n = static_cast<int>(
            std::min<int64_t>({end - fed_, static_cast<int64_t>(ring_ - at), kMaxBlock}));
        const double* from[2] = {dry_[0].data() + at,
                                 channels_ == 2 ? dry_[1].data() + at : nullptr};
        repairer_->push(from, n);
        fed_ += n;
        pullAll();
    }
}

// A block's work goes on past its budget only while frames are due that the repairer has not
// finished (to the block's most), or while it has not even been given them.
void StreamingRepair::pace(int64_t ops) noexcept {
    budget_ -= ops;
    spent_ += ops;
    while (budget_ < 0 && side_->running()) {
        if (starved() || (due() && spent_ <= most_)) {
            overran_ = true;
            return;
        }
        side_->suspend();
    }
}

bool StreamingRepair::afford() noexcept {
    pace(0);
    const int64_t asked = solvesAsked_++;
    if (due() && spent_ > most_) {
        ++refusals_;
        if (refusalLog_ != nullptr && refusalLog_->size() < refusalLog_->capacity()) {
            refusalLog_->push_back(asked);
        }
        return false;
    }
    return true;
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
