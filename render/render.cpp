#include "render.hpp"

#include <algorithm>
#include <vector>

#include "channel_pairs.hpp"

namespace quillmere::render {

namespace {

// One render of a whole stream: read a block (or, after the input's end, a block of the
// silence that flushes the delay), run every channel pair through its engine, follow the
// regions, measure the change and clip, write what lies past the dropped delay.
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
          skip_(settings.align ? delay_ : 0),
          flushLeft_(skip_),
          pairs_(makePairs<Sample>(channels_, block_, settings.params, settings.findRegions)),
          meter_(channels_, delay_, sink.clipRule()),
          input_(static_cast<std::size_t>(block_) * channels_),
          output_(input_.size()) {
        stats_.channels = channels_;
        stats_.sampleRate = source.sampleRate();
        stats_.delay = delay_;
        stats_.announcedFrames = source.length();
        if (settings.findRegions) {
            for (int c = 0; c < channels_; ++c) trackers_.emplace_back(c + 1, stats_.sampleRate);
        }
    }

    RenderStats run() {
        for (;;) {
            const int64_t fromFile = readBlock();
            const int32_t n = fromFile > 0 ? static_cast<int32_t>(fromFile) : flushBlock();
            if (n == 0) break;  // the input has ended and the delay is flushed
            // The first frame of this block that lies past the dropped delay.
            const int64_t firstWritten = std::max<int64_t>(0, skip_ - streamPos_);
            repair(n, firstWritten);
            meter_.measure(input_.data(), output_.data(), n, firstWritten, stats_);
            if (firstWritten < n) {
                sink_.write(output_.data() + firstWritten * channels_, n - firstWritten);
            }
            streamPos_ += n;
            if (progress_ && fromFile > 0) progress_(stats_.frames, stats_.announcedFrames);
        }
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

    void repair(int32_t frames, int64_t firstWritten) {
        for (auto& pair : pairs_) {
            pair.takeFrom(input_.data(), channels_, frames);
            pair.process(frames, rate_, settings_.findRegions);
            pair.putInto(output_.data(), channels_, frames);
            if (settings_.findRegions && firstWritten < frames) {
                trackRegions(pair, frames, firstWritten);
            }
        }
    }

    void trackRegions(const ChannelPair<Sample>& pair, int32_t frames, int64_t firstWritten) {
        const int64_t at = streamPos_ + firstWritten - skip_;  // output index of firstWritten
        const int64_t count = frames - firstWritten;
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
    const int64_t skip_;  // output frames dropped at the start: the delay, when aligning
    int64_t flushLeft_;   // silent frames still to feed after the input's end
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
