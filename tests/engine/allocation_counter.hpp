// Counts calls of the global allocation functions, which the binary that links
// allocation_counter.cpp replaces. Kept in its own translation unit so that the replaced
// functions are never inlined into their callers.
#pragma once

namespace quillmere::testing {

void startCountingAllocations();
// Stops counting and returns the allocations since the start.
long stopCountingAllocations();

}  // namespace quillmere::testing
