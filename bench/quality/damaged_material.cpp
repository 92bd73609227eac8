/*
 * Builds stereo test material in which the exact damage is known. makeMaterial zero-fills the
 * clean channels, lets music or speech add a programme into them, copies the result to the damaged
 * channels, then adds clicks to that copy alone and lists each one. A single Random is passed
 * through all of these steps, so adding, dropping or moving one draw changes everything generated
 * after it.
 */
#include "bench/quality/damaged_material.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quillmere::quality {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Two-pole resonator with unit gain at its centre.
struct Resonator {
    // y1 and y2 are the last two outputs. set leaves them alone, so the filter keeps ringing when
    // a new syllable changes the coefficients.
    double b0 = 0, a1 = 0, a2 = 0, y1 = 0, y2 = 0;
    void set(double frequency, double bandwidth, double rate) {
        // The pole radius stays below 1 for a positive bandwidth, which keeps the filter stable. A
        // 90 Hz bandwidth at 44100 Hz gives r of about 0.9936, and a wider one gives a smaller r
        // and a shorter ring.
        const double r = std::exp(-std::numbers::pi * bandwidth / rate);
        a1 = -2.0 * r * std::cos(kTwoPi * frequency / rate);
        a2 = r * r;
        b0 = 1.0 - r;
    }
    double run(double x) {
        const double y = b0 * x - a1 * y1 - a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Attack, then exponential decay, then a release to 0 at the note's end.
double noteEnvelope(double t, double length, double attack, double decay) {
    if (t < 0.0 || t >= length) return 0.0;
    const double rise = std::min(1.0, t / attack);
    // The last 30 ms fall linearly: 15 ms before the end the factor is 0.5. It multiplies the
    // decay, so a note that has not died away still ends without a step.
    const double release = std::min(1.0, (length - t) / 0.03);
    return rise * std::exp(-t / decay) * release;
}

void music(Material& m, Random& rng) {
    const int rate = m.sampleRate;
    const auto frames = m.frames();
    // Notes: a few overlapping voices, each with eight partials, slightly inharmonic.
    struct Note {
        int64_t start;
        double length, f0, gain, pan, attack, decay, phase[8];
    };
    std::vector<Note> notes;
    // Starts are 0.15 to 0.5 s apart while notes last 0.4 to 1.6 s, which is what makes them
    // overlap. A note may start just before the end; the mixing loop cuts it off there.
    for (double t = 0.0; t < static_cast<double>(frames) / rate; t += rng.uniform(0.15, 0.5)) {
        Note n{};
        n.start = static_cast<int64_t>(t * rate);
        n.length = rng.uniform(0.4, 1.6);
        // Whole semitones over three octaves from 110 Hz: 0 gives 110 Hz, 12 gives 220 Hz and 36
        // gives 880 Hz.
        n.f0 = 110.0 * std::pow(2.0, rng.integer(0, 36) / 12.0);
        n.gain = rng.uniform(0.05, 0.14);
        n.pan = rng.uniform(0.2, 0.8);
        n.attack = rng.uniform(0.005, 0.03);
        n.decay = rng.uniform(0.3, 1.5);
        for (double& p : n.phase) p = rng.uniform(0.0, kTwoPi);
        notes.push_back(n);
    }
    // Each note's partials, and its own breath of noise (low-passed) under the same
    // envelope, a fortieth of its level.
    double lp[2] = {0.0, 0.0};
    const double c = std::exp(-kTwoPi * 4000.0 / rate);
    for (const Note& n : notes) {
        const auto count = static_cast<int64_t>(n.length * rate);
        for (int64_t i = 0; i < count && n.start + i < frames; ++i) {
            const double t = static_cast<double>(i) / rate;
            const double env = n.gain * noteEnvelope(t, n.length, n.attack, n.decay);
            double v = 0.0;
            for (int k = 1; k <= 8; ++k) {
                // The stretch grows with the square of the partial number: the eighth partial of
                // 110 Hz lies at 880 * 1.0256, about 902.5 Hz.
                const double f = n.f0 * k * (1.0 + 0.0004 * k * k);
                // Partials near or above half the sample rate would alias. Stopping at the first
                // is enough because f rises with k.
                if (f > 0.45 * rate) break;
                v += std::sin(kTwoPi * f * t + n.phase[k - 1]) / k;
            }
            lp[0] = c * lp[0] + (1.0 - c) * rng.gaussian();
            lp[1] = c * lp[1] + (1.0 - c) * rng.gaussian();
            // Linear panning: a pan of 0.2 gives 0.8 of the note to the left and 0.2 to the right.
            // The partials are the same in both channels, but each has its own noise.
            m.clean[0][n.start + i] += env * (v + 0.05 * lp[0]) * (1.0 - n.pan);
            m.clean[1][n.start + i] += env * (v + 0.05 * lp[1]) * n.pan;
        }
    }
    // A faint hiss over everything (about -70 dBFS).
    for (int64_t i = 0; i < frames; ++i) {
        for (int ch = 0; ch < 2; ++ch) m.clean[ch][i] += 0.0003 * rng.gaussian();
    }
}

// One period of a Rosenberg glottal pulse: a smooth opening, a faster closing, then closed.
double glottalPulse(double phase) {
    // Fractions of a period: rising until 0.4, falling until 0.56, then silent. Both curves are 1
    // at phase 0.4, so they join without a jump.
    constexpr double open = 0.4, close = 0.16;
    if (phase < open) return 0.5 * (1.0 - std::cos(std::numbers::pi * phase / open));
    if (phase < open + close) return std::cos(0.5 * std::numbers::pi * (phase - open) / close);
    return 0.0;
}

void speech(Material& m, Random& rng) {
    const int rate = m.sampleRate;
    const auto frames = m.frames();
    Resonator formant[3];
    // Counted in periods, from 0 up to 1, and carried over from one syllable to the next.
    double phase = 0.0;
    int64_t i = static_cast<int64_t>(0.1 * rate);
    double hiss = 0.0;
    while (i < frames) {
        // A syllable: voiced, with its own pitch glide and vowel, then a pause.
        const auto length = static_cast<int64_t>(rng.uniform(0.15, 0.35) * rate);
        const double f0a = rng.uniform(95.0, 220.0), f0b = f0a * rng.uniform(0.8, 1.2);
        const double f1 = rng.uniform(350.0, 800.0), f2 = rng.uniform(900.0, 2200.0);
        const double f3 = rng.uniform(2400.0, 3000.0);
        const double gain = rng.uniform(0.25, 0.6);
        formant[0].set(f1, 90.0, rate);
        formant[1].set(f2, 120.0, rate);
        formant[2].set(f3, 180.0, rate);
        for (int64_t k = 0; k < length && i + k < frames; ++k) {
            const double u = static_cast<double>(k) / length;
            const double f0 = (f0a + (f0b - f0a) * u) * (1.0 + 0.01 * rng.gaussian());
            // Adding up the momentary pitch keeps the pulse train continuous while the pitch
            // glides and jitters. One subtraction is enough to wrap, since f0 / rate is far below
            // 1.
            phase += f0 / rate;
            if (phase >= 1.0) phase -= 1.0;
            const double t = static_cast<double>(k) / rate;
            const double env =
                std::min({1.0, t / 0.02, (static_cast<double>(length - k) / rate) / 0.03});
            const double source = glottalPulse(phase) + 0.02 * rng.gaussian();
            // The three resonators run in parallel on the same source. Each must run exactly once
            // per sample, because run advances its state.
            const double v = formant[0].run(source) * 1.0 + formant[1].run(source) * 0.5 +
                             formant[2].run(source) * 0.25;
            m.clean[0][i + k] += gain * env * v;
        }
        i += length + static_cast<int64_t>(rng.uniform(0.1, 0.45) * rate);
    }
    // A faint hiss over everything, then the same voice in both channels, one a little
    // quieter.
    const double c = std::exp(-kTwoPi * 6000.0 / rate);
    for (int64_t k = 0; k < frames; ++k) {
        hiss = c * hiss + (1.0 - c) * rng.gaussian();
        const double v = m.clean[0][k] + 0.002 * hiss;
        m.clean[0][k] = v;
        // Taken from the left after its hiss is added, so the noise is common to both channels
        // too.
        m.clean[1][k] = 0.85 * v;
    }
}

// The damage shapes, `length` samples long, with the given peak.
void spike(std::vector<double>& d, int length, double peak, Random& rng) {
    const double sign = rng.uniform() < 0.5 ? -1.0 : 1.0;
    // The first sample carries the full peak and the others 0.3 to 1 of it with the same sign, so
    // the requested peak is reached exactly.
    for (int i = 0; i < length; ++i)
        d.push_back(sign * peak * (i == 0 ? 1.0 : rng.uniform(0.3, 1.0)));
}

void tick(std::vector<double>& d, int length, double peak, int rate, Random& rng) {
    const double f = rng.uniform(1500.0, 6000.0), tau = length / 3.0;
    // With phase 0 or pi the first sample is plus or minus the full peak. As tau is a third of the
    // length, the tick has decayed to roughly 5 % where it stops.
    const double phase = rng.uniform() < 0.5 ? 0.0 : std::numbers::pi;
    for (int i = 0; i < length; ++i) {
        d.push_back(peak * std::exp(-i / tau) * std::cos(kTwoPi * f * i / rate + phase));
    }
}

void scratch(std::vector<double>& d, int length, double peak, Random& rng) {
    for (int i = 0; i < length; ++i) {
        // The half-sample offset makes the half-sine symmetric, with neither end sample forced to
        // 0. Here `peak` is only an upper bound, as the clipped noise need not reach it.
        const double env = std::sin(std::numbers::pi * (i + 0.5) / length);
        d.push_back(peak * env * std::clamp(rng.gaussian() / 2.5, -1.0, 1.0));
    }
}

double peakOf(const std::vector<double>& d) {
    double p = 0.0;
    for (double v : d) p = std::max(p, std::fabs(v));
    return p;
}

// Adds the shape to the programme instead of replacing it, and records the peak of the shape
// alone. The caller must make sure that `at` is not negative and that the whole shape fits before
// the end.
void addClick(Material& m, DamageKind kind, int channel, int64_t at, const std::vector<double>& d) {
    for (std::size_t i = 0; i < d.size(); ++i) m.damaged[channel][at + i] += d[i];
    m.clicks.push_back({kind, channel, at, static_cast<int>(d.size()), peakOf(d)});
}

// One damage event: in the left, the right or both channels (the second one weaker).
void addEvent(Material& m, DamageKind kind, int64_t at, Random& rng) {
    // Tick and scratch lengths are given in samples at 44.1 kHz and scaled to last equally long at
    // other rates: 24 samples become 52 at 96 kHz. Spikes and crackle stay a few samples long at
    // any rate.
    const double scale = m.sampleRate / 44100.0;
    std::vector<double> d;
    // Drawn for every kind, though only spikes and ticks use it. Drawing it inside those cases
    // would shift the sequence for all later events.
    const double peak = rng.uniform(0.25, 0.8);
    switch (kind) {
        case DamageKind::kSpike:
            spike(d, rng.integer(1, 3), peak, rng);
            break;
        case DamageKind::kTick:
            tick(d, static_cast<int>(std::lround(rng.integer(6, 24) * scale)), peak, m.sampleRate,
                 rng);
            break;
        case DamageKind::kScratch:
            scratch(d, static_cast<int>(std::lround(70 * scale)), 0.6, rng);
            break;
        case DamageKind::kBigTick:
        case DamageKind::kMicro:
            return;  // not in this material
        case DamageKind::kCrackle:
            // A cluster: six small clicks 2 to 4 ms apart.
            for (int k = 0; k < 6; ++k) {
                d.clear();
                spike(d, rng.integer(1, 4), rng.uniform(0.05, 0.3), rng);
                // Each small click gets its own entry and its own channel, so one cluster adds six
                // entries to the list.
                addClick(m, kind, rng.integer(0, 1), at, d);
                at += static_cast<int64_t>(rng.uniform(0.002, 0.004) * m.sampleRate);
            }
            return;
    }
    // 40 % left only, 30 % right only, 30 % both.
    const double where = rng.uniform();
    addClick(m, kind, where < 0.4 ? 0 : 1, at, d);
    // For example, 0.8 puts the full shape in the right channel and then a copy at 0.5 to 1 of its
    // level in the left, at the same start. These count as two clicks.
    if (where >= 0.7) {
        const double weaker = rng.uniform(0.5, 1.0);
        for (double& v : d) v *= weaker;
        addClick(m, kind, 0, at, d);
    }
}

}  // namespace

const char* programmeName(Programme p) {
    return p == Programme::kMusic ? "music" : "speech";
}

const char* damageName(DamageKind k) {
    switch (k) {
        case DamageKind::kSpike:
            return "spike";
        case DamageKind::kTick:
            return "tick";
        case DamageKind::kCrackle:
            return "crackle";
        case DamageKind::kScratch:
            return "scratch";
        case DamageKind::kBigTick:
            return "big tick";
        case DamageKind::kMicro:
            return "micro";
    }
    return "?";
}

uint64_t Random::next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double Random::uniform() {
    // The top 53 bits fit a double exactly, so the largest result is 1 - 2^-53 and rounding cannot
    // produce 1.
    return static_cast<double>(next() >> 11) * 0x1.0p-53;
}

int Random::integer(int lo, int hi) {
    // hi must not be below lo: with hi = lo - 1 the divisor would be 0. For 1 to 3 the remainder
    // is 0, 1 or 2.
    return lo + static_cast<int>(next() % static_cast<uint64_t>(hi - lo + 1));
}

double Random::gaussian() {
    // Turns [0, 1) into (0, 1], so the logarithm never sees 0. Each call takes two draws from the
    // sequence.
    const double u = 1.0 - uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(kTwoPi * uniform());
}

Material makeMaterial(const MaterialSpec& recipe) {
    Material m;
    m.sampleRate = recipe.sampleRate;
    const auto frames = static_cast<std::size_t>(recipe.seconds * recipe.sampleRate);
    for (auto& c : m.clean) c.assign(frames, 0.0);
    // Seed 1 gives 7919 for music and 7920 for speech, so the two programmes do not share a
    // sequence.
    Random rng(recipe.seed * 7919u + static_cast<uint64_t>(recipe.programme));
    if (recipe.programme == Programme::kMusic) {
        music(m, rng);
    } else {
        speech(m, rng);
    }
    m.damaged[0] = m.clean[0];
    m.damaged[1] = m.clean[1];
    // Events at least 120 ms apart, in a shuffled order of kinds: 20 spikes, 20 ticks,
    // 4 crackle clusters and one scratch.
    std::vector<DamageKind> kinds;
    kinds.insert(kinds.end(), 20, DamageKind::kSpike);
    kinds.insert(kinds.end(), 20, DamageKind::kTick);
    kinds.insert(kinds.end(), 4, DamageKind::kCrackle);
    kinds.push_back(DamageKind::kScratch);
    // A hand-written shuffle, because the standard does not fix which order std::shuffle produces
    // from a given generator.
    for (std::size_t i = kinds.size(); i > 1; --i) std::swap(kinds[i - 1], kinds[rng.next() % i]);
    const double spacing = (recipe.seconds - 0.2) / kinds.size();
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        // Each event starts 10 to 50 % into its own slot, so starts are at least 0.6 of a slot
        // apart. For 8 s and 45 events a slot is 0.173 s and the last start is no later than about
        // 7.81 s, which leaves room for the longest damage.
        const double t = 0.1 + spacing * (k + rng.uniform(0.1, 0.5));
        addEvent(m, kinds[k], static_cast<int64_t>(t * recipe.sampleRate), rng);
    }
    std::sort(m.clicks.begin(), m.clicks.end(),
              [](const Click& a, const Click& b) { return a.start < b.start; });
    return m;
}

}  // namespace quillmere::quality
