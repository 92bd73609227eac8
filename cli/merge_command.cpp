#include "merge_command.hpp"

#include <cstdio>
#include <optional>

#include "errors.hpp"
#include "file_identity.hpp"
#include "merged_report.hpp"
#include "report.hpp"
#include "whole_file.hpp"

namespace quillmere::cli {

namespace {

struct MergeOptions {
    std::optional<std::string> output;   // -o FILE.csv|FILE.json; stdout (CSV) without
    std::optional<std::string> summary;  // --summary FILE.csv
    bool force = false;
    bool quiet = false;
    bool help = false;
    std::vector<std::string> folders;
};

MergeOptions parseMergeOptions(const std::vector<std::string>& args) {
    MergeOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) throw UsageError(arg + ": missing value");
            return args[++i];
        };
        if (arg == "-o" || arg == "--output") {
            options.output = value();
        } else if (arg == "--summary") {
            options.summary = value();
        } else if (arg == "-f" || arg == "--force") {
            options.force = true;
        } else if (arg == "-q" || arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg == "--") {
            options.folders.insert(options.folders.end(), args.begin() + i + 1, args.end());
            break;
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw UsageError("merge-reports: unknown option '" + arg + "'");
        } else {
            options.folders.push_back(arg);
        }
    }
    if (options.help) return options;
    if (options.folders.empty()) throw UsageError("merge-reports: no DIR given");
    if (options.output && !options.output->ends_with(".csv") &&
        !options.output->ends_with(".json")) {
        throw UsageError("-o " + *options.output + ": the merged report is .csv or .json");
    }
    if (options.summary && !options.summary->ends_with(".csv")) {
        throw UsageError("--summary " + *options.summary + ": the summary table is .csv");
    }
    return options;
}

// Writes a file of the merge: an existing one only with --force, and never one whose mode
// bits forbid writing.
void writeNew(const std::string& path, const std::string& text, bool force) {
    const audio::OutputTarget target = audio::inspectOutput(path);
    if (target.exists() && !target.writable()) {
        throw FileError(path + " has no write permission; not replaced, even with --force");
    }
    if (target.exists() && !force) {
        throw FileError(path + " exists (use -f or --force to replace it)");
    }
    audio::writeWholeFile(target, text, "merged report");
}

std::string fileLine(const batch::FinishedJob& job) {
    const auto& s = job.record.summary;
    char text[160];
    std::snprintf(text, sizeof text,
                  ": %.2f s; change peak %s dBFS, RMS %s dBFS; %lld repaired regions",
                  s.value("seconds", 0.0), render::formatDbfs(s.value("change_peak", 0.0)).c_str(),
                  render::formatDbfs(s.value("change_rms", 0.0)).c_str(),
                  static_cast<long long>(s.value("repaired_regions", int64_t{0})));
    return job.record.input + " -> " + job.record.output + text;
}

}  // namespace

std::string mergeUsageText() {
    return R"(Usage: quillmere merge-reports [options] DIR...
Joins the reports of a manifest's jobs (the .quillmere.json records under each DIR, and
the report each names) into one report, in the manifest's order.

  -o FILE           the merged report: FILE.csv (the region rows, as one process
                    writes them) or FILE.json (every file, its summary and regions);
                    default: CSV on standard output
  --summary FILE    a CSV table with one row per file: its summary
  -f, --force       replace FILE if it exists
  -q, --quiet       no summary lines
  -h, --help        this text

Exit status: 0 success, 1 a record or report could not be read or written, 2 bad
command line.
)";
}

int runMergeReports(const std::vector<std::string>& args) {
    const MergeOptions options = parseMergeOptions(args);
    if (options.help) {
        std::fputs(mergeUsageText().c_str(), stdout);
        return kExitOk;
    }
    std::vector<std::string> problems;
    const auto jobs = batch::collectFinishedJobs(options.folders, reportHeaders(), problems);
    for (const auto& problem : problems) std::fprintf(stderr, "quillmere: %s\n", problem.c_str());
    bool ok = problems.empty();
    try {
        if (!options.output) {
            const std::string text = mergedCsv(jobs);
            if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
                std::fflush(stdout) != 0) {
                throw FileError("standard output: cannot write the merged report");
            }
        } else {
            writeNew(*options.output,
                     options.output->ends_with(".json") ? mergedJson(jobs) : mergedCsv(jobs),
                     options.force);
        }
        if (options.summary) writeNew(*options.summary, summaryCsv(jobs), options.force);
    } catch (const FileError& e) {
        std::fprintf(stderr, "quillmere: %s\n", e.what());
        return kExitFileFailed;
    }
    if (options.output && !options.quiet) {
        std::size_t regions = 0;
        for (const auto& job : jobs) {
            std::printf("%s\n", fileLine(job).c_str());
            regions += job.rows.size();
        }
        std::printf("merged %zu files, %zu regions into %s\n", jobs.size(), regions,
                    options.output->c_str());
    }
    return ok ? kExitOk : kExitFileFailed;
}

}  // namespace quillmere::cli
