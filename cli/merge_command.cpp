/*
 * Joins the records and reports that finished jobs left behind into one merged report, and
 * optionally a summary table. The command line is parsed through an option table, the finished
 * jobs are collected along with a list of problems, and that list decides what may be written:
 * with problems, only an HTML page. The report text is chosen by the output's extension and
 * written through one helper that guards existing files. Summary lines come last, once the files
 * are in place.
 */
#include "cli/merge_command.hpp"

#include <cstdio>
#include <optional>

#include "audio/file_identity.hpp"
#include "audio/whole_file.hpp"
#include "cli/errors.hpp"
#include "cli/merged_html.hpp"
#include "cli/merged_report.hpp"
#include "cli/standard_output.hpp"
#include "render/report.hpp"

namespace quillmere::cli {

namespace {

using MG = MergeOptionGroup;

// clang-format off
constexpr MergeOptionSpec kMergeOptions[] = {
    {"--output", 'o', "FILE",
     "the merged report: FILE.csv (the region rows, as one process\n"
     "writes them), FILE.json (every file, its summary and\n"
     "regions), FILE.txt (an Audacity label track) or FILE.html\n"
     "(a page: a sortable table of the files, those that most\n"
     "need a listen first, and their timelines); default: CSV on\n"
     "standard output",
     MG::kOptions, [](MergeOptions& o, std::string_view, const std::string& v) { o.output = v; }},
    {"--summary", 0, "FILE", "a CSV table with one row per file: its summary", MG::kOptions,
     [](MergeOptions& o, std::string_view, const std::string& v) { o.summary = v; }},
    {"--force", 'f', "", "replace FILE if it exists", MG::kOptions,
     [](MergeOptions& o, std::string_view, const std::string&) { o.force = true; }},
    {"--quiet", 'q', "", "no summary lines", MG::kOptions,
     [](MergeOptions& o, std::string_view, const std::string&) { o.quiet = true; }},
    {"--help", 'h', "", "this text", MG::kOptions,
     [](MergeOptions& o, std::string_view, const std::string&) { o.help = true; }},
};
// clang-format on

MergeOptions parseMergeOptions(const std::vector<std::string>& args) {
    MergeOptions options;
    // The table's setters fill `options` as the arguments are read; what is left over, the
    // operands, becomes the folders.
    options.folders =
        parseArguments(mergeOptionTable(), args, options, std::string(kMergeCommand) + ": ");
    // Before the checks below, so that --help works without a DIR.
    if (options.help) return options;
    if (options.folders.empty()) throw UsageError(std::string(kMergeCommand) + ": no DIR given");
    // mergedText and runMergeReports rely on this check: the first dereferences the format found
    // for the name without testing it again.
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
    // Tested before `force`, so a write-protected file is refused either way and the user is not
    // told to try --force in vain.
    if (target.exists() && !target.writable()) {
        throw FileError(path + " has no write permission; not replaced, even with --force");
    }
    if (target.exists() && !force) {
        throw FileError(path + " exists (use -f or --force to replace it)");
    }
    audio::writeWholeFile(target, text, "merged report");
}

// The merged report in the form the output's extension asks for.

std::string fileLine(const batch::FinishedJob& job) {
    const auto& s = job.record.summary;
    // Holds only the figures, whose length is limited. The two file names can be of any length and
    // are joined on as strings below.
    char text[160];
    std::snprintf(text, sizeof text,
                  ": %.2f s; change peak %s dBFS, RMS %s dBFS; %lld repaired regions",
                  s.value("seconds", 0.0), render::formatDbfs(s.value("change_peak", 0.0)).c_str(),
                  render::formatDbfs(s.value("change_rms", 0.0)).c_str(),
                  static_cast<long long>(s.value("repaired_regions", int64_t{0})));
    // Example: "in.wav -> out.wav: 8.00 s; change peak ...", with the figures taken from the
    // record's summary; a figure the summary lacks is shown from a zero default.
    return job.record.input + " -> " + job.record.output + text;
}

// The merged report in the form the output's name asks for. The page also lists what could
// not be read, and the manifests' jobs that left no record.
std::string mergedText(const std::string& path, const std::vector<batch::FinishedJob>& jobs,
                       const std::vector<std::string>& problems) {
    switch (*render::reportFormatFor(path)) {
        case render::ReportFormat::kJson:
            return mergedJson(jobs);
        case render::ReportFormat::kAudacityLabels:
            return mergedLabels(jobs);
        case render::ReportFormat::kHtml: {
            // A copy, because missingJobs appends problems of its own. It has to run before
            // mergedHtml so that the page shows those too.
            std::vector<std::string> shown = problems;
            const std::vector<MissingJob> missing = missingJobs(jobs, shown);
            return mergedHtml(jobs, missing, shown);
        }
        case render::ReportFormat::kCsv:
            break;
    }
    return mergedCsv(jobs);
}

}  // namespace

// The table has static storage, so the span stays valid for as long as the program runs.
std::span<const MergeOptionSpec> mergeOptionTable() {
    return kMergeOptions;
}

std::string mergeUsageText() {
    std::string text = "Usage: quillmere " + std::string(kMergeCommand) + " [options] DIR...\n";
    text +=
        "Joins the reports of a manifest's jobs (the .quillmere.json records under each DIR, "
        "and\nthe report each names) into one report, in the manifest's order.\n\n";
    // Reads the same table as the parser, so a new option row appears in the help without further
    // work.
    for (const auto& option : kMergeOptions) text += helpEntry(option);
    text +=
        "\nEach report must be the one its record describes (its digest), and every job of\n"
        "each manifest named must have a record; otherwise nothing is written, except an\n"
        ".html page, which lists the problems and the missing jobs (exit status 1).\n"
        "\nExit status: 0 success, 1 a record or report could not be read, checked or written,\n"
        "or a job is missing, 2 bad command line.\n";
    return text;
}

int runMergeReports(const std::vector<std::string>& args) {
    // Outside the try block below: a UsageError from here goes on to the caller instead of
    // becoming a failed-file status.
    const MergeOptions options = parseMergeOptions(args);
    if (options.help) {
        printToStandardOutput(mergeUsageText(), "help");
        return kExitOk;
    }
    std::vector<std::string> problems;
    const auto jobs = batch::collectFinishedJobs(options.folders, reportHeaders(), problems);
    // Printed in every case, before it is decided whether anything can be written; --quiet does
    // not silence them.
    for (const auto& problem : problems) std::fprintf(stderr, "quillmere: %s\n", problem.c_str());
    // A merged report that leaves out what could not be checked would pass for the whole;
    // the page is the exception, since it lists every problem and every missing job itself.
    const bool page =
        options.output && render::reportFormatFor(*options.output) == render::ReportFormat::kHtml;
    // Past this point, a non-empty list of problems means that an HTML output was given. The
    // message further down depends on this when it dereferences `options.output`.
    if (!problems.empty() && !page) {
        std::fprintf(stderr, "quillmere: %s: nothing written (%zu problem%s)\n",
                     std::string(kMergeCommand).c_str(), problems.size(),
                     problems.size() == 1 ? "" : "s");
        return kExitFileFailed;
    }
    try {
        if (!options.output) {
            const std::string text = mergedCsv(jobs);
            // The flush is part of the check: buffered text may meet a full disk or a closed pipe
            // only when it is flushed.
            if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
                std::fflush(stdout) != 0) {
                throw FileError("standard output: cannot write the merged report");
            }
        } else {
            writeNew(*options.output, mergedText(*options.output, jobs, problems), options.force);
        }
        // The table has no place for problems, so it is left out when there are some. It is
        // written after the report, which stays in place if this write fails.
        if (options.summary && problems.empty()) {
            writeNew(*options.summary, summaryCsv(jobs), options.force);
        }
        // The page has been written, but the status is still a failure, so a script can tell that
        // the merge is incomplete.
        if (!problems.empty()) {
            std::fprintf(stderr, "quillmere: %s: %s lists %zu problem%s\n",
                         std::string(kMergeCommand).c_str(), options.output->c_str(),
                         problems.size(), problems.size() == 1 ? "" : "s");
            return kExitFileFailed;
        }
    } catch (const FileError& e) {
        std::fprintf(stderr, "quillmere: %s\n", e.what());
        return kExitFileFailed;
    }
    // Without -o, standard output carries the CSV itself, and summary lines would end up inside
    // it.
    if (options.output && !options.quiet) {
        std::size_t regions = 0;
        std::string lines;
        for (const auto& job : jobs) {
            lines += fileLine(job) + "\n";
            // Counts the report rows collected for the job, whereas the figure in each file's line
            // comes from its record.
            regions += job.rows.size();
        }
        lines += "merged " + std::to_string(jobs.size()) + " files, " + std::to_string(regions) +
                 " regions into " + *options.output + "\n";
        // A separate try block, since the files are already written here: a failure changes the
        // exit status but undoes nothing.
        try {
            printToStandardOutput(lines, "summary");
        } catch (const FileError& e) {
            std::fprintf(stderr, "quillmere: %s\n", e.what());
            return kExitFileFailed;
        }
    }
    return kExitOk;
}

}  // namespace quillmere::cli
