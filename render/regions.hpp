// Repaired regions: stretches where the removed component of a channel exceeds a level
// (-60 dBFS unless asked otherwise), with gaps shorter than 10 ms merged.
#pragma once

#include <cstdint>
#include <functional>

namespace quillmere::render {

inline constexpr double kRegionLevel = 0.001;    // -60 dBFS, the default level
inline constexpr double kRegionMergeGap = 0.01;  // seconds

struct Region {
    int channel = 0;    // 1-based channel of the file
    int64_t start = 0;  // first sample above the level
    int64_t end = 0;    // one past the last sample above the level
    double peak = 0.0;  // largest magnitude of the removed component inside
    // The interpolating method says what it did: "interpolated", or why it left the run
    // alone; null for the plug-in's regions.
    const char* repair = nullptr;
};

using RegionSink = std::function<void(const Region&)>;

// Whether a change of this magnitude counts towards a region at `level`: it must exceed it.
inline bool exceedsLevel(double magnitude, double level) {
    return magnitude > level;
}

// Follows one channel sample by sample and hands each region to the sink once it is closed:
// when a later sample above the level lies too far away to merge, or at finish().
class RegionTracker {
  public:
    // Samples whose magnitude exceeds `level` belong to a region.
    RegionTracker(int channel, int sampleRate, double level = kRegionLevel);

    // Samples at consecutive positions, the first at `firstIndex`.
    void add(const double* values, int64_t firstIndex, int64_t count, const RegionSink& sink);
    void finish(const RegionSink& sink);

  private:
    int channel_;
    int64_t minGap_;  // a gap of this many samples or more separates two regions
    double level_;
    bool open_ = false;
    Region current_;
};

}  // namespace quillmere::render
