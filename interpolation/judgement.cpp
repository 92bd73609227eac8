#include "interpolation/judgement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "interpolation/ar_model.hpp"
#include "interpolation/robust_scale.hpp"

namespace quillmere::interpolation {

Judgement::Judgement(const Design& design)
    : design_(design),
      fitter_(design.frame, design.order),
      fillInterpolator_(design.maxLength, design.fillOrder, design.maxSpan + 2 * design.fillOrder),
      scales_(design),
      sideModel_(design.order + 1, 0.0),
      runInput_(design.maxSpan + 2 * design.order, 0.0),
      runError_(design.maxSpan, 0.0),
      splitCount_(design.maxSpan + 1, 0),
      scratch_(std::max(design.frame, design.maxLength + 2 * design.fillOrder), 0.0) {}

// Whether the input over a run is explained by one change of the programme rather than by
// something foreign to it: a split of the run exists such that what lies before it
// follows on from the programme before the run (no sample's forward error under a model
// fitted there stands out) and what lies after it leads into the programme after the run
// (likewise, looking back from a model fitted there). A note's attack, a pluck or a
// consonant is such a change; a click stands out of both sides, since whatever the split,
// its samples lie on one side of it.
bool Judgement::oneBoundary(const SignalWindow& w, int channel, int64_t origin, int64_t start,
                            int64_t end, const double* saved) {
    const int p = design_.order;
    const int64_t leftFrom = std::max<int64_t>({w.base(), 0, start - design_.frame / 2});
    const int64_t rightTo = std::min<int64_t>(w.known(), end + design_.frame / 2);
    if (start - leftFrom < 4 * p || rightTo - end < 4 * p) return false;
    fitter_.fit(w.x(channel) + w.index(leftFrom), static_cast<int>(start - leftFrom),
                sideModel_.data());
    const double leftScale = scales_.before(w, channel, start, sideModel_.data(), p);
    if (leftScale == 0.0) return false;
    // The input over the run with p samples of the programme on each side.
    const int length = static_cast<int>(end - start);
    double* input = runInput_.data();
    for (int i = 0; i < p; ++i) {
        input[i] = w.x(channel)[w.index(start - p + i)];
        input[p + length + i] = w.x(channel)[w.index(end + i)];
    }
    std::copy(saved + (start - origin), saved + (end - origin), input + p);
    forwardError(input + p, length, sideModel_.data(), p, runError_.data());
    // Out-standing samples looking forward before each split, counted from the left.
    int standing = 0;
    const double leftLevel = kBoundaryLevel * leftScale;
    for (int i = 0; i < length; ++i) {
        standing += std::fabs(runError_[i]) > leftLevel ? 1 : 0;
        splitCount_[i + 1] = standing;
    }
    splitCount_[0] = 0;
    fitter_.fit(w.x(channel) + w.index(end), static_cast<int>(rightTo - end), sideModel_.data());
    const double rightScale = scales_.after(w, channel, end, sideModel_.data(), p);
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
double Judgement::levelOf(const SignalWindow& w, int channel, int64_t from, int64_t to) {
    from = std::max(from, w.base());
    to = std::min(to, w.known());
    if (to <= from) return -1.0;
    const int count = static_cast<int>(to - from);
    for (int i = 0; i < count; ++i) scratch_[i] = std::fabs(w.x(channel)[w.index(from + i)]);
    return medianInPlace(scratch_.data(), count);
}

// The programme's level before and after [start, end). The run's repair asks for it several
// times over the same run (its onset, its fills), and the programme beside a run stays as
// it is while the run is repaired: the last answer is kept until forgetLevels().
void Judgement::levelsBeside(const SignalWindow& w, int channel, int64_t start, int64_t end,
                             double& before, double& after) {
    if (!levels_.held || levels_.channel != channel || levels_.start != start ||
        levels_.end != end) {
        levels_ = {true,
                   channel,
                   start,
                   end,
                   levelOf(w, channel, start - design_.hop, start - design_.widen),
                   levelOf(w, channel, end + design_.widen, end + design_.hop)};
    }
    before = levels_.before;
    after = levels_.after;
}

bool Judgement::levelStepsAcross(const SignalWindow& w, int channel, int64_t start, int64_t end) {
    double before = 0.0, after = 0.0;
    levelsBeside(w, channel, start, end, before, after);
    return before >= 0.0 && after >= 0.0 &&
           std::max(before, after) > kLevelStep * std::min(before, after);
}

// Whether the seeds of [start, end) were all marked through a linked pair: the other channel
// shows the click, and this one need not stand out of anything.
bool Judgement::seededByLinkAlone(const SignalWindow& w, int channel, int64_t start, int64_t end) {
    bool linked = false;
    for (int64_t n = start; n < end; ++n) {
        const unsigned char f = w.flags(channel)[w.index(n)];
        if ((f & kSeed) != 0 && (f & kLinked) == 0) return false;
        linked = linked || (f & kLinked) != 0;
    }
    return linked;
}

bool Judgement::holdsAnOnset(const SignalWindow& w, int channel, int64_t start, int64_t end) {
    auto flags = [&](int64_t n) { return w.flags(channel)[w.index(n)]; };
    int stretches = 0;
    for (int64_t n = start; n < end && stretches < 2; ++n) {
        if ((flags(n) & kSeed) == 0) continue;
        while (n + 1 < end && (flags(n + 1) & (kSeed | kGrowsRight)) != 0) ++n;
        ++stretches;
    }
    // A run of one stretch is judged whole once filled.
    if (stretches < 2 || !levelStepsAcross(w, channel, start, end)) return false;
    const double* input = w.x(channel) + w.index(start);
    for (int64_t n = start; n < end;) {
        if ((flags(n) & kSeed) == 0) {
            ++n;
            continue;
        }
        int64_t from = n, to = n + 1;
        while (from > start && (flags(from - 1) & (kSeed | kGrowsLeft)) != 0) --from;
        while (to < end && (flags(to) & (kSeed | kGrowsRight)) != 0) ++to;
        from = std::max(start, from - design_.widen);
        to = std::min(end, to + design_.widen);
        if (oneBoundary(w, channel, start, from, to, input)) return true;
        n = to;
    }
    return false;
}

// Whether a filled run [start, end) is kept (its input from `origin` on is in `saved`; a
// cluster's samples filled flagged in `mask`, from the fill model's order before `start`).
// - A run holding missing samples is always kept: something must be written there.
// - A click is impulsive against the programme on both sides: a run that one change of the
//   programme explains (a note's attack, a pluck, a drum hit, a consonant, the end of a
//   note) is an onset, whether or not the level steps across it (a note struck over one
//   still ringing barely changes it). Where the programme's level steps up or down across
//   the run, the model's error there says little: the run is taken for a click only where
//   its input towers over every sample around it, unless it is a cluster of clicks or as
//   short as a click, and its fill is then kept only at the step's higher sureness.
// - A fill that reaches beyond every sample of the programme around it, by more than the
//   headroom or past the input it replaces, is wrong.
// - Otherwise the fill is kept where the energy it takes away is larger, by the sureness
//   factor, than the error it is expected to make: the fill model's error variance (the
//   larger of those before and after the run, so that a change of the programme there, a
//   note's attack or a consonant, counts against the fill) times the expected error of the
//   fill in units of that variance.
RunOutcome Judgement::judge(const SignalWindow& w, Filler& filler, int channel, int64_t origin,
                            int64_t start, int64_t end, const double* saved,
                            const unsigned char* mask, int clicks) {
    double change = 0.0, peak = 0.0, input = 0.0;
    int64_t filledCount = 0;  // samples the fill replaces
    lastGain_ = 0.0;
    for (int64_t n = start; n < end; ++n) {
        if (w.missing(channel)[w.index(n)] != 0) {
            lastGain_ = std::numeric_limits<double>::infinity();
            return RunOutcome::kRepaired;
        }
        filledCount += mask == nullptr || mask[n - start + design_.fillOrder] != 0 ? 1 : 0;
        const double v = w.x(channel)[w.index(n)], was = saved[n - origin];
        change += (v - was) * (v - was);
        peak = std::max(peak, std::fabs(v));
        input = std::max(input, std::fabs(was));
    }
    double around = 0.0;
    const int64_t from = std::max<int64_t>(w.base(), start - design_.frame / 2);
    const int64_t to = std::min<int64_t>(w.known(), end + design_.frame / 2);
    for (int64_t n = from; n < to; ++n) {
        if (n < start || n >= end) around = std::max(around, std::fabs(w.x(channel)[w.index(n)]));
    }
    double before = 0.0, after = 0.0;
    levelsBeside(w, channel, start, end, before, after);
    // At the ends of the recording only one side is there to tell.
    const bool bothSides = before >= 0.0 && after >= 0.0;
    const bool levelSteps =
        !bothSides || std::max(before, after) > kLevelStep * std::min(before, after);
    const bool step = bothSides && levelSteps;
    const bool cluster = clicks > 1;
    const bool clickLike =
        cluster || static_cast<double>(end - start) <= kShortRunSeconds * design_.sampleRate;
    if (bothSides && ((step && !(input > around) && !clickLike) ||
                      ((step || !seededByLinkAlone(w, channel, start, end)) &&
                       oneBoundary(w, channel, origin, start, end, saved)))) {
        return RunOutcome::kOnset;
    }
    if (peak > std::max(around, std::min(input, kRangeHeadroom * around))) {
        return RunOutcome::kOutOfRange;
    }
    const int q = design_.fillOrder;
    const double scale = std::max(scales_.before(w, channel, start, filler.fillModel(), q),
                                  scales_.after(w, channel, end, filler.fillModel(), q));
    if (scale == 0.0) return RunOutcome::kUncertain;
    const int64_t flo = std::max<int64_t>({0, w.base(), start - q});
    const int64_t fhi = std::min<int64_t>(w.end(), end + q);
    // The fill's own factor serves where the fill was of this run; otherwise (a trim that
    // was not kept) the system is built again.
    double expected = filler.expectedErrorOfLastFill(start, end, mask != nullptr);
    if (std::isnan(expected)) {
        expected = mask != nullptr ? fillInterpolator_.expectedErrorMasked(
                                         static_cast<int>(fhi - flo), mask + (flo - (start - q)),
                                         filler.fillModel())
                                   : fillInterpolator_.expectedError(
                                         static_cast<int>(fhi - flo), static_cast<int>(start - flo),
                                         static_cast<int>(end - start), filler.fillModel());
    }
    if (expected < 0.0) return RunOutcome::kIllConditioned;
    if (expected > kMostGain * static_cast<double>(filledCount)) return RunOutcome::kUncertain;
    const double error = expected * scale * scale;
    // A cluster's fill tied well to its context, where the programme's level holds, is
    // kept at a lower factor.
    const bool tied = cluster && !levelSteps &&
                      expected <= kTiedGain * static_cast<double>(filledCount) &&
                      static_cast<double>(end - start) <= kTiedSpanSeconds * design_.sampleRate;
    const double sureness = step ? kStepSureness : tied ? kTiedSureness : kSureness;
    if (!(change > sureness * error)) return RunOutcome::kUncertain;
    lastGain_ = change - 2.0 * error;
    return RunOutcome::kRepaired;
}

}  // namespace quillmere::interpolation
