#include "render/interpolated_render.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "interpolation/repairer.hpp"
#include "render/channel_exchange.hpp"
#include "render/channel_groups.hpp"
#include "render/detection_ahead.hpp"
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
    // Start and length are in frames of the input. The statistics are held by reference and must
    // outlive the listener; the sink may be null, and runs are then still counted.
    RunsToRegions(int left, int right, int64_t start, int64_t length, double level,
                  RenderStats& stats, const RegionSink* sink)
        : left_(left),
          right_(right),
          start_(start),
          length_(length),
          level_(level),
          stats_(stats),
          sink_(sink) {}

    // Clips a run to the excerpt and makes its positions relative to the excerpt's start. With
    // start 1000 and length 500, a run of 20 frames at 990 becomes 0 to 10, and one of 10 frames
    // at 1495 becomes 495 to 500.
    void run(const interpolation::RunReport& r) override {
        // Only what lies inside the written excerpt counts.
        const int64_t from = std::max<int64_t>(r.start, start_);
        int64_t to = r.start + r.length;
        // Comparing the difference keeps the sum from overflowing: with length_ at the int64
        // maximum the test fails and start_ + length_ is never formed.
        if (to - start_ > length_) to = start_ + length_;  // without an excerpt, length_ is huge
        if (from >= to) return;
        if (r.outcome == interpolation::RunOutcome::kRepaired) {
            if (!exceedsLevel(r.peakChange, level_)) return;
            ++stats_.regions;
        } else {
            ++stats_.leftAlone;
        }
        if (sink_ == nullptr) return;
        // Regions number channels from 1: in the pair with left 2 and right 3, the repairer's
        // channel 0 is reported as 3.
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
    // Declared before the repairer, which keeps a raw pointer to it, so it is destroyed after it.
    // Being on the heap, it also keeps its address when the group moves into the vector.
    std::unique_ptr<RunsToRegions> listener;
    std::unique_ptr<interpolation::Repairer> repairer;
    std::vector<double> inL, inR, outL, outR;
    int64_t held = 0;  // finished frames in outL/outR
};

// The report's views of an interpolating render, where they are asked for: each run is
// offered to the capture before its samples are written, then passed on to the regions.
class OfferedViews {
  public:
    OfferedViews() = default;
    OfferedViews(const OfferedViews&) = delete;
    OfferedViews& operator=(const OfferedViews&) = delete;

    // Where the render's regions go: through the capture where `views` are asked for.
    const RegionSink* attach(ReportViews* views, int channels, int sampleRate,
                             const RenderSettings& settings, const RegionSink* regions) {
        if (views == nullptr) return regions;
        views_ = views;
        capture_ =
            std::make_unique<ViewCapture>(channels, sampleRate, 0, settings.regionLevel, false);
        regions_ = regions;
        offering_ = [this](const Region& region) {
            capture_->offer(region);
            if (regions_) (*regions_)(region);
        };
        return settings.findRegions ? &offering_ : regions;
    }

    void observe(const double* input, const double* output, int64_t frames, int64_t first,
                 int64_t end) {
        if (capture_) capture_->observe(input, output, frames, first, end, nullptr);
    }

    // After the last block: the views captured go where they were asked for.
    void finish() {
        if (capture_) *views_ = capture_->finish();
    }

  private:
    ReportViews* views_ = nullptr;
    std::unique_ptr<ViewCapture> capture_;
    const RegionSink* regions_ = nullptr;  // where the regions go on to
    RegionSink offering_;                  // the regions, through the capture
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
        const RegionSink* regions = views_.attach(views, channels_, stats_.sampleRate, settings,
                                                  settings.findRegions ? regionSink : nullptr);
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
        views_.finish();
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

    // Appends after the frames already held until the repairer has no more to give. Each request
    // is limited to one block and to the room left in the buffers.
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
        views_.observe(pendingIn_.data(), output_.data(), ready, first, end);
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
    OfferedViews views_;
    std::vector<Group> groups_;
    std::size_t holdFrames_ = 0;
    std::vector<double> input_;      // the block just read
    std::vector<double> pendingIn_;  // input frames read but not yet written
    std::vector<double> output_;
    int64_t pending_ = 0;   // frames in pendingIn_
    int64_t position_ = 0;  // input position of the first pending frame
};

// Blocks handed to each channel's repairer at a time, and how many such chunks may be on
// their way at once (read, not yet written).
constexpr int kChunkBlocks = 8;
constexpr int64_t kChunksInFlight = 4;

// A stretch of blocks read, and what each channel's repairer made of it: the runs it
// reported and the frames it finished, counted after each block.
struct Chunk {
    struct Result {
        std::vector<interpolation::RunReport> runs;
        std::vector<double> out;
        std::size_t runsAfter[kChunkBlocks] = {};
        int64_t finishedAfter[kChunkBlocks] = {};
    };
    int blocks = 0;
    bool ended = false;  // the input ends in the last block
    int64_t frames[kChunkBlocks] = {};
    std::vector<double> in[2];  // the chunk's samples, a channel each
    Result result[2];
};

// The repairer of one channel of a pair, its partner the other's through the exchange.
class ChannelRepair final : public interpolation::RunListener {
  public:
    ChannelRepair(const RenderSettings& settings, int sampleRate, int channel,
                  ChannelExchange& exchange)
        : channel_(channel),
          exchange_(exchange),
          repairer_(settings.interpolation, sampleRate, 1, settings.blockSize) {
        repairer_.setListener(this);
        repairer_.setPartner(&exchange.partner(channel));
    }

    int64_t capacity() const { return repairer_.capacity(); }
    void detectAheadWith(interpolation::DetectionAhead& ahead) {
        repairer_.setDetectionAhead(&ahead);
    }

    // The chunk's blocks through the repairer, as the render of both channels in one
    // repairer pushes them.
    void process(Chunk& chunk) {
        Chunk::Result& result = chunk.result[channel_];
        runs_ = &result.runs;
        runs_->clear();
        int64_t offset = 0, finished = 0;
        for (int b = 0; b < chunk.blocks; ++b) {
            const double* in[1] = {chunk.in[channel_].data() + offset};
            repairer_.push(in, static_cast<int>(chunk.frames[b]));
            offset += chunk.frames[b];
            if (chunk.ended && b + 1 == chunk.blocks) repairer_.finish();
            for (;;) {
                double* out[1] = {result.out.data() + finished};
                const auto room = static_cast<int64_t>(result.out.size()) - finished;
                const int n = repairer_.pull(out, static_cast<int>(room));
                if (n == 0) break;
                finished += n;
            }
            result.runsAfter[b] = runs_->size();
            result.finishedAfter[b] = finished;
        }
        exchange_.flush(channel_);
    }

    void run(const interpolation::RunReport& r) override {
        runs_->push_back(r);
        runs_->back().channel = channel_;
    }

  private:
    int channel_;
    ChannelExchange& exchange_;
    interpolation::Repairer repairer_;
    std::vector<interpolation::RunReport>* runs_ = nullptr;
};

// A thread that runs one channel's repairer over the chunks as they are handed to it.
class ChannelThread {
  public:
    ChannelThread(ChannelRepair& repair, std::vector<Chunk>& chunks)
        : repair_(repair), chunks_(chunks), thread_([this] { work(); }) {}
    ~ChannelThread() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // Chunk `index` is ready for it.
    void give(int64_t index) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            given_ = index + 1;
        }
        changed_.notify_all();
    }
    // Waits until it has processed chunk `index`.
    void await(int64_t index) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return done_ > index; });
    }

  private:
    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stop_ || given_ > done_; });
            if (given_ == done_) return;
            const int64_t index = done_;
            lock.unlock();
            repair_.process(chunks_[static_cast<std::size_t>(index % chunks_.size())]);
            lock.lock();
            ++done_;
            changed_.notify_all();
        }
    }

    ChannelRepair& repair_;
    std::vector<Chunk>& chunks_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int64_t given_ = 0, done_ = 0;
    bool stop_ = false;
    std::thread thread_;  // last: it starts once the rest is made
};

// The render of a stereo file whose channels are not linked, each channel's repairer on a
// thread of its own (with two threads, the first channel's on the reading one): their only
// tie is what the look past a run reads of the other channel, which the exchange gives as
// one repairer of both would hold it. The runs of each block are reported in the order one
// repairer of both reports them (by where they were handed on, the first channel's first),
// and each block's finished frames are written as that one would write them, so the output,
// the regions and the report are the same to the bit.
class SplitPairRender {
  public:
    SplitPairRender(FrameSource& source, FrameSink& sink, const RenderSettings& settings,
                    const RegionSink* regionSink, const ProgressCallback& progress,
                    ReportViews* views)
        : source_(source),
          sink_(sink),
          progress_(progress),
          block_(settings.blockSize),
          start_(framesAt(settings.startSeconds, source.sampleRate())),
          meter_(2, 0, sink.clipRule()),
          exchange_(exchangePositions(settings, source.sampleRate())),
          chunks_(static_cast<std::size_t>(kChunksInFlight)) {
        stats_.channels = 2;
        stats_.sampleRate = source.sampleRate();
        stats_.announcedFrames = source.length();
        const RegionSink* regions = views_.attach(views, 2, stats_.sampleRate, settings,
                                                  settings.findRegions ? regionSink : nullptr);
        listener_ =
            std::make_unique<RunsToRegions>(0, 1, start_, std::numeric_limits<int64_t>::max(),
                                            settings.regionLevel, stats_, regions);
        for (int ch = 0; ch < 2; ++ch) {
            repairs_.push_back(
                std::make_unique<ChannelRepair>(settings, stats_.sampleRate, ch, exchange_));
        }
        const int64_t chunkFrames = static_cast<int64_t>(block_) * kChunkBlocks;
        const auto hold = static_cast<std::size_t>(repairs_[0]->capacity() + chunkFrames);
        for (Chunk& c : chunks_) {
            for (int ch = 0; ch < 2; ++ch) {
                c.in[ch].assign(static_cast<std::size_t>(chunkFrames), 0.0);
                c.result[ch].out.assign(hold, 0.0);
            }
        }
        // Twice what may wait to be written, so that it is moved to the front rarely.
        const std::size_t pending =
            2 * (hold + static_cast<std::size_t>(chunkFrames) *
                            (static_cast<std::size_t>(kChunksInFlight) + 1));
        for (int ch = 0; ch < 2; ++ch) finished_[ch].assign(pending, 0.0);
        pendingIn_.assign(pending * 2, 0.0);
        output_.assign(pending * 2, 0.0);
        input_.assign(static_cast<std::size_t>(block_) * 2, 0.0);
        // From four threads on, the blocks are detected ahead on a thread of their own.
        if (settings.threads >= 4) {
            ahead_ = std::make_unique<DetectionAheadThread>(
                settings.interpolation, stats_.sampleRate, block_, exchange_,
                exchangePositions(settings, stats_.sampleRate));
            for (int ch = 0; ch < 2; ++ch) repairs_[ch]->detectAheadWith(ahead_->channel(ch));
        }
        // The first channel's repairer runs on this thread when there are only two.
        const int first = settings.threads >= 3 ? 0 : 1;
        for (int ch = first; ch < 2; ++ch) {
            threads_.push_back(std::make_unique<ChannelThread>(*repairs_[ch], chunks_));
        }
    }

    // The frames the exchange keeps: as far back as a repairer reads behind the frames
    // read ahead of it.
    static std::size_t exchangePositions(const RenderSettings& settings, int sampleRate) {
        const interpolation::Repairer probe(settings.interpolation, sampleRate, 1,
                                            settings.blockSize);
        const int64_t chunkFrames = static_cast<int64_t>(settings.blockSize) * kChunkBlocks;
        return static_cast<std::size_t>(2 * probe.capacity() + 2 * probe.design().frame +
                                        (kChunksInFlight + 2) * chunkFrames);
    }

    RenderStats run() {
        bool ended = false;
        int64_t next = 0;  // the next chunk to read
        for (; !ended; ++next) {
            if (next >= kChunksInFlight) writeChunk(next - kChunksInFlight);
            Chunk& chunk = chunks_[static_cast<std::size_t>(next % kChunksInFlight)];
            ended = readChunk(chunk);
            for (auto& t : threads_) t->give(next);
            if (threads_.size() == 1) repairs_[0]->process(chunk);
        }
        for (int64_t c = std::max<int64_t>(0, next - kChunksInFlight); c < next; ++c) writeChunk(c);
        stats_.inputEnded = true;
        checkExcerptStart(start_, stats_);
        views_.finish();
        return stats_;
    }

  private:
    // Reads up to a chunk of blocks, as the render of both channels in one repairer reads
    // them; returns whether the input ended.
    bool readChunk(Chunk& chunk) {
        compact();
        chunk.blocks = 0;
        chunk.ended = false;
        int64_t offset = 0;
        while (chunk.blocks < kChunkBlocks && !chunk.ended) {
            const int64_t frames = source_.read(input_.data(), block_);
            if (frames < block_) chunk.ended = true;
            stats_.frames += frames;
            meter_.countNonFinite(input_.data(), frames, stats_);
            std::copy(input_.begin(), input_.begin() + frames * 2,
                      pendingIn_.begin() + static_cast<std::ptrdiff_t>(read_ - base_) * 2);
            read_ += frames;
            for (int64_t i = 0; i < frames; ++i) {
                chunk.in[0][static_cast<std::size_t>(offset + i)] = input_[2 * i];
                chunk.in[1][static_cast<std::size_t>(offset + i)] = input_[2 * i + 1];
            }
            for (int ch = 0; ch < 2; ++ch)
                exchange_.append(ch, chunk.in[ch].data() + offset, frames);
            offset += frames;
            chunk.frames[chunk.blocks++] = frames;
            if (progress_ && frames > 0) {
                progress_(stats_.frames, stats_.announcedFrames, stats_.sampleRate);
            }
        }
        return chunk.ended;
    }

    // Reports each block's runs of both channels in one repairer's order, and writes the
    // frames both have finished after it.
    void writeChunk(int64_t index) {
        for (auto& t : threads_) t->await(index);
        const Chunk& chunk = chunks_[static_cast<std::size_t>(index % kChunksInFlight)];
        std::size_t taken[2] = {0, 0};
        int64_t copied[2] = {0, 0};
        for (int b = 0; b < chunk.blocks; ++b) {
            const auto& first = chunk.result[0].runs;
            const auto& second = chunk.result[1].runs;
            const std::size_t firstEnd = chunk.result[0].runsAfter[b];
            const std::size_t secondEnd = chunk.result[1].runsAfter[b];
            while (taken[0] < firstEnd || taken[1] < secondEnd) {
                const bool fromSecond =
                    taken[0] == firstEnd ||
                    (taken[1] < secondEnd && second[taken[1]].foundAt < first[taken[0]].foundAt);
                listener_->run(fromSecond ? second[taken[1]++] : first[taken[0]++]);
            }
            for (int ch = 0; ch < 2; ++ch) {
                const Chunk::Result& r = chunk.result[ch];
                const int64_t to = r.finishedAfter[b];
                std::copy(r.out.begin() + copied[ch], r.out.begin() + to,
                          finished_[ch].begin() + (position_ - base_ + held_[ch]));
                held_[ch] += to - copied[ch];
                copied[ch] = to;
            }
            writeFinished();
        }
    }

    // Writes the frames both channels have finished, measured against the input.
    void writeFinished() {
        const int64_t ready = std::min(held_[0], held_[1]);
        if (ready == 0) return;
        const auto at = static_cast<std::size_t>(position_ - base_);
        for (std::size_t i = 0; i < static_cast<std::size_t>(ready); ++i) {
            output_[2 * i] = finished_[0][at + i];
            output_[2 * i + 1] = finished_[1][at + i];
        }
        const double* input = pendingIn_.data() + 2 * at;
        const int64_t first = std::clamp<int64_t>(start_ - position_, 0, ready);
        meter_.measure(input, output_.data(), static_cast<int32_t>(ready), first, ready, stats_);
        views_.observe(input, output_.data(), ready, first, ready);
        if (first < ready) {
            sink_.write(output_.data() + first * 2, ready - first);
            stats_.written += ready - first;
        }
        position_ += ready;
        for (int ch = 0; ch < 2; ++ch) held_[ch] -= ready;
    }

    // Moves the frames read but not yet written to the front, once a chunk more might not
    // fit behind them.
    void compact() {
        const auto chunkFrames = static_cast<int64_t>(block_) * kChunkBlocks;
        if (read_ - base_ + chunkFrames <= static_cast<int64_t>(finished_[0].size())) return;
        const auto from = static_cast<std::ptrdiff_t>(position_ - base_);
        std::copy(pendingIn_.begin() + 2 * from,
                  pendingIn_.begin() + static_cast<std::ptrdiff_t>(read_ - base_) * 2,
                  pendingIn_.begin());
        for (int ch = 0; ch < 2; ++ch) {
            std::copy(finished_[ch].begin() + from, finished_[ch].begin() + from + held_[ch],
                      finished_[ch].begin());
        }
        base_ = position_;
    }

    FrameSource& source_;
    FrameSink& sink_;
    const ProgressCallback& progress_;
    const int32_t block_;
    const int64_t start_;  // the excerpt's first frame
    RenderStats stats_;
    ChangeMeter meter_;
    OfferedViews views_;
    std::unique_ptr<RunsToRegions> listener_;
    ChannelExchange exchange_;
    std::vector<Chunk> chunks_;
    std::vector<std::unique_ptr<ChannelRepair>> repairs_;
    std::vector<double> input_;      // the block just read
    std::vector<double> pendingIn_;  // input frames read, interleaved (from base_ on)
    std::vector<double> output_;
    std::vector<double> finished_[2];  // each channel's finished frames (from base_ on)
    int64_t held_[2] = {0, 0};
    int64_t read_ = 0;      // frames read
    int64_t position_ = 0;  // input position of the first frame not yet written
    int64_t base_ = 0;      // input position of the first frame in pendingIn_ and finished_
    std::unique_ptr<DetectionAheadThread> ahead_;
    std::vector<std::unique_ptr<ChannelThread>> threads_;  // last: stopped first
};

}  // namespace

RenderStats renderInterpolated(FrameSource& source, FrameSink& sink, const RenderSettings& settings,
                               const RegionSink* regionSink, const ProgressCallback& progress,
                               ReportViews* views) {
    // A stereo pair whose channels are not linked runs a channel on each of two threads
    // (not for an excerpt's end, whose reading stops as soon as it is written).
    if (settings.threads >= 2 && source.channels() == 2 && !settings.interpolation.link &&
        !settings.durationSeconds) {
        return SplitPairRender(source, sink, settings, regionSink, progress, views).run();
    }
    return InterpolatedRender(source, sink, settings, regionSink, progress, views).run();
}

}  // namespace quillmere::render
