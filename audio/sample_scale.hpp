// Integer PCM is read and written unnormalised and scaled by S = 2^(bits-1), exact powers of
// two: libsndfile's own normalisation reads with 1/2^(bits-1) but writes with 2^(bits-1) - 1,
// so a sample read and written back unchanged would move by up to one step.
#pragma once

typedef struct sf_private_tag SNDFILE;

namespace quillmere::audio {

// S for an integer PCM encoding, 0 for any other.
double pcmScale(int encoding);

// Turns libsndfile's normalisation off for reading and writing.
void setUnnormalised(SNDFILE* file);

}  // namespace quillmere::audio
