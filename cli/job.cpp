#include "cli/job.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "audio/interrupts.hpp"
#include "cli/completion_record.hpp"
#include "cli/errors.hpp"
#include "render/report.hpp"
#include "render/report_views.hpp"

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

// With --resume: whether the job is already done. Throws FileError for an output that is
// there but not known to be complete, unless --force asks to render it again.
bool alreadyComplete(const Job& job, const Plan& plan) {
    std::string why;
    switch (checkCompletion(job, plan, why)) {
        case Completion::kComplete:
            return true;
        case Completion::kStale:
            if (!plan.force) {
                throw FileError("output " + job.output + " exists, but " + why +
                                " (use -f or --force to render it again)");
            }
            break;
        case Completion::kAbsent:
            break;
    }
    return false;
}

}  // namespace

JobResult renderJob(const Job& job, int index, const Plan& plan, Progress& progress) {
    JobResult result;
    try {
        // Before the refusals: a complete output may be one the run may not replace.
        if (plan.resume && alreadyComplete(job, plan)) {
            result.outcome = JobOutcome::kSkipped;
            return result;
        }
        if (!job.refusal.empty()) throw FileError(job.refusal);
        const render::RegionSink collect = [&](const render::Region& region) {
            result.regions.push_back(region);
        };
        const auto start = std::chrono::steady_clock::now();
        const render::ProgressCallback report = [&](int64_t done, std::optional<int64_t> total,
                                                    int sampleRate) {
            progress.update(index, done, total, sampleRate);
        };
        // The input as the render finds it: one that changes meanwhile then fails --resume.
        const batch::InputFingerprint input =
            plan.records ? fingerprintJobInput(job) : batch::InputFingerprint{};
        // A manifest job's record is written just before its output is put in place,
        // describing the bytes about to be: an output never stands without its record. An
        // interruption waits until both are in place, or comes before either.
        audio::UninterruptedSection putInPlace;
        const render::BeforePutInPlace recordFirst = [&](const render::RenderStats& stats,
                                                         int finished) {
            putInPlace.begin();
            result.stats = stats;
            // A short input fails the job: no record, so that --resume does not pass it over.
            if (stats.endedEarly()) return;
            writeCompletion(job, plan, result, input, digestFinishedOutput(job, finished));
        };
        auto views = plan.report == render::ReportFormat::kHtml
                         ? std::make_shared<render::ReportViews>()
                         : nullptr;
        render::FileRender rendered = render::renderFile(
            job.input, *job.target, plan.request, plan.settings, plan.report ? &collect : nullptr,
            report, plan.records ? recordFirst : nullptr, views.get());
        result.stats = rendered.stats;
        result.views = std::move(views);
        putInPlace.end();
        result.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        result.outcome = JobOutcome::kRendered;
        if (!rendered.notCarried.empty()) {
            result.warnings.push_back(notCarriedWarning(job, rendered.notCarried));
        }
        if (result.stats.endedEarly()) {
            result.warnings.push_back(shortReadWarning(job, result.stats));
            result.outcome = JobOutcome::kShortInput;
        }
    } catch (const std::exception& e) {
        result.error = job.input + ": " + e.what();
        result.outcome = JobOutcome::kFailed;
    }
    return result;
}

std::string summaryLine(const Job& job, const JobResult& r, const std::string& settings) {
    if (r.outcome == JobOutcome::kSkipped)
        return job.input + " -> " + job.output + ": complete, skipped";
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
    return settings.empty() ? line : line + "; " + settings;
}

render::FileReport fileReport(const Job& job, const JobResult& result, const Plan& plan) {
    return {job.input,         job.output,     result.stats,
            plan.settingsText, result.regions, render::methodName(plan.settings.method),
            result.views};
}

}  // namespace quillmere::cli
