/*
 * Synthesises the benchmark signal in memory as interleaved stereo samples, then writes it in one
 * call as a float WAV file.
 */
#include "bench/programme.hpp"

#include <sndfile.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "tests/support/signals.hpp"

namespace quillmere::bench {

void writeProgramme(const std::string& path, int seconds, uint32_t seed, double clickShare) {
    const int64_t frames = static_cast<int64_t>(seconds) * kRate;
    std::vector<float> samples(2 * frames);
    quillmere::testing::Xorshift gen(seed);
    auto next = [&gen] { return gen.uniform(); };
    // The order of draws is part of the signal: noise, click test, then a sign only if there is a
    // click. Changing it changes the output for a given seed.
    for (int64_t i = 0; i < frames; ++i) {
        for (int c = 0; c < 2; ++c) {
            double v =
                0.05 * std::sin(0.02 * (c + 1) * static_cast<double>(i)) + 0.01 * (next() - 0.5);
            if (next() < clickShare) v += next() < 0.5 ? 0.6 : -0.6;
            samples[2 * i + c] = static_cast<float>(v);
        }
    }
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // With no handle to ask, a null argument fetches the error of the failed open.
    if (!file) throw std::runtime_error(path + ": " + sf_strerror(nullptr));
    sf_writef_float(file, samples.data(), frames);
    sf_close(file);
}

}  // namespace quillmere::bench
