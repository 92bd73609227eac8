// Turns one channel's per-sample detection flags, fed in order, into runs to repair. A run is
// a contiguous stretch of samples above the extension threshold that holds at least one
// sample above the detection threshold (a seed), widened by a few samples on each side;
// runs closer than the merge gap are joined. A run longer than the limit is marked too long,
// and a stretch that outgrows the limit while still open no longer holds anything back.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace quillmere::interpolation {

struct Run {
    int64_t start = 0;
    int64_t end = 0;  // one past the last sample
    bool tooLong = false;
    friend bool operator==(const Run&, const Run&) = default;
};

class RunFinder {
  public:
    RunFinder(int widen, int mergeGap, int maxLength)
        : widen_(widen), mergeGap_(mergeGap), maxLength_(maxLength) {}

    // The flags of sample n, which follows the previous one fed. `emit(const Run&)` receives
    // each finished run, in order.
    template <typename Emit>
    void feed(int64_t n, bool seed, bool above, Emit&& emit) {
        scanned_ = n + 1;
        if (above) {
            if (!inStretch_) {
                inStretch_ = true;
                stretchStart_ = n;
                seeded_ = false;
                overlong_ = false;
            }
            seeded_ = seeded_ || seed;
            if (!overlong_ && n + 1 - stretchStart_ > maxLength_) {
                overlong_ = true;
                if (hasPending_) emitPending(emit);
            }
        } else if (inStretch_) {
            closeStretch(n, emit);
        }
        if (hasPending_ && !(inStretch_ && !overlong_) &&
            scanned_ - widen_ >= pending_.end + mergeGap_) {
            emitPending(emit);
        }
    }

    // The recording ends at `end`: every open stretch and run is finished.
    template <typename Emit>
    void finish(int64_t end, Emit&& emit) {
        if (inStretch_) closeStretch(end, emit);
        if (hasPending_) {
            pending_.end = std::min(pending_.end, end);
            emitPending(emit);
        }
        scanned_ = end;
    }

    // The first position a run still to come may touch: everything before it is final.
    int64_t heldFrom() const {
        int64_t held = scanned_ - widen_;
        if (hasPending_ && !pending_.tooLong) held = std::min(held, pending_.start);
        if (inStretch_ && !overlong_) held = std::min(held, stretchStart_ - widen_);
        return std::max<int64_t>(0, held);
    }

  private:
    template <typename Emit>
    void closeStretch(int64_t end, Emit&& emit) {
        inStretch_ = false;
        if (!seeded_) return;
        Run run{std::max<int64_t>(0, stretchStart_ - widen_), end + widen_, overlong_};
        if (hasPending_ && run.start - pending_.end < mergeGap_) {
            pending_.end = run.end;
            pending_.tooLong = pending_.tooLong || run.tooLong;
        } else {
            if (hasPending_) emitPending(emit);
            pending_ = run;
            hasPending_ = true;
        }
        if (pending_.end - pending_.start > maxLength_) pending_.tooLong = true;
    }

    template <typename Emit>
    void emitPending(Emit&& emit) {
        hasPending_ = false;
        emit(pending_);
    }

    int widen_;
    int mergeGap_;
    int maxLength_;
    int64_t scanned_ = 0;
    bool inStretch_ = false;
    bool seeded_ = false;
    bool overlong_ = false;
    int64_t stretchStart_ = 0;
    bool hasPending_ = false;
    Run pending_;
};

}  // namespace quillmere::interpolation
