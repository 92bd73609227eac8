// libsndfile keeps why an open failed in buffers of its own, one for the whole process,
// written by a failing sf_open* and read by sf_strerror(nullptr). Opens of files on several
// threads (the files of a batch) take turns, each reading its reason before the next open
// starts. Streams (pipes, FIFOs) open without a turn: their opens wait for data and must not
// hold up the others. A header open waits for its turn no longer than its own time limit (an
// open that never returns would hold the turn for good) and then opens without it.
//
// The turn is a flag under a mutex and a condition variable rather than a timed mutex: the
// thread sanitizer does not see a timed mutex's timed lock, and would take every release of
// it for a fault.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quillmere::audio {

class SndfileOpenTurn {
  public:
    // Takes the turn, waiting as long as it takes.
    SndfileOpenTurn() : SndfileOpenTurn(std::chrono::milliseconds::max()) {}
    // Takes the turn if it comes within `wait`; otherwise goes on without it.
    explicit SndfileOpenTurn(std::chrono::milliseconds wait) {
        State& s = state();
        std::unique_lock<std::mutex> hold(s.lock);
        const auto free = [&] { return !s.busy; };
        if (wait == std::chrono::milliseconds::max()) {
            s.released.wait(hold, free);
        } else if (!s.released.wait_for(hold, wait, free)) {
            return;
        }
        s.busy = true;
        held_ = true;
    }
    ~SndfileOpenTurn() {
        if (!held_) return;
        State& s = state();
        {
            const std::lock_guard<std::mutex> hold(s.lock);
            s.busy = false;
        }
        s.released.notify_one();
    }
    SndfileOpenTurn(const SndfileOpenTurn&) = delete;
    SndfileOpenTurn& operator=(const SndfileOpenTurn&) = delete;

  private:
    struct State {
        std::mutex lock;
        std::condition_variable released;
        bool busy = false;
    };
    static State& state() {
        static State s;
        return s;
    }
    bool held_ = false;
};

}  // namespace quillmere::audio
