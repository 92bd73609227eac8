#include "render/render.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "audio/file_error.hpp"
#include "pipeline/pipeline.hpp"
#include "render/channel_pairs.hpp"
#include "render/excerpt.hpp"
#include "render/interpolated_render.hpp"
#include "render/report_views.hpp"

namespace quillmere::render {

namespace {

// Frames per slot when the render runs on several threads: enough that handing a slot on
// costs little next to processing it.
constexpr int32_t kPipelineFrames = 2048;
constexpr std::size_t kPipelineSlots = 8;

}  // namespace

PipelineShape pipelineShape(const RenderSettings& settings, int channels) {
    const int threads = std::clamp(settings.threads, 1, 4);
    const int64_t perSlot = kPipelineSamples / static_cast<int64_t>(kPipelineSlots);
    const int64_t block = settings.blockSize;
    if (threads == 1 || block * channels > perSlot) return {1, settings.blockSize, 1};
    const int64_t frames = std::max(block, std::min<int64_t>(perSlot / channels, kPipelineFrames));
    return {threads, static_cast<int32_t>(frames), kPipelineSlots};
}

namespace {

// One stretch of the stream on its way through the render.
template <typename Sample>
struct Slot {
    int32_t frames = 0;                 // frames in this stretch
    int64_t fromFile = 0;               // of them read from the input; the others flush the delay
    int64_t nonFinite = 0;              // NaN or infinite input samples among them
    int64_t streamPos = 0;              // frames fed to the engines before this stretch
    std::vector<Sample> input, output;  // interleaved
    std::vector<PairFrames<Sample>> pairs;
};

// One render of a whole stream in four steps per stretch of frames: read it (or, after the
// input's end, the silence that flushes the delay) and run the engines' conditioning and
// cascades; run their detection and mix; their surface sines, smoothing and output stages;
// then follow the regions, measure the change and clip, and write what lies past the dropped
// delay (and the excerpt's start) up to the excerpt's end. With several threads the steps
// run as a pipeline of up to four stages, one stretch apart; each step keeps its own state,
// and every frame goes through the same operations, so the output is the same.
//
// The engines' state (recursive filters, the envelope, the noise generators) depends on all
// the input before a sample, so an excerpt still feeds them from the first frame: only what
// is written changes.
template <typename Sample>
class StreamRender {
  public:
    StreamRender(FrameSource& source, FrameSink& sink, const RenderSettings& settings,
                 const RegionSink* regionSink, const ProgressCallback& progress, ReportViews* views)
        : source_(source),
          sink_(sink),
          settings_(settings),
          regionSink_(regionSink),
          progress_(progress),
          channels_(source.channels()),
          rate_(static_cast<float>(source.sampleRate())),
          shape_(pipelineShape(settings, source.channels())),
          threads_(shape_.threads),
          stretch_(shape_.stretch),
          delay_(outputDelay(deriveBlockQuantities(settings.params, rate_))),
          start_(framesAt(settings.startSeconds, source.sampleRate())),
          skip_(start_ + (settings.align ? delay_ : 0)),
          toWrite_(excerptLength(settings, source.sampleRate())),
          flushLeft_(settings.align ? delay_ : 0),
          pairs_(makePairs(channels_, settings.params, rate_)),
          meter_(channels_, delay_, sink.clipRule()),
          slots_(shape_.slots) {
        stats_.channels = channels_;
        stats_.sampleRate = source.sampleRate();
        stats_.delay = delay_;
        stats_.announcedFrames = source.length();
        if (settings.findRegions) {
            for (int c = 0; c < channels_; ++c) {
                trackers_.emplace_back(c + 1, stats_.sampleRate, settings.regionLevel);
            }
        }
        if (views != nullptr) {
            views_ = views;
            capture_ = std::make_unique<ViewCapture>(channels_, stats_.sampleRate, delay_,
                                                     settings.regionLevel, true);
            marks_.assign(static_cast<std::size_t>(channels_), nullptr);
        }
        for (auto& slot : slots_) {
            slot.input.resize(static_cast<std::size_t>(stretch_) * channels_);
            slot.output.resize(slot.input.size());
            for (std::size_t p = 0; p < pairs_.size(); ++p) {
                slot.pairs.emplace_back(stretch_, settings.findRegions);
            }
        }
    }

    RenderStats run() {
        const auto read = [this](std::size_t s) { return readStretch(slots_[s]); };
        const auto detect = [this](std::size_t s) { detectStretch(slots_[s]); };
        const auto finish = [this](std::size_t s) { finishStretch(slots_[s]); };
        const auto write = [this](std::size_t s) { writeStretch(slots_[s]); };
        // The steps grouped into as many pipeline stages as there are threads, each group
        // about as costly as the others.
        if (threads_ >= 4) {
            pipeline::run(slots_.size(), read, {detect, finish, write});
        } else if (threads_ == 3) {
            const auto detectAndFinish = [&](std::size_t s) { detect(s), finish(s); };
            pipeline::run(slots_.size(), read, {detectAndFinish, write});
        } else if (threads_ == 2) {
            const auto readAndDetect = [&](std::size_t s) { return read(s) && (detect(s), true); };
            const auto finishAndWrite = [&](std::size_t s) { finish(s), write(s); };
            pipeline::run(slots_.size(), readAndDetect, {finishAndWrite});
        } else {
            const auto all = [&](std::size_t s) {
                return read(s) && (detect(s), finish(s), write(s), true);
            };
            pipeline::run(slots_.size(), all, {});
        }
        for (auto& pair : pairs_) pair.pass->finish();
        stats_.inputEnded = ended_;
        checkExcerptStart(start_, stats_);
        for (auto& tracker : trackers_) tracker.finish(countRegion());
        if (capture_) *views_ = capture_->finish();
        return stats_;
    }

  private:
    // The input frames the render reads: the announced length, or less for an excerpt that
    // ends before it (the engines need the input only up to the excerpt's end).
    std::optional<int64_t> framesToRead() const {
        const auto& length = stats_.announcedFrames;
        if (!length || toWrite_ > *length) return length;
        return std::min(*length, skip_ + toWrite_);
    }

    // Step 1: the next stretch of the input, or of the flushing silence; false once both
    // have ended, or the frames fed so far reach past the excerpt's end.
    bool readStretch(Slot<Sample>& slot) {
        if (std::max<int64_t>(0, streamPos_ - skip_) >= toWrite_) return false;
        slot.fromFile = readInput(slot);
        slot.frames = slot.fromFile > 0 ? static_cast<int32_t>(slot.fromFile) : flush(slot);
        if (slot.frames == 0) return false;
        slot.streamPos = streamPos_;
        streamPos_ += slot.frames;
        for (std::size_t p = 0; p < pairs_.size(); ++p) {
            slot.pairs[p].takeFrom(pairs_[p], slot.input.data(), channels_, slot.frames);
            slot.pairs[p].condition(*pairs_[p].pass, slot.frames);
        }
        return true;
    }

    // Reads the next stretch of the input; 0 once it has ended.
    int64_t readInput(Slot<Sample>& slot) {
        if (ended_) return 0;
        const int64_t frames = source_.read(slot.input.data(), stretch_);
        if (frames < stretch_) ended_ = true;
        RenderStats counted;
        meter_.countNonFinite(slot.input.data(), frames, counted);
        slot.nonFinite = counted.nonFinite;
        return frames;
    }

    // After the input's end, silence until the dropped delay has come out; 0 when done.
    int32_t flush(Slot<Sample>& slot) {
        if (!ended_) return 0;
        const int64_t frames = std::min<int64_t>(stretch_, flushLeft_);
        flushLeft_ -= frames;
        std::fill(slot.input.begin(), slot.input.begin() + frames * channels_, Sample(0));
        slot.nonFinite = 0;
        return static_cast<int32_t>(frames);
    }

    // Step 2: detection and mix.
    void detectStretch(Slot<Sample>& slot) {
        for (std::size_t p = 0; p < pairs_.size(); ++p) {
            slot.pairs[p].detect(*pairs_[p].pass, slot.frames);
        }
    }

    // Step 3: the engines' surface sines, smoothing and output stage.
    void finishStretch(Slot<Sample>& slot) {
        for (std::size_t p = 0; p < pairs_.size(); ++p) {
            slot.pairs[p].weigh(*pairs_[p].pass, slot.frames);
            slot.pairs[p].output(*pairs_[p].pass, slot.frames);
        }
    }

    // Step 4.
    void writeStretch(Slot<Sample>& slot) {
        const int32_t n = slot.frames;
        // The frames of this stretch that lie past the dropped delay and the excerpt's
        // start, up to the excerpt's end.
        const int64_t firstWritten = std::clamp<int64_t>(skip_ - slot.streamPos, 0, n);
        const int64_t endWritten =
            firstWritten + std::min<int64_t>(n - firstWritten, toWrite_ - stats_.written);
        for (std::size_t p = 0; p < pairs_.size(); ++p) {
            slot.pairs[p].putInto(pairs_[p], slot.output.data(), channels_, n);
            if (settings_.findRegions && firstWritten < endWritten) {
                trackRegions(pairs_[p], slot.pairs[p], slot.streamPos, firstWritten, endWritten);
            }
        }
        stats_.frames += slot.fromFile;
        stats_.nonFinite += slot.nonFinite;
        meter_.measure(slot.input.data(), slot.output.data(), n, firstWritten, endWritten, stats_);
        if (capture_) capture(slot, firstWritten, endWritten);
        if (firstWritten < endWritten) {
            sink_.write(slot.output.data() + firstWritten * channels_, endWritten - firstWritten);
            stats_.written += endWritten - firstWritten;
        }
        if (progress_ && slot.fromFile > 0) {
            progress_(stats_.frames, framesToRead(), stats_.sampleRate);
        }
    }

    void trackRegions(const ChannelPair& pair, const PairFrames<Sample>& frames, int64_t streamPos,
                      int64_t firstWritten, int64_t endWritten) {
        const int64_t at = streamPos + firstWritten - skip_;  // output index of firstWritten
        const int64_t count = endWritten - firstWritten;
        const RegionSink sink = countRegion();
        trackers_[pair.left].add(frames.removedL.data() + firstWritten, at, count, sink);
        if (!pair.single()) {
            trackers_[pair.right].add(frames.removedR.data() + firstWritten, at, count, sink);
        }
    }

    // The written frames, with each channel's removed component, for the report's views.
    void capture(const Slot<Sample>& slot, int64_t firstWritten, int64_t endWritten) {
        const bool marked = settings_.findRegions && firstWritten < endWritten;
        for (std::size_t p = 0; p < pairs_.size() && marked; ++p) {
            marks_[pairs_[p].left] = slot.pairs[p].removedL.data() + firstWritten;
            marks_[pairs_[p].right] =
                (pairs_[p].single() ? slot.pairs[p].removedL : slot.pairs[p].removedR).data() +
                firstWritten;
        }
        capture_->observe(slot.input.data(), slot.output.data(), slot.frames, firstWritten,
                          endWritten, marked ? marks_.data() : nullptr);
    }

    RegionSink countRegion() {
        return [this](const Region& region) {
            ++stats_.regions;
            if (regionSink_) (*regionSink_)(region);
        };
    }

    FrameSource& source_;
    FrameSink& sink_;
    const RenderSettings& settings_;
    const RegionSink* regionSink_;
    const ProgressCallback& progress_;
    const int channels_;
    const float rate_;
    const PipelineShape shape_;
    const int threads_;
    const int32_t stretch_;  // frames per slot
    const int delay_;
    const int64_t start_;    // the excerpt's first frame, in the written file's positions
    const int64_t skip_;     // output frames dropped at the start: the delay when aligning,
                             // and the frames before the excerpt
    const int64_t toWrite_;  // the excerpt's length; without one, no limit
    // Step 1's own.
    int64_t flushLeft_;  // silent frames still to feed after the input's end
    bool ended_ = false;
    int64_t streamPos_ = 0;  // frames fed to the engines so far
    // The engines: each step runs its own stage of their passes.
    std::vector<ChannelPair> pairs_;
    // Step 4's own.
    RenderStats stats_;
    std::vector<RegionTracker> trackers_;
    ChangeMeter meter_;
    ReportViews* views_ = nullptr;
    std::unique_ptr<ViewCapture> capture_;  // when the views are asked for
    std::vector<const double*> marks_;      // each channel's removed component
    std::vector<Slot<Sample>> slots_;
};

}  // namespace

OutputSpan outputSpan(const RenderSettings& settings, int sampleRate,
                      std::optional<int64_t> inputLength) {
    const int64_t start = framesAt(settings.startSeconds, sampleRate);
    const int delay =
        settings.align
            ? 0
            : outputDelay(deriveBlockQuantities(settings.params, static_cast<float>(sampleRate)));
    OutputSpan span;
    span.shift = delay - start;
    if (inputLength) span.length = std::max<int64_t>(0, *inputLength - start);
    if (settings.durationSeconds) {
        const int64_t duration = framesAt(*settings.durationSeconds, sampleRate);
        span.length = span.length ? std::min(*span.length, duration) : duration;
    }
    return span;
}

RenderStats render(FrameSource& source, FrameSink& sink, const RenderSettings& settings,
                   const RegionSink* regionSink, const ProgressCallback& progress,
                   ReportViews* views) {
    if (settings.method == Method::kInterpolate) {
        return renderInterpolated(source, sink, settings, regionSink, progress, views);
    }
    if (settings.precision == 32) {
        return StreamRender<float>(source, sink, settings, regionSink, progress, views).run();
    }
    return StreamRender<double>(source, sink, settings, regionSink, progress, views).run();
}

}  // namespace quillmere::render
