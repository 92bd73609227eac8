// A routine run on a stack of its own, on the thread that resumes it: resume() runs it until
// it calls suspend() (or returns), and the next resume() carries on from there. This is how
// the stream spreads one analysis hop's work (a fit, a factorisation) over the blocks of
// its latency without a thread of its own: the work is the same, cut into slices, so the
// result is the same bit for bit.
//
// The switch saves and restores the callee-saved registers and the floating-point control
// state, in a few instructions of our own (no system call: the signal mask is not touched);
// on Windows the thread's stack bounds in its TIB and (32-bit) the head of its SEH chain
// switch with the stack, so that stack probes and exception dispatch see the stack in use.
// It exists for x86-64 and aarch64 ELF and for Windows x64 and i686; elsewhere supported()
// is false and resume() runs the routine from start to end on the caller's stack, never
// suspending.
//
// The constructor allocates the stack; resume() and suspend() never allocate, lock or call
// the system.
#pragma once

#include <cstddef>
#include <memory>

namespace quillmere::interpolate {

class SideStack {
  public:
    using Routine = void (*)(void* context);

    SideStack(std::size_t bytes, Routine routine, void* context);
    ~SideStack();
    SideStack(const SideStack&) = delete;
    SideStack& operator=(const SideStack&) = delete;

    static constexpr bool supported();

    // [the thread that owns it] Runs the routine until it suspends or returns; a returned
    // routine is not run again.
    void resume() noexcept;
    // [the routine, on its stack] Back to the caller of resume().
    void suspend() noexcept;

    bool running() const noexcept { return inside_; }
    bool finished() const noexcept { return finished_; }

  private:
    static void start(void* self) noexcept;
    void enter() noexcept;
    void leave() noexcept;

    Routine routine_;
    void* context_;
    std::unique_ptr<unsigned char[]> stack_;
    std::size_t bytes_;
    void* sideTop_ = nullptr;    // the routine's saved stack pointer while it is suspended
    void* callerTop_ = nullptr;  // the resumer's while the routine runs
    bool inside_ = false;
    bool finished_ = false;
    // What the sanitisers keep of each stack (unused without them).
    void* fakeStack_ = nullptr;
    const void* callerBottom_ = nullptr;
    std::size_t callerSize_ = 0;
    void* sideFiber_ = nullptr;
    void* callerFiber_ = nullptr;
};

#if (defined(__ELF__) && (defined(__x86_64__) || defined(__aarch64__))) || \
    (defined(_WIN64) && defined(__x86_64__)) || (defined(_WIN32) && defined(__i386__))
#define QUILLMERE_SIDE_SWITCH 1
#endif

constexpr bool SideStack::supported() {
#if defined(QUILLMERE_SIDE_SWITCH)
    return true;
#else
    return false;
#endif
}

}  // namespace quillmere::interpolate
