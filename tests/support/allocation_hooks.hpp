// Replaced global allocation functions for the test programs that link them: they count
// calls while asked to, can be told to fail after a number of allocations, and fill what
// they hand out with a pattern, so that storage nobody cleared shows. Kept in a translation
// unit of their own so that they are never inlined into their callers.
#pragma once

namespace quillmere::testing {

// The byte every fresh allocation is filled with.
inline constexpr unsigned char kAllocationFill = 0xA5;

void startCountingAllocations();
// Stops counting and returns the allocations since the start.
long stopCountingAllocations();

// The same for the calling thread's allocations alone, for a test whose code under test has
// threads of its own that allocate by design.
void startCountingAllocationsOnThisThread();
long stopCountingAllocationsOnThisThread();

// Lets n more allocations succeed, then fails them (operator new throws, the nothrow forms
// give null); -1 removes the limit.
void limitAllocations(long n);

}  // namespace quillmere::testing
