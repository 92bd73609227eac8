// The interpolating repair as a host's effect: a fixed-latency stream of the repair, a
// listen switch (what is removed: the input minus the repaired signal) and a bypass (the
// input, delayed as the repair is, so that the timing never moves), both crossfaded.
//
// A change of threshold, length limit or link builds a new stream, outside the block routine
// (the call that makes the change allocates it). The next block routine takes it over: the
// new stream starts at that block and, once its latency has passed, the output crossfades
// from the old stream to the new one over kFadeSeconds; then the old one is handed back and
// freed by the next call that changes something. From then on the output is the renderer's
// output for the input from the change on, delayed by the new latency. When the latency
// changes with it, the host is told the new one by the edition.
//
// While both streams run they share one block's work budget (streaming_repair.hpp): the old
// stream, whose frames are heard now, takes what it needs first and works only on the input
// it needs for the frames heard until the fade ends; the new one, which has its whole
// latency before its first frame is due, works with what is left. The fade's output frame is
// (1 - g) * old + g * new, g rising linearly from 0 to 1 over kFadeSeconds from the new
// stream's first output frame; as long as neither stream falls behind, each side is its own
// settings' renderer output, bit for bit, and the blocks outside the fade are as before.
//
// The block routines never allocate, lock or call the system. A stream that could not be
// made (no memory) leaves the input as it is.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "interpolate_effect/controls.hpp"
#include "interpolate_effect/streaming_repair.hpp"

namespace quillmere::interpolate {

// How often an edition's builder thread (the thread of its own that calls setControls for the
// audio thread) looks for changed settings.
inline constexpr std::chrono::milliseconds kBuilderPeriod{5};

class InterpolateEffect {
  public:
    InterpolateEffect();
    ~InterpolateEffect();
    InterpolateEffect(const InterpolateEffect&) = delete;
    InterpolateEffect& operator=(const InterpolateEffect&) = delete;

    // [never during a block routine] Makes the stream for a rate and 1 or 2 channels,
    // starting empty. False when there is no memory for it (the input then passes).
    bool prepare(double sampleRate, int channels) noexcept;

    // [any thread, one at a time] The controls; a change of the repair's builds a new stream
    // for the next block routine to take over. False when there was no memory for it.
    bool setControls(const Controls& controls) noexcept;
    Controls controls() const noexcept;
    // [any thread, the audio thread too] Listen and bypass alone: nothing is built.
    void setSwitches(bool listen, bool bypass) noexcept;

    // The latency of the stream most recently made, in frames (0 before any).
    int latency() const noexcept { return latency_.load(std::memory_order_acquire); }

    // [audio thread] One block of any length, one pointer per channel; input and output may
    // be the same arrays.
    void process(const float* const* in, float* const* out, int frames) noexcept;
    void process(const double* const* in, double* const* out, int frames) noexcept;

    // Frames any stream has handed out as the input because the repair fell behind, and the
    // solves refused for it (their runs keep the input).
    int64_t underruns() const noexcept;
    int64_t refusals() const noexcept;
    // Blocks of the current stream that went past their work budget because frames were due.
    int64_t overruns() const noexcept { return current_ != nullptr ? current_->overruns() : 0; }
    // The most operations the repairs have counted in one block, all streams together, since
    // prepare().
    int64_t mostWorkInABlock() const noexcept { return mostWork_; }

    // [never during a block routine] The work budget of the streams made from now on, in
    // operations per second of audio (kWorkPerSecond unless a test forces an overload).
    void setWorkPerSecond(int64_t opsPerSecond) noexcept { workPerSecond_ = opsPerSecond; }

  private:
    template <typename T>
    void run(const T* const* in, T* const* out, int frames) noexcept;
    template <typename T>
    void chunk(const T* const* in, T* const* out, int offset, int frames) noexcept;
    double mix(const StreamingRepair& s, int channel, int i, double listen,
               double bypass) const noexcept;
    StreamingRepair* build(const Controls& c) noexcept;
    void collect() noexcept;
    void takeOver() noexcept;

    std::atomic<double> threshold_, maxLengthMs_;
    std::atomic<bool> link_, listen_, bypass_;
    std::atomic<int> latency_{0};
    double sampleRate_ = 44100.0;
    int channels_ = 2;
    int fadeFrames_ = 441;

    StreamingRepair* current_ = nullptr;              // the audio thread's
    StreamingRepair* next_ = nullptr;                 // the one being faded in
    std::atomic<StreamingRepair*> offered_{nullptr};  // made, not yet taken over
    std::atomic<StreamingRepair*> retired_{nullptr};  // faded out, to be freed
    int64_t nextFed_ = 0;                             // frames the new stream has taken
    int64_t retiredUnderruns_ = 0;
    int64_t retiredRefusals_ = 0;
    int64_t workPerSecond_ = kWorkPerSecond;
    int64_t mostWork_ = 0;

    // The listen and bypass mixes, 0 ... 1, moving a fade's step per frame.
    double listenGain_ = 0.0, bypassGain_ = 0.0;
    double scratch_[2][kMaxBlock] = {};  // the block at double precision
};

}  // namespace quillmere::interpolate
