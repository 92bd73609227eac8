// One job of a run: its input rendered into its output, and the line that sums it up.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/plan.hpp"
#include "cli/progress.hpp"
#include "render/report.hpp"

namespace quillmere::cli {

// How a job ended. The last two count as failures (exit status 1).
enum class JobOutcome {
    kRendered,    // rendered and written
    kSkipped,     // with --resume: the output was already complete
    kShortInput,  // rendered and written, but the input ended before its announced length
    kFailed,      // not written: `error` says why
};

struct JobResult {
    JobOutcome outcome = JobOutcome::kFailed;
    std::string error;                  // the message, naming the input, when kFailed
    std::vector<std::string> warnings;  // lines naming the input
    render::RenderStats stats;
    double seconds = 0.0;
    std::vector<render::Region> regions;  // when the plan asks for a report
    // What an HTML report draws, when the plan asks for one.
    std::shared_ptr<const render::ReportViews> views;

    // Counts as a failure (exit status 1): not written, or written from a short input.
    bool failed() const {
        return outcome == JobOutcome::kShortInput || outcome == JobOutcome::kFailed;
    }
};

// Renders job number `index`. Never throws: a failure is in the result.
JobResult renderJob(const Job& job, int index, const Plan& plan, Progress& progress);

// "in.wav -> out.wav: 8.00 s, 160x real time; change ...; N repaired regions; SETTINGS".
// Without `settings` when a run of several files names them once, on its totals line.
std::string summaryLine(const Job& job, const JobResult& result, const std::string& settings);

// What the report says about a job that rendered.
render::FileReport fileReport(const Job& job, const JobResult& result, const Plan& plan);

}  // namespace quillmere::cli
