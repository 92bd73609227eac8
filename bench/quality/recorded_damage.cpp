/*
 * Mixes synthetic damage into a copy of the clean audio and lists each piece as it is added.
 * damage draws the kinds and asks Events for a position and an event; event chooses length, level
 * and channels, shape or cluster builds the waveforms, and add writes and lists them. The draws
 * inside Events share one generator, so adding, removing or moving one changes the damage that
 * follows. The list is in order of creation until damage sorts it at the end.
 */
#include "bench/quality/recorded_damage.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace quillmere::quality {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kEventsPerSecond = 15.0;
constexpr double kDenseClicksPerSecond = 200.0;

using Shape = std::vector<double>;

// Amplitude, not power: -20 dB gives 0.1.
double fromDb(double db) {
    return std::pow(10.0, db / 20.0);
}

int samples(double seconds, int rate) {
    // At least one sample, so that a short duration at a low rate never gives an empty shape; 0.1
    // ms at 44100 Hz is 4.41, rounded to 4.
    return std::max(1, static_cast<int>(std::lround(seconds * rate)));
}

Shape spike(int length, double peak, Random& rng) {
    const double sign = rng.uniform() < 0.5 ? -1.0 : 1.0;
    Shape d;
    // The first sample takes no draw for its size, so a spike of n samples uses n draws in all,
    // the sign included.
    for (int i = 0; i < length; ++i)
        d.push_back(sign * peak * (i == 0 ? 1.0 : rng.uniform(0.3, 1.0)));
    return d;
}

// A decaying resonance, scaled so that its largest sample is `peak`.
Shape tick(int length, double peak, int rate, Random& rng) {
    // The cap keeps the resonance below half the rate. It only matters under about 26.7 kHz; at
    // 44100 Hz it is 19845 Hz, above the drawn range.
    const double f = std::min(rng.uniform(2000.0, 12000.0), 0.45 * rate);
    const double phase = rng.uniform(0.0, kTwoPi), tau = length / 3.0;
    Shape d;
    double largest = 0.0;
    for (int i = 0; i < length; ++i) {
        d.push_back(std::exp(-i / tau) * std::cos(kTwoPi * f * i / rate + phase));
        largest = std::max(largest, std::fabs(d.back()));
    }
    // With a random phase the largest sample need not be the first, so the scale comes from the
    // largest one measured.
    for (double& v : d) v *= peak / largest;
    return d;
}

// Noise under a sine envelope over one half cycle of a low thump as strong as its peak.
Shape scratch(int length, double peak, Random& rng) {
    const double sign = rng.uniform() < 0.5 ? -1.0 : 1.0;
    Shape d;
    double largest = 0.0;
    for (int i = 0; i < length; ++i) {
        // The half-sample offset keeps the envelope above zero at both ends; a length of 1 gets
        // sin(pi/2) = 1.
        const double env = std::sin(std::numbers::pi * (i + 0.5) / length);
        // The noise is clamped to -1 ... 1 before the sign is added, so the sum lies between 0 and
        // 2 times the sign and the scratch never crosses zero.
        d.push_back(env * (std::clamp(rng.gaussian() / 2.5, -1.0, 1.0) + sign));
        largest = std::max(largest, std::fabs(d.back()));
    }
    for (double& v : d) v *= peak / largest;
    return d;
}

double largestOf(const Shape& d) {
    double p = 0.0;
    for (double v : d) p = std::max(p, std::fabs(v));
    return p;
}

void add(Material& m, DamageKind kind, int channel, int64_t at, const Shape& d) {
    // A shape that would run past either end is dropped whole and not listed, so the list and the
    // audio stay in step.
    if (d.empty() || at < 0 || at + static_cast<int64_t>(d.size()) > m.frames()) return;
    // Added to what is there already, so overlapping events sum. The peak listed below is that of
    // this shape alone.
    for (std::size_t i = 0; i < d.size(); ++i) m.damaged[channel][at + i] += d[i];
    m.clicks.push_back({kind, channel, at, static_cast<int>(d.size()), largestOf(d)});
}

// Draws and places events for one material. It holds a reference, so the material must outlive it,
// and it takes the reference peak from the clean channels once, so damage already laid does not
// raise later levels.
class Events {
  public:
    Events(Material& m, uint64_t seed) : m_(m), rng_(seed) {
        for (const auto& channel : m.clean) {
            for (double v : channel) peak_ = std::max(peak_, std::fabs(v));
        }
    }

    // Needs an excerpt longer than 2 x kDamageFreeEdge, or the range would be reversed; damage
    // returns early for shorter ones. Only the start is drawn here, and the event then extends to
    // the right of it.
    int64_t position() {
        const double seconds = static_cast<double>(m_.frames()) / m_.sampleRate;
        return static_cast<int64_t>(rng_.uniform(kDamageFreeEdge, seconds - kDamageFreeEdge) *
                                    m_.sampleRate);
    }

    double level(double lowDb, double highDb) {
        return peak_ * fromDb(rng_.uniform(lowDb, highDb));
    }

    // One event of the given kind, in one channel or both with their coupling.
    void event(DamageKind kind, int64_t at) {
        const int rate = m_.sampleRate;
        int length = 0;
        double peak = 0.0;
        switch (kind) {
            case DamageKind::kSpike:
                length = rng_.integer(1, 3), peak = level(-40.0, -10.0);
                break;
            case DamageKind::kTick:
                length = samples(rng_.uniform(0.0001, 0.001), rate), peak = level(-40.0, -10.0);
                break;
            case DamageKind::kBigTick:
                length = samples(rng_.uniform(0.0005, 0.001), rate), peak = level(-10.0, -3.0);
                break;
            case DamageKind::kScratch:
                length = samples(rng_.uniform(0.002, 0.005), rate), peak = level(-30.0, -10.0);
                break;
            case DamageKind::kCrackle:
                // Crackle and micro-clicks return from their cases because they choose their
                // channels themselves and do not use the shared placement below.
                cluster(at);
                return;
            case DamageKind::kMicro:
                add(m_, kind, rng_.integer(0, 1), at,
                    spike(rng_.integer(1, 3), level(-40.0, -20.0), rng_));
                return;
        }
        const Shape first = shape(kind, length, peak);
        const double where = rng_.uniform();
        // One draw settles the channels: 0.2 means left only, 0.5 right only, and 0.8 right first
        // with the coupled copy added to the left. An event in both channels is listed as two
        // clicks with the same start.
        const int channel = where < 0.4 ? 0 : 1;
        add(m_, kind, channel, at, first);
        if (where >= 0.7) add(m_, kind, 0, at, coupled(first, shape(kind, length, peak)));
    }

  private:
    Shape shape(DamageKind kind, int length, double peak) {
        switch (kind) {
            case DamageKind::kSpike:
            case DamageKind::kCrackle:
            case DamageKind::kMicro:
                return spike(length, peak, rng_);
            case DamageKind::kTick:
            case DamageKind::kBigTick:
                return tick(length, peak, m_.sampleRate, rng_);
            case DamageKind::kScratch:
                return scratch(length, peak, rng_);
        }
        return {};
    }

    // The second channel's damage: the first itself for a quarter of the events, else
    // c x the first + (1 - c) x its own, for c drawn from 0 to 1, at 0.5-1 x the first's peak.
    Shape coupled(const Shape& first, const Shape& own) {
        // The event's own second shape has been drawn by now even if it is discarded here, so its
        // draws are spent either way.
        if (rng_.uniform() < 0.25) return first;
        const double c = rng_.uniform(), gain = rng_.uniform(0.5, 1.0);
        return mix(first, own, c, gain);
    }

    // Both shapes must have the same length. The result peaks at gain x the first's peak, and c =
    // 1 with gain = 1 returns the first unchanged, which cluster uses for identical channels.
    static Shape mix(const Shape& first, const Shape& own, double c, double gain) {
        Shape d(first.size());
        for (std::size_t i = 0; i < d.size(); ++i) d[i] = c * first[i] + (1.0 - c) * own[i];
        const double largest = largestOf(d);
        // Shapes of opposite sign can cancel, as 0.1 and -0.1 do at c = 0.5, and an all-zero mix
        // cannot be scaled.
        if (largest > 0.0) {
            for (double& v : d) v *= gain * largestOf(first) / largest;
        }
        return d;
    }

    // 4-12 micro-clicks spread over 3-15 ms, each 0-10 dB below the cluster's level.
    void cluster(int64_t at) {
        const int count = rng_.integer(4, 12);
        const double spread = rng_.uniform(0.003, 0.015) * m_.sampleRate;
        const double levelDb = rng_.uniform(-40.0, -10.0);
        // Channels, c and gain are drawn once and shared by the whole cluster, so its micro-clicks
        // are coupled alike.
        const double where = rng_.uniform();
        const bool both = where >= 0.7;
        const int channel = where < 0.4 ? 0 : 1;
        const bool identical = both && rng_.uniform() < 0.25;
        const double c = identical ? 1.0 : rng_.uniform(),
                     gain = identical ? 1.0 : rng_.uniform(0.5, 1.0);
        for (int k = 0; k < count; ++k) {
            // The count is at least 4, so the divisor is never zero. Five clicks over 480 samples
            // start at offsets 0, 120, 240, 360 and 480.
            const int64_t when = at + static_cast<int64_t>(spread * k / (count - 1));
            const double peak = peak_ * fromDb(levelDb - rng_.uniform(0.0, 10.0));
            const int length = rng_.integer(1, 3);
            const Shape first = spike(length, peak, rng_);
            add(m_, DamageKind::kCrackle, channel, when, first);
            if (!both) continue;
            add(m_, DamageKind::kCrackle, 0, when, mix(first, spike(length, peak, rng_), c, gain));
        }
    }

    Material& m_;
    Random rng_;
    double peak_ = 0.0;
};

}  // namespace

void damage(Material& m, Damage damage, uint64_t seed) {
    // Starts afresh from the clean channels, so a second call replaces the earlier damage instead
    // of adding to it.
    m.damaged[0] = m.clean[0];
    m.damaged[1] = m.clean[1];
    m.clicks.clear();
    const double seconds = static_cast<double>(m.frames()) / m.sampleRate;
    // Too short for any position: the damaged copy stays equal to the clean one and the list stays
    // empty.
    if (seconds <= 2.0 * kDamageFreeEdge) return;
    Events events(m, seed);
    if (damage == Damage::kDense) {
        const auto count = static_cast<int>(std::lround(kDenseClicksPerSecond * seconds));
        for (int i = 0; i < count; ++i) events.event(DamageKind::kMicro, events.position());
    } else {
        // Kinds come from a generator of their own with a different seed, so choosing them takes
        // nothing from the draws in Events.
        Random pick(seed ^ 0x5DEECE66Dull);
        const auto count = static_cast<int>(std::lround(kEventsPerSecond * seconds));
        for (int i = 0; i < count; ++i) {
            const double u = pick.uniform();
            const DamageKind kind = u < 0.36   ? DamageKind::kSpike
                                    : u < 0.72 ? DamageKind::kTick
                                    : u < 0.92 ? DamageKind::kCrackle
                                               : DamageKind::kScratch;
            events.event(kind, events.position());
        }
        // 30 s gets 3 big ticks on top of its 450 ordinary events; 5 s gets 1.
        const int big = std::max(1, static_cast<int>(seconds / 10.0));
        for (int i = 0; i < big; ++i) events.event(DamageKind::kBigTick, events.position());
    }
    // Big ticks and overlapping clusters are listed out of order until here. The stable sort keeps
    // clicks with equal starts in the order they were added.
    std::stable_sort(m.clicks.begin(), m.clicks.end(),
                     [](const Click& a, const Click& b) { return a.start < b.start; });
}

}  // namespace quillmere::quality
