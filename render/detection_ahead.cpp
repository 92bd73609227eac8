#include "render/detection_ahead.hpp"

#include <algorithm>
#include <chrono>

namespace quillmere::render {

namespace {

// Blocks detected ahead at most, and how far ahead of the repairer (in blocks) a block is
// detected: late enough that the repairs before it are mostly in the samples it reads.
constexpr int64_t kSlots = 40;
constexpr int64_t kLead = 36;
// Idle rounds spent yielding before each short sleep.
constexpr int kYields = 20000;

}  // namespace

DetectionAheadThread::Lane::Lane(const interpolation::Design& design, std::size_t capacity)
    : hop(design.hop),
      detector(design, 1, 2),
      window(1, capacity),
      slots(static_cast<std::size_t>(kSlots)),
      ready(new std::atomic<int64_t>[kSlots]) {
    for (int64_t i = 0; i < kSlots; ++i) ready[i].store(-1);
}

const interpolation::BlockDetection* DetectionAheadThread::Lane::block(int64_t from) {
    if (given_up.load()) return nullptr;
    const auto slot = static_cast<std::size_t>((from / hop) % kSlots);
    return ready[slot].load() == from ? &slots[slot] : nullptr;
}

void DetectionAheadThread::Lane::done(int64_t from) {
    consumed.store(from / hop + 1);
}

DetectionAheadThread::DetectionAheadThread(const interpolation::Settings& settings, int sampleRate,
                                           int maxPush, ChannelExchange& exchange,
                                           std::size_t keptPositions)
    : exchange_(exchange),
      probe_(settings, sampleRate, 1, maxPush),
      hop_(probe_.design().hop),
      maxPush_(std::max(1, maxPush)),
      keptPositions_(keptPositions) {
    const int64_t reads = probe_.detectionReadsTo(0) - 0 + probe_.design().hop * 2;
    const auto capacity = static_cast<std::size_t>(reads + 2 * maxPush_ + 16);
    for (auto& lane : lanes_) lane = std::make_unique<Lane>(probe_.design(), capacity);
    samples_.assign(capacity, 0.0);
    raw_.assign(capacity, 0.0);
    scratch_.assign(capacity, 0.0);
    thread_ = std::thread([this] { work(); });
}

DetectionAheadThread::~DetectionAheadThread() {
    stop_.store(true);
    thread_.join();
}

void DetectionAheadThread::work() {
    int idle = 0;
    while (!stop_.load()) {
        const bool first = step(0);
        const bool second = step(1);
        if (first || second) {
            idle = 0;
        } else if (++idle < kYields) {
            std::this_thread::yield();
        } else {
            idle = 0;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
}

// Detects the next block of a channel when its input is in and its repairer is near
// enough; returns whether it did.
bool DetectionAheadThread::step(int channel) {
    Lane& lane = *lanes_[channel];
    if (lane.given_up.load()) return false;
    const int64_t consumed = lane.consumed.load();
    // A block the repairer has passed is of no use: go on from where it is.
    lane.next = std::max(lane.next, consumed);
    const int64_t k = lane.next;
    if (k > consumed + kLead) return false;
    const int64_t from = k * hop_;
    const int64_t to = from + hop_;
    const int64_t readsFrom = probe_.detectionReadsFrom(from);
    const int64_t readsTo = probe_.detectionReadsTo(from);
    const int64_t appended = exchange_.appended(channel);
    if (appended < readsTo) return false;
    // The exchange keeps the last keptPositions_ frames: what is older is gone. (The frames
    // before what the block reads are not read: where this thread fell behind, they are
    // passed over as silence.)
    if (appended - readsFrom > static_cast<int64_t>(keptPositions_) - 2 * maxPush_) {
        lane.given_up.store(true);
        return false;
    }
    interpolation::SignalWindow& w = lane.window;
    while (lane.pushed < readsTo) {
        const int n = static_cast<int>(std::min<int64_t>(readsTo - lane.pushed, maxPush_));
        if (lane.pushed + n <= readsFrom) {
            std::fill(raw_.begin(), raw_.begin() + n, 0.0);
        } else {
            exchange_.current(channel, lane.pushed, lane.pushed + n, samples_.data(), raw_.data());
        }
        w.release(std::min(readsFrom, w.end()));
        double* out[1] = {scratch_.data()};
        while (w.pull(out, static_cast<int>(scratch_.size())) > 0) {
        }
        const double* in[1] = {raw_.data()};
        lane.pushed += w.push(in, n, n, readsFrom);
    }
    // The samples as they stand, repairs so far in place.
    const int count = static_cast<int>(readsTo - readsFrom);
    exchange_.current(channel, readsFrom, readsTo, samples_.data(), raw_.data());
    std::copy(samples_.begin(), samples_.begin() + count, w.x(0) + w.index(readsFrom));
    w.setKnown(readsTo);
    const auto slot = static_cast<std::size_t>(k % kSlots);
    lane.ready[slot].store(-1);
    interpolation::BlockDetection& b = lane.slots[slot];
    b.from = from;
    b.to = to;
    lane.detector.detectBlock(w, from, to);
    lane.detector.exportBlock(w, readsFrom, readsTo, b);
    lane.ready[slot].store(from);
    lane.next = k + 1;
    return true;
}

}  // namespace quillmere::render
