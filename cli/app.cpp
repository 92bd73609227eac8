#include "app.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "errors.hpp"
#include "job.hpp"
#include "options.hpp"
#include "plan.hpp"
#include "preset.hpp"
#include "progress.hpp"
#include "quillmere_identity.hpp"
#include "reader.hpp"
#include "report.hpp"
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

void writeReport(const std::string& path, const std::vector<Job>& jobs,
                 const std::vector<JobResult>& results) {
    std::string text = render::reportHeader();
    for (std::size_t i = 0; i < jobs.size(); ++i) text += reportRows(jobs[i], results[i]);
    audio::writeWholeFile(path, text, "report");
}

int run(const Options& options) {
    if (options.help) {
        std::fputs(usageText().c_str(), stdout);
        return kExitOk;
    }
    if (options.version) {
        std::printf("quillmere %.*s\n", static_cast<int>(identity::kVersionText.size()),
                    identity::kVersionText.data());
        return kExitOk;
    }
    const Plan plan = makePlan(options);

    if (options.reportPath) {
        const fs::path dir = fs::path(*options.reportPath).parent_path();
        std::error_code ec;
        if (!dir.empty() && !fs::is_directory(dir, ec)) {
            throw UsageError("--report " + *options.reportPath + ": no such directory");
        }
    }
    if (options.savePresetPath) {
        try {
            render::savePresetFile(*options.savePresetPath, plan.settings.params);
        } catch (const FileError& e) {
            printError(e.what());
            return kExitFileFailed;
        }
        if (options.operands.empty() && !options.outputDir) return kExitOk;
    }

    const std::vector<Job> jobs = planJobs(options);
    const int threads = static_cast<int>(std::min<std::size_t>(
        jobs.size(), options.jobs > 0 ? static_cast<std::size_t>(options.jobs)
                                      : std::max(1u, std::thread::hardware_concurrency())));

    const bool progressWanted = !options.quiet && ::isatty(STDERR_FILENO) == 1;
    Progress progress(progressWanted, progressWanted ? announcedFrames(jobs) : 0,
                      static_cast<int>(jobs.size()));

    std::vector<JobResult> results(jobs.size());
    std::vector<bool> finished(jobs.size(), false);
    std::size_t nextToPrint = 0;
    std::mutex printLock;
    std::atomic<std::size_t> nextJob{0};
    auto worker = [&] {
        for (std::size_t i; (i = nextJob.fetch_add(1)) < jobs.size();) {
            JobResult result = renderJob(jobs[i], plan, progress);
            progress.fileFinished();
            // Summaries and errors appear in the order of the inputs.
            const std::lock_guard<std::mutex> lock(printLock);
            results[i] = std::move(result);
            finished[i] = true;
            for (; nextToPrint < jobs.size() && finished[nextToPrint]; ++nextToPrint) {
                const JobResult& r = results[nextToPrint];
                if (!r.ok) {
                    progress.printLine(stderr, "quillmere: " + r.error);
                } else if (!options.quiet) {
                    progress.printLine(stdout, summaryLine(jobs[nextToPrint], r));
                }
            }
        }
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    for (auto& t : pool) t.join();

    std::vector<std::string> failed;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (!results[i].ok) failed.push_back(jobs[i].input);
    }
    int status = failed.empty() ? kExitOk : kExitFileFailed;
    if (options.reportPath) {
        try {
            writeReport(*options.reportPath, jobs, results);
        } catch (const FileError& e) {
            progress.printLine(stderr, std::string("quillmere: ") + e.what());
            status = kExitFileFailed;
        }
    }
    if (jobs.size() > 1 && !failed.empty()) {
        std::string list;
        for (const auto& name : failed) list += (list.empty() ? "" : ", ") + name;
        progress.printLine(stderr, "quillmere: " + std::to_string(failed.size()) + " of " +
                                       std::to_string(jobs.size()) + " files failed: " + list);
    }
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
