#include "render/interpolated_render.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include "interpolation/repairer.hpp"
#include "render/channel_groups.hpp"
#include "render/excerpt.hpp"
#include "render/report_views.hpp"

namespace quillmere::render {

namespace {

const char* repairText(interpolation::RunOutcome outcome) {
    switch (outcome) {
        case interpolation::RunOutcome::kRepaired:
            return "interpolated";
        case interpolation::RunOutcome::kTooLong:
            return "left alone: too long";
        case interpolation::RunOutcome::kIllConditioned:
            return "left alone: ill-conditioned";
        case interpolation::RunOutcome::kUncertain:
            return "left alone: fill no surer than the input";
        case interpolation::RunOutcome::kOutOfRange:
            return "left alone: fill beyond the programme's range";
        case interpolation::RunOutcome::kOnset:
            return "left alone: an onset, not a click";
        case interpolation::RunOutcome::kOverBudget:
            return "left alone: over the work budget";
    }
    return "";
}

// Where the runs of one pair's repairer go: regions in the written file's positions. A
// repaired run is a region when its peak change exceeds the region level, as a stretch of
// the plug-in's removed component must; a run left alone is always one, since it marks
// damage still in the file.
class RunsToRegions : public interpolation::RunListener {
  public:
    RunsToRegions(int left, int right, int64_t start, int64_t length, double level,
                  RenderStats& stats, const RegionSink* sink)
        : left_(left),
          right_(right),
          start_(start),
          length_(length),
          level_(level),
          stats_(stats),
          sink_(sink) {}

    void run(const interpolation::RunReport& r) override {
        // Only what lies inside the written excerpt counts.
        const int64_t from = std::max<int64_t>(r.start, start_);
        int64_t to = r.start + r.length;
        if (to - start_ > length_) to = start_ + length_;  // without an excerpt, length_ is huge
        if (from >= to) return;
        if (r.outcome == interpolation::RunOutcome::kRepaired) {
            if (!exceedsLevel(r.peakChange, level_)) return;
            ++stats_.regions;
        } else {
            ++stats_.leftAlone;
        }
        if (sink_ == nullptr) return;
        const int channel = (r.channel == 0 ? left_ : right_) + 1;
        (*sink_)(Region{channel, from - start_, to - start_, r.peakChange, repairText(r.outcome)});
    }

  private:
    int left_, right_;
    int64_t start_, length_;
    double level_;
    RenderStats& stats_;
    const RegionSink* sink_;
};

// One pair's repairer and the frames it has finished but the render has not written yet.
struct Group : ChannelGroup {
    std::unique_ptr<RunsToRegions> listener;
    std::unique_ptr<interpolation::Repairer> repairer;
    std::vector<double> inL, inR, outL, outR;
    int64_t held = 0;  // finished frames in outL/outR
};

class InterpolatedRender {
  public:
    InterpolatedRender(FrameSource& source, FrameSink& sink, const RenderSettings& settings,
                       const RegionSink* regionSink, const ProgressCallback& progress,
                       ReportViews* views)
        : source_(source),
          sink_(sink),
          progress_(progress),
          channels_(source.channels()),
          block_(settings.blockSize),
          start_(framesAt(settings.startSeconds, source.sampleRate())),
          toWrite_(excerptLength(settings, source.sampleRate())),
          meter_(channels_, 0, sink.clipRule()),
          input_(static_cast<std::size_t>(block_) * channels_) {
        stats_.channels = channels_;
        stats_.sampleRate = source.sampleRate();
        stats_.announcedFrames = source.length();
        const RegionSink* regions = settings.findRegions ? regionSink : nullptr;
        if (views != nullptr) {
            // Each run is offered to the capture before its samples are written.
            views_ = views;
            capture_ = std::make_unique<ViewCapture>(channels_, stats_.sampleRate, 0,
                                                     settings.regionLevel, false);
            offering_ = [this, regions](const Region& region) {
                capture_->offer(region);
                if (regions) (*regions)(region);
            };
            if (settings.findRegions) regions = &offering_;
        }
        for (const ChannelGroup& group : channelGroups(channels_)) {
            Group g;
            static_cast<ChannelGroup&>(g) = group;
            g.listener = std::make_unique<RunsToRegions>(g.left, g.right, start_, toWrite_,
                                                         settings.regionLevel, stats_, regions);
            g.repairer = std::make_unique<interpolation::Repairer>(
                settings.interpolation, stats_.sampleRate, g.single() ? 1 : 2, block_);
            g.repairer->setListener(g.listener.get());
            const auto hold = static_cast<std::size_t>(g.repairer->capacity() + 2 * block_);
            for (auto* v : {&g.inL, &g.inR}) v->assign(block_, 0.0);
            for (auto* v : {&g.outL, &g.outR}) v->assign(hold, 0.0);
            holdFrames_ = std::max(holdFrames_, hold);
            groups_.push_back(std::move(g));
        }
        pendingIn_.assign(holdFrames_ * channels_, 0.0);
        output_.assign(holdFrames_ * channels_, 0.0);
    }

    RenderStats run() {
        bool ended = false;
        while (!ended && stats_.written < toWrite_) {
            const int64_t frames = source_.read(input_.data(), block_);
            if (frames < block_) ended = true;
            stats_.frames += frames;
            meter_.countNonFinite(input_.data(), frames, stats_);
            keepInput(frames);
            for (auto& g : groups_) push(g, frames);
            if (ended) {
                for (auto& g : groups_) g.repairer->finish();
            }
            for (auto& g : groups_) pull(g);
            writeFinished();
            if (progress_ && frames > 0) {
                progress_(stats_.frames, stats_.announcedFrames, stats_.sampleRate);
            }
        }
        stats_.inputEnded = ended;
        checkExcerptStart(start_, stats_);
        if (capture_) *views_ = capture_->finish();
        return stats_;
    }

  private:
    // The input frames not yet written, interleaved: what the output is measured against.
    void keepInput(int64_t frames) {
        const std::size_t at = static_cast<std::size_t>(pending_) * channels_;
        std::copy(input_.begin(), input_.begin() + frames * channels_, pendingIn_.begin() + at);
        pending_ += frames;
    }

    void push(Group& g, int64_t frames) {
        if (frames == 0) return;
        takeGroup(g, input_.data(), channels_, frames, g.inL.data(), g.inR.data());
        const double* in[2] = {g.inL.data(), g.inR.data()};
        g.repairer->push(in, static_cast<int>(frames));
    }

    void pull(Group& g) {
        for (;;) {
            double* out[2] = {g.outL.data() + g.held, g.outR.data() + g.held};
            const auto room = static_cast<int64_t>(g.outL.size()) - g.held;
            const int n = g.repairer->pull(out, static_cast<int>(std::min<int64_t>(room, block_)));
            if (n == 0) return;
            g.held += n;
        }
    }

    // Writes the frames every pair has finished (within the excerpt), measured against the
    // input, then moves what is left to the front.
    void writeFinished() {
        int64_t ready = pending_;
        for (const auto& g : groups_) ready = std::min(ready, g.held);
        if (ready == 0) return;
        for (const auto& g : groups_) {
            putGroup(g, g.outL.data(), g.outR.data(), ready, output_.data(), channels_);
        }
        const int64_t first = std::clamp<int64_t>(start_ - position_, 0, ready);
        const int64_t end = first + std::min<int64_t>(ready - first, toWrite_ - stats_.written);
        meter_.measure(pendingIn_.data(), output_.data(), static_cast<int32_t>(ready), first, end,
                       stats_);
        if (capture_)
            capture_->observe(pendingIn_.data(), output_.data(), ready, first, end, nullptr);
        if (first < end) {
            sink_.write(output_.data() + first * channels_, end - first);
            stats_.written += end - first;
        }
        position_ += ready;
        const auto shift = static_cast<std::ptrdiff_t>(ready);
        for (auto& g : groups_) {
            std::copy(g.outL.begin() + shift, g.outL.begin() + g.held, g.outL.begin());
            std::copy(g.outR.begin() + shift, g.outR.begin() + g.held, g.outR.begin());
            g.held -= ready;
        }
        std::copy(pendingIn_.begin() + shift * channels_,
                  pendingIn_.begin() + static_cast<std::ptrdiff_t>(pending_) * channels_,
                  pendingIn_.begin());
        pending_ -= ready;
    }

    FrameSource& source_;
    FrameSink& sink_;
    const ProgressCallback& progress_;
    const int channels_;
    const int32_t block_;
    const int64_t start_;    // the excerpt's first frame
    const int64_t toWrite_;  // the excerpt's length; without one, no limit
    RenderStats stats_;
    ChangeMeter meter_;
    ReportViews* views_ = nullptr;
    std::unique_ptr<ViewCapture> capture_;  // when the views are asked for
    RegionSink offering_;                   // the regions, through the capture
    std::vector<Group> groups_;
    std::size_t holdFrames_ = 0;
    std::vector<double> input_;      // the block just read
    std::vector<double> pendingIn_;  // input frames read but not yet written
    std::vector<double> output_;
    int64_t pending_ = 0;   // frames in pendingIn_
    int64_t position_ = 0;  // input position of the first pending frame
};

}  // namespace

RenderStats renderInterpolated(FrameSource& source, FrameSink& sink, const RenderSettings& settings,
                               const RegionSink* regionSink, const ProgressCallback& progress,
                               ReportViews* views) {
    return InterpolatedRender(source, sink, settings, regionSink, progress, views).run();
}

}  // namespace quillmere::render
