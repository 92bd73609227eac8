#include "cli/app.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "audio/interrupts.hpp"
#include "audio/whole_file.hpp"
#include "cli/errors.hpp"
#include "cli/job.hpp"
#include "cli/job_pool.hpp"
#include "cli/manifest_jobs.hpp"
#include "cli/merge_command.hpp"
#include "cli/options.hpp"
#include "cli/plan.hpp"
#include "cli/progress.hpp"
#include "cli/show_preset.hpp"
#include "cli/standard_output.hpp"
#include "cli/write_checks.hpp"
#include "identity/quillmere_identity.hpp"
#include "render/preset.hpp"
#include "render/report.hpp"

namespace quillmere::cli {

namespace {

void printError(const std::string& message) {
    std::fprintf(stderr, "quillmere: %s\n", message.c_str());
}

// Prints what --show-preset's file holds. Throws render::PresetError for a bad preset.
void showPreset(const std::string& path) {
    printToStandardOutput(presetDescription(path, render::loadPresetFile(path)), "preset's values");
}

// Writes the report of every file that rendered; false (with the error shown) on failure.
bool writeReport(const audio::OutputTarget& target, const Plan& plan, const std::vector<Job>& jobs,
                 const std::vector<JobResult>& results, Progress& progress) {
    std::vector<render::FileReport> files;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (results[i].outcome != JobOutcome::kFailed)
            files.push_back(fileReport(jobs[i], results[i], plan));
    }
    try {
        audio::writeWholeFile(target, render::reportText(*plan.report, files), "report");
        return true;
    } catch (const FileError& e) {
        progress.printLine(stderr, std::string("quillmere: ") + e.what());
        return false;
    }
}

std::vector<std::string> failedInputs(const std::vector<Job>& jobs,
                                      const std::vector<JobResult>& results) {
    std::vector<std::string> failed;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (results[i].failed()) failed.push_back(jobs[i].input);
    }
    return failed;
}

// After a batch with failures, one line that lists them.
void listFailures(const std::vector<std::string>& failed, std::size_t jobCount,
                  Progress& progress) {
    if (jobCount < 2 || failed.empty()) return;
    std::string list;
    for (const auto& name : failed) list += (list.empty() ? "" : ", ") + name;
    progress.printLine(stderr, "quillmere: " + std::to_string(failed.size()) + " of " +
                                   std::to_string(jobCount) + " files failed: " + list);
}

// -j above --threads: --threads is the threads in all, so no more files than threads are
// rendered at once.
std::string jobsCappedWarning(const Options& options) {
    return "warning: -j " + std::to_string(options.jobs) + " is more than --threads " +
           std::to_string(options.threads) + ": rendering " + std::to_string(options.threads) +
           " files at a time";
}

// After a batch (-o DIR): one line of totals, as a manifest run ends with.
std::string batchTotals(const Options& options, const Plan& plan,
                        const std::vector<JobResult>& results) {
    std::size_t failed = 0;
    for (const auto& result : results) failed += result.failed() ? 1 : 0;
    return "-o " + *options.outputDir + ", all " + std::to_string(results.size()) +
           (results.size() == 1 ? " file: " : " files: ") +
           std::to_string(results.size() - failed) + " done, " + std::to_string(failed) +
           " failed; " + plan.settingsText;
}

// After a manifest run: what this process did, and which lines failed.
void summariseManifestRun(const Options& options, const Plan& plan, const ManifestRun& run,
                          const std::vector<Job>& jobs, const std::vector<JobResult>& results,
                          std::FILE* summaries, Progress& progress) {
    int done = 0, skipped = 0;
    std::string failedLines;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (results[i].failed()) {
            failedLines += (failedLines.empty() ? "" : ", ") + std::to_string(jobs[i].line);
        } else if (results[i].outcome == JobOutcome::kSkipped) {
            ++skipped;
        } else {
            ++done;
        }
    }
    const std::size_t failed = jobs.size() - done - skipped;
    std::string shard = "all " + std::to_string(run.totalJobs) + " jobs";
    if (run.shard) {
        shard = "shard " + run.shard->name() + " (" + run.shardSource +
                "): " + std::to_string(jobs.size()) + " of " + std::to_string(run.totalJobs) +
                " jobs";
    }
    if (!options.quiet) {
        progress.printLine(summaries, *options.manifestPath + ", " + shard + ": " +
                                          std::to_string(done) + " done, " +
                                          std::to_string(skipped) + " skipped, " +
                                          std::to_string(failed) + " failed; " + plan.settingsText);
    }
    if (failed > 0) {
        progress.printLine(stderr, "quillmere: " + *options.manifestPath + ": failed line" +
                                       (failed == 1 ? " " : "s ") + failedLines);
    }
}

// The write checks of a manifest run: --report is the suffix of each job's own report,
// checked with the job.
CheckedWrites checkManifestWrites(const Options& options, std::vector<Job>& jobs) {
    Options jobsOnly = options;
    jobsOnly.reportPath.reset();
    return checkWrites(jobsOnly, jobs);
}

// The lines of finished jobs: each summary or error as soon as the ones before it are out.
class JobLines {
  public:
    JobLines(const std::vector<Job>& jobs, const Plan& plan, const Options& options,
             std::FILE* summaries, Progress& progress)
        : jobs_(jobs), plan_(plan), options_(options), summaries_(summaries), progress_(progress) {}

    void print(std::size_t i, const JobResult& result) {
        if (result.outcome == JobOutcome::kFailed) {
            progress_.printLine(stderr, "quillmere: " + result.error);
            return;
        }
        // A batch or a manifest run names the settings once, on its totals line.
        const bool once = options_.outputDir || options_.manifestPath;
        if (!options_.quiet &&
            !progress_.printLine(summaries_,
                                 summaryLine(jobs_[i], result, once ? "" : plan_.settingsText))) {
            summaryFailed();
        }
        for (const auto& warning : result.warnings) {
            progress_.printLine(stderr, "quillmere: " + warning);
        }
    }

    // Why a summary could not be written; empty when all were.
    const std::string& error() const { return error_; }

  private:
    void summaryFailed() {
        if (errno == EPIPE) audio::endByBrokenPipe();  // the reader went away
        if (error_.empty())
            error_ = std::string("cannot write the summary: ") + std::strerror(errno);
    }

    const std::vector<Job>& jobs_;
    const Plan& plan_;
    const Options& options_;
    std::FILE* summaries_;
    Progress& progress_;
    std::string error_;
};

// The inputs as the progress display names them: the file name without its folder.
std::vector<std::string> shownNames(const std::vector<Job>& jobs) {
    std::vector<std::string> names;
    for (const auto& job : jobs) {
        names.push_back(job.input == "-" ? "standard input"
                                         : std::filesystem::path(job.input).filename().string());
    }
    return names;
}

int run(const Options& options) {
    if (options.help) {
        printToStandardOutput(usageText(), "help");
        return kExitOk;
    }
    if (options.version) {
        printToStandardOutput("quillmere " + std::string(identity::kVersionText) + "\n", "version");
        return kExitOk;
    }
    if (options.showPresetPath) showPreset(*options.showPresetPath);
    const Plan plan = makePlan(options);
    ManifestRun manifestRun;
    std::vector<Job> jobs =
        options.manifestPath ? manifestJobs(options, manifestRun) : planJobs(options);
    CheckedWrites writes;
    try {
        writes =
            options.manifestPath ? checkManifestWrites(options, jobs) : checkWrites(options, jobs);
        if (writes.savedPreset) {
            // The method settings go into the preset only when they are not the plug-in's.
            const render::MethodSettings method{plan.settings.method, plan.settings.interpolation};
            const bool withMethod = plan.settings.method != render::Method::kPlugin;
            render::savePresetFile(*writes.savedPreset, plan.settings.params,
                                   withMethod ? &method : nullptr);
        }
    } catch (const FileError& e) {
        printError(e.what());
        return kExitFileFailed;
    }
    if (jobs.empty() && !options.manifestPath) return kExitOk;

    const bool progressWanted = !options.quiet && ::isatty(STDERR_FILENO) == 1;
    Progress progress(progressWanted, shownNames(jobs));
    JobLines lines(jobs, plan, options, writes.standardOutputTaken ? stderr : stdout, progress);
    const ThreadShare share = shareThreads(options.threads, options.jobs, jobs.size());
    if (share.jobsCapped) progress.printLine(stderr, "quillmere: " + jobsCappedWarning(options));
    Plan shared = plan;  // each file's render gets its share of the threads
    shared.settings.threads = share.perFile;
    const std::vector<JobResult> results =
        runJobs(jobs, shared, share.files, progress,
                [&](std::size_t i, const JobResult& result) { lines.print(i, result); });

    const std::vector<std::string> failed = failedInputs(jobs, results);
    bool ok = failed.empty();
    if (options.manifestPath) {
        summariseManifestRun(options, plan, manifestRun, jobs, results,
                             writes.standardOutputTaken ? stderr : stdout, progress);
        return ok && lines.error().empty() ? kExitOk : kExitFileFailed;
    }
    if (writes.report) ok = writeReport(*writes.report, plan, jobs, results, progress) && ok;
    if (options.outputDir && !options.quiet) {
        progress.printLine(writes.standardOutputTaken ? stderr : stdout,
                           batchTotals(options, plan, results));
    }
    if (!lines.error().empty()) {
        progress.printLine(stderr, "quillmere: " + lines.error());
        ok = false;
    }
    listFailures(failed, jobs.size(), progress);
    return ok ? kExitOk : kExitFileFailed;
}

}  // namespace

int runQuillmere(const std::vector<std::string>& args) {
    if (args.empty()) {
        // Nothing asked for: show how to ask. Still a failure, so that a script whose file
        // arguments expanded to nothing does not pass as a success.
        std::fputs(usageHint().c_str(), stderr);
        return kExitUsage;
    }
    try {
        if (args.front() == kMergeCommand) {
            return runMergeReports(std::vector<std::string>(args.begin() + 1, args.end()));
        }
        return run(parseOptions(args));
    } catch (const UsageError& e) {
        // The help that answers it: the subcommand's own for its command line.
        const bool merging = args.front() == kMergeCommand;
        const std::string help = " (see quillmere " +
                                 (merging ? std::string(kMergeCommand) + " " : std::string()) +
                                 "--help)";
        printError(std::string(e.what()) + (e.helpAnswers() ? help : ""));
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
