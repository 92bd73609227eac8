// The two repair methods run over in-memory material, each as the renderer runs it: the
// plug-in engine's sound through the renderer's rendering pass (aligned, regions from the
// removed component), and the interpolating repair with its run reports as regions.
#pragma once

#include "bench/quality/damaged_material.hpp"
#include "bench/quality/quality_metrics.hpp"
#include "interpolation/repairer.hpp"

namespace quillmere::quality {

Output runPluginMethod(const Material& material);
Output runInterpolation(const Material& material, const interpolation::Settings& settings);

}  // namespace quillmere::quality
