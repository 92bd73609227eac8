// The last look at a finished file before it is put in place: libsndfile opens it again from
// its descriptor and must find the container, channels, rate and length that were written.
// libsndfile can write a file it cannot read (a header grown past what its reader takes), so
// a file that does not read back is a failed write, never a finished output.
#pragma once

#include <cstdint>

#include "audio/formats.hpp"

namespace quillmere::audio {

// What was written into the file.
struct WrittenAudio {
    AudioFormat format;
    int channels = 0;
    int sampleRate = 0;
    int64_t frames = 0;
};

// Reads the file behind `fd` (open for reading, e.g. a temporary; its offset is left alone)
// from the start. Throws FileError saying what does not read back.
void checkReadsBack(int fd, const WrittenAudio& written);

}  // namespace quillmere::audio
