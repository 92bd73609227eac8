#include "app.hpp"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "errors.hpp"
#include "job.hpp"
#include "job_pool.hpp"
#include "manifest_jobs.hpp"
#include "merge_command.hpp"
#include "options.hpp"
#include "plan.hpp"
#include "preset.hpp"
#include "progress.hpp"
#include "reader.hpp"
#include "report.hpp"
#include "version.hpp"
#include "whole_file.hpp"

namespace quillmere::cli {

namespace fs = std::filesystem;

namespace {

void printError(const std::string& message) {
    std::fprintf(stderr, "quillmere: %s\n", message.c_str());
}

int64_t announcedFrames(const std::vector<Job>& jobs) {
    int64_t total = 0;
    for (const auto& job : jobs) {
        try {
            total += audio::AudioReader(job.input).frames();
        } catch (const FileError&) {
            // reported when the job runs
        }
    }
    return total;
}

// The report's folder must exist before hours of rendering, not after.
void checkReportFolder(const Options& options) {
    if (!options.reportPath) return;
    const fs::path dir = fs::path(*options.reportPath).parent_path();
    std::error_code ec;
    if (!dir.empty() && !fs::is_directory(dir, ec)) {
        throw UsageError("--report " + *options.reportPath + ": no such directory");
    }
}

// Writes --save-preset's file; false (with the error printed) when that fails.
bool savePreset(const Options& options, const Plan& plan) {
    try {
        render::savePresetFile(*options.savePresetPath, plan.settings.params);
        return true;
    } catch (const FileError& e) {
        printError(e.what());
        return false;
    }
}

// Writes the report of every file that rendered; false (with the error shown) on failure.
bool writeReport(const std::string& path, const std::vector<Job>& jobs,
                 const std::vector<JobResult>& results, Progress& progress) {
    std::string text = render::reportHeader();
    for (std::size_t i = 0; i < jobs.size(); ++i) text += reportRows(jobs[i], results[i]);
    try {
        audio::writeWholeFile(path, text, "report");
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
        if (!results[i].ok) failed.push_back(jobs[i].input);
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

// After a manifest run: what this process did, and which lines failed.
void summariseManifestRun(const Options& options, const ManifestRun& run,
                          const std::vector<Job>& jobs, const std::vector<JobResult>& results,
                          Progress& progress) {
    int done = 0, skipped = 0;
    std::string failedLines;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (results[i].skipped) {
            ++skipped;
        } else if (results[i].ok) {
            ++done;
        } else {
            failedLines += (failedLines.empty() ? "" : ", ") + std::to_string(jobs[i].line);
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
        progress.printLine(stdout, *options.manifestPath + ", " + shard + ": " +
                                       std::to_string(done) + " done, " + std::to_string(skipped) +
                                       " skipped, " + std::to_string(failed) + " failed");
    }
    if (failed > 0) {
        progress.printLine(stderr, "quillmere: " + *options.manifestPath + ": failed line" +
                                       (failed == 1 ? " " : "s ") + failedLines);
    }
}

// Renders the jobs, printing each summary or error as soon as the ones before it are out.
std::vector<JobResult> renderAll(const std::vector<Job>& jobs, const Plan& plan,
                                 const Options& options, Progress& progress) {
    const ResultInOrder print = [&](std::size_t i, const JobResult& result) {
        if (!result.ok) {
            progress.printLine(stderr, "quillmere: " + result.error);
        } else if (!options.quiet) {
            progress.printLine(stdout, summaryLine(jobs[i], result));
        }
    };
    return runJobs(jobs, plan, threadsFor(options.jobs, jobs.size()), progress, print);
}

int run(const Options& options) {
    if (options.help) {
        std::fputs(usageText().c_str(), stdout);
        return kExitOk;
    }
    if (options.version) {
        std::printf("quillmere %s\n", kVersion);
        return kExitOk;
    }
    const Plan plan = makePlan(options);
    checkReportFolder(options);
    if (options.savePresetPath && !savePreset(options, plan)) return kExitFileFailed;
    if (options.savePresetPath && options.operands.empty() && !options.outputDir) return kExitOk;

    ManifestRun manifestRun;
    const std::vector<Job> jobs =
        options.manifestPath ? manifestJobs(options, manifestRun) : planJobs(options);
    const bool progressWanted = !options.quiet && ::isatty(STDERR_FILENO) == 1;
    Progress progress(progressWanted, progressWanted ? announcedFrames(jobs) : 0,
                      static_cast<int>(jobs.size()));
    const std::vector<JobResult> results = renderAll(jobs, plan, options, progress);

    const std::vector<std::string> failed = failedInputs(jobs, results);
    bool ok = failed.empty();
    if (options.manifestPath) {
        summariseManifestRun(options, manifestRun, jobs, results, progress);
        return ok ? kExitOk : kExitFileFailed;
    }
    if (options.reportPath) ok = writeReport(*options.reportPath, jobs, results, progress) && ok;
    listFailures(failed, jobs.size(), progress);
    return ok ? kExitOk : kExitFileFailed;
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
        if (args.front() == "merge-reports") {
            return runMergeReports(std::vector<std::string>(args.begin() + 1, args.end()));
        }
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
