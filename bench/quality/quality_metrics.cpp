/*
 * Compares a method's output with the clean and the damaged audio and turns the differences into
 * figures. measure does most of it: it takes the residual peak around each click before and after,
 * groups the reductions by damage kind for summarise, then uses cleanMask to look for changes far
 * from the damage and onAnyClick to count stray regions. leastLowered ranks what measure stored,
 * while snrDb, changeBetween and peakOf work on whole channels without the click list. No state is
 * kept between calls, and compared channels are indexed together, so they must match in length.
 */
#include "bench/quality/quality_metrics.hpp"

#include <algorithm>
#include <cmath>

namespace quillmere::quality {

namespace {

double residualPeak(const std::vector<double>& x, const std::vector<double>& clean, int64_t from,
                    int64_t to) {
    double peak = 0.0;
    // A click at sample 10 asks for a range from -22, so both ends are clamped to x; an empty
    // range gives 0.
    for (int64_t i = std::max<int64_t>(0, from); i < std::min<int64_t>(to, x.size()); ++i) {
        peak = std::max(peak, std::fabs(x[i] - clean[i]));
    }
    return peak;
}

KindFigures summarise(std::vector<double> reductions) {
    KindFigures f;
    f.clicks = static_cast<int>(reductions.size());
    // Returns zeros for a kind with no clicks; the median's indexing and the division by n below
    // need at least one value.
    if (reductions.empty()) return f;
    std::sort(reductions.begin(), reductions.end());
    const std::size_t n = reductions.size();
    // Relies on the ascending sort: 5, 10, 20, 30 dB give a median of 15, a worst of 5 and a
    // share20 of 0.5.
    f.median = n % 2 ? reductions[n / 2] : 0.5 * (reductions[n / 2 - 1] + reductions[n / 2]);
    f.worst = reductions.front();
    f.share20 = static_cast<double>(std::count_if(reductions.begin(), reductions.end(),
                                                  [](double r) { return r >= 20.0; })) /
                n;
    return f;
}

// Per channel, whether each sample lies more than kCleanDistance from every click, in
// either channel, and `edge` samples or more from either end.
std::vector<char> cleanMask(const Material& m, int64_t edge) {
    const auto distance = static_cast<int64_t>(kCleanDistance * m.sampleRate);
    std::vector<char> clean(m.frames(), 0);
    // Audio of 2 x edge frames or fewer keeps an all-zero mask, since the two iterators would
    // otherwise meet or cross.
    if (m.frames() > 2 * edge) std::fill(clean.begin() + edge, clean.end() - edge, 1);
    for (std::size_t i = 0; i < m.clicks.size(); ++i) {
        const Click& c = m.clicks[i];
        // The click's channel is ignored, so one mask serves both channels. At 48 kHz the distance
        // is 2400 samples on each side.
        const int64_t from = std::max<int64_t>(0, c.start - distance);
        const int64_t to = std::min<int64_t>(m.frames(), c.start + c.length + distance);
        std::fill(clean.begin() + from, clean.begin() + to, 0);
    }
    return clean;
}

bool onAnyClick(const Material& m, const ReportedRegion& r) {
    for (const Click& c : m.clicks) {
        if (c.channel != r.channel) continue;
        // Overlap of half-open ranges: a click at 1000 of length 3 covers 968 up to 1035, so a
        // region starting at 1034 touches it and one starting at 1035 does not.
        if (r.start < c.start + c.length + kClickMargin && r.end > c.start - kClickMargin) {
            return true;
        }
    }
    return false;
}

}  // namespace

Figures measure(const Material& m, const Output& out, int64_t edge) {
    Figures f;
    std::vector<double> byKind[kDamageKinds], all;
    for (std::size_t i = 0; i < m.clicks.size(); ++i) {
        const Click& c = m.clicks[i];
        const int64_t from = c.start - kClickMargin, to = c.start + c.length + kClickMargin;
        const double before = residualPeak(m.damaged[c.channel], m.clean[c.channel], from, to);
        const double after = residualPeak(out.samples[c.channel], m.clean[c.channel], from, to);
        // Residuals of 0.1 before and 0.01 after give 20 dB, and a raised peak gives a negative
        // figure. A zero residual takes the cap directly, which avoids dividing by zero.
        const double reduction =
            after > 0.0 ? std::min(kFullRepair, 20.0 * std::log10(before / after)) : kFullRepair;
        // The index i is stored so that an entry still finds its click after leastLowered has
        // reordered a copy.
        f.perClick.push_back({i, before, after, reduction});
        if (after > before) ++f.worse;
        byKind[static_cast<int>(c.kind)].push_back(reduction);
        all.push_back(reduction);
    }
    for (int k = 0; k < kDamageKinds; ++k) f.kinds[k] = summarise(byKind[k]);
    f.all = summarise(all);

    const std::vector<char> clean = cleanMask(m, edge);
    double squares = 0.0;
    for (int ch = 0; ch < 2; ++ch) {
        for (int64_t i = 0; i < m.frames(); ++i) {
            if (!clean[i]) continue;
            const double d = out.samples[ch][i] - m.damaged[ch][i];
            // Counted per channel, so one click-free frame adds two.
            ++f.cleanSamples;
            if (out.samples[ch][i] != m.damaged[ch][i]) ++f.cleanChanged;
            squares += d * d;
            f.cleanPeakChange = std::max(f.cleanPeakChange, std::fabs(d));
        }
    }
    f.cleanRmsChange = f.cleanSamples ? std::sqrt(squares / f.cleanSamples) : 0.0;
    f.regions = static_cast<int>(out.regions.size());
    for (const auto& r : out.regions) {
        if (!onAnyClick(m, r)) ++f.regionsOnNoClick;
    }
    return f;
}

double snrDb(const Material& m, const std::vector<double> (&x)[2], int64_t edge) {
    double signal = 0.0, noise = 0.0;
    for (int ch = 0; ch < 2; ++ch) {
        for (int64_t i = edge; i < m.frames() - edge; ++i) {
            const double e = x[ch][i] - m.clean[ch][i];
            signal += m.clean[ch][i] * m.clean[ch][i];
            noise += e * e;
        }
    }
    if (noise == 0.0) return kFullRepair;
    // Both sums run over the same samples, so their ratio equals that of the mean powers; hence 10
    // x log10 and no division by a count.
    return std::min(kFullRepair, 10.0 * std::log10(signal / noise));
}

Change changeBetween(const std::vector<double> (&x)[2], const std::vector<double> (&reference)[2]) {
    Change c;
    for (int ch = 0; ch < 2; ++ch) {
        for (std::size_t i = 0; i < x[ch].size(); ++i) {
            if (x[ch][i] == reference[ch][i]) continue;
            ++c.changed;
            const double d = std::fabs(x[ch][i] - reference[ch][i]);
            // The strict comparison keeps the first of equal peaks, with channel 0 before channel
            // 1.
            if (d > c.peak) c.peak = d, c.channel = ch, c.at = static_cast<int64_t>(i);
        }
    }
    return c;
}

double peakOf(const std::vector<double> (&x)[2]) {
    double peak = 0.0;
    for (const auto& channel : x) {
        for (double v : channel) peak = std::max(peak, std::fabs(v));
    }
    return peak;
}

std::vector<ClickFigure> leastLowered(const Figures& figures, int count) {
    std::vector<ClickFigure> least = figures.perClick;
    std::sort(least.begin(), least.end(),
              [](const ClickFigure& a, const ClickFigure& b) { return a.reduction < b.reduction; });
    // A negative count becomes 0 before the cast, which would otherwise make it huge, and the min
    // stops resize from padding the list with empty entries.
    least.resize(std::min<std::size_t>(least.size(), static_cast<std::size_t>(std::max(0, count))));
    return least;
}

}  // namespace quillmere::quality
