#include "interpolate_effect/interpolate_effect.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace quillmere::interpolate {

namespace {

double toward(double gain, double target, double step) {
    return gain < target ? std::min(target, gain + step) : std::max(target, gain - step);
}

// The input as the repair takes it: what it treats as missing counts as 0.
double usable(double x) {
    return std::fabs(x) <= interpolation::kLargestSample ? x : 0.0;
}

// A sample at the host's precision: what lies beyond a float's range (what is removed from a
// full-scale float can reach twice it) is written as the largest float of its sign.
template <typename T>
T toSample(double y) {
    if constexpr (sizeof(T) < sizeof(double)) {
        constexpr double kLargest = std::numeric_limits<T>::max();
        if (y > kLargest && y != std::numeric_limits<double>::infinity())
            return static_cast<T>(kLargest);
        if (y < -kLargest && y != -std::numeric_limits<double>::infinity())
            return static_cast<T>(-kLargest);
    }
    return static_cast<T>(y);
}

double blend(double a, double b, double g) {
    if (g <= 0.0) return a;
    if (g >= 1.0) return b;
    return a * (1.0 - g) + b * g;
}

}  // namespace

InterpolateEffect::InterpolateEffect() {
    const Controls c;
    threshold_.store(c.threshold);
    maxLengthMs_.store(c.maxLengthMs);
    link_.store(c.link);
    listen_.store(c.listen);
    bypass_.store(c.bypass);
}

InterpolateEffect::~InterpolateEffect() {
    delete current_;
    delete next_;
    delete offered_.exchange(nullptr);
    delete retired_.exchange(nullptr);
}

Controls InterpolateEffect::controls() const noexcept {
    Controls c;
    c.threshold = threshold_.load();
    c.maxLengthMs = maxLengthMs_.load();
    c.link = link_.load();
    c.listen = listen_.load();
    c.bypass = bypass_.load();
    return c;
}

StreamingRepair* InterpolateEffect::build(const Controls& c) noexcept {
    try {
        auto* s = new StreamingRepair(repairSettings(c), sampleRate_, channels_, workPerSecond_);
        latency_.store(s->latency(), std::memory_order_release);
        return s;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void InterpolateEffect::collect() noexcept {
    StreamingRepair* done = retired_.exchange(nullptr);
    if (done != nullptr) {
        retiredUnderruns_ += done->underruns();
        retiredRefusals_ += done->refusals();
        delete done;
    }
}

bool InterpolateEffect::prepare(double sampleRate, int channels) noexcept {
    // The rates the repairer takes (it processes others as the nearest of them).
    sampleRate_ = std::isfinite(sampleRate) ? std::clamp(sampleRate, 1000.0, 2e6) : 44100.0;
    channels_ = std::clamp(channels, 1, 2);
    fadeFrames_ = std::max(1, static_cast<int>(std::lround(kFadeSeconds * sampleRate_)));
    collect();
    delete offered_.exchange(nullptr);
    delete next_;
    next_ = nullptr;
    delete current_;
    current_ = build(controls());
    mostWork_ = 0;
    listenGain_ = listen_.load() ? 1.0 : 0.0;
    bypassGain_ = bypass_.load() ? 1.0 : 0.0;
    return current_ != nullptr;
}

void InterpolateEffect::setSwitches(bool listen, bool bypass) noexcept {
    listen_.store(listen);
    bypass_.store(bypass);
}

bool InterpolateEffect::setControls(const Controls& controls) noexcept {
    const Controls c = clamped(controls);
    const Controls was = this->controls();
    setSwitches(c.listen, c.bypass);
    if (c.threshold == was.threshold && c.maxLengthMs == was.maxLengthMs && c.link == was.link) {
        return true;
    }
    threshold_.store(c.threshold);
    maxLengthMs_.store(c.maxLengthMs);
    link_.store(c.link);
    collect();
    StreamingRepair* made = build(c);
    delete offered_.exchange(made);  // one not taken over yet is never in use
    return made != nullptr;
}

int64_t InterpolateEffect::refusals() const noexcept {
    int64_t n = retiredRefusals_;
    if (current_ != nullptr) n += current_->refusals();
    if (next_ != nullptr) n += next_->refusals();
    return n;
}

int64_t InterpolateEffect::underruns() const noexcept {
    int64_t n = retiredUnderruns_;
    if (current_ != nullptr) n += current_->underruns();
    if (next_ != nullptr) n += next_->underruns();
    return n;
}

// A stream offered is taken over when no fade is under way and the one faded out last has
// been freed (the single slot that hands it back is empty).
void InterpolateEffect::takeOver() noexcept {
    if (next_ != nullptr || retired_.load(std::memory_order_acquire) != nullptr) return;
    StreamingRepair* offered = offered_.exchange(nullptr, std::memory_order_acq_rel);
    if (offered == nullptr) return;
    if (current_ == nullptr || offered->channels() != current_->channels()) {
        retired_.store(current_, std::memory_order_release);
        current_ = offered;
        return;
    }
    next_ = offered;
    nextFed_ = 0;
    // The old stream is heard until the fade to the new one ends.
    current_->heardUntil(current_->pushed() + next_->latency() + fadeFrames_ - current_->latency());
}

void InterpolateEffect::process(const float* const* in, float* const* out, int frames) noexcept {
    run(in, out, frames);
}

void InterpolateEffect::process(const double* const* in, double* const* out, int frames) noexcept {
    run(in, out, frames);
}

template <typename T>
void InterpolateEffect::run(const T* const* in, T* const* out, int frames) noexcept {
    if (frames <= 0) return;
    takeOver();
    if (current_ == nullptr) {
        for (int ch = 0; ch < channels_; ++ch) {
            if (in[ch] != out[ch]) std::copy(in[ch], in[ch] + frames, out[ch]);
        }
        return;
    }
    for (int at = 0; at < frames; at += kMaxBlock) {
        chunk(in, out, at, std::min(kMaxBlock, frames - at));
    }
}

double InterpolateEffect::mix(const StreamingRepair& s, int channel, int i, double listen,
                              double bypass) const noexcept {
    const double repaired = s.repaired(channel, i);
    const double dry = s.dry(channel, i);
    double wet = repaired;
    if (listen > 0.0) wet = blend(repaired, usable(dry) - repaired, listen);
    return blend(wet, dry, bypass);
}

template <typename T>
void InterpolateEffect::chunk(const T* const* in, T* const* out, int offset, int frames) noexcept {
    const int channels = current_->channels();
    const double* block[2] = {scratch_[0], scratch_[1]};
    for (int ch = 0; ch < channels; ++ch) {
        for (int i = 0; i < frames; ++i) scratch_[ch][i] = static_cast<double>(in[ch][offset + i]);
    }
    // During a fade both repairs share the block's budget: the one heard now first, the new
    // one what it leaves (and, for its own frames that are due, what is left of the most).
    current_->process(block, frames);
    int64_t work = current_->lastWork();
    if (next_ != nullptr) {
        const int64_t grant = current_->grantFor(frames);
        next_->process(block, frames, std::max<int64_t>(0, grant - work),
                       std::max<int64_t>(0, kOverrunShare * grant - work));
        work += next_->lastWork();
    }
    mostWork_ = std::max(mostWork_, work);

    const double step = 1.0 / fadeFrames_;
    const double listenTarget = listen_.load(std::memory_order_relaxed) ? 1.0 : 0.0;
    const double bypassTarget = bypass_.load(std::memory_order_relaxed) ? 1.0 : 0.0;
    for (int i = 0; i < frames; ++i) {
        listenGain_ = toward(listenGain_, listenTarget, step);
        bypassGain_ = toward(bypassGain_, bypassTarget, step);
        // How far the fade to the new stream has come: it starts once the new stream's
        // output begins, its latency after it started.
        double switchGain = 0.0;
        if (next_ != nullptr) {
            const int64_t into = nextFed_ + i + 1 - next_->latency();
            switchGain = std::clamp(static_cast<double>(into) * step, 0.0, 1.0);
        }
        for (int ch = 0; ch < channels; ++ch) {
            double y = 0.0;
            if (switchGain < 1.0) y = mix(*current_, ch, i, listenGain_, bypassGain_);
            if (switchGain > 0.0) {
                y = blend(y, mix(*next_, ch, i, listenGain_, bypassGain_), switchGain);
            }
            out[ch][offset + i] = toSample<T>(y);
        }
    }
    if (next_ != nullptr) {
        nextFed_ += frames;
        if (nextFed_ >= next_->latency() + fadeFrames_) {
            retired_.store(current_, std::memory_order_release);
            current_ = next_;
            next_ = nullptr;
        }
    }
}

}  // namespace quillmere::interpolate
