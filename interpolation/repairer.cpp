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
      scales_(design_),
      extent_(design_),
      fitter_(design_.frame, design_.order),
      fillInterpolator_(design_.maxLength, design_.fillOrder,
                        design_.maxSpan + 2 * design_.fillOrder) {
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
    const double leftScale = scales_.before(window_, c.id, start, sideModel_.data(), p);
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
    const double rightScale = scales_.after(window_, c.id, end, sideModel_.data(), p);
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
        filledCount += !cluster || extent_.mask()[n - start + design_.fillOrder] != 0 ? 1 : 0;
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
    const double scale = std::max(scales_.before(window_, c.id, start, filler_.fillModel(), q),
                                  scales_.after(window_, c.id, end, filler_.fillModel(), q));
    if (scale == 0.0) return RunOutcome::kUncertain;
    const int64_t flo = std::max<int64_t>({0, window_.base(), start - q});
    const int64_t fhi = std::min<int64_t>(window_.end(), end + q);
    const double expected =
        cluster ? fillInterpolator_.expectedErrorMasked(static_cast<int>(fhi - flo),
                                                        extent_.mask() + (flo - (start - q)),
                                                        filler_.fillModel())
                : fillInterpolator_.expectedError(
                      static_cast<int>(fhi - flo), static_cast<int>(start - flo),
                      static_cast<int>(end - start), filler_.fillModel());
    if (expected < 0.0) return RunOutcome::kIllConditioned;
    if (expected > kMostGain * static_cast<double>(filledCount)) return RunOutcome::kUncertain;
    return change > kSureness * expected * scale * scale ? RunOutcome::kRepaired
                                                         : RunOutcome::kUncertain;
}

void Repairer::repair(int channel, const Run& found) {
    Channel& c = channels_[channel];
    // A run the last one has grown into starts where that one ends.
    Run run = found;
    run.start = std::max(run.start, c.judgedTo);
    if (run.start >= run.end) return;
    RunReport r{channel, run.start, run.end - run.start, 0.0, RunOutcome::kTooLong};
    const int unknowns = run.tooLong ? 0 : extent_.maskOf(window_, c.id, run.start, run.end);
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
        if (!grow(extent_.tailEnd(window_, filler_, c.id, run.start, end), true)) break;
    }
    if (filled) grow(extent_.crossEnd(window_, channel, run.start, end), true);
    if (filled)
        grow(extent_.extentEnd(window_, filler_, c.id, run.start, end, saved_.data()), false);
    if (filled) grow(extent_.ringEnd(window_, filler_, c.id, run.start, end, saved_.data()), true);
    int64_t start = run.start;
    if (filled) extent_.trim(window_, filler_, c.id, run.start, start, end, saved_.data());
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
// the extent's mask: filled as one system and judged as a run is, never grown. Returns whether the
// fill is kept; otherwise the input is back in place and r says why.
bool Repairer::repairCluster(Channel& c, RunReport& r) {
    const int64_t start = r.start, end = r.start + r.length;
    double* x = window_.x(c.id) + index(start);
    std::copy(x, x + r.length, saved_.data());
    c.judgedTo = end;
    r.outcome = filler_.fillCluster(window_, detector_, c.id, start, end, extent_.mask())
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
