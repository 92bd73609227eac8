#include "job.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "errors.hpp"
#include "report.hpp"

namespace quillmere::cli {

JobResult renderJob(const Job& job, const Plan& plan, Progress& progress) {
    JobResult result;
    try {
        if (!job.duplicateOf.empty()) {
            throw FileError("output " + job.output + " is also the output of " + job.duplicateOf);
        }
        const render::RegionSink collect = [&](const render::Region& region) {
            result.regions.push_back(region);
        };
        const auto start = std::chrono::steady_clock::now();
        result.stats = render::renderFile(job.input, job.output, plan.request, plan.settings,
                                          plan.report ? &collect : nullptr,
                                          [&](int64_t frames) { progress.addFrames(frames); });
        result.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        result.ok = true;
    } catch (const std::exception& e) {
        result.error = job.input + ": " + e.what();
    }
    return result;
}

std::string summaryLine(const Job& job, const JobResult& r, const std::string& settings) {
    const render::RenderStats& s = r.stats;
    const double duration = s.sampleRate > 0 ? static_cast<double>(s.written) / s.sampleRate : 0;
    char head[160];
    std::snprintf(head, sizeof head, ": %.2f s, %.0fx real time; change peak %s dBFS, RMS %s dBFS",
                  duration, duration / std::max(r.seconds, 1e-9),
                  render::formatDbfs(s.changePeak).c_str(),
                  render::formatDbfs(s.changeRms()).c_str());
    std::string line = job.input + " -> " + job.output + head;
    line += "; " + std::to_string(s.regions) + " repaired region" + (s.regions == 1 ? "" : "s");
    if (s.clipped > 0) line += "; " + std::to_string(s.clipped) + " samples clipped";
    if (s.nonFinite > 0) {
        line += "; " + std::to_string(s.nonFinite) + " non-finite input samples replaced";
    }
    return line + "; " + settings;
}

render::FileReport fileReport(const Job& job, const JobResult& result, const Plan& plan) {
    return {job.input, job.output, result.stats, plan.settingsText, result.regions};
}

}  // namespace quillmere::cli
