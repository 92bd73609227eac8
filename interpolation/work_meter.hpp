// The repair's work counted in operations (about one multiply-add each), for a caller that
// spreads it over time. The steps that cost most tell the meter of the thread that runs them
// what they are about to do; without a meter (the renderer, the tests of the method) nothing
// is counted and every step is taken. A meter is kept per thread only on the targets where a
// caller can pause the repair in the middle of a step (running it on a stack of its own:
// x86-64 and aarch64 ELF, Windows x64 and i686); elsewhere there is never one.
#pragma once

#include <cstdint>

namespace quillmere::interpolation {

#if (defined(__ELF__) && (defined(__x86_64__) || defined(__aarch64__))) || \
    (defined(_WIN32) && (defined(__x86_64__) || defined(__i386__)))
inline constexpr bool kWorkMetered = true;
#else
inline constexpr bool kWorkMetered = false;
#endif

class WorkMeter {
  public:
    // [the repair's thread] Before `ops` operations that must be done (a model fit, an
    // inverse filter, a step of a factorisation): may pause the repair until its owner
    // resumes it, and then returns.
    virtual void pace(int64_t ops) noexcept = 0;
    // [the repair's thread] Before a solve whose run may be left as it is (its steps are
    // paced as they go): false when the solve is not to be made; it then fails as an
    // ill-conditioned one does, and the run keeps the input.
    virtual bool afford() noexcept = 0;

  protected:
    ~WorkMeter() = default;
};

// The calling thread's meter (none at first).
WorkMeter* workMeter() noexcept;
// Sets the calling thread's meter; ignored where the work is not metered.
void setWorkMeter(WorkMeter* meter) noexcept;

inline void pace(int64_t ops) noexcept {
    if constexpr (kWorkMetered) {
        if (WorkMeter* m = workMeter()) m->pace(ops);
    }
}

inline bool afford() noexcept {
    if constexpr (kWorkMetered) {
        if (WorkMeter* m = workMeter()) return m->afford();
    }
    return true;
}

}  // namespace quillmere::interpolation
