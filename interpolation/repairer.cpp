#include "repairer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "robust_scale.hpp"

namespace quillmere::interpolation {

namespace {

int frameLeadOf(const Design& d) {
    return d.frame / 2 - d.hop / 2;
}

// The statistics reach 3p samples past a block (p for the peak test, p for the forward
// error the two-sided one filters, p for the backward error) and 2p before it; a frame's
// model is checked with its forward error, which looks p samples further back.
int lookAheadOf(const Design& d) {
    return std::max(3 * d.order, d.frame - frameLeadOf(d) - d.hop);
}

int lookBackOf(const Design& d) {
    return std::max(frameLeadOf(d), 2 * d.order) + d.order;
}

int contextBackOf(const Design& d) {
    return d.frame / 2 + d.fillOrder;
}

// The most a run still to be finished can lie behind the detection.
int holdOf(const Design& d) {
    return 2 * d.maxSpan + d.mergeGap + 2 * d.widen + d.tail + 2;
}

std::size_t capacityOf(const Design& d, int maxPush) {
    return static_cast<std::size_t>(maxPush) + d.hop + lookAheadOf(d) + holdOf(d) +
           contextBackOf(d) + lookBackOf(d) + 16;
}

}  // namespace

Repairer::Repairer(const Settings& settings, double sampleRate, int channels, int maxPush)
    : design_(makeDesign(settings, sampleRate)),
      maxPush_(std::max(1, maxPush)),
      lookAhead_(lookAheadOf(design_)),
      lookBack_(lookBackOf(design_)),
      contextBack_(contextBackOf(design_)),
      modelSlots_((holdOf(design_) + lookAhead_ + 2 * design_.hop) / design_.hop + 4),
      window_(std::clamp(channels, 1, 2), capacityOf(design_, maxPush_)),
      detector_(design_, window_.channels(), modelSlots_),
      filler_(design_),
      fitter_(design_.frame, design_.order),
      interpolator_(design_.maxLength, design_.order),
      fillInterpolator_(design_.maxLength, design_.fillOrder,
                        design_.maxSpan + 2 * design_.fillOrder),
      cross_(kCrossHalfWidth, design_.frame) {
    const Design& d = design_;
    channels_.assign(std::clamp(channels, 1, 2), Channel(d));
    for (std::size_t ch = 0; ch < channels_.size(); ++ch) {
        Channel& c = channels_[ch];
        c.id = static_cast<int>(ch);
    }
    scratch_.assign(std::max(d.frame, d.maxLength + 2 * d.fillOrder), 0.0);
    sideModel_.assign(d.order + 1, 0.0);
    runInput_.assign(d.maxSpan + 2 * d.order, 0.0);
    runError_.assign(d.maxSpan, 0.0);
    splitCount_.assign(d.maxSpan + 1, 0);
    saved_.assign(d.maxSpan, 0.0);
    unknown_.assign(d.maxSpan + 2 * d.fillOrder, 0);
    filled_.assign(d.maxLength, 0.0);
    frameError_.assign(d.frame, 0.0);
}

int Repairer::push(const double* const* in, int frames) {
    if (ended_ || frames <= 0) return 0;
    // What the steps still need: the context of the runs still to be finished, and what the
    // detection of the next block looks back at.
    const int64_t keepFrom = std::min(window_.released() - contextBack_, detected_ - lookBack_);
    const int n = window_.push(in, frames, maxPush_, keepFrom);
    advance();
    return n;
}

void Repairer::finish() {
    if (ended_) return;
    ended_ = true;
    advance();
}

int Repairer::pull(double* const* out, int maxFrames) {
    return window_.pull(out, maxFrames);
}

void Repairer::advance() {
    while (detected_ < window_.end()) {
        if (!ended_ && window_.end() < detected_ + design_.hop + lookAhead_) break;
        const int64_t to = std::min<int64_t>(detected_ + design_.hop, window_.end());
        detector_.detectBlock(window_, detected_, to);
        scanBlock(detected_, to);
        detected_ = to;
    }
    if (ended_) {
        window_.setKnown(window_.end());
        for (std::size_t ch = 0; ch < channels_.size(); ++ch) {
            channels_[ch].finder.finish(window_.end(),
                                        [&](const Run& r) { repair(static_cast<int>(ch), r); });
        }
        window_.release(window_.end());
        return;
    }
    int64_t held = detected_;
    for (const auto& c : channels_) held = std::min(held, c.finder.heldFrom());
    window_.release(held);
}

void Repairer::scanBlock(int64_t from, int64_t to) {
    window_.setKnown(std::min(window_.end(), to + lookAhead_));
    const int count = static_cast<int>(channels_.size());
    for (int64_t n = from; n < to; ++n) {
        unsigned char flags[2] = {0, 0};
        detector_.flag(window_, n, from, flags);
        for (int ch = 0; ch < count; ++ch) {
            window_.flags(ch)[index(n)] = flags[ch];
            channels_[ch].finder.feed(n, (flags[ch] & kSeed) != 0, (flags[ch] & kGrowsLeft) != 0,
                                      (flags[ch] & kGrowsRight) != 0,
                                      [&](const Run& r) { repair(ch, r); });
        }
    }
}

// The typical size of a model's forward error over the hop before a run (its widening left
// out), floored; 0 when too little of it is held to tell.
double Repairer::scaleBefore(const Channel& c, int64_t start, const double* a, int order) {
    const int64_t from = std::max<int64_t>({window_.base() + order, order, start - design_.hop});
    const int count = static_cast<int>(start - design_.widen - from);
    if (count < design_.hop / 4) return 0.0;
    forwardError(window_.x(c.id) + index(from), count, a, order, frameError_.data());
    return floored(robustScale(frameError_.data(), count, scratch_.data()));
}

// The typical size of a model's backward error over the hop after a run (its widening
// left out), floored; 0 when too little of it is held to tell. The backward error there
// reads only samples after the run.
double Repairer::scaleAfter(const Channel& c, int64_t end, const double* a, int order) {
    const int64_t from = end + design_.widen;
    const int64_t to = std::min<int64_t>(window_.known() - order, end + design_.hop);
    const int count = static_cast<int>(std::max<int64_t>(0, to - from));
    if (count < design_.hop / 4) return 0.0;
    backwardError(window_.x(c.id) + index(from), count, a, order, frameError_.data());
    return floored(robustScale(frameError_.data(), count, scratch_.data()));
}

// Whether the input over a run is explained by one change of the programme rather than by
// something foreign to it: a split of the run exists such that what lies before it
// follows on from the programme before the run (no sample's forward error under a model
// fitted there stands out) and what lies after it leads into the programme after the run
// (likewise, looking back from a model fitted there). A note's attack, a pluck or a
// consonant is such a change; a click stands out of both sides, since whatever the split,
// its samples lie on one side of it.
bool Repairer::oneBoundary(const Channel& c, int64_t origin, int64_t start, int64_t end) {
    const int p = design_.order;
    const int64_t leftFrom = std::max<int64_t>({window_.base(), 0, start - design_.frame / 2});
    const int64_t rightTo = std::min<int64_t>(window_.known(), end + design_.frame / 2);
    if (start - leftFrom < 4 * p || rightTo - end < 4 * p) return false;
    fitter_.fit(window_.x(c.id) + index(leftFrom), static_cast<int>(start - leftFrom),
                sideModel_.data());
    const double leftScale = scaleBefore(c, start, sideModel_.data(), p);
    // The input over the run with p samples of the programme on each side.
    const int length = static_cast<int>(end - start);
    double* input = runInput_.data();
    for (int i = 0; i < p; ++i) {
        input[i] = window_.x(c.id)[index(start - p + i)];
        input[p + length + i] = window_.x(c.id)[index(end + i)];
    }
    std::copy(saved_.data() + (start - origin), saved_.data() + (end - origin), input + p);
    if (leftScale == 0.0) return false;
    forwardError(input + p, length, sideModel_.data(), p, runError_.data());
    // Out-standing samples looking forward before each split, counted from the left.
    int standing = 0;
    const double leftLevel = kBoundaryLevel * leftScale;
    for (int i = 0; i < length; ++i) {
        standing += std::fabs(runError_[i]) > leftLevel ? 1 : 0;
        splitCount_[i + 1] = standing;
    }
    splitCount_[0] = 0;
    fitter_.fit(window_.x(c.id) + index(end), static_cast<int>(rightTo - end), sideModel_.data());
    const double rightScale = scaleAfter(c, end, sideModel_.data(), p);
    if (rightScale == 0.0) return false;
    backwardError(input + p, length, sideModel_.data(), p, runError_.data());
    const double rightLevel = kBoundaryLevel * rightScale;
    // Out-standing samples looking back after each split, counted from the right.
    int after = 0;
    for (int k = length; k >= 0; --k) {
        if (k < length) after += std::fabs(runError_[k]) > rightLevel ? 1 : 0;
        if (splitCount_[k] + after == 0) return true;
    }
    return false;
}

// The median magnitude of the signal over [from, to) as far as it is held: the level of
// the programme there, whatever a few clicks in it do. -1 when nothing of it is held.
double Repairer::levelOf(const Channel& c, int64_t from, int64_t to) {
    from = std::max(from, window_.base());
    to = std::min(to, window_.known());
    if (to <= from) return -1.0;
    const int count = static_cast<int>(to - from);
    for (int i = 0; i < count; ++i) scratch_[i] = std::fabs(window_.x(c.id)[index(from + i)]);
    return medianInPlace(scratch_.data(), count);
}

// Whether a filled run [start, end) is kept (its input from `origin` on is in saved_).
// - A run holding missing samples is always kept: something must be written there.
// - A click is impulsive against the programme on both sides. Where the programme's level
//   steps up or down across the run (a note's attack, a drum hit, a pluck, a consonant, the
//   end of a note), the model's error there says little: the run is taken for a click only
//   where its input towers over every sample around it and no one change of the programme
//   explains it.
// - A fill that reaches beyond every sample of the programme around it, by more than the
//   headroom or past the input it replaces, is wrong.
// - Otherwise the fill is kept where the energy it takes away is larger, by the sureness
//   factor, than the error it is expected to make: the fill model's error variance (the
//   larger of those before and after the run, so that a change of the programme there, a
//   note's attack or a consonant, counts against the fill) times the expected error of the
//   fill in units of that variance.
RunOutcome Repairer::judge(const Channel& c, int64_t origin, int64_t start, int64_t end,
                           bool cluster) {
    double change = 0.0, peak = 0.0, input = 0.0;
    int64_t filledCount = 0;  // samples the fill replaces
    for (int64_t n = start; n < end; ++n) {
        if (window_.missing(c.id)[index(n)] != 0) return RunOutcome::kRepaired;
        filledCount += !cluster || unknown_[n - start + design_.fillOrder] != 0 ? 1 : 0;
        const double v = window_.x(c.id)[index(n)], was = saved_[n - origin];
        change += (v - was) * (v - was);
        peak = std::max(peak, std::fabs(v));
        input = std::max(input, std::fabs(was));
    }
    double around = 0.0;
    const int64_t from = std::max<int64_t>(window_.base(), start - design_.frame / 2);
    const int64_t to = std::min<int64_t>(window_.known(), end + design_.frame / 2);
    for (int64_t n = from; n < to; ++n) {
        if (n < start || n >= end) around = std::max(around, std::fabs(window_.x(c.id)[index(n)]));
    }
    const double before = levelOf(c, start - design_.hop, start - design_.widen);
    const double after = levelOf(c, end + design_.widen, end + design_.hop);
    // At the ends of the recording only one side is there to tell.
    const bool bothSides = before >= 0.0 && after >= 0.0;
    if (bothSides && std::max(before, after) > kLevelStep * std::min(before, after) &&
        (!(input > around) || oneBoundary(c, origin, start, end))) {
        return RunOutcome::kOnset;
    }
    if (peak > std::max(around, std::min(input, kRangeHeadroom * around))) {
        return RunOutcome::kOutOfRange;
    }
    const int q = design_.fillOrder;
    const double scale = std::max(scaleBefore(c, start, filler_.fillModel(), q),
                                  scaleAfter(c, end, filler_.fillModel(), q));
    if (scale == 0.0) return RunOutcome::kUncertain;
    const int64_t flo = std::max<int64_t>({0, window_.base(), start - q});
    const int64_t fhi = std::min<int64_t>(window_.end(), end + q);
    const double expected =
        cluster ? fillInterpolator_.expectedErrorMasked(static_cast<int>(fhi - flo),
                                                        unknown_.data() + (flo - (start - q)),
                                                        filler_.fillModel())
                : fillInterpolator_.expectedError(
                      static_cast<int>(fhi - flo), static_cast<int>(start - flo),
                      static_cast<int>(end - start), filler_.fillModel());
    if (expected < 0.0) return RunOutcome::kIllConditioned;
    if (expected > kMostGain * static_cast<double>(filledCount)) return RunOutcome::kUncertain;
    return change > kSureness * expected * scale * scale ? RunOutcome::kRepaired
                                                         : RunOutcome::kUncertain;
}

// Where the damage after a filled run ends. A decaying tick's tail follows on from its head,
// so looking back over the damaged head it is predicted and does not stand out; once the
// head is filled, it does. The run grows over samples whose forward error (under the run's
// model, over the filled signal) passes the extension threshold, allowing short dips
// between them, and is widened after the last one.
int64_t Repairer::tailEnd(const Channel& c, int64_t start, int64_t end) {
    const int q = design_.fillOrder;
    const int64_t limit = std::min<int64_t>(window_.known(), start + design_.maxLength);
    if (end >= limit) return end;
    const double scale = scaleBefore(c, start, filler_.fillModel(), q);
    if (scale == 0.0) return end;
    const double level = design_.extendThreshold * scale;
    const int count = static_cast<int>(limit - end);
    forwardError(window_.x(c.id) + index(end), count, filler_.fillModel(), q, scratch_.data());
    int last = -1;
    for (int i = 0; i < count; ++i) {
        if (std::fabs(scratch_[i]) > level) {
            last = i;
        } else if (i - last > kTailGap * design_.order) {
            break;
        }
    }
    if (last < 0) return end;
    return std::min<int64_t>(limit, end + last + 1 + design_.widen);
}

// The error energy of every term of the model around [start, end): forward errors at
// [start, end + p) and backward errors at [start - p, end), as far as the signal held reaches.
double Repairer::termEnergy(const Channel& c, int64_t start, int64_t end, const double* a, int p) {
    const int64_t forwardFrom = std::max<int64_t>({start, window_.base() + p, p});
    const int64_t forwardTo = std::min<int64_t>(window_.known(), end + p);
    const int64_t backwardFrom = std::max<int64_t>({start - p, window_.base(), 0});
    const int64_t backwardTo = std::min<int64_t>(window_.known() - p, end);
    double energy = 0.0;
    if (forwardTo > forwardFrom) {
        const int count = static_cast<int>(forwardTo - forwardFrom);
        forwardError(window_.x(c.id) + index(forwardFrom), count, a, p, scratch_.data());
        for (int i = 0; i < count; ++i) energy += scratch_[i] * scratch_[i];
    }
    if (backwardTo > backwardFrom) {
        const int count = static_cast<int>(backwardTo - backwardFrom);
        backwardError(window_.x(c.id) + index(backwardFrom), count, a, p, scratch_.data());
        for (int i = 0; i < count; ++i) energy += scratch_[i] * scratch_[i];
    }
    return energy;
}

// How far the damage after a filled run reaches, judged by the energy the model's errors
// lose when more samples are interpolated: over a tick's tail each sample freed takes away
// far more than the noise, over clean audio only about the error's variance. The end is
// the candidate, in steps of the widening, with the least energy plus a charge per sample
// freed; the run's samples are restored to the input past the end found.
int64_t Repairer::extentEnd(Channel& c, int64_t start, int64_t end) {
    const int p = design_.order;
    const double* a = filler_.runModel();
    const int64_t limit = std::min(
        {window_.known() - p, start + design_.maxLength, end + std::max<int64_t>(end - start, 1)});
    if (end >= limit) return end;
    const double scale = scaleBefore(c, start, a, p);
    if (scale == 0.0) return end;
    const double charge = kExtentCharge * scale * scale;
    const int64_t lo = std::max<int64_t>({0, window_.base(), start - p});
    const int64_t hi = std::min<int64_t>(window_.end(), limit + p);
    double* signal = window_.x(c.id) + index(lo);
    const int span = static_cast<int>(hi - lo);
    const int at = static_cast<int>(start - lo);
    std::copy(window_.x(c.id) + index(start), window_.x(c.id) + index(end), filled_.data());
    // One factorisation serves every candidate: they all begin at the run's start.
    const int rows = interpolator_.prepare(signal, span, at, static_cast<int>(limit - start), a);
    int64_t best = end;
    double bestCost = 0.0;
    int64_t e = end;
    for (; e <= std::min<int64_t>(limit, start + rows); e += design_.widen) {
        if (!interpolator_.solvePrepared(signal, static_cast<int>(e - start))) break;
        const double cost =
            termEnergy(c, start, limit, a, p) + charge * static_cast<double>(e - end);
        if (e == end || cost < bestCost) {
            bestCost = cost;
            best = e;
        }
    }
    // Past the end found the samples are the input's again.
    const int64_t touched = std::min(limit, e - design_.widen);
    if (touched > best) {
        std::copy(saved_.data() + (best - start), saved_.data() + (touched - start),
                  window_.x(c.id) + index(best));
    }
    if (best == end) {
        std::copy(filled_.data(), filled_.data() + (end - start), window_.x(c.id) + index(start));
    }
    return best;
}

// Where a ringing click goes on after a filled run. A tick rings down like a struck
// resonance, and where it crosses zero at the run's end the second lobe may be smooth
// enough for the model to predict: neither the prediction error nor the energy test shows
// it, and the fill bends towards it. The click as far as the run holds it (the input less
// the fill), from its peak on, is fitted by a decaying two-pole resonance; where that one
// explains it, its continuation past the run shows how long the ringing stays above the
// noise and a small share of the click's peak (a ringing followed further than it lasts
// costs a longer gap), and the run is grown to there and widened.
int64_t Repairer::ringEnd(const Channel& c, int64_t start, int64_t end) {
    const int64_t limit =
        std::min<int64_t>({window_.known(), start + design_.maxLength, end + (end - start)});
    if (end >= limit) return end;
    auto click = [&](int64_t n) { return saved_[n - start] - window_.x(c.id)[index(n)]; };
    int64_t peak = start;
    for (int64_t n = start; n < end; ++n) {
        if (std::fabs(click(n)) > std::fabs(click(peak))) peak = n;
    }
    if (end - peak < kRingSamples) return end;
    // Least squares of click(n) = a1 click(n - 1) + a2 click(n - 2) after the peak.
    double r11 = 0.0, r12 = 0.0, r22 = 0.0, b1 = 0.0, b2 = 0.0;
    for (int64_t n = peak + 2; n < end; ++n) {
        const double x1 = click(n - 1), x2 = click(n - 2), y = click(n);
        r11 += x1 * x1;
        r12 += x1 * x2;
        r22 += x2 * x2;
        b1 += x1 * y;
        b2 += x2 * y;
    }
    const double det = r11 * r22 - r12 * r12;
    if (!(det > 1e-12 * r11 * r22)) return end;
    const double a1 = (b1 * r22 - b2 * r12) / det;
    const double a2 = (r11 * b2 - r12 * b1) / det;
    // Poles strictly inside the unit circle: the ringing dies away.
    if (!(std::fabs(a2) < 1.0 && std::fabs(a1) < 1.0 - a2)) return end;
    double misfit = 0.0, energy = 0.0;
    for (int64_t n = peak + 2; n < end; ++n) {
        const double r = click(n) - a1 * click(n - 1) - a2 * click(n - 2);
        misfit += r * r;
        energy += click(n) * click(n);
    }
    if (!(misfit <= kRingMisfit * energy)) return end;
    const double scale = scaleBefore(c, start, filler_.runModel(), design_.order);
    if (scale == 0.0) return end;
    const double level = std::max(kRingLevel * scale, kRingShare * std::fabs(click(peak)));
    double previous = click(end - 1), before = click(end - 2);
    int64_t last = -1;
    for (int64_t n = end; n < limit; ++n) {
        const double next = a1 * previous + a2 * before;
        if (std::fabs(next) > level) last = n;
        before = previous;
        previous = next;
    }
    if (last < 0) return end;
    return std::min<int64_t>(limit, last + 1 + design_.widen);
}

// Gives back the input to a run's edges where the fill leaves them within the noise of it:
// the widening around a click takes in clean samples, which a fill can only make worse. The
// rest is filled again, and the run is kept whole instead when that adds more to the model's
// error energy around it than clean samples would: a sample given back was damaged after all
// (a weak tail the first fill had followed). Missing samples are always kept.
void Repairer::trim(Channel& c, int64_t origin, int64_t& start, int64_t& end) {
    // At the start of a recording the error's scale is taken after the run instead.
    double scale = scaleBefore(c, origin, filler_.runModel(), design_.order);
    if (scale == 0.0) scale = scaleAfter(c, end, filler_.runModel(), design_.order);
    if (scale == 0.0) return;
    const double level = kTrimLevel * scale;
    auto clean = [&](int64_t n) {
        return window_.missing(c.id)[index(n)] == 0 &&
               std::fabs(window_.x(c.id)[index(n)] - saved_[n - origin]) <= level;
    };
    int64_t s = start, e = end;
    while (s + 1 < e && clean(s)) ++s;
    while (e - 1 > s && clean(e - 1)) --e;
    if (s == start && e == end) return;
    const double* a = filler_.runModel();
    const int p = design_.order;
    const double before = termEnergy(c, start, end, a, p);
    std::copy(window_.x(c.id) + index(start), window_.x(c.id) + index(end), filled_.data());
    std::copy(saved_.data() + (start - origin), saved_.data() + (s - origin),
              window_.x(c.id) + index(start));
    std::copy(saved_.data() + (e - origin), saved_.data() + (end - origin),
              window_.x(c.id) + index(e));
    bool kept = filler_.refill(window_, c.id, s, e);
    const double given = static_cast<double>((s - start) + (end - e));
    kept = kept && termEnergy(c, start, end, a, p) - before <= kTrimCharge * scale * scale * given;
    if (!kept) {
        std::copy(filled_.data(), filled_.data() + (end - start), window_.x(c.id) + index(start));
        return;
    }
    start = s;
    end = e;
}

// Where the damage after a filled run ends, judged by the other channel of a pair: the
// residual of the filter that predicts this channel from the other (fitted over the frame
// around the run, the run and where it may grow left out) stands out over the whole of a
// click in this channel alone, smooth lobes included. The run grows over samples whose
// residual passes the extension threshold, allowing short dips (the click's zero
// crossings), and is widened after the last. Nothing changes for a single channel or
// channels too unlike each other.
int64_t Repairer::crossEnd(int channel, int64_t start, int64_t end) {
    if (channels_.size() != 2) return end;
    const int K = cross_.halfWidth();
    const int64_t limit = std::min<int64_t>(window_.known() - K, start + design_.maxLength);
    if (end >= limit) return end;
    const int64_t mid = (start + end) / 2;
    const int64_t frameStart = std::max<int64_t>({window_.base() + K, K, mid - design_.frame / 2});
    const int64_t frameEnd = std::min<int64_t>(window_.known() - K, frameStart + design_.frame);
    // The filter reads K samples of the other channel on each side of every sample it judges.
    if (frameEnd <= frameStart || end < frameStart) return end;
    const double* y = window_.x(channel) + index(frameStart);
    const double* x = window_.x(1 - channel) + index(frameStart);
    const auto at = [&](int64_t n) { return static_cast<int>(n - frameStart); };
    const auto fitted =
        cross_.fit(y, x, at(frameEnd), at(start), at(limit), design_.threshold, kCrossShare);
    if (!fitted) return end;
    const double scale = floored(*fitted);
    const double level = design_.extendThreshold * scale;
    int64_t last = end - 1;
    for (int64_t n = end; n < limit; ++n) {
        if (std::fabs(cross_.residual(y, x, at(n))) > level) {
            last = n;
        } else if (n - last > kTailGap * design_.order) {
            break;
        }
    }
    if (last < end) return end;
    return std::min<int64_t>(limit, last + 1 + design_.widen);
}

// Marks in unknown_ the samples of [start, end) to fill, as the run finder would have
// found each click of a cluster on its own: the seeds, grown to the left over samples that
// stand out looking back and to the right over those that stand out looking ahead, widened
// on each side; and what the finder added after the last one (a tick's tail). unknown_
// starts the fill model's order before `start`, cleared there and after `end`. Returns how
// many are marked, or 0 when that is all of them (no cluster, one run).
int Repairer::maskOf(const Channel& c, int64_t start, int64_t end) {
    const int q = design_.fillOrder;
    const int span = static_cast<int>(end - start);
    std::fill(unknown_.begin(), unknown_.begin() + span + 2 * q, 0);
    auto flags = [&](int64_t n) { return window_.flags(c.id)[index(n)]; };
    auto mark = [&](int64_t from, int64_t to) {
        for (int64_t m = std::max(start, from); m < std::min(end, to); ++m) {
            unknown_[m - start + q] = 1;
        }
    };
    int64_t last = start - 1;
    for (int64_t n = start; n < end;) {
        if ((flags(n) & kSeed) == 0) {
            ++n;
            continue;
        }
        int64_t from = n, to = n + 1;
        while (from > start && (flags(from - 1) & (kSeed | kGrowsLeft)) != 0) --from;
        while (to < end && (flags(to) & (kSeed | kGrowsRight)) != 0) ++to;
        mark(from - design_.widen, to + design_.widen);
        last = to - 1;
        n = to;
    }
    mark(last + 1, end);
    // A gap shorter than the detection model's order between two stretches is no clean
    // programme between clicks but the zero crossing of one ringing click: it is filled.
    int gapFrom = -1;
    for (int i = 0; i < span; ++i) {
        if (unknown_[q + i] == 0) {
            if (gapFrom < 0) gapFrom = i;
            continue;
        }
        if (gapFrom > 0 && i - gapFrom < design_.order) {
            std::fill(unknown_.begin() + q + gapFrom, unknown_.begin() + q + i, 1);
        }
        gapFrom = -1;
    }
    int count = 0;
    for (int i = 0; i < span; ++i) count += unknown_[q + i];
    return count == span ? 0 : count;
}

void Repairer::repair(int channel, const Run& found) {
    Channel& c = channels_[channel];
    // A run the last one has grown into starts where that one ends.
    Run run = found;
    run.start = std::max(run.start, c.judgedTo);
    if (run.start >= run.end) return;
    RunReport r{channel, run.start, run.end - run.start, 0.0, RunOutcome::kTooLong};
    const int unknowns = run.tooLong ? 0 : maskOf(c, run.start, run.end);
    if (run.tooLong || (unknowns == 0 && r.length > design_.maxLength) ||
        unknowns > design_.maxLength) {
        c.judgedTo = run.end;
        report(r);
        return;
    }
    // A cluster is filled as one system; where that fill is not kept, as one run if it can.
    if (unknowns > 0 && (repairCluster(c, r) || r.length > design_.maxLength)) {
        report(r);
        return;
    }
    r.peakChange = 0.0;
    int64_t end = run.end;
    double* x = window_.x(c.id) + index(run.start);
    // The input as it was, as far as a run may grow.
    const int64_t reach = std::min<int64_t>(window_.end(), run.start + design_.maxLength);
    std::copy(x, x + (reach - run.start), saved_.data());
    bool filled = filler_.fill(window_, detector_, c.id, run.start, end);
    // Each look for where the damage ends may grow the run; it is then filled again, with
    // models fitted afresh or (after the energy test, whose models stay as good) as it is.
    const auto grow = [&](int64_t grown, bool refit) {
        if (grown <= end) return false;
        end = grown;
        filled = refit ? filler_.fill(window_, detector_, c.id, run.start, end)
                       : filler_.refill(window_, c.id, run.start, end);
        return true;
    };
    for (int pass = 0; filled && pass < kTailPasses; ++pass) {
        if (!grow(tailEnd(c, run.start, end), true)) break;
    }
    if (filled) grow(crossEnd(channel, run.start, end), true);
    if (filled) grow(extentEnd(c, run.start, end), false);
    if (filled) grow(ringEnd(c, run.start, end), true);
    int64_t start = run.start;
    if (filled) trim(c, run.start, start, end);
    r.start = start;
    r.length = end - start;
    c.judgedTo = end;
    const int length = static_cast<int>(r.length);
    const int skip = static_cast<int>(start - run.start);
    r.outcome = filled ? judge(c, run.start, start, end, false) : RunOutcome::kIllConditioned;
    if (r.outcome != RunOutcome::kRepaired) {
        std::copy(saved_.begin() + skip, saved_.begin() + skip + length, x + skip);
        report(r);
        return;
    }
    for (int i = 0; i < length; ++i) {
        r.peakChange = std::max(r.peakChange, std::fabs(x[skip + i] - saved_[skip + i]));
    }
    r.outcome = RunOutcome::kRepaired;
    report(r);
}

}  // namespace quillmere::interpolation

namespace quillmere::interpolation {

// A cluster of clicks [r.start, r.start + r.length), its samples to fill marked in
// unknown_: filled as one system and judged as a run is, never grown. Returns whether the
// fill is kept; otherwise the input is back in place and r says why.
bool Repairer::repairCluster(Channel& c, RunReport& r) {
    const int64_t start = r.start, end = r.start + r.length;
    double* x = window_.x(c.id) + index(start);
    std::copy(x, x + r.length, saved_.data());
    c.judgedTo = end;
    r.outcome = filler_.fillCluster(window_, detector_, c.id, start, end, unknown_.data())
                    ? judge(c, start, start, end, true)
                    : RunOutcome::kIllConditioned;
    if (r.outcome != RunOutcome::kRepaired) {
        std::copy(saved_.begin(), saved_.begin() + r.length, x);
        return false;
    }
    for (int64_t i = 0; i < r.length; ++i) {
        r.peakChange = std::max(r.peakChange, std::fabs(x[i] - saved_[i]));
    }
    return true;
}

}  // namespace quillmere::interpolation
