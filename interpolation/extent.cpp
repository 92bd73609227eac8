#include "interpolation/extent.hpp"

#include <algorithm>
#include <cmath>

#include "interpolation/ar_model.hpp"

namespace quillmere::interpolation {

DamageExtent::DamageExtent(const Design& design)
    : design_(design),
      scales_(design),
      interpolator_(design.maxLength, design.order),
      cross_(kCrossHalfWidth, design.frame),
      scratch_(std::max(design.frame, design.maxLength + 2 * design.fillOrder), 0.0),
      filled_(design.maxLength, 0.0),
      unknown_(design.maxSpan + 2 * design.fillOrder, 0) {}

// Where the damage after a filled run ends. A decaying tick's tail follows on from its head,
// so looking back over the damaged head it is predicted and does not stand out; once the
// head is filled, it does. The run grows over samples whose forward error (under the run's
// model, over the filled signal) passes the extension threshold, allowing short dips
// between them, and is widened after the last one.
int64_t DamageExtent::tailEnd(const SignalWindow& w, const Filler& filler, int channel,
                              int64_t start, int64_t end) {
    const int q = design_.fillOrder;
    const int64_t limit = std::min<int64_t>(w.known(), start + design_.maxLength);
    if (end >= limit) return end;
    const double scale = scales_.before(w, channel, start, filler.fillModel(), q);
    if (scale == 0.0) return end;
    const double level = design_.extendThreshold * scale;
    const int count = static_cast<int>(limit - end);
    forwardError(w.x(channel) + w.index(end), count, filler.fillModel(), q, scratch_.data());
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
double DamageExtent::termEnergy(const SignalWindow& w, int channel, int64_t start, int64_t end,
                                const double* a, int p) {
    const int64_t forwardFrom = std::max<int64_t>({start, w.base() + p, p});
    const int64_t forwardTo = std::min<int64_t>(w.known(), end + p);
    const int64_t backwardFrom = std::max<int64_t>({start - p, w.base(), 0});
    const int64_t backwardTo = std::min<int64_t>(w.known() - p, end);
    double energy = 0.0;
    if (forwardTo > forwardFrom) {
        const int count = static_cast<int>(forwardTo - forwardFrom);
        forwardError(w.x(channel) + w.index(forwardFrom), count, a, p, scratch_.data());
        for (int i = 0; i < count; ++i) energy += scratch_[i] * scratch_[i];
    }
    if (backwardTo > backwardFrom) {
        const int count = static_cast<int>(backwardTo - backwardFrom);
        backwardError(w.x(channel) + w.index(backwardFrom), count, a, p, scratch_.data());
        for (int i = 0; i < count; ++i) energy += scratch_[i] * scratch_[i];
    }
    return energy;
}

// How far the damage after a filled run reaches, judged by the energy the model's errors
// lose when more samples are interpolated: over a tick's tail each sample freed takes away
// far more than the noise, over clean audio only about the error's variance. The end is
// the candidate, in steps of the widening, with the least energy plus a charge per sample
// freed; the run's samples are restored to the input past the end found.
int64_t DamageExtent::extentEnd(SignalWindow& w, const Filler& filler, int channel, int64_t start,
                                int64_t end, const double* saved) {
    const int p = design_.order;
    const double* a = filler.runModel();
    const int64_t limit = std::min(
        {w.known() - p, start + design_.maxLength, end + std::max<int64_t>(end - start, 1)});
    if (end >= limit) return end;
    const double scale = scales_.before(w, channel, start, a, p);
    if (scale == 0.0) return end;
    const double charge = kExtentCharge * scale * scale;
    const int64_t lo = std::max<int64_t>({0, w.base(), start - p});
    const int64_t hi = std::min<int64_t>(w.end(), limit + p);
    double* signal = w.x(channel) + w.index(lo);
    const int span = static_cast<int>(hi - lo);
    const int at = static_cast<int>(start - lo);
    std::copy(w.x(channel) + w.index(start), w.x(channel) + w.index(end), filled_.data());
    // One factorisation serves every candidate: they all begin at the run's start.
    const int rows = interpolator_.prepare(signal, span, at, static_cast<int>(limit - start), a);
    int64_t best = end;
    double bestCost = 0.0;
    int64_t e = end;
    for (; e <= std::min<int64_t>(limit, start + rows); e += design_.widen) {
        if (!interpolator_.solvePrepared(signal, static_cast<int>(e - start))) break;
        const double cost =
            termEnergy(w, channel, start, limit, a, p) + charge * static_cast<double>(e - end);
        if (e == end || cost < bestCost) {
            bestCost = cost;
            best = e;
        }
    }
    // Past the end found the samples are the input's again.
    const int64_t touched = std::min(limit, e - design_.widen);
    if (touched > best) {
        std::copy(saved + (best - start), saved + (touched - start), w.x(channel) + w.index(best));
    }
    if (best == end) {
        std::copy(filled_.data(), filled_.data() + (end - start), w.x(channel) + w.index(start));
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
int64_t DamageExtent::ringEnd(const SignalWindow& w, const Filler& filler, int channel,
                              int64_t start, int64_t end, const double* saved) {
    const int64_t limit =
        std::min<int64_t>({w.known(), start + design_.maxLength, end + (end - start)});
    if (end >= limit) return end;
    auto click = [&](int64_t n) { return saved[n - start] - w.x(channel)[w.index(n)]; };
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
    const double scale = scales_.before(w, channel, start, filler.runModel(), design_.order);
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
void DamageExtent::trim(SignalWindow& w, Filler& filler, int channel, int64_t origin,
                        int64_t& start, int64_t& end, const double* saved) {
    // At the start of a recording the error's scale is taken after the run instead.
    double scale = scales_.before(w, channel, origin, filler.runModel(), design_.order);
    if (scale == 0.0) scale = scales_.after(w, channel, end, filler.runModel(), design_.order);
    if (scale == 0.0) return;
    const double level = kTrimLevel * scale;
    auto clean = [&](int64_t n) {
        return w.missing(channel)[w.index(n)] == 0 &&
               std::fabs(w.x(channel)[w.index(n)] - saved[n - origin]) <= level;
    };
    int64_t s = start, e = end;
    while (s + 1 < e && clean(s)) ++s;
    while (e - 1 > s && clean(e - 1)) --e;
    if (s == start && e == end) return;
    const double* a = filler.runModel();
    const int p = design_.order;
    const double before = termEnergy(w, channel, start, end, a, p);
    std::copy(w.x(channel) + w.index(start), w.x(channel) + w.index(end), filled_.data());
    std::copy(saved + (start - origin), saved + (s - origin), w.x(channel) + w.index(start));
    std::copy(saved + (e - origin), saved + (end - origin), w.x(channel) + w.index(e));
    bool kept = filler.refill(w, channel, s, e);
    const double given = static_cast<double>((s - start) + (end - e));
    kept = kept &&
           termEnergy(w, channel, start, end, a, p) - before <= kTrimCharge * scale * scale * given;
    if (!kept) {
        std::copy(filled_.data(), filled_.data() + (end - start), w.x(channel) + w.index(start));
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
int64_t DamageExtent::crossEnd(const SignalWindow& w, int channel, int64_t start, int64_t end,
                               PairedSamples* other) {
    if (other == nullptr) return end;
    const int K = cross_.halfWidth();
    const int64_t limit = std::min<int64_t>(w.known() - K, start + design_.maxLength);
    if (end >= limit) return end;
    const int64_t mid = (start + end) / 2;
    const int64_t frameStart = std::max<int64_t>({w.base() + K, K, mid - design_.frame / 2});
    const int64_t frameEnd = std::min<int64_t>(w.known() - K, frameStart + design_.frame);
    // The filter reads K samples of the other channel on each side of every sample it judges.
    if (frameEnd <= frameStart || end < frameStart) return end;
    const double* y = w.x(channel) + w.index(frameStart);
    // The residual is also judged up to the limit, K samples on either side of each sample.
    const double* x = other->samples(frameStart - K, std::max(frameEnd, limit) + K) + K;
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
// stand out looking back and to the right over those that stand out looking ahead (not
// grown for kSeeds), widened on each side; and for kWide what the finder added after the
// last one (a tick's tail) and the short gaps between them closed. unknown_
// starts the fill model's order before `start`, cleared there and after `end`. Returns how
// many are marked, or 0 when that is all of them (no cluster, one run).
int DamageExtent::maskOf(const SignalWindow& w, int channel, int64_t start, int64_t end,
                         ClusterMask kind) {
    const bool tight = kind != ClusterMask::kWide;
    const unsigned char growsLeft = kind == ClusterMask::kSeeds ? kSeed : kSeed | kGrowsLeft;
    const unsigned char growsRight = kind == ClusterMask::kSeeds ? kSeed : kSeed | kGrowsRight;
    const int q = design_.fillOrder;
    const int span = static_cast<int>(end - start);
    std::fill(unknown_.begin(), unknown_.begin() + span + 2 * q, 0);
    auto flags = [&](int64_t n) { return w.flags(channel)[w.index(n)]; };
    auto mark = [&](int64_t from, int64_t to) {
        for (int64_t m = std::max(start, from); m < std::min(end, to); ++m) {
            unknown_[m - start + q] = 1;
        }
    };
    int64_t last = start - 1;
    int stretches = 0;
    for (int64_t n = start; n < end;) {
        if ((flags(n) & kSeed) == 0) {
            ++n;
            continue;
        }
        int64_t from = n, to = n + 1;
        while (from > start && (flags(from - 1) & growsLeft) != 0) --from;
        while (to < end && (flags(to) & growsRight) != 0) ++to;
        const int widen = tight ? design_.tightWiden : design_.widen;
        mark(from - widen, to + widen);
        ++stretches;
        last = to - 1;
        n = to;
    }
    maskClicks_ = stretches;
    // Grown, one stretch is a run either way: all of it is filled, its tail too, and widened
    // as a run is.
    if (stretches == 0 || (kind == ClusterMask::kClicks && stretches == 1)) return 0;
    if (!tight) mark(last + 1, end);
    // A gap shorter than the detection model's order between two stretches may be the zero
    // crossing of one ringing click rather than clean programme between clicks.
    int gapFrom = -1;
    for (int i = 0; i < span && !tight; ++i) {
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

}  // namespace quillmere::interpolation
