#include "tests/interpolation/golden_sweep.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "interpolation/repairer.hpp"

namespace quillmere::testing::interpolation_golden {
namespace {

using interpolation::Repairer;
using interpolation::RunListener;
using interpolation::RunReport;
using interpolation::Settings;

using Signal = std::vector<double>;
using Channels = std::vector<Signal>;

// Each programme lasts this long, whatever the rate.
constexpr double kSeconds = 0.3;
// The repairer takes pushes of at most kMaxPush frames; the sweep pushes and pulls these in
// turn, so that block boundaries fall everywhere in its buffers.
constexpr int kMaxPush = 512;
constexpr std::array<int, 5> kPushes = {1, 7, 64, 333, 512};
constexpr std::array<int, 4> kPulls = {512, 3, 100, 1};

// The programmes are made by integer arithmetic, products and sums alone (no libm, no
// standard distribution, whose output differs between standard libraries), so that the
// input is the same everywhere.
class Generator {
  public:
    explicit Generator(uint64_t seed) : state_(seed) {}
    // splitmix64.
    uint64_t next() {
        uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // Uniform in [-1, 1).
    double bipolar() { return static_cast<double>(next() >> 11) * 0x1p-52 - 1.0; }
    // Near-Gaussian of unit variance: the sum of three uniforms.
    double noise() { return bipolar() + bipolar() + bipolar(); }
    // True once in `period` calls on average.
    bool chance(uint64_t period) { return next() % period == 0; }

  private:
    uint64_t state_;
};

// cos and sin of x in [0, pi] by their series, products and sums alone.
void cosSin(double x, double& c, double& s) {
    c = 0.0;
    s = 0.0;
    double term = 1.0;  // x^k / k!
    for (int k = 0; k < 40; ++k) {
        const double signedTerm = (k / 2) % 2 == 0 ? term : -term;
        if (k % 2 == 0) {
            c += signedTerm;
        } else {
            s += signedTerm;
        }
        term *= x / (k + 1);
    }
}

constexpr double kPi = 3.141592653589793;

// Adds a partial of `frequency` Hz, `level` and starting phase `phase` (radians, in [0, pi])
// to x from sample `from` on, turned by a rotation per sample; `decay` per sample.
void addPartial(Signal& x, double rate, double frequency, double level, double phase,
                int64_t from = 0, double decay = 1.0) {
    double stepC = 0.0, stepS = 0.0, re = 0.0, im = 0.0;
    cosSin(2.0 * kPi * frequency / rate, stepC, stepS);
    cosSin(phase, re, im);
    re *= level;
    im *= level;
    for (auto i = static_cast<std::size_t>(from); i < x.size(); ++i) {
        x[i] += im;
        const double r = (re * stepC - im * stepS) * decay;
        im = (re * stepS + im * stepC) * decay;
        re = r;
    }
}

void addNoise(Signal& x, Generator& gen, double level) {
    for (double& v : x) v += level * gen.noise();
}

int64_t frames(double rate) {
    return static_cast<int64_t>(rate * kSeconds);
}

int64_t at(double rate, double seconds) {
    return static_cast<int64_t>(rate * seconds);
}

// A tick: a sharp spike ringing down over a few samples at any rate.
void addTick(Signal& x, int64_t start, double level) {
    double v = level;
    for (int i = 0; i < 6 && start + i < static_cast<int64_t>(x.size()); ++i) {
        x[static_cast<std::size_t>(start + i)] += v;
        v *= -0.55;
    }
}

// Three partials and faint noise, with single-sample spikes and ringing ticks.
Channels ticks(double rate) {
    Signal x(static_cast<std::size_t>(frames(rate)), 0.0);
    addPartial(x, rate, 440.0, 0.3, 0.0);
    addPartial(x, rate, 1250.0, 0.15, 1.0);
    addPartial(x, rate, 3100.0, 0.05, 2.0);
    Generator gen(11);
    addNoise(x, gen, 1e-4);
    x[static_cast<std::size_t>(at(rate, 0.031))] += 0.5;
    x[static_cast<std::size_t>(at(rate, 0.087))] -= 0.35;
    x[static_cast<std::size_t>(at(rate, 0.2))] += 0.08;
    addTick(x, at(rate, 0.06), 0.4);
    addTick(x, at(rate, 0.143), -0.6);
    addTick(x, at(rate, 0.251), 0.25);
    // A scratch: 8 ms of loud noise, longer than the default length limit.
    const int64_t scratch = at(rate, 0.18);
    for (int64_t n = scratch; n < scratch + at(rate, 0.008); ++n) {
        x[static_cast<std::size_t>(n)] += 0.3 * gen.bipolar();
    }
    return {x};
}

// A crackle: bursts of micro-clicks a fraction of a millisecond apart over a quiet
// programme, in both channels, each its own.
Channels crackle(double rate) {
    Channels s(2, Signal(static_cast<std::size_t>(frames(rate)), 0.0));
    Generator gen(23);
    for (int ch = 0; ch < 2; ++ch) {
        addPartial(s[ch], rate, 220.0 + 3.0 * ch, 0.2, 0.3);
        addPartial(s[ch], rate, 660.0, 0.07, 1.3 + ch);
        addNoise(s[ch], gen, 3e-4);
        for (double burst : {0.05, 0.13, 0.21}) {
            int64_t n = at(rate, burst + 0.002 * ch);
            for (int k = 0; k < 6; ++k) {
                addTick(s[ch], n, 0.12 * gen.bipolar() + (gen.chance(2) ? 0.1 : -0.1));
                n += 2 + static_cast<int64_t>(gen.next() % static_cast<uint64_t>(rate / 2000.0));
            }
        }
    }
    return s;
}

// A chord with hiss; clicks in one channel or both.
Channels chordHiss(double rate) {
    Channels s(2, Signal(static_cast<std::size_t>(frames(rate)), 0.0));
    Generator gen(37);
    for (int ch = 0; ch < 2; ++ch) {
        for (double f : {261.6, 329.6, 392.0, 523.3}) {
            addPartial(s[ch], rate, f, 0.08, 0.5 + 0.4 * ch);
        }
        addNoise(s[ch], gen, 0.01);
    }
    addTick(s[0], at(rate, 0.07), 0.5);
    addTick(s[1], at(rate, 0.07), 0.45);
    addTick(s[1], at(rate, 0.16), -0.3);
    // A spike in one channel, faint in the other (linked channels repair both).
    s[0][static_cast<std::size_t>(at(rate, 0.24))] += 0.4;
    s[1][static_cast<std::size_t>(at(rate, 0.24))] += 0.06;
    return s;
}

Channels silence(double rate) {
    return Channels(2, Signal(static_cast<std::size_t>(frames(rate)), 0.0));
}

// A constant level with a click on it.
Channels dc(double rate) {
    Signal x(static_cast<std::size_t>(frames(rate)), 0.25);
    addTick(x, at(rate, 0.15), 0.3);
    return {x};
}

// A programme with NaNs, infinities and samples beyond the largest usable sprinkled in.
Channels nonFinite(double rate) {
    Channels s = chordHiss(rate);
    Generator gen(5);
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(), 1e200, -1e151};
    for (std::size_t i = 0; i < s[0].size(); ++i) {
        if (gen.chance(1500)) s[0][i] = bad[gen.next() % 5];
        if (gen.chance(1700)) s[1][i] = bad[gen.next() % 5];
    }
    // A run of missing samples too.
    const auto from = static_cast<std::size_t>(at(rate, 0.2));
    std::fill(s[1].begin() + from, s[1].begin() + from + 5,
              std::numeric_limits<double>::quiet_NaN());
    return s;
}

// Noise alone, with a heavier tail than the near-Gaussian's, where a low threshold finds
// "clicks" that are none.
Channels noise(double rate) {
    Signal x(static_cast<std::size_t>(frames(rate)), 0.0);
    Generator gen(41);
    for (double& v : x) v = 0.05 * gen.noise() * (gen.chance(150) ? 4.0 : 1.0);
    return {x};
}

// Near silence, then a plucked note: a sudden attack of decaying harmonics; a tick later.
Channels pluck(double rate) {
    Signal x(static_cast<std::size_t>(frames(rate)), 0.0);
    Generator gen(53);
    addNoise(x, gen, 2e-4);
    const int64_t onset = at(rate, 0.1);
    const double decay = 1.0 - 8.0 / rate;
    for (int k = 1; k <= 5; ++k) {
        addPartial(x, rate, 196.0 * k, 0.4 / k, 0.2 * k, onset, decay);
    }
    addTick(x, at(rate, 0.22), 0.2);
    return {x};
}

struct InputCase {
    const char* name;
    Channels (*make)(double rate);
};

constexpr InputCase kInputs[] = {
    {"ticks", ticks}, {"crackle", crackle},     {"chord-hiss", chordHiss}, {"silence", silence},
    {"dc", dc},       {"nonfinite", nonFinite}, {"noise", noise},          {"pluck", pluck},
};

struct SettingsCase {
    const char* name;
    Settings settings;
};

Settings with(double threshold, double maxLengthMs, int order, bool link) {
    Settings s;
    s.threshold = threshold;
    s.maxLengthMs = maxLengthMs;
    s.order = order;
    s.link = link;
    return s;
}

const SettingsCase kSettings[] = {
    {"default", Settings{}},
    {"low-threshold", with(4.0, interpolation::kDefaultMaxLengthMs, 0, false)},
    {"short", with(interpolation::kDefaultThreshold, 0.5, 0, false)},
    {"long", with(interpolation::kDefaultThreshold, 20.0, 0, false)},
    {"link", with(interpolation::kDefaultThreshold, interpolation::kDefaultMaxLengthMs, 0, true)},
    {"order",
     with(interpolation::kDefaultThreshold, interpolation::kDefaultMaxLengthMs, 16, false)},
};

// FNV-1a, 64 bits.
class Fnv {
  public:
    template <typename T>
    void add(const T& value) {
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        for (unsigned char b : bytes) {
            h_ ^= b;
            h_ *= 0x100000001b3ull;
        }
    }
    uint64_t value() const { return h_; }

  private:
    uint64_t h_ = 0xcbf29ce484222325ull;
};

class HashReports : public RunListener {
  public:
    explicit HashReports(Fnv& hash) : hash_(hash) {}
    void run(const RunReport& r) override {
        hash_.add(static_cast<int32_t>(r.channel));
        hash_.add(r.start);
        hash_.add(r.length);
        hash_.add(static_cast<int32_t>(r.outcome));
        hash_.add(r.peakChange);
    }

  private:
    Fnv& hash_;
};

uint64_t caseHash(const Channels& in, const Settings& settings, double rate) {
    const auto total = static_cast<int64_t>(in[0].size());
    const int channels = static_cast<int>(in.size());
    Repairer repairer(settings, rate, channels, kMaxPush);
    Fnv reports;
    HashReports listener(reports);
    repairer.setListener(&listener);
    Channels out(in.size(), Signal(in[0].size(), 0.0));
    int64_t written = 0;
    std::size_t pulls = 0;
    auto drain = [&] {
        for (;;) {
            double* ptrs[2] = {nullptr, nullptr};
            for (int c = 0; c < channels; ++c) ptrs[c] = out[c].data() + written;
            const int want = static_cast<int>(
                std::min<int64_t>(kPulls[pulls++ % kPulls.size()], total - written));
            const int n = repairer.pull(ptrs, want);
            written += n;
            if (n == 0 && want > 0) return;
            if (written == total) return;
        }
    };
    int64_t pushed = 0;
    for (std::size_t b = 0; pushed < total; ++b) {
        const int n =
            static_cast<int>(std::min<int64_t>(kPushes[b % kPushes.size()], total - pushed));
        const double* ptrs[2] = {nullptr, nullptr};
        for (int c = 0; c < channels; ++c) ptrs[c] = in[c].data() + pushed;
        pushed += repairer.push(ptrs, n);
        drain();
    }
    repairer.finish();
    drain();
    Fnv h;
    h.add(written);
    for (const Signal& s : out) {
        for (double v : s) h.add(v);
    }
    h.add(reports.value());
    return h.value();
}

}  // namespace

const std::vector<double>& rates() {
    static const std::vector<double> values = {8000.0, 44100.0, 48000.0, 96000.0};
    return values;
}

std::vector<std::string> names(double rate) {
    std::vector<std::string> result;
    for (const InputCase& input : kInputs) {
        for (const SettingsCase& s : kSettings) {
            result.push_back(std::to_string(static_cast<long>(rate)) + "/" + input.name + "/" +
                             s.name);
        }
    }
    return result;
}

std::vector<Hash> sweep(double rate) {
    const std::vector<std::string> caseNames = names(rate);
    std::vector<Hash> hashes;
    for (const InputCase& input : kInputs) {
        const Channels in = input.make(rate);
        for (const SettingsCase& s : kSettings) {
            hashes.push_back({caseNames[hashes.size()], caseHash(in, s.settings, rate)});
        }
    }
    return hashes;
}

}  // namespace quillmere::testing::interpolation_golden
