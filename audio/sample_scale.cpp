/*
 * Computes the scale of integer PCM and switches libsndfile to unscaled samples.
 */
#include "audio/sample_scale.hpp"

#include <sndfile.h>

#include <cstdint>

#include "audio/formats.hpp"

namespace quillmere::audio {

double pcmScale(int encoding) {
    const int bits = pcmBits(encoding);
    // 16 bits give 32768.0; the 64-bit shift keeps 2^31 positive for 32 bits.
    return bits > 0 ? static_cast<double>(int64_t{1} << (bits - 1)) : 0.0;
}

void setUnnormalised(SNDFILE* file) {
    sf_command(file, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
    sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_FALSE);
}

}  // namespace quillmere::audio
