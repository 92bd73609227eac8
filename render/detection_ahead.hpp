// Detection made ahead for the two channel repairers of a split pair, on a thread of its
// own: each channel's blocks are detected a little before its repairer comes to them, on
// the channel's samples as they stand then (the exchange's), and offered to the repairer,
// which takes a block's detection only where the samples it read are those it holds itself
// (interpolation::DetectionAhead). Otherwise the repairer detects the block itself: the
// output is the same either way.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "interpolation/detection.hpp"
#include "interpolation/partner.hpp"
#include "interpolation/repairer.hpp"
#include "interpolation/signal_window.hpp"
#include "render/channel_exchange.hpp"

namespace quillmere::render {

class DetectionAheadThread {
  public:
    DetectionAheadThread(const interpolation::Settings& settings, int sampleRate, int maxPush,
                         ChannelExchange& exchange, std::size_t keptPositions);
    ~DetectionAheadThread();
    DetectionAheadThread(const DetectionAheadThread&) = delete;
    DetectionAheadThread& operator=(const DetectionAheadThread&) = delete;

    interpolation::DetectionAhead& channel(int channel) { return *lanes_[channel]; }

  private:
    // One channel's detection ahead: its own detector and copy of the signal, and a ring of
    // blocks detected.
    struct Lane final : interpolation::DetectionAhead {
        Lane(const interpolation::Design& design, std::size_t capacity);
        const interpolation::BlockDetection* block(int64_t from) override;
        void done(int64_t from) override;

        int hop;
        interpolation::Detector detector;
        interpolation::SignalWindow window;
        std::vector<interpolation::BlockDetection> slots;
        std::unique_ptr<std::atomic<int64_t>[]> ready;  // the block each slot holds, or -1
        std::atomic<int64_t> consumed{0};               // blocks the repairer is done with
        std::atomic<bool> given_up{false};              // fell too far behind
        int64_t next = 0;                               // the next block to detect
        int64_t pushed = 0;                             // frames in the window
    };

    bool step(int channel);
    void work();

    ChannelExchange& exchange_;
    interpolation::Repairer probe_;  // what a block's detection reads
    int hop_;
    int maxPush_;
    std::size_t keptPositions_;
    std::unique_ptr<Lane> lanes_[2];
    std::vector<double> samples_, raw_, scratch_;
    std::atomic<bool> stop_{false};
    std::thread thread_;  // last: it starts once the rest is made
};

}  // namespace quillmere::render
