#include "interpolation/work_meter.hpp"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace quillmere::interpolation {

#if defined(__ELF__) && (defined(__x86_64__) || defined(__aarch64__))

namespace {

// Initial-exec: the slot lies in the thread's static block even in a plug-in loaded at run
// time, so that reading it never allocates (the general model makes the slot on a thread's
// first use).
[[gnu::tls_model("initial-exec")]] thread_local WorkMeter* meter = nullptr;

}  // namespace

WorkMeter* workMeter() noexcept {
    return meter;
}

void setWorkMeter(WorkMeter* m) noexcept {
    meter = m;
}

#elif defined(_WIN32) && (defined(__x86_64__) || defined(__i386__))

namespace {

// A TLS slot of Windows' own, taken when the module loads: reading and setting it only
// touch the thread's TEB (mingw-w64's thread_local would allocate a thread's storage on its
// first use, on the audio thread).
struct Slot {
    DWORD index = TlsAlloc();
    ~Slot() {
        if (index != TLS_OUT_OF_INDEXES) TlsFree(index);
    }
};
const Slot slot;

}  // namespace

WorkMeter* workMeter() noexcept {
    if (slot.index == TLS_OUT_OF_INDEXES) return nullptr;
    return static_cast<WorkMeter*>(TlsGetValue(slot.index));
}

void setWorkMeter(WorkMeter* m) noexcept {
    if (slot.index != TLS_OUT_OF_INDEXES) TlsSetValue(slot.index, m);
}

#else

WorkMeter* workMeter() noexcept {
    return nullptr;
}

void setWorkMeter(WorkMeter*) noexcept {}

#endif

}  // namespace quillmere::interpolation
