#include "interpolation/repairer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "interpolation/robust_scale.hpp"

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

// The largest |repaired - input| over a run of `length` samples.
double peakChange(const double* repaired, const double* input, int64_t length) {
    double peak = 0.0;
    for (int64_t i = 0; i < length; ++i) peak = std::max(peak, std::fabs(repaired[i] - input[i]));
    return peak;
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
      extent_(design_),
      judgement_(design_) {
    channels_.assign(static_cast<std::size_t>(window_.channels()), Channel(design_));
    saved_.assign(design_.maxSpan, 0.0);
    original_.assign(design_.maxSpan, 0.0);
    tightFill_.assign(design_.maxSpan, 0.0);
    partnerSamples_.assign(
        static_cast<std::size_t>(design_.frame + design_.maxLength) + 2 * kCrossHalfWidth + 2, 0.0);
}

const double* Repairer::OtherChannel::samples(int64_t from, int64_t to) {
    Repairer& r = repairer_;
    if (r.partner_ == nullptr) return r.window_.x(1 - channel_) + r.index(from);
    if (!r.partner_->samples(r.scanning_, from, to, r.partnerSamples_.data(), !r.mayGuess_)) {
        r.guessed_ = true;
        r.guessFrom_ = from;
        r.guessTo_ = to;
    }
    return r.partnerSamples_.data();
}

void Repairer::report(RunReport r) {
    r.foundAt = scanning_;
    if (partner_ != nullptr && r.outcome == RunOutcome::kRepaired) {
        partner_->repaired(scanning_, r.start, r.length, window_.x(0) + index(r.start));
    }
    if (listener_ != nullptr) listener_->run(r);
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
        detect(detected_, to);
        scanBlock(detected_, to);
        detected_ = to;
    }
    if (ended_) {
        window_.setKnown(window_.end());
        scanning_ = window_.end();
        for (std::size_t ch = 0; ch < channels_.size(); ++ch) {
            channels_[ch].finder.finish(window_.end(),
                                        [&](const Run& r) { repair(static_cast<int>(ch), r); });
        }
        window_.release(window_.end());
        passed(window_.end());
        return;
    }
    int64_t held = detected_;
    for (const auto& c : channels_) held = std::min(held, c.finder.heldFrom());
    window_.release(held);
}

// Detects a block, or takes its detection made ahead where that read what this repairer
// holds: what the repairs so far have made of the signal is then what it read.
void Repairer::detect(int64_t from, int64_t to) {
    const BlockDetection* b = ahead_ != nullptr ? ahead_->block(from) : nullptr;
    bool taken = false;
    if (b != nullptr && b->to == to && detectionReadsTo(from) <= window_.end() &&
        b->signalFrom == detectionReadsFrom(from) && b->signalFrom >= window_.base() &&
        b->signalFrom + static_cast<int64_t>(b->signal.size()) == detectionReadsTo(from)) {
        taken = std::memcmp(b->signal.data(), window_.x(0) + index(b->signalFrom),
                            b->signal.size() * sizeof(double)) == 0 &&
                detector_.importBlock(*b);
    }
    if (ahead_ != nullptr) ahead_->done(from);
    if (taken) {
        ++takenAhead_;
    } else {
        detector_.detectBlock(window_, from, to);
    }
}

void Repairer::scanBlock(int64_t from, int64_t to) {
    window_.setKnown(std::min(window_.end(), to + lookAhead_));
    const int count = static_cast<int>(channels_.size());
    for (int64_t n = from; n < to; ++n) {
        unsigned char flags[2] = {0, 0};
        detector_.flag(window_, n, from, flags);
        scanning_ = n;
        for (int ch = 0; ch < count; ++ch) {
            window_.flags(ch)[index(n)] = flags[ch];
            channels_[ch].finder.feed(n, (flags[ch] & kSeed) != 0, (flags[ch] & kGrowsLeft) != 0,
                                      (flags[ch] & kGrowsRight) != 0,
                                      [&](const Run& r) { repair(ch, r); });
        }
        passed(n);
    }
}

// A run is filled as a whole (grown and trimmed, or as a cluster of clicks under the wide
// mask, see DamageExtent::maskOf) and also with its clicks alone, where that differs: a run
// of several clicks (at their seeds where the level holds, as the run finder grows them
// where it steps), and a run of one click where the level holds and its whole fill is not
// kept. The fill of the clicks alone stays where the whole fill is not kept, or where it is
// expected to gain kTightGain times as much.
void Repairer::repair(int channel, const Run& found) {
    RunReport r;
    if (partner_ == nullptr) {
        if (attempt(channel, found, r)) report(r);
        return;
    }
    // With a partner the repair goes ahead on what the partner holds now; where that is
    // not what it holds once it has got as far, the repair is undone and made again.
    const int64_t judgedTo = channels_[channel].judgedTo;
    const WorkBudget budget = detector_.budget(channel);
    mayGuess_ = true;
    guessed_ = false;
    bool made = attempt(channel, found, r);
    mayGuess_ = false;
    if (guessed_ && !partner_->confirm(scanning_, guessFrom_, guessTo_, partnerSamples_.data())) {
        const int64_t start = std::max(found.start, judgedTo);
        const int64_t reach = std::min<int64_t>(window_.end(), start + design_.maxSpan);
        std::copy(original_.begin(), original_.begin() + (reach - start),
                  window_.x(channel) + index(start));
        channels_[channel].judgedTo = judgedTo;
        detector_.budget(channel) = budget;
        made = attempt(channel, found, r);
    }
    if (made) report(r);
}

// Repairs a run into `r`; false when there is nothing left of it to repair.
bool Repairer::attempt(int channel, const Run& found, RunReport& result) {
    Channel& c = channels_[channel];
    // A run the last one has grown into starts where that one ends.
    Run run = found;
    run.start = std::max(run.start, c.judgedTo);
    if (run.start >= run.end) return false;
    judgement_.forgetLevels();
    double* x = window_.x(channel) + index(run.start);
    const int64_t reach = std::min<int64_t>(window_.end(), run.start + design_.maxSpan);
    std::copy(x, x + (reach - run.start), original_.data());
    if (!run.tooLong && judgement_.holdsAnOnset(window_, channel, run.start, run.end)) {
        c.judgedTo = run.end;
        result = RunReport{channel, run.start, run.end - run.start, 0.0, RunOutcome::kOnset};
        return true;
    }
    // A run of one click is filled at its seed alone only where its whole fill is not kept:
    // a second fill of every run would cost as much again, and where the whole one is kept
    // the seed's hardly ever gains twice as much.
    bool oneClick = false;
    if (!run.tooLong) {
        extent_.maskOf(window_, channel, run.start, run.end, ClusterMask::kSeeds);
        oneClick = extent_.maskClicks() == 1;
    }
    bool tightKept = !run.tooLong && !oneClick && fillTight(channel, run);
    RunReport r = repairWhole(channel, run);
    if (oneClick && r.outcome != RunOutcome::kRepaired) tightKept = fillTight(channel, run);
    if (tightKept &&
        (r.outcome != RunOutcome::kRepaired || tightGain_ > kTightGain * judgement_.lastGain())) {
        const int64_t length = run.end - run.start;
        std::copy(original_.begin(), original_.begin() + (reach - run.start), x);
        std::copy(tightFill_.begin(), tightFill_.begin() + length, x);
        c.judgedTo = run.end;
        r = RunReport{channel, run.start, length, peakChange(x, original_.data(), length),
                      RunOutcome::kRepaired};
    }
    result = r;
    return true;
}

// Fills the clicks of a run alone, as a cluster under the tight mask, where that differs
// from the wide one, and judges the fill; the input is put back either way. Returns whether
// the fill would be kept (it is then in tightFill_, its expected gain in tightGain_).
bool Repairer::fillTight(int channel, const Run& run) {
    const int wide = extent_.maskOf(window_, channel, run.start, run.end, ClusterMask::kWide);
    // Where the level steps, the clicks are grown as the run finder grows them: fills of
    // their seeds alone, with fewer unknowns, were sure enough to be kept on a drum hit of
    // an undamaged recording (and changed it by -2.5 dBFS).
    const ClusterMask kind = judgement_.levelStepsAcross(window_, channel, run.start, run.end)
                                 ? ClusterMask::kClicks
                                 : ClusterMask::kSeeds;
    const int tight = extent_.maskOf(window_, channel, run.start, run.end, kind);
    // The tight mask marks a part of what the wide one does: as many samples, the same ones.
    if (tight == 0 || tight == wide || tight > design_.maxLength) return false;
    // Its work is taken from the budget as the whole fill's is; a run past it is not tried.
    if (!detector_.budget(channel).take(run.start,
                                        fillWork(run.end - run.start, design_.fillOrder))) {
        return false;
    }
    const int64_t length = run.end - run.start;
    double* x = window_.x(channel) + index(run.start);
    const bool kept =
        filler_.fillCluster(window_, detector_, channel, run.start, run.end, extent_.mask()) &&
        judgement_.judge(window_, filler_, channel, run.start, run.start, run.end, original_.data(),
                         extent_.mask(), extent_.maskClicks()) == RunOutcome::kRepaired;
    if (kept) {
        std::copy(x, x + length, tightFill_.begin());
        tightGain_ = judgement_.lastGain();
    }
    std::copy(original_.begin(), original_.begin() + length, x);
    return kept;
}

RunReport Repairer::repairWhole(int channel, const Run& run) {
    Channel& c = channels_[channel];
    RunReport r{channel, run.start, run.end - run.start, 0.0, RunOutcome::kTooLong};
    const int unknowns =
        run.tooLong ? 0 : extent_.maskOf(window_, channel, run.start, run.end, ClusterMask::kWide);
    if (run.tooLong || (unknowns == 0 && r.length > design_.maxLength) ||
        unknowns > design_.maxLength) {
        c.judgedTo = run.end;
        return r;
    }
    // The repair's work is taken from the budget for the run as found, and again for each
    // growth of it: a run that no longer fits is left as it is.
    WorkBudget& budget = detector_.budget(channel);
    const int q = design_.fillOrder;
    if (!budget.take(run.start, kRepairFills * fillWork(r.length, q))) {
        c.judgedTo = run.end;
        r.outcome = RunOutcome::kOverBudget;
        return r;
    }
    // A cluster is filled as one system; where that fill is not kept, as one run if it can.
    if (unknowns > 0 && (repairCluster(channel, r) || r.length > design_.maxLength)) return r;
    r.peakChange = 0.0;
    int64_t end = run.end;
    double* x = window_.x(channel) + index(run.start);
    // The input as it was, as far as a run may grow.
    const int64_t reach = std::min<int64_t>(window_.end(), run.start + design_.maxLength);
    std::copy(x, x + (reach - run.start), saved_.data());
    bool filled = filler_.fill(window_, detector_, channel, run.start, end);
    // Each look for where the damage ends may grow the run; it is then filled again, with
    // models fitted afresh or (after the energy test, whose models stay as good) as it is.
    bool overBudget = false;
    const auto grow = [&](int64_t grown, bool refit) {
        if (grown <= end) return false;
        if (!budget.take(run.start, kRepairFills * (fillWork(grown - run.start, q) -
                                                    fillWork(end - run.start, q)))) {
            // A look past the end may have left its fill there: the input goes back.
            std::copy(saved_.begin(), saved_.begin() + (std::min(grown, reach) - run.start), x);
            overBudget = true;
            filled = false;
            return false;
        }
        end = grown;
        filled = refit ? filler_.fill(window_, detector_, channel, run.start, end)
                       : filler_.refill(window_, channel, run.start, end);
        return true;
    };
    for (int pass = 0; filled && pass < kTailPasses; ++pass) {
        if (!grow(extent_.tailEnd(window_, filler_, channel, run.start, end), true)) break;
    }
    OtherChannel other(*this, channel);
    PairedSamples* paired = channels() == 2 || partner_ != nullptr ? &other : nullptr;
    if (filled) grow(extent_.crossEnd(window_, channel, run.start, end, paired), true);
    if (filled)
        grow(extent_.extentEnd(window_, filler_, channel, run.start, end, saved_.data()), false);
    if (filled)
        grow(extent_.ringEnd(window_, filler_, channel, run.start, end, saved_.data()), true);
    int64_t start = run.start;
    if (filled) extent_.trim(window_, filler_, channel, run.start, start, end, saved_.data());
    r.start = start;
    r.length = end - start;
    c.judgedTo = end;
    const int length = static_cast<int>(r.length);
    const int skip = static_cast<int>(start - run.start);
    r.outcome = overBudget ? RunOutcome::kOverBudget
                : filled   ? judgement_.judge(window_, filler_, channel, run.start, start, end,
                                              saved_.data(), nullptr, 0)
                           : RunOutcome::kIllConditioned;
    if (r.outcome != RunOutcome::kRepaired) {
        std::copy(saved_.begin() + skip, saved_.begin() + skip + length, x + skip);
        return r;
    }
    r.peakChange = peakChange(x + skip, saved_.data() + skip, length);
    r.outcome = RunOutcome::kRepaired;
    return r;
}

// A cluster of clicks [r.start, r.start + r.length), its samples to fill marked in the
// extent's mask: filled as one system and judged as a run is, never grown. Returns whether
// the fill is kept; otherwise the input is back in place and r says why.
bool Repairer::repairCluster(int channel, RunReport& r) {
    Channel& c = channels_[channel];
    const int64_t start = r.start, end = r.start + r.length;
    double* x = window_.x(channel) + index(start);
    std::copy(x, x + r.length, saved_.data());
    c.judgedTo = end;
    r.outcome = filler_.fillCluster(window_, detector_, channel, start, end, extent_.mask())
                    ? judgement_.judge(window_, filler_, channel, start, start, end, saved_.data(),
                                       extent_.mask(), extent_.maskClicks())
                    : RunOutcome::kIllConditioned;
    if (r.outcome != RunOutcome::kRepaired) {
        std::copy(saved_.begin(), saved_.begin() + r.length, x);
        return false;
    }
    r.peakChange = peakChange(x, saved_.data(), r.length);
    return true;
}

}  // namespace quillmere::interpolation
