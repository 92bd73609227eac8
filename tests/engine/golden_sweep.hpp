// The sweep whose output hashes golden_output_table.inc records: both block routines (and
// their variants that also write the removed component), sample rates from 8000 to 384000 Hz,
// parameter sets from all 0 through the defaults to all 1, and inputs with clicks, digital
// silence, values around the silence floor and non-finite samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillmere::testing::golden {

struct Hash {
    std::string name;  // routine/rate/input/parameters, e.g. "double/44100/clicks/default"
    uint64_t value;
};

// Routines and rates of the sweep, in table order.
const std::vector<std::string>& routines();
const std::vector<float>& rates();

// The hashes of every case for one routine and rate, in table order.
std::vector<Hash> sweep(const std::string& routine, float rate);

}  // namespace quillmere::testing::golden
