#include "render/report_views.hpp"

#include <algorithm>
#include <limits>
#include <string_view>
#include <tuple>

namespace quillmere::render {

bool largerRepair(const Region& a, const Region& b) {
    if (a.peak != b.peak) return a.peak > b.peak;
    return std::tie(a.start, a.channel) < std::tie(b.start, b.channel);
}

bool earlierRegion(const Region& a, const Region& b) {
    return std::tie(a.start, a.channel) < std::tie(b.start, b.channel);
}

bool isLeftAlone(const Region& region) {
    return region.repair != nullptr && std::string_view(region.repair).starts_with("left alone");
}

const SampleWindow* ReportViews::windowFor(const Region& region) const {
    for (const auto* list : {&largest, &leftAlone}) {
        for (const auto& window : *list) {
            if (window.region.channel == region.channel && window.region.start == region.start &&
                window.region.end == region.end) {
                return &window;
            }
        }
    }
    return nullptr;
}

namespace {

// A sample as the drawings keep it: a float, those beyond its range at its largest (a
// double file may hold any value) and those that are no number as 0.
float drawable(double x) {
    constexpr double kLargest = std::numeric_limits<float>::max();
    if (!(x == x)) return 0.0f;
    return static_cast<float>(std::clamp(x, -kLargest, kLargest));
}

// A window being kept: [first, last) in the written file's positions, filled up to
// first + input.size().
struct Kept {
    bool used = false;
    Region region;
    int64_t first = 0;
    int64_t last = 0;
    std::vector<float> input, output;  // reserved for a full window at the start

    bool complete() const { return first + static_cast<int64_t>(input.size()) >= last; }
};

// The best `slots` windows by `before`, in storage made once.
class KeptWindows {
  public:
    KeptWindows(int slots, int64_t window, bool (*before)(const Region&, const Region&))
        : slots_(static_cast<std::size_t>(slots)), before_(before) {
        for (auto& slot : slots_) {
            slot.input.reserve(static_cast<std::size_t>(window));
            slot.output.reserve(static_cast<std::size_t>(window));
        }
    }

    // Whether a region would be kept now.
    bool wouldKeep(const Region& region) const {
        const Kept* worst = worstSlot();
        return worst == nullptr || !worst->used || before_(region, worst->region);
    }

    // The slot for a region, emptied, or null when it is not kept.
    Kept* take(const Region& region, int64_t first, int64_t last) {
        Kept* slot = worstSlot();
        if (slot == nullptr || (slot->used && !before_(region, slot->region))) return nullptr;
        slot->used = true;
        slot->region = region;
        slot->first = first;
        slot->last = last;
        slot->input.clear();
        slot->output.clear();
        return slot;
    }

    std::vector<Kept>& slots() { return slots_; }

    std::vector<SampleWindow> result() {
        std::vector<SampleWindow> windows;
        for (auto& slot : slots_) {
            if (!slot.used) continue;
            windows.push_back(
                {slot.region, slot.first, std::move(slot.input), std::move(slot.output)});
        }
        std::sort(windows.begin(), windows.end(),
                  [this](const auto& a, const auto& b) { return before_(a.region, b.region); });
        return windows;
    }

  private:
    // An unused slot, else the one ranked last.
    const Kept* worstSlot() const { return const_cast<KeptWindows*>(this)->worstSlot(); }
    Kept* worstSlot() {
        Kept* worst = nullptr;
        for (auto& slot : slots_) {
            if (!slot.used) return &slot;
            if (worst == nullptr || before_(worst->region, slot.region)) worst = &slot;
        }
        return worst;
    }

    std::vector<Kept> slots_;
    bool (*before_)(const Region&, const Region&);
};

// Following one channel's removed component as the region rule does.
struct Follow {
    bool open = false;
    Region current;
    // The window around the current region's largest sample so far, waiting for its last
    // sample; then copied into `best`.
    bool pending = false;
    int64_t candidateFirst = 0, candidateLast = 0;
    bool hasBest = false;
    Kept best;
};

}  // namespace

struct ViewCapture::State {
    int channels;
    double level;
    bool followMarks;
    int64_t window;  // frames
    int64_t minGap;  // as the region rule has it
    int64_t position = 0;
    // Frames held in the rings: two windows, so that a block of up to one window written
    // at once leaves every window ending inside it whole.
    int64_t ring;
    std::size_t ringAt = 0;              // where the frame at `position` goes
    int64_t offeredUntil = 0;            // the end of the last window offered
    std::size_t span = 0;                // of the change level, holding `position`
    int64_t spanEnd = 1;                 // the position that starts the next span
    std::vector<float> ringIn, ringOut;  // [frame % ring * channels + channel]
    KeptWindows largest, leftAlone;
    std::vector<Follow> follow;
    ChangeLevel change;
    std::vector<double> peaks, sums;  // of each channel in the span being measured

    State(int channels_, int sampleRate, double level_, bool followMarks_)
        : channels(channels_),
          level(level_),
          followMarks(followMarks_),
          window(std::max<int64_t>(8, std::llround(kViewWindowSeconds * sampleRate))),
          minGap(std::max<int64_t>(1, std::llround(kRegionMergeGap * sampleRate))),
          ring(2 * window),
          ringIn(static_cast<std::size_t>(ring * channels), 0.0f),
          ringOut(ringIn.size(), 0.0f),
          largest(kLargestDrawn, window, largerRepair),
          leftAlone(kLeftAloneDrawn, window, earlierRegion),
          follow(static_cast<std::size_t>(channels)) {
        for (auto& f : follow) {
            f.best.input.reserve(static_cast<std::size_t>(window));
            f.best.output.reserve(static_cast<std::size_t>(window));
        }
        change.peak.assign(channels, std::vector<double>(kLevelSpans, 0.0));
        change.squares = change.peak;
        peaks.assign(channels, 0.0);
        sums.assign(channels, 0.0);
    }

    std::size_t at(int64_t frame, int channel) const {
        return static_cast<std::size_t>((frame % ring) * channels + channel);
    }

    // Copies what the rings still hold of [from, to) of a channel onto the end of `kept`.
    void copyHeld(Kept& kept, int channel, int64_t from, int64_t to) {
        from = std::max(from, position - ring);
        to = std::min(to, position);
        if (kept.input.empty()) kept.first = std::max(kept.first, from);
        for (int64_t i = std::max(from, kept.first + static_cast<int64_t>(kept.input.size()));
             i < to; ++i) {
            kept.input.push_back(ringIn[at(i, channel)]);
            kept.output.push_back(ringOut[at(i, channel)]);
        }
    }

    // The window of `window` frames around `centre`, not before the file's start.
    std::pair<int64_t, int64_t> around(int64_t centre) const {
        const int64_t first = std::max<int64_t>(0, centre - window / 2);
        return {first, first + window};
    }

    void keep(KeptWindows& windows, const Region& region, int64_t centre) {
        const auto [first, last] = around(centre);
        if (Kept* slot = windows.take(region, first, last)) {
            copyHeld(*slot, region.channel - 1, first, last);
            offeredUntil = std::max(offeredUntil, last);
        }
    }

    // The change of `frames` frames from `position` on, span by span.
    void measure(const double* reference, const double* output, int64_t frames) {
        for (int64_t i = 0; i < frames;) {
            if (position + i >= spanEnd) nextSpan();
            const int64_t upto = std::min(frames, spanEnd - position);
            // Frame by frame, every channel with its own sums: independent additions.
            for (int c = 0; c < channels; ++c) {
                peaks[c] = change.peak[c][span];
                sums[c] = 0.0;
            }
            for (int64_t k = i * channels; k < upto * channels; k += channels) {
                for (int c = 0; c < channels; ++c) {
                    const double d = std::fabs(output[k + c] - reference[k + c]);
                    peaks[c] = std::max(peaks[c], d);
                    sums[c] += d * d;
                }
            }
            for (int c = 0; c < channels; ++c) {
                change.peak[c][span] = peaks[c];
                change.squares[c][span] += sums[c];
            }
            i = upto;
        }
        change.frames = position + frames;
    }

    // The frame at spanEnd starts a new span: the next one, or, when all are taken,
    // the spans join two by two and it lands in the first of the second half.
    void nextSpan() {
        ++span;
        if (span == static_cast<std::size_t>(kLevelSpans)) {
            for (int c = 0; c < channels; ++c) {
                auto& peak = change.peak[c];
                auto& squares = change.squares[c];
                for (int s = 0; s < kLevelSpans / 2; ++s) {
                    peak[s] = std::max(peak[2 * s], peak[2 * s + 1]);
                    squares[s] = squares[2 * s] + squares[2 * s + 1];
                }
                std::fill(peak.begin() + kLevelSpans / 2, peak.end(), 0.0);
                std::fill(squares.begin() + kLevelSpans / 2, squares.end(), 0.0);
            }
            change.spanFrames *= 2;
            span = kLevelSpans / 2;
        }
        spanEnd += change.spanFrames;
    }

    // The offered windows' frames up to `position`.
    void fillOffered() {
        for (auto* windows : {&largest, &leftAlone}) {
            for (auto& slot : windows->slots()) {
                if (slot.used && !slot.complete() && position > slot.first) {
                    copyHeld(slot, slot.region.channel - 1,
                             slot.first + static_cast<int64_t>(slot.input.size()), slot.last);
                }
            }
        }
    }

    // The current region's window is complete (or the region closes): kept as its best if
    // the region, with its peak so far, would be kept.
    void takeCandidate(int c) {
        Follow& f = follow[c];
        f.pending = false;
        f.hasBest = largest.wouldKeep(f.current);
        if (!f.hasBest) return;
        f.best.first = f.candidateFirst;
        f.best.last = f.candidateLast;
        f.best.input.clear();
        f.best.output.clear();
        copyHeld(f.best, c, f.candidateFirst, f.candidateLast);
    }

    void close(int c) {
        Follow& f = follow[c];
        if (f.pending) takeCandidate(c);
        f.open = false;
        if (!f.hasBest) return;
        f.hasBest = false;
        if (Kept* slot = largest.take(f.current, f.best.first, f.best.last)) {
            slot->first = f.best.first;
            slot->last = f.best.first + static_cast<int64_t>(f.best.input.size());
            std::swap(slot->input, f.best.input);
            std::swap(slot->output, f.best.output);
        }
    }

    // Channel c's marks of the frames from `from` (a position) on, of which the rings hold
    // every one.
    void followChannel(int c, const double* marks, int64_t from, int64_t frames) {
        const Follow& f = follow[c];
        for (int64_t i = 0; i < frames; ++i) {
            // Most samples lie outside any region, with nothing waiting.
            if (!f.open && !f.pending && !exceedsLevel(std::fabs(marks[i]), level)) continue;
            position = from + i + 1;
            followMark(c, marks[i]);
        }
        position = from + frames;
    }

    void followMark(int c, double mark) {
        Follow& f = follow[c];
        const int64_t index = position - 1;
        const double magnitude = std::fabs(mark);
        if (exceedsLevel(magnitude, level)) {
            if (f.open && index - f.current.end >= minGap) close(c);
            const bool peak = !f.open || magnitude > f.current.peak;
            if (!f.open) {
                f.current = Region{c + 1, index, index + 1, magnitude};
                f.open = true;
            } else {
                f.current.end = index + 1;
                if (peak) f.current.peak = magnitude;
            }
            if (peak) {
                std::tie(f.candidateFirst, f.candidateLast) = around(index);
                f.pending = true;
            }
        }
        if (f.pending && position >= f.candidateLast) takeCandidate(c);
        if (f.open && position - f.current.end >= minGap) close(c);
    }
};

ViewCapture::ViewCapture(int channels, int sampleRate, int delay, double level, bool followMarks)
    : state_(std::make_unique<State>(channels, sampleRate, level, followMarks)),
      channels_(channels),
      delay_(delay),
      delayed_(static_cast<std::size_t>(delay) * channels, 0.0),
      reference_(static_cast<std::size_t>(channels) * 4096, 0.0),
      output_(reference_.size(), 0.0) {}

ViewCapture::~ViewCapture() = default;

void ViewCapture::take(const double* reference, const double* output, int64_t frames,
                       const double* const* marks) {
    State& s = *state_;
    // A window at most at a time, so that the rings hold all that is followed.
    for (int64_t done = 0; done < frames;) {
        const int64_t n = std::min(frames - done, s.window);
        const int64_t from = s.position;
        for (int64_t i = 0; i < n; ++i) {
            const std::size_t k = static_cast<std::size_t>(done + i) * channels_;
            for (int c = 0; c < channels_; ++c) {
                s.ringIn[s.ringAt + c] = drawable(reference[k + c]);
                s.ringOut[s.ringAt + c] = drawable(output[k + c]);
            }
            s.ringAt += channels_;
            if (s.ringAt == s.ringIn.size()) s.ringAt = 0;
        }
        const std::size_t k = static_cast<std::size_t>(done) * channels_;
        s.measure(reference + k, output + k, n);
        s.position = from + n;
        if (from < s.offeredUntil) s.fillOffered();
        if (s.followMarks && marks != nullptr) {
            for (int c = 0; c < channels_; ++c) s.followChannel(c, marks[c] + done, from, n);
        }
        done += n;
    }
}

void ViewCapture::offer(const Region& region) {
    State& s = *state_;
    if (s.followMarks || region.channel < 1 || region.channel > channels_) return;
    s.keep(isLeftAlone(region) ? s.leftAlone : s.largest, region, (region.start + region.end) / 2);
}

ReportViews ViewCapture::finish() {
    State& s = *state_;
    for (int c = 0; c < channels_; ++c) {
        if (s.follow[c].open) s.close(c);
    }
    ReportViews views;
    views.windowFrames = s.window;
    views.largest = s.largest.result();
    views.leftAlone = s.leftAlone.result();
    views.change = std::move(s.change);
    const auto spans = static_cast<std::size_t>(
        views.change.frames > 0 ? (views.change.frames - 1) / views.change.spanFrames + 1 : 0);
    for (auto* lists : {&views.change.peak, &views.change.squares}) {
        for (auto& list : *lists) list.resize(spans);
    }
    return views;
}

}  // namespace quillmere::render
