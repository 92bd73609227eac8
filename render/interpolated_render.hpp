// One render with the interpolating repair: each channel pair (a mono file or an odd last
// channel alone) through a repairer, the output assembled frame by frame once every pair has
// finished it. There is no delay: output sample n is input sample n, and every sample outside
// a repaired run is the input's own. Runs left alone become regions, and so do repaired runs
// whose peak change exceeds the region level.
#pragma once

#include "render/render.hpp"

namespace quillmere::render {

RenderStats renderInterpolated(FrameSource& source, FrameSink& sink, const RenderSettings& settings,
                               const RegionSink* regionSink, const ProgressCallback& progress,
                               ReportViews* views = nullptr);

}  // namespace quillmere::render
