/*
 * Replaces the global new and delete operators with malloc and free, sending the four replaced
 * forms of new through one helper that adds to a shared atomic count while a flag is set.
 */
#include "allocation_counter.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void* allocate(std::size_t size) noexcept {
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
    // malloc may return null for size zero, which the callers would take for exhausted memory, so
    // one byte is requested instead.
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

namespace quillmere::testing {

void startCountingAllocations() {
    // Cleared before the flag is raised, so the new count starts from zero.
    allocations = 0;
    counting = true;
}

long stopCountingAllocations() {
    counting = false;
    return allocations.exchange(0);
}

}  // namespace quillmere::testing

void* operator new(std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
