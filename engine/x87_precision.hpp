// The x87 precision control on 32-bit x86. The engine's own arithmetic runs on SSE2 there, as
// everywhere, but the 32-bit C library computes pow on the x87 unit, and the x87 rounds its
// products and sums to the precision the host has set in the control word (53 or 64 bits):
// the same pow then gives different bits in different hosts. The block routines and the
// derivation of the block quantities therefore run with the precision set to 53 bits, the
// setting of Windows and of hosts built with Microsoft's compiler; with it, 32-bit Windows
// gives the same results as 64-bit Windows, whose pow does not depend on the control word.
// Elsewhere the guard is empty.
#pragma once

#include <cstdint>

#if defined(__i386__) && !defined(__SSE2_MATH__)
#error "32-bit x86 needs SSE2 arithmetic (-msse2 -mfpmath=sse): x87 arithmetic rounds differently"
#endif

namespace quillmere {

#if defined(__i386__)

// Sets the x87 precision control to 53 bits for its lifetime and then restores the host's
// control word. Two instructions, no system call: real-time safe.
class X87PrecisionGuard {
  public:
    static constexpr uint16_t kPrecisionMask = 0x0300;
    static constexpr uint16_t kPrecision53 = 0x0200;

    X87PrecisionGuard() noexcept : saved_(controlWord()) {
        const uint16_t wanted = static_cast<uint16_t>((saved_ & ~kPrecisionMask) | kPrecision53);
        if (wanted != saved_) setControlWord(wanted);
    }
    ~X87PrecisionGuard() {
        if (controlWord() != saved_) setControlWord(saved_);
    }
    X87PrecisionGuard(const X87PrecisionGuard&) = delete;
    X87PrecisionGuard& operator=(const X87PrecisionGuard&) = delete;

    static uint16_t controlWord() noexcept {
        uint16_t word;
        asm volatile("fnstcw %0" : "=m"(word) : : "memory");
        return word;
    }
    static void setControlWord(uint16_t word) noexcept {
        asm volatile("fldcw %0" : : "m"(word) : "memory");
    }

  private:
    uint16_t saved_;
};

#else

class X87PrecisionGuard {
  public:
    X87PrecisionGuard() noexcept = default;
    // Not trivial, so that a guard on the stack does not count as an unused variable.
    ~X87PrecisionGuard() {}
    X87PrecisionGuard(const X87PrecisionGuard&) = delete;
    X87PrecisionGuard& operator=(const X87PrecisionGuard&) = delete;
};

#endif

}  // namespace quillmere
