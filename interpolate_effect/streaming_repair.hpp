// The repairer as a stream of host blocks with a constant latency: each block's frames go in,
// and out come the repaired frames of exactly `latency()` frames before them (silence before
// the first), the renderer's output sample for sample. The input is delayed by the same
// latency beside it, for listening to what is removed and for bypass.
//
// The latency is the repairer's capacity for pushes of one frame: the most frames it may hold
// back between a push and the pulls after it. What it releases depends only on the frames
// pushed so far, not on how they were split into pushes, so the bound holds for blocks of any
// size. Should the repairer ever fall behind it nonetheless, the block's delayed input takes
// the missing frames' place and underruns() counts them.
//
// The repair's work is spread over the blocks: the repairer runs on a stack of its own
// (side_stack.hpp) and each block grants it a budget of operations in proportion to its
// frames (kWorkPerSecond for a second of audio), counted by the steps that cost most
// (work_meter.hpp). When the budget is spent it pauses until the next block. The latency
// holds kSpreadSeconds more than the repairer's capacity, so that the work of a hop full of
// clicks can take that long and still be done before its frames are due; the output is then
// the renderer's, bit for bit, however the blocks are split. The budget counts operations,
// not time, so what is done when is the same on every machine and in every run.
//
// Only when frames are due that the repairer has not finished does the block go past its
// budget (to at most kOverrunShare times it), and once that is spent too the solves of the
// runs still to be filled are refused: those runs keep the input, the frames still
// unfinished come out as the input (delayed, as always), and the repairer catches up. That
// is the only case in which the output differs from the renderer's. Where the repairer cannot
// pause (no side stack on the target) it does each block's work within the block, as the
// renderer does.
//
// The constructor makes all storage; process() never allocates, locks or calls the system.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "interpolate_effect/controls.hpp"
#include "interpolate_effect/side_stack.hpp"
#include "interpolation/repairer.hpp"
#include "interpolation/work_meter.hpp"

namespace quillmere::interpolate {

// Operations granted to the repair per second of audio (a multiply-add each, about a
// nanosecond's work on one core of a current machine): a third of a core or so.
inline constexpr int64_t kWorkPerSecond = 1'000'000'000;
// Extra latency over which a hop's work may be spread: this long up to kSpreadRate, growing
// with the square of the rate above it to at most kSpreadSecondsMost.
inline constexpr double kSpreadSeconds = 0.05;
inline constexpr double kSpreadRate = 48000.0;
inline constexpr double kSpreadSecondsMost = 0.25;
// How far past its budget a block goes for frames that are due.
inline constexpr int64_t kOverrunShare = 2;
// Bytes of the repairer's own stack.
inline constexpr std::size_t kSideStackBytes = 512 * 1024;

class StreamingRepair final : private interpolation::WorkMeter {
  public:
    // `channels` is 1 or 2 (a linked pair when the settings say so). `workPerSecond` is the
    // budget (tests make it tiny to force an overload).
    StreamingRepair(const interpolation::Settings& settings, double sampleRate, int channels,
                    int64_t workPerSecond = kWorkPerSecond);
    ~StreamingRepair();
    StreamingRepair(const StreamingRepair&) = delete;
    StreamingRepair& operator=(const StreamingRepair&) = delete;

    // The latency of a stream for these settings, rate and channel count, in frames.
    static int latencyFor(const interpolation::Settings& settings, double sampleRate, int channels);

    int latency() const { return latency_; }
    int channels() const { return channels_; }

    // Takes one block of up to kMaxBlock frames, one pointer per channel. The repair's work
    // is granted `grant` operations for it, and goes past them only for frames that are due,
    // to `most` in all (without them: the block's own grant, grantFor(frames), and
    // kOverrunShare times it).
    void process(const double* const* in, int frames);
    void process(const double* const* in, int frames, int64_t grant, int64_t most);
    // A block's own grant: its frames' share of the work per second.
    int64_t grantFor(int frames) const { return static_cast<int64_t>(frames) * opsPerBlockFrame_; }
    // Operations counted in the last block.
    int64_t lastWork() const { return spent_; }

    // The block's output frame i: the repaired signal and the input, both delayed.
    double repaired(int channel, int i) const {
        const int64_t at = blockStart_ + i - latency_;
        if (at < 0) return 0.0;
        if (at >= pulled_) return dry(channel, i);
        return repaired_[static_cast<std::size_t>(channel)][slot(at)];
    }
    double dry(int channel, int i) const {
        const int64_t at = blockStart_ + i - latency_;
        return at < 0 ? 0.0 : dry_[static_cast<std::size_t>(channel)][slot(at)];
    }

    // [between blocks] Frames from input position `end` on will never be heard (a fade away
    // from this stream ends before them): the repairer is given only the input it needs to
    // finish the frames before it, and no work is done for the others.
    void heardUntil(int64_t end) noexcept { heardUntil_ = end; }
    // Frames taken so far.
    int64_t pushed() const noexcept { return pushed_; }

    // Frames handed out as the input because the repairer had not released them.
    int64_t underruns() const { return underruns_; }
    // The most frames the repairer has held back after a block.
    int64_t mostHeld() const { return mostHeld_; }
    // Solves refused because the repair had fallen behind (their runs keep the input).
    int64_t refusals() const { return refusals_; }
    // [never during process()] Records the number of each refused solve among all the solves
    // the repairer has asked for, from 0, into `log` as far as its capacity goes (it is never
    // grown): an offline repairer that refuses the same ones does the same work.
    void recordRefusals(std::vector<int64_t>* log) { refusalLog_ = log; }
    // Blocks that went past their budget because frames were due.
    int64_t overruns() const { return overruns_; }
    // Operations the work meter has counted, and the most in one block.
    int64_t workDone() const { return workDone_; }
    int64_t mostWorkInABlock() const { return mostWork_; }

  private:
    // [the repairer's stack] The work meter: counts the block's work, pauses the repairer
    // when its budget is spent, refuses solves once frames are late.
    void pace(int64_t ops) noexcept override;
    bool afford() noexcept override;
    // The frames that are due: output now, and heard.
    int64_t dueEnd() const noexcept { return std::min(pushed_ - latency_, heardUntil_); }
    bool due() const noexcept { return pulled_ < dueEnd(); }
    bool starved() const noexcept { return fed_ < dueEnd(); }
    static void work(void* self) noexcept;
    void feedAll() noexcept;
    std::size_t slot(int64_t position) const {
        return static_cast<std::size_t>(position % static_cast<int64_t>(ring_));
    }
    void pullAll();

    int channels_;
    int latency_;
    int64_t opsPerBlockFrame_;
    std::size_t ring_;  // frames kept of each signal: the latency and one block
    std::unique_ptr<interpolation::Repairer> repairer_;
    std::unique_ptr<SideStack> side_;
    int64_t fed_ = 0;      // frames given to the repairer
    int64_t budget_ = 0;   // operations left for this block (negative: owed)
    int64_t granted_ = 0;  // this block's grant
    int64_t most_ = 0;     // the most this block may spend on frames that are due
    int64_t spent_ = 0;    // operations counted in this block
    int64_t refusals_ = 0;
    int64_t solvesAsked_ = 0;
    std::vector<int64_t>* refusalLog_ = nullptr;
    int64_t overruns_ = 0;
    bool overran_ = false;
    int64_t workDone_ = 0;
    int64_t mostWork_ = 0;
    std::vector<double> repaired_[2], dry_[2];
    int64_t blockStart_ = 0;  // input position of the current block's first frame
    int64_t pushed_ = 0;
    int64_t pulled_ = 0;
    int64_t underruns_ = 0;
    int64_t mostHeld_ = 0;
    int64_t capacity_ = 0;  // the most frames the repairer holds back
    int64_t heardUntil_ = std::numeric_limits<int64_t>::max();
};

}  // namespace quillmere::interpolate
