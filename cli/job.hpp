// One job of a run: its input rendered into its output, and the line that sums it up.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "plan.hpp"
#include "progress.hpp"
#include "report.hpp"

namespace quillmere::cli {

struct JobResult {
    bool ok = false;       // rendered and written, or (skipped) already complete
    bool skipped = false;  // with --resume: the output was already complete
    bool failed = false;   // counts as a failure (exit status 1): not written, or short
    std::string error;     // the message, naming the input, when !ok
    std::vector<std::string> warnings;  // lines naming the input
    render::RenderStats stats;
    double seconds = 0.0;
    std::vector<render::Region> regions;  // when the plan asks for a report
    // What an HTML report draws, when the plan asks for one.
    std::shared_ptr<const render::ReportViews> views;
};

// Renders job number `index`. Never throws: a failure is in the result.
JobResult renderJob(const Job& job, int index, const Plan& plan, Progress& progress);

// "in.wav -> out.wav: 8.00 s, 160x real time; change ...; N repaired regions; SETTINGS".
// Without `settings` when a run of several files names them once, on its totals line.
std::string summaryLine(const Job& job, const JobResult& result, const std::string& settings);

// What the report says about a job that rendered.
render::FileReport fileReport(const Job& job, const JobResult& result, const Plan& plan);

}  // namespace quillmere::cli
