#include "app.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "audio_file.hpp"
#include "errors.hpp"
#include "options.hpp"
#include "preset.hpp"
#include "progress.hpp"
#include "regions.hpp"
#include "render.hpp"
#include "whole_file.hpp"

#ifndef QUILLMERE_VERSION
#define QUILLMERE_VERSION "unknown"
#endif

namespace quillmere::cli {

namespace fs = std::filesystem;

namespace {

struct Job {
    std::string input;
    std::string output;
    std::string duplicateOf;  // set when an earlier job already writes this output
};

struct JobResult {
    bool ok = false;
    std::string error;
    RenderStats stats;
    double seconds = 0.0;
    std::string reportRows;
};

struct Plan {
    RenderSettings settings;
    std::optional<int> container;
    std::optional<int> encoding;
    bool report = false;
};

void printError(const std::string& message) {
    std::fprintf(stderr, "quillmere: %s\n", message.c_str());
}

JobResult renderJob(const Job& job, const Plan& plan, Progress& progress) {
    JobResult result;
    try {
        if (!job.duplicateOf.empty()) {
            throw FileError("output " + job.output + " is also the output of " + job.duplicateOf);
        }
        AudioReader input(job.input);
        if (sameFile(job.input, job.output)) {
            throw FileError("output " + job.output + " is the input file itself");
        }
        std::error_code ec;
        if (fs::is_directory(job.output, ec)) {
            throw FileError("output " + job.output + " is a directory");
        }
        const AudioFormat format =
            chooseOutputFormat(input.format(), job.output, plan.container, plan.encoding,
                               input.channels(), input.sampleRate());
        AudioWriter output(job.output, format, input.channels(), input.sampleRate());
        output.copyTags(input.handle());

        const int rate = input.sampleRate();
        const RegionSink collect = [&](const Region& region) {
            result.reportRows += reportRow(job.input, rate, region);
        };
        const auto start = std::chrono::steady_clock::now();
        result.stats = render(input, output, plan.settings, plan.report ? &collect : nullptr,
                              [&](int64_t frames) { progress.addFrames(frames); });
        output.commit();
        result.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        result.ok = true;
    } catch (const FileError& e) {
        result.error = job.input + ": " + e.what();
    } catch (const std::exception& e) {
        result.error = job.input + ": " + e.what();
    }
    return result;
}

std::string summaryLine(const Job& job, const JobResult& r) {
    const RenderStats& s = r.stats;
    const double duration = s.sampleRate > 0 ? static_cast<double>(s.frames) / s.sampleRate : 0;
    char head[160];
    std::snprintf(head, sizeof head, ": %.2f s, %.0fx real time; change peak %s dBFS, RMS %s dBFS",
                  duration, duration / std::max(r.seconds, 1e-9), formatDbfs(s.changePeak).c_str(),
                  formatDbfs(s.changeRms()).c_str());
    std::string line = job.input + " -> " + job.output + head;
    line += "; " + std::to_string(s.regions) + " repaired region" + (s.regions == 1 ? "" : "s");
    if (s.clipped > 0) line += "; " + std::to_string(s.clipped) + " samples clipped";
    if (s.nonFinite > 0) {
        line += "; " + std::to_string(s.nonFinite) + " non-finite input samples replaced";
    }
    return line;
}

std::vector<Job> planJobs(const Options& options) {
    std::vector<Job> jobs;
    if (options.outputDir) {
        std::error_code ec;
        if (!fs::is_directory(*options.outputDir, ec)) {
            throw UsageError("-o " + *options.outputDir + ": no such directory");
        }
        if (options.operands.empty()) throw UsageError("-o DIR given without input files");
        std::set<std::string> outputs;
        for (const auto& input : options.operands) {
            fs::path name = fs::path(input).filename();
            if (options.format) {
                name.replace_extension(containerExtension(containerFromName(*options.format)));
            }
            Job job{input, (fs::path(*options.outputDir) / name).string(), {}};
            const std::string key = fs::weakly_canonical(job.output, ec).string();
            if (!outputs.insert(key).second) {
                for (const auto& earlier : jobs) {
                    if (earlier.output == job.output) job.duplicateOf = earlier.input;
                }
                if (job.duplicateOf.empty()) job.duplicateOf = "an earlier input";
            }
            jobs.push_back(job);
        }
        return jobs;
    }
    if (options.operands.size() != 2) {
        throw UsageError(options.operands.size() < 2 ? "missing OUTPUT (or -o DIR)"
                                                     : "too many files (use -o DIR for a batch)");
    }
    jobs.push_back({options.operands[0], options.operands[1], {}});
    return jobs;
}

int64_t announcedFrames(const std::vector<Job>& jobs) {
    int64_t total = 0;
    for (const auto& job : jobs) {
        try {
            total += AudioReader(job.input).frames();
        } catch (const FileError&) {
            // reported when the job runs
        }
    }
    return total;
}

void writeReport(const std::string& path, const std::vector<JobResult>& results) {
    std::string text = reportHeader();
    for (const auto& r : results) text += r.reportRows;
    writeWholeFile(path, text, "report");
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
    Plan plan;
    if (options.format) plan.container = containerFromName(*options.format);
    if (options.subtype) plan.encoding = encodingFromName(*options.subtype);
    std::optional<ParameterSet> preset;
    if (options.presetPath) preset = loadPresetFile(*options.presetPath);
    plan.settings.params = resolveParameters(options, preset);
    plan.settings.precision = options.precision;
    plan.settings.blockSize = options.blockSize;
    plan.settings.align = options.align;
    plan.report = options.reportPath.has_value();
    plan.settings.findRegions = !options.quiet || plan.report;

    if (options.reportPath) {
        const fs::path dir = fs::path(*options.reportPath).parent_path();
        std::error_code ec;
        if (!dir.empty() && !fs::is_directory(dir, ec)) {
            throw UsageError("--report " + *options.reportPath + ": no such directory");
        }
    }
    if (options.savePresetPath) {
        try {
            savePresetFile(*options.savePresetPath, plan.settings.params);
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
            writeReport(*options.reportPath, results);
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
    } catch (const std::exception& e) {
        printError(e.what());
        return kExitFileFailed;
    }
}

}  // namespace quillmere::cli
