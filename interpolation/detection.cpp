#include "interpolation/detection.hpp"

#include <algorithm>
#include <cmath>

#include "interpolation/robust_scale.hpp"

namespace quillmere::interpolation {

namespace {

// How far a sample's prediction error stands from the block's typical error, in robust
// standard deviations.
double deviation(double error, double scale) {
    return std::fabs(error) / scale;
}

}  // namespace

Detector::Detector(const Design& design, int channels, int modelSlots)
    : design_(design),
      modelSlots_(modelSlots),
      fitter_(design.frame, design.order),
      interpolator_(design.maxLength, design.order) {
    const Design& d = design_;
    channels_.assign(static_cast<std::size_t>(channels),
                     Channel(static_cast<int64_t>(design.sampleRate)));
    for (std::size_t ch = 0; ch < channels_.size(); ++ch) {
        Channel& c = channels_[ch];
        c.id = static_cast<int>(ch);
        c.seedScore.assign(d.hop + 2 * d.order, 0.0);
        c.forwardScore.assign(d.hop + 2 * d.order, 0.0);
        c.backwardScore.assign(d.hop + 2 * d.order, 0.0);
        c.isPeak.assign(d.hop, 0);
        c.models.assign(static_cast<std::size_t>(modelSlots_) * (d.order + 1), 0.0);
    }
    forward_.assign(d.hop + 3 * d.order, 0.0);
    backward_.assign(d.hop + 2 * d.order, 0.0);
    twoSided_.assign(d.hop + 2 * d.order, 0.0);
    scratch_.assign(std::max(d.frame, d.maxLength + 2 * d.fillOrder), 0.0);
    fitFrame_.assign(d.frame, 0.0);
    frameError_.assign(d.frame, 0.0);
}

double* Detector::model(Channel& c, int64_t block) {
    const auto slot = static_cast<std::size_t>(block % modelSlots_);
    return c.models.data() + slot * (design_.order + 1);
}

const double* Detector::model(int channel, int64_t block) const {
    const auto slot = static_cast<std::size_t>(block % modelSlots_);
    return channels_[channel].models.data() + slot * (design_.order + 1);
}

void Detector::detectBlock(const SignalWindow& w, int64_t from, int64_t to) {
    const int frameLead = design_.frame / 2 - design_.hop / 2;
    const int64_t frameStart = std::max<int64_t>(0, from - frameLead);
    const int64_t frameEnd = std::min<int64_t>(w.end(), from - frameLead + design_.frame);
    const int count = static_cast<int>(frameEnd - frameStart);
    for (auto& c : channels_) {
        c.scalesBefore[0] = c.twoSidedScale;
        c.scalesBefore[1] = c.forwardScale;
        c.scalesBefore[2] = c.backwardScale;
        c.keptScale = c.askedBudget = c.budgetSpent = false;
        c.charged = 0;
        double* a = model(c, from / design_.hop);
        fitter_.fit(w.x(c.id) + w.index(frameStart), count, a);
        scoreChannel(w, c, from, to);
        // Only a block that may hold a click pays for the refit.
        if (mayHoldClick(w, c, from, to) &&
            refitWithoutOutliers(w, c.id, frameStart, frameEnd, a)) {
            scoreChannel(w, c, from, to);
        }
    }
}

bool Detector::mayHoldClick(const SignalWindow& w, const Channel& c, int64_t from,
                            int64_t to) const {
    for (int64_t n = from; n < to; ++n) {
        if (w.missing(c.id)[w.index(n)] != 0 ||
            c.seedScore[static_cast<std::size_t>(n - from + c.scoreOffset)] > design_.threshold) {
            return true;
        }
    }
    return false;
}

// The robust scale of every fourth value: plenty for telling outliers, at a quarter of the
// cost of the median of them all.
double Detector::sparseScale(const double* values, int count) {
    int n = 0;
    for (int i = 0; i < count; i += kScaleStride) scratch_[n++] = values[i];
    return robustScale(scratch_.data(), n, scratch_.data() + n);
}

// Clicks inside the frame pull the model towards them (a model that predicts the click
// predicts neither it nor the music): the stretches whose forward error stands out of the
// first fit (widened) are filled in a copy of the frame by interpolation under that model,
// and the model is fitted again on the copy. Returns whether it was.
bool Detector::refitWithoutOutliers(const SignalWindow& w, int channel, int64_t frameStart,
                                    int64_t frameEnd, double* a) {
    const int p = design_.order;
    // A second that has spent its work budget keeps its first fits.
    Channel& owner = channels_[static_cast<std::size_t>(channel)];
    WorkBudget& budget = owner.budget;
    owner.askedBudget = true;
    owner.budgetSpent = budget.spent(frameStart);
    if (owner.budgetSpent) return false;
    const int count = static_cast<int>(frameEnd - frameStart);
    const double* x = w.x(channel) + w.index(frameStart);
    const int skip = static_cast<int>(std::max<int64_t>(0, p - frameStart));
    if (count - skip < 2 * p) return false;
    forwardError(x + skip, count - skip, a, p, frameError_.data());
    const double limit =
        design_.extendThreshold * floored(sparseScale(frameError_.data(), count - skip));
    std::copy(x, x + count, fitFrame_.data());
    bool outliers = false;
    int stretchStart = -1, stretchEnd = -1;
    auto fill = [&] {
        if (stretchStart < 0) return;
        const int length = stretchEnd - stretchStart;
        if (length <= design_.maxLength) {  // a longer one is refused before any work
            budget.charge(frameStart, fillWork(length, p));
            owner.charged += fillWork(length, p);
        }
        if (!interpolator_.interpolate(fitFrame_.data(), count, stretchStart, length, a)) {
            std::fill(fitFrame_.begin() + stretchStart, fitFrame_.begin() + stretchEnd, 0.0);
        }
    };
    for (int i = 0; i < count - skip; ++i) {
        if (!(std::fabs(frameError_[i]) > limit)) continue;
        outliers = true;
        const int from = std::max(0, i + skip - design_.widen);
        const int to = std::min(count, i + skip + design_.widen + 1);
        if (stretchStart >= 0 && from <= stretchEnd) {
            stretchEnd = to;
        } else {
            fill();
            stretchStart = from;
            stretchEnd = to;
        }
    }
    fill();
    if (outliers) fitter_.fit(fitFrame_.data(), count, a);
    return outliers;
}

void Detector::updateScale(Channel& c, double& kept, const double* values, int count) {
    // A stretch too short for a steady estimate (the end of a recording) keeps the last one.
    const int enough = std::max(1, design_.hop / 4);
    if (count < enough) c.keptScale = true;
    if (count >= enough || (count > 0 && kept == 0.0)) {
        kept = floored(robustScale(values, count, scratch_.data()));
    }
}

// Three statistics per sample of the block, in robust standard deviations. The seed
// statistic is the two-sided error, the forward error filtered back through the model (the
// matched filter of an isolated click): it peaks on the damaged samples, and a click stands
// out of it more than of either one-sided error, but around a loud click it spreads over the
// model's length. A seed must therefore also stand out of both one-sided errors: the forward
// error rings on for p samples after a click and the backward error for p samples before
// it, but a damaged sample stands out of both. A run grows to the left over samples whose
// forward error stands out (clean before a click) and to the right over samples whose
// backward error does (clean after it, but not on a tick's tail). Within p samples of the
// start only the backward error can be formed, within p samples of the end only the
// forward error.
void Detector::scoreChannel(const SignalWindow& w, Channel& c, int64_t from, int64_t to) {
    const int p = design_.order;
    const double* a = model(c, from / design_.hop);
    // The statistics are formed p samples beyond the block on each side, for the peak test.
    const int64_t lo = std::max<int64_t>(0, from - p);
    const int64_t hi = std::min<int64_t>(w.end(), to + p);
    const int64_t forwardFrom = std::max<int64_t>(lo, p);
    const int64_t forwardTo = std::min<int64_t>(hi + p, w.end());
    const int forwardCount = static_cast<int>(std::max<int64_t>(0, forwardTo - forwardFrom));
    forwardError(w.x(c.id) + w.index(forwardFrom), forwardCount, a, p, forward_.data());
    const int64_t backwardTo = std::min<int64_t>(hi, w.end() - p);
    const int backwardCount = static_cast<int>(std::max<int64_t>(0, backwardTo - lo));
    backwardError(w.x(c.id) + w.index(lo), backwardCount, a, p, backward_.data());
    const int64_t twoFrom = forwardFrom;
    const int64_t twoTo = backwardTo;
    const int twoCount = static_cast<int>(std::max<int64_t>(0, twoTo - twoFrom));
    backwardError(forward_.data(), twoCount, a, p, twoSided_.data());

    // Scales from the block's own samples.
    auto inBlock = [&](int64_t first, int64_t last) {
        return static_cast<int>(std::max<int64_t>(0, std::min(to, last) - std::max(from, first)));
    };
    const int64_t fb = std::max(from, forwardFrom);
    updateScale(c, c.forwardScale, forward_.data() + (fb - forwardFrom),
                inBlock(forwardFrom, forwardTo));
    updateScale(c, c.backwardScale, backward_.data() + (from - lo), inBlock(lo, backwardTo));
    const int64_t tb = std::max(from, twoFrom);
    updateScale(c, c.twoSidedScale, twoSided_.data() + (tb - twoFrom), inBlock(twoFrom, twoTo));

    for (int64_t m = lo; m < hi; ++m) {
        const bool hasForward = m >= forwardFrom;
        const bool hasBackward = m < backwardTo;
        const double f = hasForward ? deviation(forward_[m - forwardFrom], c.forwardScale) : 0.0;
        const double b = hasBackward ? deviation(backward_[m - lo], c.backwardScale) : 0.0;
        // Near the edges the one error there is stands in for all three statistics.
        const double one = std::max(f, b);
        const bool both = hasForward && hasBackward;
        const auto i = static_cast<std::size_t>(m - lo);
        c.seedScore[i] = both ? deviation(twoSided_[m - twoFrom], c.twoSidedScale) : one;
        c.forwardScore[i] = both ? f : one;
        c.backwardScore[i] = both ? b : one;
    }
    // Whether each sample of the block is a peak of the two-sided statistic: at least a
    // share of the largest value within p samples. Around a loud click the statistic
    // spreads over p samples, far below its peak.
    for (int64_t n = from; n < to; ++n) {
        const double value = c.seedScore[n - lo];
        bool peak = false;
        if (value > design_.threshold) {  // the test matters for would-be seeds only
            const auto first = static_cast<std::size_t>(std::max(lo, n - p) - lo);
            const auto last = static_cast<std::size_t>(std::min(hi, n + p + 1) - lo);
            peak = value >= kPeakShare * *std::max_element(c.seedScore.begin() + first,
                                                           c.seedScore.begin() + last);
        }
        c.isPeak[n - from] = peak ? 1 : 0;
    }
    c.scoreOffset = from - lo;
}

void Detector::exportBlock(const SignalWindow& w, int64_t signalFrom, int64_t signalTo,
                           BlockDetection& out) const {
    const Channel& c = channels_[0];
    const int64_t block = out.from / design_.hop;
    const double* a = model(0, block);
    out.signalFrom = signalFrom;
    out.signal.assign(w.x(0) + w.index(signalFrom), w.x(0) + w.index(signalTo));
    out.model.assign(a, a + design_.order + 1);
    out.seedScore = c.seedScore;
    out.forwardScore = c.forwardScore;
    out.backwardScore = c.backwardScore;
    out.isPeak = c.isPeak;
    out.scoreOffset = c.scoreOffset;
    std::copy(c.scalesBefore, c.scalesBefore + 3, out.scalesBefore);
    out.scalesAfter[0] = c.twoSidedScale;
    out.scalesAfter[1] = c.forwardScale;
    out.scalesAfter[2] = c.backwardScale;
    out.keptScale = c.keptScale;
    out.askedBudget = c.askedBudget;
    out.budgetSpent = c.budgetSpent;
    out.charged = c.charged;
}

bool Detector::importBlock(const BlockDetection& in) {
    if (channels_.size() != 1) return false;
    Channel& c = channels_[0];
    const double before[3] = {c.twoSidedScale, c.forwardScale, c.backwardScale};
    if (in.keptScale && !std::equal(before, before + 3, in.scalesBefore)) return false;
    const int64_t frameStart =
        std::max<int64_t>(0, in.from - (design_.frame / 2 - design_.hop / 2));
    if (in.askedBudget && c.budget.spent(frameStart) != in.budgetSpent) return false;
    if (in.askedBudget && !in.budgetSpent) c.budget.charge(frameStart, in.charged);
    std::copy(in.model.begin(), in.model.end(), model(c, in.from / design_.hop));
    c.seedScore = in.seedScore;
    c.forwardScore = in.forwardScore;
    c.backwardScore = in.backwardScore;
    c.isPeak = in.isPeak;
    c.scoreOffset = in.scoreOffset;
    c.twoSidedScale = in.scalesAfter[0];
    c.forwardScale = in.scalesAfter[1];
    c.backwardScale = in.scalesAfter[2];
    return true;
}

void Detector::flag(const SignalWindow& w, int64_t n, int64_t from, unsigned char* flags) const {
    const int count = static_cast<int>(channels_.size());
    const bool link = design_.link && count == 2;
    bool seed[2] = {false, false};
    bool left[2] = {false, false};
    bool right[2] = {false, false};
    bool linked[2] = {false, false};
    for (int ch = 0; ch < count; ++ch) {
        const Channel& c = channels_[ch];
        const bool missing = w.missing(ch)[w.index(n)] != 0;
        const auto i = static_cast<std::size_t>(n - from + c.scoreOffset);
        left[ch] = missing || c.forwardScore[i] > design_.extendThreshold;
        right[ch] = missing || c.backwardScore[i] > design_.extendThreshold;
        const bool standsOut = (left[ch] && right[ch]) || c.isPeak[n - from] != 0;
        // A short pulse of low frequencies stands out less of the two-sided error (which
        // weighs the highs) than of both one-sided ones.
        const bool bothAbove = std::min(c.forwardScore[i], c.backwardScore[i]) > design_.threshold;
        seed[ch] = missing || (standsOut && c.seedScore[i] > design_.threshold) || bothAbove;
    }
    if (link) {
        // Where one channel has a click, the other is marked where its own statistic
        // passes the lower threshold.
        const auto at = [&](int ch) {
            const Channel& c = channels_[ch];
            return c.seedScore[static_cast<std::size_t>(n - from + c.scoreOffset)];
        };
        const bool first = seed[1] && at(0) > design_.extendThreshold;
        const bool second = seed[0] && at(1) > design_.extendThreshold;
        linked[0] = !seed[0] && first;
        linked[1] = !seed[1] && second;
        seed[0] = seed[0] || first;
        seed[1] = seed[1] || second;
    }
    for (int ch = 0; ch < count; ++ch) {
        flags[ch] =
            static_cast<unsigned char>((seed[ch] ? kSeed : 0) | (linked[ch] ? kLinked : 0) |
                                       (left[ch] ? kGrowsLeft : 0) | (right[ch] ? kGrowsRight : 0));
    }
}

}  // namespace quillmere::interpolation
