// The metadata libsndfile does not read: FLAC pictures, cue sheets and application blocks,
// and the Vorbis comments (FLAC, Ogg Vorbis, Opus) other than the ten it maps to text tags.
#pragma once

#include <string>
#include <vector>

namespace quillmere::audio {

// What the FLAC file open at `fd` holds that cannot be carried, named for a message:
// "2 pictures", "the cue sheet", "the comment REPLAYGAIN_TRACK_GAIN". Reads with pread.
std::vector<std::string> unreadableFlacMetadata(int fd);

// The comments of the Ogg file open at `fd` (Vorbis or Opus) that libsndfile has no tag for.
std::vector<std::string> unreadableOggComments(int fd);

}  // namespace quillmere::audio
