/*
 * Renders a batch on several threads, the calling one among them, and hands the results on in job
 * order. Workers draw job numbers from a shared atomic counter, render without holding a lock and
 * pass each result to one collector, which calls back under its mutex. The results are moved out
 * once the threads are joined. A second function works out how many files to render at once and
 * how many threads each gets.
 */
#include "cli/job_pool.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace quillmere::cli {

namespace {

// Collects results as they finish and hands them on in job order.
class InOrder {
  public:
    InOrder(std::size_t count, const ResultInOrder& next)
        : results_(count), finished_(count, false), next_(next) {}

    void finished(std::size_t index, JobResult result) {
        const std::lock_guard<std::mutex> lock(mutex_);
        results_[index] = std::move(result);
        finished_[index] = true;
        // Jobs that finish in the order 2, 0, 1 hand on nothing, then 0, then 1 and 2. The
        // callback runs with the mutex held, so calls never overlap, and it must not come back
        // into this method.
        for (; handedOn_ < results_.size() && finished_[handedOn_]; ++handedOn_) {
            next_(handedOn_, results_[handedOn_]);
        }
    }

    // Takes no lock, so it may run only after the workers are joined.
    std::vector<JobResult> take() { return std::move(results_); }

  private:
    std::mutex mutex_;
    std::vector<JobResult> results_;
    std::vector<bool> finished_;
    std::size_t handedOn_ = 0;
    const ResultInOrder& next_;
};

}  // namespace

std::vector<JobResult> runJobs(const std::vector<Job>& jobs, const Plan& plan, int threads,
                               Progress& progress, const ResultInOrder& inOrder) {
    InOrder results(jobs.size(), inOrder);
    std::atomic<std::size_t> nextJob{0};
    auto worker = [&] {
        for (std::size_t i; (i = nextJob.fetch_add(1)) < jobs.size();) {
            JobResult result = renderJob(jobs[i], static_cast<int>(i), plan, progress);
            progress.fileFinished(static_cast<int>(i));
            results.finished(i, std::move(result));
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    for (auto& t : pool) t.join();
    return results.take();
}

ThreadShare shareThreads(int threadsOption, int jobsOption, std::size_t jobCount) {
    const int total = threadsOption > 0
                          ? threadsOption
                          : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // Capped only where it changes something: more files than --threads, and -j above it.
    const bool capped = threadsOption > 0 && jobsOption > threadsOption &&
                        jobCount > static_cast<std::size_t>(threadsOption);
    // With --threads 4, -j 16 and 10 files, the cap gives 4 files on 1 thread each; --threads 8
    // alone with 3 files gives 3 files on 2 threads each.
    const std::size_t wanted =
        static_cast<std::size_t>(jobsOption > 0 && !capped ? jobsOption : total);
    // At least 1, even without jobs, because `total` is divided by it.
    const int files = static_cast<int>(std::max<std::size_t>(1, std::min(jobCount, wanted)));
    return {files, std::max(1, total / files), capped};
}

}  // namespace quillmere::cli
