#include "app.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "errors.hpp"
#include "job.hpp"
#include "options.hpp"
#include "plan.hpp"
#include "preset.hpp"
#include "progress.hpp"
#include "interrupts.hpp"
#include "report.hpp"
#include "whole_file.hpp"
#include "write_checks.hpp"

#ifndef QUILLMERE_VERSION
#define QUILLMERE_VERSION "unknown"
#endif

namespace quillmere::cli {

namespace {

void printError(const std::string& message) {
    std::fprintf(stderr, "quillmere: %s\n", message.c_str());
}

void writeReport(const audio::OutputTarget& target, const std::vector<Job>& jobs,
                 const std::vector<JobResult>& results) {
    std::string text = render::reportHeader();
    for (std::size_t i = 0; i < jobs.size(); ++i) text += reportRows(jobs[i], results[i]);
    audio::writeWholeFile(target, text, "report");
}

// Prints the lines of finished jobs in the order of the inputs, as they become due.
class OrderedPrinter {
  public:
    OrderedPrinter(const std::vector<Job>& jobs, std::vector<JobResult>& results,
                   Progress& progress, std::FILE* summaries, bool quiet)
        : jobs_(jobs),
          results_(results),
          finished_(jobs.size(), false),
          progress_(progress),
          summaries_(summaries),
          quiet_(quiet) {}

    void finished(std::size_t i, JobResult result) {
        const std::lock_guard<std::mutex> lock(lock_);
        results_[i] = std::move(result);
        finished_[i] = true;
        for (; next_ < jobs_.size() && finished_[next_]; ++next_) printLines(next_);
    }

    // The error of a summary that could not be written, if one could not.
    const std::string& summaryError() const { return summaryError_; }

  private:
    void printLines(std::size_t i) {
        const JobResult& r = results_[i];
        if (!r.ok) {
            progress_.printLine(stderr, "quillmere: " + r.error);
            return;
        }
        if (!quiet_ && !progress_.printLine(summaries_, summaryLine(jobs_[i], r))) {
            if (errno == EPIPE) audio::endByBrokenPipe();
            if (summaryError_.empty()) {
                summaryError_ = std::string("cannot write the summary: ") + std::strerror(errno);
            }
        }
        for (const auto& warning : r.warnings) progress_.printLine(stderr, "quillmere: " + warning);
    }

    const std::vector<Job>& jobs_;
    std::vector<JobResult>& results_;
    std::vector<bool> finished_;
    std::size_t next_ = 0;
    Progress& progress_;
    std::FILE* summaries_;
    bool quiet_;
    std::mutex lock_;
    std::string summaryError_;
};

int threadCount(const Options& options, std::size_t jobs) {
    const std::size_t wanted = options.jobs > 0
                                   ? static_cast<std::size_t>(options.jobs)
                                   : std::max(1u, std::thread::hardware_concurrency());
    return static_cast<int>(std::min(jobs, wanted));
}

// Runs every job on a pool of threads; the printer receives each result.
void runJobs(const Options& options, const Plan& plan, const std::vector<Job>& jobs,
             Progress& progress, OrderedPrinter& printer) {
    std::atomic<std::size_t> nextJob{0};
    auto worker = [&] {
        for (std::size_t i; (i = nextJob.fetch_add(1)) < jobs.size();) {
            JobResult result = renderJob(jobs[i], static_cast<int>(i), plan, progress);
            progress.fileFinished(static_cast<int>(i));
            printer.finished(i, std::move(result));
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threadCount(options, jobs.size()); ++t) pool.emplace_back(worker);
    worker();
    for (auto& t : pool) t.join();
}

void printFailures(const std::vector<Job>& jobs, const std::vector<JobResult>& results,
                   Progress& progress) {
    std::string list;
    std::size_t failed = 0;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (!results[i].failed) continue;
        ++failed;
        list += (list.empty() ? "" : ", ") + jobs[i].input;
    }
    if (jobs.size() > 1 && failed > 0) {
        progress.printLine(stderr, "quillmere: " + std::to_string(failed) + " of " +
                                       std::to_string(jobs.size()) + " files failed: " + list);
    }
}

bool anyFailed(const std::vector<JobResult>& results) {
    return std::any_of(results.begin(), results.end(), [](const auto& r) { return r.failed; });
}

int run(const Options& options) {
    if (options.help) {
        std::fputs(usageText().c_str(), stdout);
        return kExitOk;
    }
    if (options.version) {
        std::printf("quillmere %s\n", QUILLMERE_VERSION);
        return kExitOk;
    }
    const Plan plan = makePlan(options);
    std::vector<Job> jobs = planJobs(options);
    CheckedWrites writes;
    try {
        writes = checkWrites(options, jobs);
        if (writes.savedPreset) render::savePresetFile(*writes.savedPreset, plan.settings.params);
    } catch (const FileError& e) {
        printError(e.what());
        return kExitFileFailed;
    }
    if (jobs.empty()) return kExitOk;

    const bool progressWanted = !options.quiet && ::isatty(STDERR_FILENO) == 1;
    Progress progress(progressWanted, static_cast<int>(jobs.size()));
    std::vector<JobResult> results(jobs.size());
    OrderedPrinter printer(jobs, results, progress,
                           writes.standardOutputTaken ? stderr : stdout, options.quiet);
    runJobs(options, plan, jobs, progress, printer);

    int status = anyFailed(results) ? kExitFileFailed : kExitOk;
    if (writes.report) {
        try {
            writeReport(*writes.report, jobs, results);
        } catch (const FileError& e) {
            progress.printLine(stderr, std::string("quillmere: ") + e.what());
            status = kExitFileFailed;
        }
    }
    if (!printer.summaryError().empty()) {
        progress.printLine(stderr, "quillmere: " + printer.summaryError());
        status = kExitFileFailed;
    }
    printFailures(jobs, results, progress);
    return status;
}

}  // namespace

int runQuillmere(const std::vector<std::string>& args) {
    if (args.empty()) {
        // Nothing asked for: show how to ask. Still a failure, so that a script whose file
        // arguments expanded to nothing does not pass as a success.
        std::fputs(usageText().c_str(), stderr);
        return kExitUsage;
    }
    try {
        return run(parseOptions(args));
    } catch (const UsageError& e) {
        printError(std::string(e.what()) + " (see quillmere --help)");
        return kExitUsage;
    } catch (const render::PresetError& e) {
        printError(std::string(e.what()) + " (see quillmere --help)");
        return kExitUsage;
    } catch (const std::exception& e) {
        printError(e.what());
        return kExitFileFailed;
    }
}

}  // namespace quillmere::cli
