// What the quality bench measures of one method's output against the clean original: per
// click, how far the residual peak (peak |output - clean| over the click +-32 samples) lies
// below the input's (the same for the damaged input), in dB; the change of the audio more
// than 50 ms from any click; and how many of the method's reported regions lie on no click.
#pragma once

#include <cstdint>
#include <vector>

#include "bench/quality/damaged_material.hpp"

namespace quillmere::quality {

inline constexpr int kClickMargin = 32;          // samples around a click that count as its
inline constexpr double kCleanDistance = 0.050;  // seconds from any click
inline constexpr double kFullRepair = 200.0;     // dB reported when the residual is 0

struct ReportedRegion {
    int channel = 0;
    int64_t start = 0;
    int64_t end = 0;
};

struct Output {
    std::vector<double> samples[2];
    std::vector<ReportedRegion> regions;
};

struct KindFigures {
    int clicks = 0;
    double median = 0.0;   // dB
    double worst = 0.0;    // dB
    double share20 = 0.0;  // share of clicks lowered by 20 dB or more
};

struct ClickFigure {
    std::size_t click = 0;   // index into the material's clicks
    double before = 0.0;     // residual peak of the input
    double after = 0.0;      // residual peak of the output
    double reduction = 0.0;  // dB
};

struct Figures {
    std::vector<ClickFigure> perClick;  // in the material's order
    KindFigures kinds[kDamageKinds];
    KindFigures all;
    int64_t cleanSamples = 0;
    int64_t cleanChanged = 0;      // samples there not bit-identical to the input
    double cleanRmsChange = 0.0;   // RMS of output - input there
    double cleanPeakChange = 0.0;  // largest |output - input| there
    int worse = 0;                 // clicks whose residual peak the output raised
    int regions = 0;
    int regionsOnNoClick = 0;
};

// `edge` samples at each end do not count as click-free (for excerpts cut from a longer
// programme, whose ends a method may treat as a start and an end).
Figures measure(const Material& material, const Output& output, int64_t edge = 0);

// The `count` clicks of `figures` lowered least, least first.
std::vector<ClickFigure> leastLowered(const Figures& figures, int count);

// Signal-to-noise ratio of `x` against the clean original over both channels, in dB
// (kFullRepair where it is the original), leaving out `edge` samples at each end.
double snrDb(const Material& material, const std::vector<double> (&x)[2], int64_t edge = 0);

// How `x` differs from `reference`, sample for sample over both channels.
struct Change {
    int64_t changed = 0;  // samples not bit-identical
    double peak = 0.0;    // largest |x - reference|
    int channel = 0;      // where that lies
    int64_t at = 0;
};
Change changeBetween(const std::vector<double> (&x)[2], const std::vector<double> (&reference)[2]);

// Largest |sample| over both channels.
double peakOf(const std::vector<double> (&x)[2]);

}  // namespace quillmere::quality
