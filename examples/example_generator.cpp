// quillmere-example: writes a short, deterministic "recording" to repair: eight seconds of
// 44.1 kHz stereo 16-bit WAV with a slow chord progression, a little hiss, sparse loud
// clicks (some in one channel only) and a steady low crackle. Its own random generator
// makes the file identical on every machine, standard library and compiler (each random
// draw is a statement of its own, so no evaluation order of operands or arguments enters).
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/file_error.hpp"
#include "audio/file_identity.hpp"
#include "audio/interrupts.hpp"
#include "audio/writer.hpp"

namespace {

constexpr int kRate = 44100;
constexpr int kSeconds = 8;
constexpr int kFrames = kRate * kSeconds;
constexpr double kPi = 3.14159265358979323846;

// 64-bit xorshift* with a fixed seed; uniform values in [0, 1).
class Random {
  public:
    double uniform() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return static_cast<double>((state_ * 0x2545F4914F6CDD1DULL) >> 11) * 0x1.0p-53;
    }
    double between(double low, double high) { return low + (high - low) * uniform(); }

  private:
    uint64_t state_ = 0x51ED270B7A3C9E1FULL;
};

// Four chords of two seconds each: A minor, F major, C major, G major (frequencies in Hz).
constexpr double kChords[4][3] = {{220.00, 261.63, 329.63},
                                  {174.61, 220.00, 261.63},
                                  {261.63, 329.63, 392.00},
                                  {196.00, 246.94, 293.66}};

void addMusic(std::vector<double>& left, std::vector<double>& right) {
    for (int i = 0; i < kFrames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const int chord = std::min(3, static_cast<int>(t / 2.0));
        const double local = t - 2.0 * chord;
        // Soft attack and release of each chord.
        const double envelope = std::fmin(1.0, local / 0.08) * std::fmin(1.0, (2.0 - local) / 0.3);
        double l = 0.0, r = 0.0;
        for (int note = 0; note < 3; ++note) {
            const double f = kChords[chord][note];
            for (int partial = 1; partial <= 4; ++partial) {
                const double a = 0.09 / (partial * partial);
                const double phase = 2.0 * kPi * f * partial * t;
                l += a * std::sin(phase + 0.3 * note);
                r += a * std::sin(phase * 1.0007 + 0.5 * note);
            }
        }
        // A plucked bass note on every beat (120 bpm).
        const double beat = std::fmod(t, 0.5);
        const double bass =
            0.12 * std::exp(-beat * 6.0) * std::sin(2.0 * kPi * kChords[chord][0] * 0.5 * t);
        left[i] += envelope * l + bass;
        right[i] += envelope * r + bass;
    }
}

void addHiss(std::vector<double>& channel, Random& random) {
    double last = 0.0;
    for (auto& s : channel) {
        last = 0.7 * last + 0.3 * random.between(-1.0, 1.0);
        s += 0.004 * last;
    }
}

// A click: a short asymmetric spike of `width` samples.
void addClick(std::vector<double>& channel, int at, double amplitude, int width) {
    for (int k = 0; k < width && at + k < kFrames; ++k) {
        channel[at + k] += amplitude * (k == 0 ? 1.0 : 0.6 / k);
    }
}

void addClicks(std::vector<double>& left, std::vector<double>& right, Random& random) {
    // Sparse loud clicks, about four a second.
    for (int n = 0; n < 4 * kSeconds; ++n) {
        const int at = static_cast<int>(random.between(0.05, kSeconds - 0.05) * kRate);
        // One draw per statement: the order of the draws is then fixed by the language, not
        // by the order in which a compiler evaluates operands.
        const double magnitude = random.between(0.25, 0.8);
        const double sign = random.uniform() < 0.5 ? -1 : 1;
        const double amplitude = magnitude * sign;
        const int width = 1 + static_cast<int>(random.uniform() * 4);
        const double where = random.uniform();
        if (where < 0.4) {
            addClick(left, at, amplitude, width);
        } else if (where < 0.8) {
            addClick(right, at, amplitude, width);
        } else {
            addClick(left, at, amplitude, width);
            addClick(right, at + 1, amplitude * 0.8, width);
        }
    }
    // Crackle: many small ticks, about twenty a second in each channel.
    for (auto* channel : {&left, &right}) {
        for (int n = 0; n < 20 * kSeconds; ++n) {
            const int at = static_cast<int>(random.uniform() * (kFrames - 4));
            const int width = 1 + static_cast<int>(random.uniform() * 2);
            const double magnitude = random.between(0.03, 0.12);
            const double sign = random.uniform() < 0.5 ? -1 : 1;
            addClick(*channel, at, magnitude * sign, width);
        }
    }
}

// The recording, interleaved, each sample on the 16-bit grid and limited to its range.
std::vector<double> makeRecording() {
    std::vector<double> left(kFrames, 0.0), right(kFrames, 0.0);
    Random random;
    addMusic(left, right);
    addHiss(left, random);
    addHiss(right, random);
    addClicks(left, right, random);
    std::vector<double> interleaved(2 * static_cast<std::size_t>(kFrames));
    auto toPcm16 = [](double x) {
        return std::fmax(-32768.0, std::fmin(32767.0, x * 32768.0)) / 32768.0;
    };
    for (int i = 0; i < kFrames; ++i) {
        interleaved[2 * i] = toPcm16(left[i]);
        interleaved[2 * i + 1] = toPcm16(right[i]);
    }
    return interleaved;
}

// Written as the renderer writes: through a hidden temporary beside the file, put in place
// only when complete; an existing file is replaced only when asked (-f).
void writeRecording(const std::string& path, bool force, const std::vector<double>& samples) {
    const quillmere::audio::OutputTarget target = quillmere::audio::inspectOutput(path);
    if (target.exists() && !force) {
        throw quillmere::audio::FileError("exists (use -f to replace it)");
    }
    if (target.exists() && !target.writable()) {
        throw quillmere::audio::FileError("has no write permission");
    }
    quillmere::audio::AudioWriter writer(target, {SF_FORMAT_WAV, SF_FORMAT_PCM_16}, 2, kRate,
                                         kFrames);
    writer.write(samples.data(), kFrames);
    writer.commit();
}

}  // namespace

int main(int argc, char** argv) {
    const bool force = argc == 3 && std::string(argv[1]) == "-f";
    if (argc != 2 + (force ? 1 : 0)) {
        std::fprintf(stderr, "usage: quillmere-example [-f] OUTPUT.wav\n");
        return 2;
    }
    const std::string path = argv[argc - 1];
    quillmere::audio::removeTemporariesOnInterrupt();
    try {
        writeRecording(path, force, makeRecording());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quillmere-example: %s: %s\n", path.c_str(), e.what());
        return 1;
    }
    std::printf("wrote %s: %d s of 44.1 kHz stereo with clicks and crackle\n", path.c_str(),
                kSeconds);
    return 0;
}
