// The jobs of a manifest run: every line of the manifest checked, then the lines of this
// process's shard (--shard K/N, else the Slurm array task's, else all of them).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "batch/shard.hpp"
#include "cli/options.hpp"
#include "cli/plan.hpp"

namespace quillmere::cli {

struct ManifestRun {
    int totalJobs = 0;  // in the whole manifest
    std::optional<batch::Shard> shard;
    std::string shardSource;  // "--shard" or "Slurm array task N"
};

// Throws UsageError listing every problem of the manifest, one a line, or naming a bad shard
// or an option that does not go with --manifest.
std::vector<Job> manifestJobs(const Options& options, ManifestRun& run);

// A job's own report: OUTPUT followed by the suffix --report gives with a manifest.
std::string jobReportPath(const std::string& output, const std::string& suffix);

}  // namespace quillmere::cli
