// The report of a whole sharded batch, joined from its jobs' records and reports: the region
// rows as one process would have written them (CSV), every file with its summary and regions
// (JSON), and one summary row a file (CSV).
#pragma once

#include <string>
#include <vector>

#include "batch/merge.hpp"

namespace quillmere::cli {

// The keys of a job's summary in its completion record, in the order of the summary table.
inline constexpr const char* kSummaryKeys[] = {"channels",   "sample_rate",      "frames",
                                               "seconds",    "repaired_regions", "change_peak",
                                               "change_rms", "clipped",          "non_finite"};

// The first lines a job's report may have: the region columns, with or without the last
// column "repair" (the interpolating method's reports have it).
std::vector<std::string> reportHeaders();

// The rows under one header: with the "repair" column when any job's report has it (empty
// in the rows of those that do not).
std::string mergedCsv(const std::vector<batch::FinishedJob>& jobs);

// {"files": [{input, output, manifest, line, summary..., "regions": [...]}], "totals": {...}}
std::string mergedJson(const std::vector<batch::FinishedJob>& jobs);

// The Audacity label track of every region, as --report .txt writes it for the same files.
std::string mergedLabels(const std::vector<batch::FinishedJob>& jobs);

std::string summaryCsv(const std::vector<batch::FinishedJob>& jobs);

}  // namespace quillmere::cli
