#include "render/channel_exchange.hpp"

#include <algorithm>
#include <cstring>
#include <thread>

#include "interpolation/signal_window.hpp"

namespace quillmere::render {

namespace {

// Progress is published at least this often (in positions) and whenever the channel's
// repairer may wait; a reader spins this many times before it sleeps.
constexpr int64_t kPublishEvery = 64;
constexpr int kSpins = 4000;

}  // namespace

ChannelExchange::ChannelExchange(std::size_t positions)
    : positions_(std::max<std::size_t>(1, positions)) {
    for (int ch = 0; ch < 2; ++ch) {
        sides_[ch].input.assign(positions_, 0.0);
        sides_[ch].current.assign(positions_, 0.0);
        sides_[ch].raw.assign(positions_, 0.0);
        links_[ch].exchange = this;
        links_[ch].channel = ch;
    }
}

void ChannelExchange::append(int channel, const double* samples, int64_t frames) {
    Side& side = sides_[channel];
    const std::lock_guard<std::mutex> lock(side.mutex);
    for (int64_t i = 0; i < frames; ++i) {
        const std::size_t at = slot(appended_[channel] + i);
        side.input[at] = side.current[at] = interpolation::heldSample(samples[i]);
        side.raw[at] = samples[i];
    }
    appended_[channel] += frames;
    appendedSoFar_[channel].store(appended_[channel]);
}

void ChannelExchange::current(int channel, int64_t from, int64_t to, double* samples,
                              double* input) {
    Side& side = sides_[channel];
    const std::lock_guard<std::mutex> lock(side.mutex);
    for (int64_t n = from; n < to; ++n) {
        samples[n - from] = side.current[slot(n)];
        input[n - from] = side.raw[slot(n)];
    }
}

// The first channel reads the second with the runs handed on before its own position
// repaired; the second reads the first with those handed on at its position too.
bool ChannelExchange::Link::samples(int64_t position, int64_t from, int64_t to, double* out,
                                    bool wait) {
    publish();  // the other may be waiting for this one
    const int other = 1 - channel;
    Side& side = exchange->sides_[other];
    const int64_t needed = channel == 0 ? position - 1 : position;
    const bool ready = side.passed.load() >= needed;
    for (int spin = 0; wait && side.passed.load() < needed && spin < kSpins; ++spin) {
        std::this_thread::yield();
    }
    std::unique_lock<std::mutex> lock(side.mutex);
    if (wait && side.passed.load() < needed) {
        side.waiting.store(true);
        side.progressed.wait(lock, [&] { return side.passed.load() >= needed; });
        side.waiting.store(false);
    }
    for (int64_t n = from; n < to; ++n) out[n - from] = side.current[exchange->slot(n)];
    // The runs repaired since are taken back, the latest first.
    for (auto c = side.changes.rbegin(); c != side.changes.rend(); ++c) {
        if (channel == 0 ? c->position < position : c->position <= position) break;
        const int64_t lo = std::max(from, c->start), hi = std::min(to, c->start + c->length);
        for (int64_t n = lo; n < hi; ++n) out[n - from] = side.input[exchange->slot(n)];
    }
    return wait || ready;
}

bool ChannelExchange::Link::confirm(int64_t position, int64_t from, int64_t to,
                                    const double* guess) {
    const auto count = static_cast<std::size_t>(to - from);
    if (check_.size() < count) check_.resize(count);
    samples(position, from, to, check_.data(), true);
    return std::memcmp(check_.data(), guess, count * sizeof(double)) == 0;
}

void ChannelExchange::Link::repaired(int64_t position, int64_t start, int64_t length,
                                     const double* values) {
    Side& side = exchange->sides_[channel];
    // What the other has passed it reads with this run in place, and never takes back.
    const int64_t readerPassed = exchange->sides_[1 - channel].passed.load();
    const std::lock_guard<std::mutex> lock(side.mutex);
    for (int64_t i = 0; i < length; ++i) side.current[exchange->slot(start + i)] = values[i];
    while (!side.changes.empty() && side.changes.front().position < readerPassed) {
        side.changes.pop_front();
    }
    side.changes.push_back(Change{position, start, length});
}

void ChannelExchange::Link::passed(int64_t position) {
    passed_ = position;
    if (passed_ - published_ >= kPublishEvery) publish();
}

void ChannelExchange::Link::publish() {
    if (published_ == passed_) return;
    published_ = passed_;
    Side& side = exchange->sides_[channel];
    side.passed.store(passed_);
    if (side.waiting.load()) {
        const std::lock_guard<std::mutex> lock(side.mutex);
        side.progressed.notify_all();
    }
}

}  // namespace quillmere::render
