// Planning a run from the command line: the render settings, the output format asked for,
// and the jobs (one input and its output each).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "audio/file_identity.hpp"
#include "cli/options.hpp"
#include "render/method_preset.hpp"
#include "render/render_file.hpp"
#include "render/report.hpp"

namespace quillmere::cli {

struct Job {
    std::string input;   // "-": standard input
    std::string output;  // "-": standard output
    // Set by checkWrites: what the output names, or why the job must not write it.
    std::optional<audio::OutputTarget> target;
    std::string refusal;
    int line = 0;        // of the manifest; 0 outside one
    std::string report;  // this job's own report (a manifest's --report .SUFFIX), or empty
    // Set by checkWrites for a manifest job: where its completion record and its report go.
    std::optional<audio::OutputTarget> recordTarget;
    std::optional<audio::OutputTarget> reportTarget;
};

struct Plan {
    render::RenderSettings settings;
    render::OutputRequest request;
    std::optional<render::ReportFormat> report;  // set when a report is asked for
    std::string settingsText;                    // the settings as options, for the summary
    // A manifest's jobs also leave a completion record beside each output.
    bool records = false;
    std::string manifest;  // as given
    bool resume = false;   // skip complete jobs
    bool force = false;    // with resume: redo jobs whose output is not known complete
};

// Resolves names and the preset. Throws UsageError for an unknown format or subtype name, and
// render::PresetError for a preset that cannot be used.
Plan makePlan(const Options& options);

// A number as the shortest text that reads back as the same value: "0.3", not "0.300000012"
// (a float) or "0.10000000000000001" (a double).
template <typename Number>
std::string shortestText(Number value);

// The parameters as the options that set them: "--filter 0.5 --window 0.5 ... --mix 1".
std::string parameterOptions(const ParameterSet& params);

// The repair method as the options that give it: "--method plugin", or "--method
// interpolate --threshold 10 --max-length 2.5" with --order and --link when set.
std::string methodOptions(const render::MethodSettings& method);

// The settings that shape the sound and the regions, as the options that give them:
// "--filter 0.5 --window 0.5 --threshold 0.5 --surface 0.5 --mix 1 --precision 64" (with
// --no-align when set) or the interpolating method's options, then the excerpt, and
// --report-floor when it differs from the default.
std::string describeSettings(const render::RenderSettings& settings, double reportFloorDb);

// The jobs of the run: INPUT OUTPUT, or every input under -o DIR; none when only
// --save-preset is asked for. Throws UsageError.
std::vector<Job> planJobs(const Options& options);

}  // namespace quillmere::cli
