// Lining a peer program's output up with its input, sample for sample: a program run on a
// file may delay its output or drop or add frames at the ends. The lag is found by
// correlation with the input, and the whole output is then checked against it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillmere::quality {

// Lags searched when the output does not line up as it stands.
inline constexpr int64_t kLargestLag = 8192;
// The lined-up output must correlate with the input at least this well, over the middle of
// the programme where the lag is found and over all of it.
inline constexpr double kLeastCorrelation = 0.9;

struct Alignment {
    int64_t lag = 0;           // output frame lag + n holds input frame n
    double correlation = 0.0;  // normalised, of the lined-up output with the input
    std::string problem;       // empty when the output lines up
};

// Finds how `output` lines up with `input` and writes it, so lined up, to `aligned`: the
// input's length, 0 where the output has no frame. `problem` says what is wrong when no lag
// lines it up, or the lined-up whole does not follow the input.
Alignment lineUp(const std::vector<double> (&input)[2], const std::vector<double> (&output)[2],
                 std::vector<double> (&aligned)[2]);

}  // namespace quillmere::quality
