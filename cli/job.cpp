#include "job.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "errors.hpp"
#include "report.hpp"

namespace quillmere::cli {

namespace {

std::string shortReadWarning(const Job& job, const render::RenderStats& stats) {
    return job.input + ": warning: the input ended after " + std::to_string(stats.frames) +
           " frames, its header announces " + std::to_string(*stats.announcedFrames) +
           "; the output is as short";
}

// One line for everything of the input's metadata that the output does not hold.
std::string notCarriedWarning(const Job& job, const std::vector<std::string>& what) {
    std::string list;
    for (const auto& item : what) list += (list.empty() ? "" : ", ") + item;
    return job.input + ": warning: not carried over to " + job.output + ": " + list;
}

}  // namespace

JobResult renderJob(const Job& job, int index, const Plan& plan, Progress& progress) {
    JobResult result;
    try {
        if (!job.refusal.empty()) throw FileError(job.refusal);
        const render::RegionSink collect = [&](const render::Region& region) {
            result.regions.push_back(region);
        };
        const auto start = std::chrono::steady_clock::now();
        const render::ProgressCallback report = [&](int64_t done, std::optional<int64_t> total) {
            progress.update(index, done, total);
        };
        render::FileRender rendered =
            render::renderFile(job.input, *job.target, plan.request, plan.settings,
                               plan.report ? &collect : nullptr, report);
        result.stats = rendered.stats;
        result.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        result.ok = true;
        if (!rendered.notCarried.empty()) {
            result.warnings.push_back(notCarriedWarning(job, rendered.notCarried));
        }
        if (result.stats.endedEarly()) {
            result.warnings.push_back(shortReadWarning(job, result.stats));
            result.failed = true;
        }
    } catch (const std::exception& e) {
        result.error = job.input + ": " + e.what();
        result.failed = true;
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
    if (s.leftAlone > 0) {
        line += "; " + std::to_string(s.leftAlone) + " run" + (s.leftAlone == 1 ? "" : "s") +
                " left alone";
    }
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
