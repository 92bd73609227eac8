#include "render.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "channel_pairs.hpp"
#include "file_error.hpp"

namespace quillmere::render {

namespace {

// The frame at `seconds`, to the nearest.
int64_t framesAt(double seconds, int sampleRate) {
    return std::llround(seconds * sampleRate);
}

// One render of a whole stream: read a block (or, after the input's end, a block of the
// silence that flushes the delay), run every channel pair through its engine, follow the
// regions, measure the change and clip, write what lies past the dropped delay (and the
// excerpt's start) up to the excerpt's end.
//
// The engines' state (recursive filters, the envelope, the noise generators) depends on all
// the input before a sample, so an excerpt still feeds them from the first frame: only what
// is written changes.
template <typename Sample>
class StreamRender {
  public:
    StreamRender(FrameSource& source, FrameSink& sink, const RenderSettings& settings,
                 const RegionSink* regionSink, const ProgressCallback& progress)
        : source_(source),
          sink_(sink),
          settings_(settings),
          regionSink_(regionSink),
          progress_(progress),
          channels_(source.channels()),
          rate_(static_cast<float>(source.sampleRate())),
          block_(settings.blockSize),
          delay_(outputDelay(deriveBlockQuantities(settings.params, rate_))),
          start_(framesAt(settings.startSeconds, source.sampleRate())),
          skip_(start_ + (settings.align ? delay_ : 0)),
          toWrite_(settings.durationSeconds
                       ? framesAt(*settings.durationSeconds, source.sampleRate())
                       : std::numeric_limits<int64_t>::max()),
          flushLeft_(settings.align ? delay_ : 0),
          pairs_(makePairs<Sample>(channels_, block_, settings.params, settings.findRegions)),
          meter_(channels_, delay_, sink.clipRule()),
          input_(static_cast<std::size_t>(block_) * channels_),
          output_(input_.size()) {
        stats_.channels = channels_;
        stats_.sampleRate = source.sampleRate();
        stats_.delay = delay_;
        stats_.announcedFrames = source.length();
        if (settings.findRegions) {
            for (int c = 0; c < channels_; ++c) {
                trackers_.emplace_back(c + 1, stats_.sampleRate, settings.regionLevel);
            }
        }
    }

    RenderStats run() {
        while (stats_.written < toWrite_) {
            const int64_t fromFile = readBlock();
            const int32_t n = fromFile > 0 ? static_cast<int32_t>(fromFile) : flushBlock();
            if (n == 0) break;  // the input has ended and the delay is flushed
            // The frames of this block that lie past the dropped delay and the excerpt's
            // start, up to the excerpt's end.
            const int64_t firstWritten = std::clamp<int64_t>(skip_ - streamPos_, 0, n);
            const int64_t endWritten =
                firstWritten + std::min<int64_t>(n - firstWritten, toWrite_ - stats_.written);
            repair(n, firstWritten, endWritten);
            meter_.measure(input_.data(), output_.data(), n, firstWritten, endWritten, stats_);
            if (firstWritten < endWritten) {
                sink_.write(output_.data() + firstWritten * channels_, endWritten - firstWritten);
                stats_.written += endWritten - firstWritten;
            }
            streamPos_ += n;
            if (progress_ && fromFile > 0) progress_(stats_.frames, stats_.announcedFrames);
        }
        stats_.inputEnded = ended_;
        checkExcerptStart();
        for (auto& tracker : trackers_) tracker.finish(countRegion());
        return stats_;
    }

  private:
    // Reads the next block of the input; 0 once it has ended.
    int64_t readBlock() {
        if (ended_) return 0;
        const int64_t frames = source_.read(input_.data(), block_);
        if (frames < block_) ended_ = true;
        stats_.frames += frames;
        meter_.countNonFinite(input_.data(), frames, stats_);
        return frames;
    }

    // After the input's end, silence until the dropped delay has come out; 0 when done.
    int32_t flushBlock() {
        if (!ended_) return 0;
        const int64_t frames = std::min<int64_t>(block_, flushLeft_);
        flushLeft_ -= frames;
        std::fill(input_.begin(), input_.begin() + frames * channels_, Sample(0));
        return static_cast<int32_t>(frames);
    }

    void repair(int32_t frames, int64_t firstWritten, int64_t endWritten) {
        for (auto& pair : pairs_) {
            pair.takeFrom(input_.data(), channels_, frames);
            pair.process(frames, rate_, settings_.findRegions);
            pair.putInto(output_.data(), channels_, frames);
            if (settings_.findRegions && firstWritten < endWritten) {
                trackRegions(pair, firstWritten, endWritten);
            }
        }
    }

    // An excerpt that starts at or past the input's end has nothing to write.
    void checkExcerptStart() const {
        if (start_ == 0 || stats_.written > 0) return;
        char text[160];
        std::snprintf(text, sizeof text,
                      "the excerpt starts at %.3f s, but the input ends at %.3f s",
                      static_cast<double>(start_) / stats_.sampleRate,
                      static_cast<double>(stats_.frames) / stats_.sampleRate);
        throw audio::FileError(text);
    }

    void trackRegions(const ChannelPair<Sample>& pair, int64_t firstWritten, int64_t endWritten) {
        const int64_t at = streamPos_ + firstWritten - skip_;  // output index of firstWritten
        const int64_t count = endWritten - firstWritten;
        const RegionSink sink = countRegion();
        trackers_[pair.left].add(pair.removedL.data() + firstWritten, at, count, sink);
        if (!pair.single()) {
            trackers_[pair.right].add(pair.removedR.data() + firstWritten, at, count, sink);
        }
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
    const int32_t block_;
    const int delay_;
    const int64_t start_;    // the excerpt's first frame, in the written file's positions
    const int64_t skip_;     // output frames dropped at the start: the delay when aligning,
                             // and the frames before the excerpt
    const int64_t toWrite_;  // the excerpt's length; without one, no limit
    int64_t flushLeft_;      // silent frames still to feed after the input's end
    bool ended_ = false;
    int64_t streamPos_ = 0;  // frames fed to the engines so far
    RenderStats stats_;
    std::vector<ChannelPair<Sample>> pairs_;
    std::vector<RegionTracker> trackers_;
    ChangeMeter meter_;
    std::vector<Sample> input_;
    std::vector<Sample> output_;
};

}  // namespace

RenderStats render(FrameSource& source, FrameSink& sink, const RenderSettings& settings,
                   const RegionSink* regionSink, const ProgressCallback& progress) {
    if (settings.precision == 32) {
        return StreamRender<float>(source, sink, settings, regionSink, progress).run();
    }
    return StreamRender<double>(source, sink, settings, regionSink, progress).run();
}

}  // namespace quillmere::render
