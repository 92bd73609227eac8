// quillmere merge-reports: the per-job reports and completion records of a sharded batch
// joined into one report, with a summary per file.
#pragma once

#include <string>
#include <vector>

namespace quillmere::cli {

// The arguments after "merge-reports". Returns the exit status.
int runMergeReports(const std::vector<std::string>& args);

std::string mergeUsageText();

}  // namespace quillmere::cli
