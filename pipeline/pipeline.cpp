#include "pipeline/pipeline.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace quillmere::pipeline {

namespace {

// A stage's counter: items finished in its low bits, and two flags that only ever get set.
constexpr uint64_t kStopped = uint64_t{1} << 63;  // the run is stopping after a failure
constexpr uint64_t kEnded = uint64_t{1} << 62;    // the stage has handled the whole stream
constexpr uint64_t kCount = kEnded - 1;

struct alignas(64) Counter {
    std::atomic<uint64_t> value{0};
};

enum class Wait { kReady, kEnded, kStopped };

class Run {
  public:
    explicit Run(std::size_t stages) : counters_(stages) {}

    // Waits until stage `s` has finished at least `count` items, has ended short of that, or
    // the run stops.
    Wait waitFor(std::size_t s, uint64_t count) {
        std::atomic<uint64_t>& counter = counters_[s].value;
        uint64_t v = counter.load(std::memory_order_acquire);
        while ((v & kStopped) == 0 && (v & kCount) < count && (v & kEnded) == 0) {
            counter.wait(v, std::memory_order_acquire);
            v = counter.load(std::memory_order_acquire);
        }
        if ((v & kStopped) != 0) return Wait::kStopped;
        return (v & kCount) >= count ? Wait::kReady : Wait::kEnded;
    }

    void finished(std::size_t s) { raise(s, 1); }
    void ended(std::size_t s) { raise(s, kEnded); }

    // Keeps the first failure and wakes every waiting stage: each counter changes, so no
    // waiter can miss it.
    void fail(std::exception_ptr error) {
        {
            const std::lock_guard<std::mutex> lock(errorLock_);
            if (!error_) error_ = error;
        }
        for (auto& c : counters_) {
            c.value.fetch_or(kStopped, std::memory_order_acq_rel);
            c.value.notify_all();
        }
    }

    void rethrowFailure() {
        if (error_) std::rethrow_exception(error_);
    }

    uint64_t count(std::size_t s) const {
        return counters_[s].value.load(std::memory_order_acquire) & kCount;
    }

  private:
    void raise(std::size_t s, uint64_t amount) {
        counters_[s].value.fetch_add(amount, std::memory_order_release);
        counters_[s].value.notify_all();
    }

    std::vector<Counter> counters_;  // [0] the source, then the stages
    std::mutex errorLock_;
    std::exception_ptr error_;
};

// The source: item k goes into slot k % slots once the last stage has finished item
// k - slots.
void runSource(Run& run, std::size_t slots, std::size_t last, const Source& source) {
    for (uint64_t k = 0;; ++k) {
        if (k >= slots && run.waitFor(last, k - slots + 1) == Wait::kStopped) return;
        if (!source(static_cast<std::size_t>(k % slots))) {
            run.ended(0);
            return;
        }
        run.finished(0);
    }
}

// Stage s (1 ...): each item once the stage before has finished it.
void runStage(Run& run, std::size_t slots, std::size_t s, const Stage& stage) {
    for (uint64_t k = 0;; ++k) {
        const Wait w = run.waitFor(s - 1, k + 1);
        if (w == Wait::kStopped) return;
        if (w == Wait::kEnded) {
            run.ended(s);
            return;
        }
        stage(static_cast<std::size_t>(k % slots));
        run.finished(s);
    }
}

template <typename Body>
void guarded(Run& run, Body body) {
    try {
        body();
    } catch (...) {
        run.fail(std::current_exception());
    }
}

}  // namespace

uint64_t run(std::size_t slots, const Source& source, const std::vector<Stage>& stages) {
    if (slots == 0) throw std::invalid_argument("a pipeline needs at least one slot");
    const std::size_t last = stages.size();
    Run r(last + 1);
    if (last == 0) {
        guarded(r, [&] { runSource(r, slots, 0, source); });
    } else {
        std::vector<std::jthread> threads;
        // A thread that cannot be started stops the run, so the ones started end too.
        guarded(r, [&] {
            threads.emplace_back([&] { guarded(r, [&] { runSource(r, slots, last, source); }); });
            for (std::size_t s = 1; s < last; ++s) {
                threads.emplace_back(
                    [&, s] { guarded(r, [&] { runStage(r, slots, s, stages[s - 1]); }); });
            }
        });
        guarded(r, [&] { runStage(r, slots, last, stages[last - 1]); });
    }  // the threads are joined here
    r.rethrowFailure();
    return r.count(last);
}

}  // namespace quillmere::pipeline
