// Planning a run from the command line: the render settings, the output format asked for,
// and the jobs (one input and its output each).
#pragma once

#include <string>
#include <vector>

#include "options.hpp"
#include "render_file.hpp"

namespace quillmere::cli {

struct Job {
    std::string input;
    std::string output;
    std::string duplicateOf;  // set when an earlier job already writes this output
    int line = 0;             // of the manifest; 0 outside one
    std::string report;       // this job's own report (a manifest's --report .SUFFIX), or empty
};

struct Plan {
    render::RenderSettings settings;
    render::OutputRequest request;
    bool report = false;
    // A manifest's jobs also leave a completion record beside each output.
    bool records = false;
    std::string manifest;  // as given
    bool resume = false;   // skip complete jobs
};

// Resolves names and the preset. Throws UsageError for an unknown format or subtype name, and
// render::PresetError for a preset that cannot be used.
Plan makePlan(const Options& options);

// The jobs of the run: INPUT OUTPUT, or every input under -o DIR. Throws UsageError.
std::vector<Job> planJobs(const Options& options);

}  // namespace quillmere::cli
