// Damaged material with the clean original kept: music-like (partials and noise under note
// envelopes) and speech-like (formant-filtered glottal pulse trains with pauses) stereo
// programmes, damaged by spikes, decaying ticks, clusters of crackle and one long scratch.
// Everything comes from fixed seeds through our own generator, so the material is the same
// on every machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillmere::quality {

enum class Programme { kMusic, kSpeech };
// The last two only in the recordings bench's damage: ticks far louder than the rest, and
// the micro-clicks of dense crackle.
enum class DamageKind { kSpike, kTick, kCrackle, kScratch, kBigTick, kMicro };
inline constexpr int kDamageKinds = 6;

const char* programmeName(Programme p);
const char* damageName(DamageKind k);

struct Click {
    DamageKind kind = DamageKind::kSpike;
    int channel = 0;
    int64_t start = 0;
    int length = 0;
    double peak = 0.0;  // largest |damage|
};

struct Material {
    int sampleRate = 0;
    std::vector<double> clean[2];
    std::vector<double> damaged[2];
    std::vector<Click> clicks;  // in order of position
    int64_t frames() const { return static_cast<int64_t>(clean[0].size()); }
};

struct MaterialSpec {
    Programme programme = Programme::kMusic;
    int sampleRate = 44100;
    double seconds = 8.0;
    uint32_t seed = 1;
};

Material makeMaterial(const MaterialSpec& recipe);

// splitmix64: a small generator whose sequence is fixed by its seed on every platform.
class Random {
  public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next();
    double uniform();  // [0, 1)
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    int integer(int lo, int hi);  // [lo, hi]
    double gaussian();

  private:
    uint64_t state_;
};

}  // namespace quillmere::quality
