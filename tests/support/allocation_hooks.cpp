/*
 * Replaces the global operator new and delete, so that a test can count allocations across threads
 * or on its own thread, or make them fail after a set number. The new operators here share one
 * function, which applies the limit, counts, then fills the memory; the delete operators release
 * it with free.
 */
#include "tests/support/allocation_hooks.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
std::atomic<long> allocationsLeft{-1};  // -1: no limit
thread_local bool countingHere = false;
thread_local long allocationsHere = 0;

void* allocate(std::size_t size) noexcept {
    long left = allocationsLeft.load();
    // A failed exchange reloads left, so each pass tests the current value and two threads cannot
    // use up the same allowance. With a limit of 2, two calls pass and the third returns null,
    // uncounted.
    while (left >= 0) {
        if (left == 0) return nullptr;
        if (allocationsLeft.compare_exchange_weak(left, left - 1)) break;
    }
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
    if (countingHere) ++allocationsHere;
    // malloc(0) may return null, which operator new would report as a failure.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p != nullptr) std::memset(p, quillmere::testing::kAllocationFill, size);
    return p;
}

}  // namespace

namespace quillmere::testing {

void startCountingAllocations() {
    allocations = 0;
    counting = true;
}

long stopCountingAllocations() {
    counting = false;
    return allocations.exchange(0);
}

void startCountingAllocationsOnThisThread() {
    allocationsHere = 0;
    countingHere = true;
}

long stopCountingAllocationsOnThisThread() {
    countingHere = false;
    const long n = allocationsHere;
    allocationsHere = 0;
    return n;
}

// A negative n lifts the limit; 0 makes the next allocation fail.
void limitAllocations(long n) {
    allocationsLeft = n;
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
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
