// Rendering: drives the processing engine over a stream of frames. Channels are processed
// as pairs (1-2, 3-4, ...), a mono file or an odd last channel as an identical pair. By
// default the effect's output delay is dropped at the start and flushed with silence at the
// end, so the output lines up with the input sample for sample; either way the output has
// the input's length.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "audio/frames.hpp"
#include "engine/state_chunk.hpp"
#include "interpolation/design.hpp"
#include "render/regions.hpp"
#include "render/statistics.hpp"

namespace quillmere::render {

using audio::FrameSink;
using audio::FrameSource;

// How clicks are repaired: by the plug-in's engine (its sound, bit for bit), or by
// interpolating the damaged samples and leaving every other sample as it is.
enum class Method { kPlugin, kInterpolate };

struct RenderSettings {
    Method method = Method::kPlugin;
    interpolation::Settings interpolation;  // for Method::kInterpolate
    ParameterSet params = kParamDefaults;
    int precision = 64;  // 64: processDoubleReplacing, 32: processReplacing
    int blockSize = 512;
    bool align = true;
    bool findRegions = true;  // run the removed-component source and count regions
    // What a region exceeds: the removed component, or an interpolated run's peak change.
    double regionLevel = kRegionLevel;
    // An excerpt: only this span of the whole render's output is written. The engines still
    // start at the input's first frame, so it is sample for sample that span of the whole.
    double startSeconds = 0.0;
    std::optional<double> durationSeconds;
    // 1: the whole render on the calling thread. 2 or more: its steps run as a pipeline on
    // up to four threads (reading with the engines' conditioning and cascades; their
    // detection; their surface sines and output stage; writing); the output is the same
    // whatever the number.
    int threads = 1;
};

// Where the input's frames land in the written file: input frame n at n + shift, and how
// many frames are written (empty: as many as the input turns out to have).
struct OutputSpan {
    int64_t shift = 0;
    std::optional<int64_t> length;
};
OutputSpan outputSpan(const RenderSettings& settings, int sampleRate,
                      std::optional<int64_t> inputLength);

// Called after each block with the input frames consumed so far, the input's length when the
// source announces one, and its sample rate (so that the frames read as seconds of audio).
using ProgressCallback =
    std::function<void(int64_t done, std::optional<int64_t> total, int sampleRate)>;

struct ReportViews;

// How a render runs its steps: on how many threads, in how many slots of how many frames.
// Every slot holds its stretch of all channels with the engines' buffers (about 70 bytes a
// sample), so a file with many channels gets shorter stretches, down to one block, and one
// whose blocks alone would pass the bound runs on one thread in one slot: the slots of a
// render hold at most kPipelineSamples samples (about 36 MiB) however many channels the file
// has, unless a single block is larger. (An 8 KB WAV announcing 1024 channels took 1.2 GB.)
struct PipelineShape {
    int threads = 1;
    int32_t stretch = 0;  // frames a slot
    std::size_t slots = 1;
};
inline constexpr int64_t kPipelineSamples = int64_t{8} * 2048 * 32;
PipelineShape pipelineShape(const RenderSettings& settings, int channels);

// Renders `source` into `sink`. Regions go to `regionSink` when it is set (and
// settings.findRegions). When `views` is set, what the HTML report draws is captured into it
// as the frames stream by. Throws FileError from the source or the sink, and when the input
// ends before the excerpt's start.
RenderStats render(FrameSource& source, FrameSink& sink, const RenderSettings& settings,
                   const RegionSink* regionSink, const ProgressCallback& progress,
                   ReportViews* views = nullptr);

}  // namespace quillmere::render
