/*
 * Pulls interleaved frames from a source, runs them through one engine per channel pair and writes
 * the result to a sink, gathering statistics on the way. The entry point only picks the sample
 * type; a single loop then reads a block, splits it into pairs, processes them, interleaves the
 * output again, compares it with the delayed input, clips and writes. After the source ends, the
 * same loop feeds zeros until the delayed tail is out. The stream position ties the steps
 * together: it decides which output frames belong to the dropped lead-in.
 */
#include "render.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <type_traits>
#include <vector>

#include "engine_factory.hpp"

namespace quillmere::cli {

// Gives 0 when no sample was compared, instead of dividing by zero.
double RenderStats::changeRms() const {
    return changeSamples > 0 ? std::sqrt(changeSquares / static_cast<double>(changeSamples)) : 0.0;
}

namespace {

// One channel pair: its engine and buffers.
template <typename Sample>
struct Pair {
    int left = 0;
    int right = 0;  // equals left for a mono file or an odd last channel
    std::unique_ptr<ProcessingEngine> engine;
    // Each holds one block; in a shorter block only the first frames are current and the rest is
    // left from earlier.
    std::vector<Sample> inL, inR, outL, outR;
    std::vector<double> removedL, removedR;  // what the repair takes out (mix 0's output)
};

// The 32-bit routine for float samples, the 64-bit one for doubles; with regions, the same
// pass also gives the removed component, exactly what the 64-bit routine outputs at mix 0.
template <typename Sample>
void process(Pair<Sample>& pair, int32_t frames, float rate, bool withRemoved) {
    const Sample* in[2] = {pair.inL.data(), pair.inR.data()};
    Sample* out[2] = {pair.outL.data(), pair.outR.data()};
    // Without regions the removed buffers are empty, and these pointers are not passed on.
    double* removed[2] = {pair.removedL.data(), pair.removedR.data()};
    if constexpr (std::is_same_v<Sample, float>) {
        if (withRemoved) {
            pair.engine->processReplacingWithRemoved(in, out, removed, frames, rate);
        } else {
            pair.engine->processReplacing(in, out, frames, rate);
        }
    } else {
        if (withRemoved) {
            pair.engine->processDoubleWithRemoved(in, out, removed, frames, rate);
        } else {
            pair.engine->processDoubleReplacing(in, out, frames, rate);
        }
    }
}

template <typename Sample>
RenderStats renderWith(FrameSource& source, FrameSink& sink, const RenderSettings& settings,
                       const RegionSink* regionSink, const ProgressCallback& progress) {
    RenderStats stats;
    const int channels = source.channels();
    const int rate = source.sampleRate();
    const float engineRate = static_cast<float>(rate);
    const int32_t block = settings.blockSize;
    const bool findRegions = settings.findRegions;
    stats.channels = channels;
    stats.sampleRate = rate;
    stats.delay = outputDelay(deriveBlockQuantities(settings.params, engineRate));
    // With align, this many output frames are dropped at the start and as many zero frames are fed
    // at the end, so the output is as long as the input. Without it the lead-in is written and
    // nothing is flushed.
    const int64_t skip = settings.align ? stats.delay : 0;
    const ClipRule clip = sink.clipRule();

    // Rounded up, so 5 channels make 3 pairs: (0, 1), (2, 3) and (4, 4). The last one feeds the
    // same channel to both sides.
    std::vector<Pair<Sample>> pairs((channels + 1) / 2);
    for (std::size_t p = 0; p < pairs.size(); ++p) {
        auto& pair = pairs[p];
        pair.left = static_cast<int>(2 * p);
        pair.right = std::min(pair.left + 1, channels - 1);
        pair.engine = makeFreshEngine(settings.params);
        for (auto* v : {&pair.inL, &pair.inR, &pair.outL, &pair.outR}) v->resize(block);
        if (findRegions) {
            for (auto* v : {&pair.removedL, &pair.removedR}) v->resize(block);
        }
    }
    std::vector<RegionTracker> trackers;
    if (findRegions) {
        // Trackers are given channel numbers from 1, but are indexed from 0 below.
        for (int c = 0; c < channels; ++c) trackers.emplace_back(c + 1, rate);
    }
    // Counts every region, also when the caller gave no sink to pass it on to.
    const RegionSink countRegion = [&](const Region& region) {
        ++stats.regions;
        if (regionSink) (*regionSink)(region);
    };

    std::vector<Sample> input(static_cast<std::size_t>(block) * channels);
    std::vector<Sample> output(input.size());
    // The input delayed by the effect's delay: what each output sample is compared with.
    std::vector<double> delayed(static_cast<std::size_t>(stats.delay) * channels, 0.0);
    // One position serves for reading and writing: the slot it points at was filled exactly
    // stats.delay frames ago, so it is read and then overwritten.
    std::size_t delayedPos = 0;

    int64_t streamPos = 0;  // frames fed to the engines so far
    int64_t flushLeft = skip;
    bool ended = false;
    for (;;) {
        int64_t frames = 0;
        int64_t fromFile = 0;
        if (!ended) {
            fromFile = frames = source.read(input.data(), block);
            // A short read means the end, so a source must fill the whole block until its last
            // frames.
            if (frames < block) ended = true;
            // An empty read has just set ended, so the next pass goes to the flush or leaves the
            // loop.
            if (frames == 0) continue;
            stats.frames += frames;
            for (int64_t i = 0; i < frames * channels; ++i) {
                // Only counted here; the sample itself goes on to the engine as read.
                if (!std::isfinite(static_cast<double>(input[i]))) ++stats.nonFinite;
            }
        } else {
            if (flushLeft == 0) break;
            // With a skip of 1200 and blocks of 512, the flush takes 512, 512 and then 176 frames.
            frames = std::min<int64_t>(block, flushLeft);
            flushLeft -= frames;
            std::fill(input.begin(), input.begin() + frames * channels, Sample(0));
        }
        const int32_t n = static_cast<int32_t>(frames);
        // With a skip of 1200 and full blocks of 512 this is 1200, 688, 176 and then 0: the first
        // two blocks write nothing, the third writes from its frame 176 on.
        const int64_t firstWritten = std::max<int64_t>(0, skip - streamPos);  // in this block

        for (auto& pair : pairs) {
            for (int32_t i = 0; i < n; ++i) {
                pair.inL[i] = input[static_cast<std::size_t>(i) * channels + pair.left];
                pair.inR[i] = input[static_cast<std::size_t>(i) * channels + pair.right];
            }
            process(pair, n, engineRate, findRegions);
            for (int32_t i = 0; i < n; ++i) {
                output[static_cast<std::size_t>(i) * channels + pair.left] = pair.outL[i];
                // A channel paired with itself takes its output from the left side alone.
                if (pair.right != pair.left) {
                    output[static_cast<std::size_t>(i) * channels + pair.right] = pair.outR[i];
                }
            }
            if (findRegions && firstWritten < n) {
                // Position in the written output, not in the stream: in the example above, the
                // third block gives 1024 + 176 - 1200 = 0.
                const int64_t at = streamPos + firstWritten - skip;
                trackers[pair.left].add(pair.removedL.data() + firstWritten, at, n - firstWritten,
                                        countRegion);
                if (pair.right != pair.left) {
                    trackers[pair.right].add(pair.removedR.data() + firstWritten, at,
                                             n - firstWritten, countRegion);
                }
            }
        }

        // Change against the delayed input, then clipping, for the frames that are written.
        for (int32_t i = 0; i < n; ++i) {
            for (int c = 0; c < channels; ++c) {
                const std::size_t k = static_cast<std::size_t>(i) * channels + c;
                double x = static_cast<double>(input[k]);
                // A single NaN or infinity in the reference would otherwise spoil changeSquares
                // for the rest of the run.
                if (!std::isfinite(x)) x = 0.0;
                double reference = x;
                if (stats.delay > 0) {
                    reference = delayed[delayedPos + c];
                    delayed[delayedPos + c] = x;
                }
                // Skipped only after the delay line is updated, since input frames of the lead-in
                // are the references for later output.
                if (i < firstWritten) continue;
                const double y = static_cast<double>(output[k]);
                // Measured before clipping, so the clipping itself does not count as change.
                const double change = std::fabs(y - reference);
                if (change > stats.changePeak) stats.changePeak = change;
                stats.changeSquares += change * change;
                if (clip.clipsAt(y)) {
                    ++stats.clipped;
                    output[k] = static_cast<Sample>(y > 0.0 ? clip.highest() : clip.lowest());
                }
            }
            if (stats.delay > 0) {
                delayedPos += channels;
                // The size is a whole number of frames and the position moves by one frame, so it
                // meets the end exactly.
                if (delayedPos == delayed.size()) delayedPos = 0;
            }
        }
        if (firstWritten < n) {
            stats.changeSamples += (n - firstWritten) * channels;
            sink.write(output.data() + firstWritten * channels, n - firstWritten);
        }
        streamPos += n;
        // Flushed zeros are not reported, so the progress adds up to the frames read.
        if (progress && fromFile > 0) progress(fromFile);
    }
    // Must come before the return, because regions handed over here still raise stats.regions.
    for (auto& tracker : trackers) tracker.finish(countRegion);
    return stats;
}

}  // namespace

RenderStats render(FrameSource& source, FrameSink& sink, const RenderSettings& settings,
                   const RegionSink* regionSink, const ProgressCallback& progress) {
    // Every precision other than 32 takes the 64-bit path.
    if (settings.precision == 32) {
        return renderWith<float>(source, sink, settings, regionSink, progress);
    }
    return renderWith<double>(source, sink, settings, regionSink, progress);
}

}  // namespace quillmere::cli
