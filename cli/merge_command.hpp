// quillmere merge-reports: the per-job reports and completion records of a sharded batch
// joined into one report, with a summary per file. Its options are one table, as the
// renderer's are: parsing and its --help (and so the bash completion) read it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/option_table.hpp"

namespace quillmere::cli {

// The subcommand's name: the first argument that selects it.
inline constexpr std::string_view kMergeCommand = "merge-reports";

struct MergeOptions {
    std::optional<std::string> output;   // -o FILE.csv|FILE.json; stdout (CSV) without
    std::optional<std::string> summary;  // --summary FILE.csv
    bool force = false;
    bool quiet = false;
    bool help = false;
    std::vector<std::string> folders;
};

// Its help has one heading-less list of options.
enum class MergeOptionGroup { kOptions };

using MergeOptionSpec = OptionRow<MergeOptions, MergeOptionGroup>;

std::span<const MergeOptionSpec> mergeOptionTable();

// The arguments after the subcommand's name. Returns the exit status.
int runMergeReports(const std::vector<std::string>& args);

std::string mergeUsageText();

}  // namespace quillmere::cli
