// One job of a run: its input rendered into its output, and the line that sums it up.
#pragma once

#include <string>
#include <vector>

#include "plan.hpp"
#include "progress.hpp"

namespace quillmere::cli {

struct JobResult {
    bool ok = false;
    bool skipped = false;  // with --resume: the output was already complete
    std::string error;     // the message, naming the input, when !ok
    render::RenderStats stats;
    double seconds = 0.0;
    std::vector<render::Region> regions;  // when the plan asks for a report
};

// Never throws: a failure is in the result.
JobResult renderJob(const Job& job, const Plan& plan, Progress& progress);

std::string summaryLine(const Job& job, const JobResult& result);

// The report rows of the job's regions.
std::string reportRows(const Job& job, const JobResult& result);

}  // namespace quillmere::cli
