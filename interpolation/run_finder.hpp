// Turns one channel's per-sample detection flags, fed in order, into runs to repair. A run
// starts at a seed (a sample above the detection threshold), grows to the left over the
// samples just before it that stand out looking back, and to the right over the samples
// after it that stand out looking ahead (the decaying tail of a tick); it is then widened by
// a few samples on each side (more after its end), and runs closer than the merge gap are joined. A
// run longer than the limit is marked too long, and a stretch that outgrows the limit while still
// open no longer holds anything back.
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
    // Runs are widened by `widen` on each side, and after their end by half their flagged
    // length more, up to `tail`: the end of a decaying tick stands out less than its start.
    RunFinder(int widen, int tail, int mergeGap, int maxLength)
        : widen_(widen), tail_(tail), mergeGap_(mergeGap), maxLength_(maxLength) {}

    // The flags of sample n, which follows the previous one fed: a seed, and whether it
    // may join a run that begins after it (growsLeft) or one that began before it
    // (growsRight). `emit(const Run&)` receives each finished run, in order.
    template <typename Emit>
    void feed(int64_t n, bool seed, bool growsLeft, bool growsRight, Emit&& emit) {
        scanned_ = n + 1;
        if (inStretch_) {
            if (seed || growsRight) {
                checkLength(n, emit);
            } else {
                closeStretch(n, emit);
            }
        }
        if (!inStretch_ && seed) {
            inStretch_ = true;
            overlong_ = inLeft_ && leftOverlong_;
            stretchStart_ = inLeft_ ? leftStart_ : n;
            checkLength(n, emit);
        }
        if (seed || growsLeft) {
            if (!inLeft_) {
                inLeft_ = true;
                leftOverlong_ = false;
                leftStart_ = n;
            }
            if (n + 1 - leftStart_ > maxLength_) leftOverlong_ = true;
        } else {
            inLeft_ = false;
        }
        if (hasPending_ && !holdsPending() && scanned_ - widen_ >= pending_.end + mergeGap_) {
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
        if (inLeft_ && !leftOverlong_) held = std::min(held, leftStart_ - widen_);
        return std::max<int64_t>(0, held);
    }

  private:
    // Whether an open stretch may still merge with the pending run.
    bool holdsPending() const {
        return (inStretch_ && !overlong_) ||
               (inLeft_ && !leftOverlong_ && leftStart_ - widen_ < pending_.end + mergeGap_);
    }

    template <typename Emit>
    void checkLength(int64_t n, Emit&& emit) {
        if (!overlong_ && n + 1 - stretchStart_ > maxLength_) {
            overlong_ = true;
            if (hasPending_) emitPending(emit);
        }
    }

    template <typename Emit>
    void closeStretch(int64_t end, Emit&& emit) {
        inStretch_ = false;
        Run run{std::max<int64_t>(0, stretchStart_ - widen_),
                end + widen_ + std::min<int64_t>(tail_, (end - stretchStart_) / 2), overlong_};
        // Runs closer than the merge gap are one, unless that one would be too long where
        // neither is: the longest cluster is then closed and the next begins.
        const bool fits = run.end - std::min(pending_.start, run.start) <= maxLength_ ||
                          pending_.tooLong || run.tooLong;
        if (hasPending_ && run.start - pending_.end < mergeGap_ && fits) {
            pending_.start = std::min(pending_.start, run.start);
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
    int tail_;
    int mergeGap_;
    int maxLength_;
    int64_t scanned_ = 0;
    bool inStretch_ = false;  // a run from a seed, growing to the right
    bool overlong_ = false;
    int64_t stretchStart_ = 0;
    bool inLeft_ = false;  // samples a seed to come would grow over to the left
    bool leftOverlong_ = false;
    int64_t leftStart_ = 0;
    bool hasPending_ = false;
    Run pending_;
};

}  // namespace quillmere::interpolation
