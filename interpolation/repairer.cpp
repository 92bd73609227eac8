#include "repairer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "robust_scale.hpp"

namespace quillmere::interpolation {

namespace {

// How far a sample's prediction error stands from the block's typical error, in robust
// standard deviations.
double deviation(double error, const RobustScale& s) {
    return std::fabs(error - s.centre) / s.scale;
}

RobustScale floored(RobustScale s) {
    s.scale = std::max(s.scale, kScaleFloor);
    return s;
}

}  // namespace

Repairer::Repairer(const Settings& settings, double sampleRate, int channels, int maxPush)
    : design_(makeDesign(settings, sampleRate)),
      maxPush_(std::max(1, maxPush)),
      fitter_(design_.frame, design_.order),
      interpolator_(design_.maxLength, design_.order) {
    const Design& d = design_;
    const int frameLead = d.frame / 2 - d.hop / 2;
    lookAhead_ = std::max(d.order, d.frame - frameLead - d.hop);
    // A frame's model is checked with its forward error, which looks p samples further back.
    lookBack_ = frameLead + d.order;
    contextBack_ = d.frame / 2 + d.order;
    // The most a run still to be finished can lie behind the detection.
    const int hold = 2 * d.maxLength + d.mergeGap + 2 * d.widen + 2;
    modelSlots_ = (hold + lookAhead_ + 2 * d.hop) / d.hop + 4;
    capacity_ = static_cast<std::size_t>(maxPush_) + d.hop + lookAhead_ + hold + contextBack_ +
                lookBack_ + 16;
    channels_.assign(std::clamp(channels, 1, 2), Channel(d));
    for (auto& c : channels_) {
        c.x.assign(capacity_, 0.0);
        c.missing.assign(capacity_, 0);
        c.seedScore.assign(d.hop, 0.0);
        c.extendScore.assign(d.hop, 0.0);
        c.models.assign(static_cast<std::size_t>(modelSlots_) * (d.order + 1), 0.0);
    }
    forward_.assign(d.hop + d.order, 0.0);
    backward_.assign(d.hop, 0.0);
    twoSided_.assign(d.hop, 0.0);
    scratch_.assign(std::max(d.frame, d.maxLength), 0.0);
    fitFrame_.assign(d.frame, 0.0);
    runModel_.assign(d.order + 1, 0.0);
    saved_.assign(d.maxLength, 0.0);
    frameError_.assign(d.frame, 0.0);
}

double* Repairer::model(Channel& c, int64_t block) {
    const auto slot = static_cast<std::size_t>(block % modelSlots_);
    return c.models.data() + slot * (design_.order + 1);
}

void Repairer::compact(int frames) {
    if (static_cast<std::size_t>(end_ - base_) + frames <= capacity_) return;
    const int64_t keep = std::clamp<int64_t>(
        std::min({pulled_, released_ - contextBack_, detected_ - lookBack_}), base_, end_);
    if (keep == base_) return;
    const auto kept = static_cast<std::size_t>(end_ - keep);
    for (auto& c : channels_) {
        std::memmove(c.x.data(), c.x.data() + index(keep), kept * sizeof(double));
        std::memmove(c.missing.data(), c.missing.data() + index(keep), kept);
    }
    base_ = keep;
}

int Repairer::push(const double* const* in, int frames) {
    if (ended_ || frames <= 0) return 0;
    compact(frames);
    const auto room = static_cast<int64_t>(capacity_) - (end_ - base_);
    const int n = static_cast<int>(std::min<int64_t>({frames, maxPush_, room}));
    for (std::size_t ch = 0; ch < channels_.size(); ++ch) {
        Channel& c = channels_[ch];
        const std::size_t at = index(end_);
        for (int i = 0; i < n; ++i) {
            const double v = in[ch][i];
            const bool usable = std::fabs(v) <= kLargestSample;  // false for NaN too
            c.x[at + i] = usable ? v : 0.0;
            c.missing[at + i] = usable ? 0 : 1;
        }
    }
    end_ += n;
    advance();
    return n;
}

void Repairer::finish() {
    if (ended_) return;
    ended_ = true;
    advance();
}

int Repairer::pull(double* const* out, int maxFrames) {
    const int n = static_cast<int>(std::min<int64_t>(std::max(0, maxFrames), released_ - pulled_));
    for (std::size_t ch = 0; ch < channels_.size(); ++ch) {
        const double* x = channels_[ch].x.data() + index(pulled_);
        std::copy(x, x + n, out[ch]);
    }
    pulled_ += n;
    return n;
}

void Repairer::advance() {
    while (detected_ < end_) {
        if (!ended_ && end_ < detected_ + design_.hop + lookAhead_) break;
        const int64_t to = std::min<int64_t>(detected_ + design_.hop, end_);
        detectBlock(detected_, to);
        scanBlock(detected_, to);
        detected_ = to;
    }
    if (ended_) {
        known_ = end_;
        for (std::size_t ch = 0; ch < channels_.size(); ++ch) {
            channels_[ch].finder.finish(end_,
                                        [&](const Run& r) { repair(static_cast<int>(ch), r); });
        }
        released_ = end_;
        return;
    }
    int64_t held = detected_;
    for (const auto& c : channels_) held = std::min(held, c.finder.heldFrom());
    released_ = std::max(released_, held);
}

void Repairer::detectBlock(int64_t from, int64_t to) {
    const int frameLead = design_.frame / 2 - design_.hop / 2;
    const int64_t frameStart = std::max<int64_t>(0, from - frameLead);
    const int64_t frameEnd = std::min<int64_t>(end_, from - frameLead + design_.frame);
    for (auto& c : channels_) {
        fitModel(c, frameStart, frameEnd, model(c, from / design_.hop));
        scoreChannel(c, from, to);
    }
}

// Clicks inside the frame would pull the model towards them (a model that predicts the
// click predicts neither it nor the music): after a first fit, samples whose forward error
// stands out are left out (set to 0, with their neighbours) and the model is fitted again.
void Repairer::fitModel(Channel& c, int64_t frameStart, int64_t frameEnd, double* a) {
    const int p = design_.order;
    const int count = static_cast<int>(frameEnd - frameStart);
    const double* x = c.x.data() + index(frameStart);
    fitter_.fit(x, count, a);
    const int skip = static_cast<int>(std::max<int64_t>(0, p - frameStart));
    if (count - skip < 2 * p) return;
    std::copy(x, x + count, fitFrame_.data());
    for (int pass = 0; pass < kRefits; ++pass) {
        forwardError(x + skip, count - skip, a, p, frameError_.data());
        const RobustScale s =
            floored(robustScale(frameError_.data(), count - skip, scratch_.data()));
        const double limit = design_.extendThreshold * s.scale;
        bool outliers = false;
        for (int i = 0; i < count - skip; ++i) {
            if (!(std::fabs(frameError_[i] - s.centre) > limit)) continue;
            outliers = true;
            const int at = i + skip;
            std::fill(fitFrame_.begin() + std::max(0, at - design_.widen),
                      fitFrame_.begin() + std::min(count, at + design_.widen + 1), 0.0);
        }
        if (!outliers) return;
        fitter_.fit(fitFrame_.data(), count, a);
    }
}

void Repairer::updateScale(RobustScale& kept, const double* values, int count) {
    // A stretch too short for a steady estimate (the end of a recording) keeps the last one.
    const int enough = std::max(1, design_.hop / 4);
    if (count >= enough || (count > 0 && kept.scale == 0.0)) {
        kept = floored(robustScale(values, count, scratch_.data()));
    }
}

// Two statistics per sample of the block, in robust standard deviations. The seed statistic
// is the two-sided error, the forward error filtered back through the model (the matched
// filter of an isolated click): it peaks on the damaged samples, and a click stands out of
// it more than of either one-sided error. It also spreads over the model's length around a
// loud click, so runs grow only over samples that stand out looking back and looking ahead
// alike (the smaller of the forward and backward errors): the forward error rings on for p
// samples after a click, the backward error for p samples before it, but a damaged sample
// stands out of both. Within p samples of the start only the backward error can be formed,
// within p samples of the end only the forward error; they stand in for both statistics.
void Repairer::scoreChannel(Channel& c, int64_t from, int64_t to) {
    const int p = design_.order;
    const double* a = model(c, from / design_.hop);
    const int64_t forwardFrom = std::max<int64_t>(from, p);
    const int64_t forwardTo = std::min<int64_t>(to + p, end_);
    const int forwardCount = static_cast<int>(std::max<int64_t>(0, forwardTo - forwardFrom));
    forwardError(c.x.data() + index(forwardFrom), forwardCount, a, p, forward_.data());
    const int forwardInBlock = static_cast<int>(std::max<int64_t>(0, to - forwardFrom));
    updateScale(c.forwardScale, forward_.data(), forwardInBlock);

    const int64_t backwardTo = std::min<int64_t>(to, end_ - p);
    const int backwardCount = static_cast<int>(std::max<int64_t>(0, backwardTo - from));
    backwardError(c.x.data() + index(from), backwardCount, a, p, backward_.data());
    updateScale(c.backwardScale, backward_.data(), backwardCount);

    const int64_t twoFrom = forwardFrom;
    const int64_t twoTo = backwardTo;
    const int twoCount = static_cast<int>(std::max<int64_t>(0, twoTo - twoFrom));
    backwardError(forward_.data(), twoCount, a, p, twoSided_.data());
    updateScale(c.twoSidedScale, twoSided_.data(), twoCount);

    for (int64_t n = from; n < to; ++n) {
        const bool hasForward = n >= forwardFrom;
        const bool hasBackward = n < backwardTo;
        const double f = hasForward ? deviation(forward_[n - forwardFrom], c.forwardScale) : 0.0;
        const double b = hasBackward ? deviation(backward_[n - from], c.backwardScale) : 0.0;
        double seed = 0.0, extend = 0.0;
        if (hasForward && hasBackward) {
            seed = deviation(twoSided_[n - twoFrom], c.twoSidedScale);
            extend = std::min(f, b);
        } else {
            seed = extend = std::max(f, b);
        }
        c.seedScore[n - from] = seed;
        c.extendScore[n - from] = extend;
    }
}

void Repairer::scanBlock(int64_t from, int64_t to) {
    known_ = std::min(end_, to + lookAhead_);
    const int count = static_cast<int>(channels_.size());
    const bool link = design_.link && count == 2;
    for (int64_t n = from; n < to; ++n) {
        bool seed[2] = {false, false};
        bool above[2] = {false, false};
        for (int ch = 0; ch < count; ++ch) {
            const Channel& c = channels_[ch];
            const bool missing = c.missing[index(n)] != 0;
            above[ch] = missing || c.extendScore[n - from] > design_.extendThreshold;
            seed[ch] = missing || (above[ch] && c.seedScore[n - from] > design_.threshold);
        }
        if (link) {
            // Where one channel has a click, the other is marked where its own statistic
            // passes the lower threshold.
            const bool first =
                seed[1] && channels_[0].seedScore[n - from] > design_.extendThreshold;
            const bool second =
                seed[0] && channels_[1].seedScore[n - from] > design_.extendThreshold;
            seed[0] = seed[0] || first;
            above[0] = above[0] || first;
            seed[1] = seed[1] || second;
            above[1] = above[1] || second;
        }
        for (int ch = 0; ch < count; ++ch) {
            channels_[ch].finder.feed(n, seed[ch], above[ch], [&](const Run& r) { repair(ch, r); });
        }
    }
}

void Repairer::repair(int channel, const Run& run) {
    RunReport r{channel, run.start, run.end - run.start, 0.0, RunOutcome::kTooLong};
    if (run.tooLong || r.length > design_.maxLength) {
        report(r);
        return;
    }
    Channel& c = channels_[channel];
    const int p = design_.order;
    const int64_t lo = std::max<int64_t>({0, base_, run.start - p});
    const int64_t hi = std::min<int64_t>(end_, run.end + p);
    double* x = c.x.data() + index(run.start);
    const int length = static_cast<int>(r.length);
    std::copy(x, x + length, saved_.data());
    const double* a = model(c, (run.start + run.end) / 2 / design_.hop);
    double* signal = c.x.data() + index(lo);
    const int span = static_cast<int>(hi - lo);
    const int at = static_cast<int>(run.start - lo);
    if (!interpolator_.interpolate(signal, span, at, length, a)) {
        r.outcome = RunOutcome::kIllConditioned;
        report(r);
        return;
    }
    // Again with models fitted around the run as it is now: the frame's model was fitted
    // with the click left out, which leaves a gap that blurs the model; the filled run
    // does not.
    const int64_t mid = (run.start + run.end) / 2;
    const int64_t frameStart = std::max<int64_t>(0, mid - design_.frame / 2);
    const int64_t frameEnd = std::min(known_, frameStart + design_.frame);
    for (int pass = 0; pass < kRunRefits; ++pass) {
        fitter_.fit(c.x.data() + index(frameStart), static_cast<int>(frameEnd - frameStart),
                    runModel_.data());
        if (!interpolator_.interpolate(signal, span, at, length, runModel_.data())) {
            std::copy(saved_.begin(), saved_.begin() + length, x);
            r.outcome = RunOutcome::kIllConditioned;
            report(r);
            return;
        }
    }
    for (int i = 0; i < length; ++i) {
        r.peakChange = std::max(r.peakChange, std::fabs(x[i] - saved_[i]));
    }
    r.outcome = RunOutcome::kRepaired;
    report(r);
}

}  // namespace quillmere::interpolation
