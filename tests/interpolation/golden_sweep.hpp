// The sweep whose output hashes golden_output_table.inc records for the interpolating
// repair: programmes with spikes, ticks, crackle, hiss, silence, DC, non-finite samples, plain
// noise and a note's onset, mono and stereo; settings from the defaults through a low
// threshold, short and long length limits, linked channels and an explicit order; at 8000,
// 44100, 48000 and 96000 Hz.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillmere::testing::interpolation_golden {

struct Hash {
    std::string name;  // rate/input/settings, e.g. "44100/crackle/link"
    uint64_t value;
};

// Rates of the sweep, in table order.
const std::vector<double>& rates();

// The names of every case at one rate, in table order (without running them).
std::vector<std::string> names(double rate);

// The hashes of every case at one rate, in table order: each over the output samples' bits
// and every run report (channel, start, length, outcome, peak change's bits).
std::vector<Hash> sweep(double rate);

}  // namespace quillmere::testing::interpolation_golden
