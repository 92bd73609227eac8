// Running the jobs of a batch on worker threads. Each result is handed on in the order of
// the jobs, whatever order they finish in, so summaries and errors follow the inputs.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "cli/job.hpp"
#include "cli/plan.hpp"
#include "cli/progress.hpp"

namespace quillmere::cli {

// Called once per job, in job order, on whichever worker completes the run up to it.
using ResultInOrder = std::function<void(std::size_t index, const JobResult& result)>;

// Renders every job with up to `threads` threads (the calling one included) and returns the
// results in job order.
std::vector<JobResult> runJobs(const std::vector<Job>& jobs, const Plan& plan, int threads,
                               Progress& progress, const ResultInOrder& inOrder);

// How a run shares its threads (--threads N, else one per core): files rendered at once
// (-j N, else one per thread, never more than the files), and the threads each file's
// render runs on (what is left per file, at least one). --threads is the threads in all, so
// a -j above it is capped to it (`jobsCapped` when that leaves files waiting, which the
// caller warns of); -j alone, without --threads, renders as many files at once as it says,
// on one thread each.
struct ThreadShare {
    int files;
    int perFile;
    bool jobsCapped = false;
};
ThreadShare shareThreads(int threadsOption, int jobsOption, std::size_t jobCount);

}  // namespace quillmere::cli
