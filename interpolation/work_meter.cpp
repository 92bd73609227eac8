#include "interpolation/work_meter.hpp"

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

#else

WorkMeter* workMeter() noexcept {
    return nullptr;
}

void setWorkMeter(WorkMeter*) noexcept {}

#endif

}  // namespace quillmere::interpolation
