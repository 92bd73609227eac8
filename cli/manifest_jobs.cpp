/*
 * Turns a --manifest command line into the jobs this process has to render. Options that clash are
 * refused first, then the shard is chosen, then the manifest is loaded whole and its entries are
 * filtered by that shard. Errors about the shard or the manifest are rethrown as UsageError, the
 * same type the option checks throw.
 */
#include "cli/manifest_jobs.hpp"

#include "batch/manifest.hpp"
#include "batch/record.hpp"
#include "cli/errors.hpp"

namespace quillmere::cli {

namespace {

void checkCombination(const Options& options) {
    if (options.outputDir) throw UsageError("--manifest and -o DIR do not go together");
    if (!options.operands.empty()) {
        throw UsageError("--manifest takes no INPUT or OUTPUT arguments (found '" +
                         options.operands.front() + "')");
    }
    if (options.reportPath) {
        const std::string& suffix = *options.reportPath;
        // The suffix is appended to the whole output name, so out.wav and .regions.csv give
        // out.wav.regions.csv. A slash would move the report into another folder.
        if (!suffix.starts_with('.') || suffix.find('/') != std::string::npos ||
            !suffix.ends_with(".csv")) {
            throw UsageError("--report " + suffix +
                             ": with --manifest, give a suffix such as .regions.csv; each job's "
                             "report is then OUTPUT.regions.csv");
        }
    }
}

std::optional<batch::Shard> chooseShard(const Options& options, std::string& source) {
    try {
        if (options.shard) {
            source = "--shard";
            return batch::parseShard(*options.shard);
        }
        // Reached only without --shard, which therefore overrides the Slurm environment. An empty
        // result makes manifestJobs keep every entry.
        const auto environment = batch::processEnvironment();
        const auto shard = batch::shardFromSlurm(environment);
        if (shard) source = "Slurm array task " + environment("SLURM_ARRAY_TASK_ID").value_or("");
        return shard;
    } catch (const batch::ShardError& e) {
        throw UsageError(std::string(options.shard ? "--shard: " : "") + e.what());
    }
}

}  // namespace

std::string jobReportPath(const std::string& output, const std::string& suffix) {
    return output + suffix;
}

std::vector<Job> manifestJobs(const Options& options, ManifestRun& run) {
    checkCombination(options);
    run.shard = chooseShard(options, run.shardSource);
    // The suffixes of the files that go beside each output: the record's, obtained as the record
    // path of an empty name, and the report's when one is asked for.
    std::vector<std::string> sidecars = {batch::recordPath("")};
    if (options.reportPath) sidecars.push_back(*options.reportPath);
    batch::Manifest manifest;
    try {
        manifest = batch::loadManifest(*options.manifestPath, sidecars);
    } catch (const batch::ManifestError& e) {
        // One problem a line, each as the tool's own message.
        std::string text;
        for (const auto& problem : e.problems()) {
            text += (text.empty() ? "" : "\nquillmere: ") + problem;
        }
        throw UsageError(text, false);
    }
    // Counted before the shard filter, so it covers the jobs of all shards.
    run.totalJobs = static_cast<int>(manifest.entries.size());
    std::vector<Job> jobs;
    for (const auto& entry : manifest.entries) {
        if (run.shard && !run.shard->takes(entry.index)) continue;
        const std::string report =
            options.reportPath ? jobReportPath(entry.output, *options.reportPath) : "";
        jobs.push_back(Job{entry.input, entry.output, {}, {}, entry.line, report, {}, {}});
    }
    return jobs;
}

}  // namespace quillmere::cli
