// What the two repairers of a stereo pair repaired on threads of their own, a channel each,
// tell each other: the samples of each channel as they stand (its input, and its runs as
// they are repaired), and how far each has got. A repairer reading the other channel waits
// until that one has repaired every run handed on before the reader's (partner.hpp), and
// takes back the runs it has repaired since, so that it reads exactly what one repairer of
// both channels would hold: the output is the same to the bit, whatever the threads do.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "interpolation/partner.hpp"

namespace quillmere::render {

class ChannelExchange {
  public:
    // Keeps the last `positions` frames of each channel: the reader that lags most reads no
    // further back than that behind the frames appended.
    explicit ChannelExchange(std::size_t positions);
    ChannelExchange(const ChannelExchange&) = delete;
    ChannelExchange& operator=(const ChannelExchange&) = delete;

    // [the reading thread] Appends `frames` input samples of a channel, before its repairer
    // or the other's is given them.
    void append(int channel, const double* samples, int64_t frames);
    // The partner the repairer of a channel (0 or 1) is given.
    interpolation::Partner& partner(int channel) { return links_[channel]; }
    // [the channel's repairer] After each push or finish: how far it got is seen at once.
    void flush(int channel) { links_[channel].publish(); }

    // Input frames of a channel appended so far.
    int64_t appended(int channel) const { return appendedSoFar_[channel].load(); }
    // A channel's samples [from, to) as they stand (its runs repaired so far in place), and
    // whether each input sample was missing (not usable), for detection made ahead.
    void current(int channel, int64_t from, int64_t to, double* samples, double* input);

  private:
    struct Change {
        int64_t position;  // where the run was handed on
        int64_t start, length;
    };
    // One channel's side: its samples and the runs repaired in it that a reader may have to
    // take back, guarded by the mutex; its progress, for the other to wait on.
    struct Side {
        std::mutex mutex;
        std::condition_variable progressed;
        std::vector<double> input, current, raw;
        std::deque<Change> changes;
        std::atomic<int64_t> passed{-1};
        std::atomic<bool> waiting{false};
    };
    class Link final : public interpolation::Partner {
      public:
        bool samples(int64_t position, int64_t from, int64_t to, double* out, bool wait) override;
        bool confirm(int64_t position, int64_t from, int64_t to, const double* guess) override;
        void repaired(int64_t position, int64_t start, int64_t length,
                      const double* values) override;
        void passed(int64_t position) override;
        void publish();

        ChannelExchange* exchange = nullptr;
        int channel = 0;

      private:
        std::vector<double> check_;  // what a guess is checked against
        int64_t passed_ = -1;        // this channel's progress, published or not
        int64_t published_ = -1;     // what the other sees of it
    };

    std::size_t slot(int64_t position) const {
        return static_cast<std::size_t>(position % static_cast<int64_t>(positions_));
    }

    std::size_t positions_;
    int64_t appended_[2] = {0, 0};
    std::atomic<int64_t> appendedSoFar_[2] = {0, 0};
    Side sides_[2];
    Link links_[2];
};

}  // namespace quillmere::render
