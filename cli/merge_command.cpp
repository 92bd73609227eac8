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

using MG = MergeOptionGroup;

// clang-format off
constexpr MergeOptionSpec kMergeOptions[] = {
    {"--output", 'o', "FILE",
     "the merged report: FILE.csv (the region rows, as one process\n"
     "writes them), FILE.json (every file, its summary and regions)\n"
     "or FILE.txt (an Audacity label track); default: CSV on\n"
     "standard output",
     MG::Options, [](MergeOptions& o, std::string_view, const std::string& v) { o.output = v; }},
    {"--summary", 0, "FILE", "a CSV table with one row per file: its summary", MG::Options,
     [](MergeOptions& o, std::string_view, const std::string& v) { o.summary = v; }},
    {"--force", 'f', "", "replace FILE if it exists", MG::Options,
     [](MergeOptions& o, std::string_view, const std::string&) { o.force = true; }},
    {"--quiet", 'q', "", "no summary lines", MG::Options,
     [](MergeOptions& o, std::string_view, const std::string&) { o.quiet = true; }},
    {"--help", 'h', "", "this text", MG::Options,
     [](MergeOptions& o, std::string_view, const std::string&) { o.help = true; }},
};
// clang-format on

MergeOptions parseMergeOptions(const std::vector<std::string>& args) {
    MergeOptions options;
    options.folders =
        parseArguments(mergeOptionTable(), args, options, std::string(kMergeCommand) + ": ");
    if (options.help) return options;
    if (options.folders.empty()) throw UsageError(std::string(kMergeCommand) + ": no DIR given");
    if (options.output && !render::reportFormatFor(*options.output)) {
        throw UsageError("-o " + *options.output + ": the merged report is " +
                         render::reportExtensionList());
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

// The merged report in the form the output's extension asks for.
std::string mergedText(const std::string& output, const std::vector<batch::FinishedJob>& jobs) {
    switch (*render::reportFormatFor(output)) {
        case render::ReportFormat::Json:
            return mergedJson(jobs);
        case render::ReportFormat::AudacityLabels:
            return mergedLabels(jobs);
        case render::ReportFormat::Csv:
            break;
    }
    return mergedCsv(jobs);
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

std::span<const MergeOptionSpec> mergeOptionTable() {
    return kMergeOptions;
}

std::string mergeUsageText() {
    std::string text = "Usage: quillmere " + std::string(kMergeCommand) + " [options] DIR...\n";
    text +=
        "Joins the reports of a manifest's jobs (the .quillmere.json records under each DIR, "
        "and\nthe report each names) into one report, in the manifest's order.\n\n";
    for (const auto& option : kMergeOptions) text += helpEntry(option);
    text +=
        "\nExit status: 0 success, 1 a record or report could not be read or written, 2 bad\n"
        "command line.\n";
    return text;
}

int runMergeReports(const std::vector<std::string>& args) {
    const MergeOptions options = parseMergeOptions(args);
    if (options.help) {
        std::fputs(mergeUsageText().c_str(), stdout);
        return kExitOk;
    }
    std::vector<std::string> problems;
    const auto jobs = batch::collectFinishedJobs(options.folders, reportHeaders(), problems);
    if (!problems.empty()) {
        // A merge that misses a job would pass for the whole batch's: none is written.
        for (const auto& problem : problems) {
            std::fprintf(stderr, "quillmere: %s\n", problem.c_str());
        }
        std::fprintf(stderr, "quillmere: %s: nothing written, %zu %s could not be read\n",
                     std::string(kMergeCommand).c_str(), problems.size(),
                     problems.size() == 1 ? "record or report" : "records or reports");
        return kExitFileFailed;
    }
    try {
        if (!options.output) {
            const std::string text = mergedCsv(jobs);
            if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
                std::fflush(stdout) != 0) {
                throw FileError("standard output: cannot write the merged report");
            }
        } else {
            writeNew(*options.output, mergedText(*options.output, jobs), options.force);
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
    return kExitOk;
}

}  // namespace quillmere::cli
