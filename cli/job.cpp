#include "job.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "completion.hpp"
#include "errors.hpp"
#include "interrupts.hpp"
#include "report.hpp"

namespace quillmere::cli {

namespace {

// With --resume: whether the job is already done. Throws FileError for an output that is
// there but not known to be complete.
bool alreadyComplete(const Job& job, const Plan& plan) {
    std::string why;
    switch (checkCompletion(job, plan, why)) {
        case Completion::Complete:
            return true;
        case Completion::Stale:
            throw FileError("output " + job.output + " exists, but " + why +
                            "; remove it to render the job again");
        case Completion::Absent:
            break;
    }
    return false;
}

}  // namespace

JobResult renderJob(const Job& job, const Plan& plan, Progress& progress) {
    JobResult result;
    try {
        if (plan.resume && alreadyComplete(job, plan)) {
            result.ok = result.skipped = true;
            return result;
        }
        if (!job.duplicateOf.empty()) {
            throw FileError("output " + job.output + " is also the output of " + job.duplicateOf);
        }
        const render::RegionSink collect = [&](const render::Region& region) {
            result.regions.push_back(region);
        };
        const auto start = std::chrono::steady_clock::now();
        // A manifest job's output and its completion record appear together: an
        // interruption waits until both are written, or comes before either.
        audio::UninterruptedSection putInPlace;
        const std::function<void()> beforeCommit = [&] { putInPlace.begin(); };
        result.stats = render::renderFile(
            job.input, job.output, plan.request, plan.settings, plan.report ? &collect : nullptr,
            [&](int64_t frames) { progress.addFrames(frames); },
            plan.records ? beforeCommit : nullptr);
        if (plan.records) writeCompletion(job, plan, result);
        putInPlace.end();
        result.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        result.ok = true;
    } catch (const std::exception& e) {
        result.error = job.input + ": " + e.what();
    }
    return result;
}

std::string summaryLine(const Job& job, const JobResult& r) {
    if (r.skipped) return job.input + " -> " + job.output + ": complete, skipped";
    const render::RenderStats& s = r.stats;
    const double duration = s.sampleRate > 0 ? static_cast<double>(s.frames) / s.sampleRate : 0;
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
    return line;
}

std::string reportRows(const Job& job, const JobResult& result) {
    std::string rows;
    for (const auto& region : result.regions) {
        rows += render::reportRow(job.input, result.stats.sampleRate, region);
    }
    return rows;
}

}  // namespace quillmere::cli
