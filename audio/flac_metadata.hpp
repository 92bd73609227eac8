// The FLAC metadata libsndfile does not read: pictures, cue sheets, application blocks and
// Vorbis comments other than the ten it maps to its text tags.
#pragma once

#include <string>
#include <vector>

namespace quillmere::audio {

// What the FLAC file open at `fd` holds that cannot be carried, named for a message:
// "2 pictures", "the cue sheet", "the comment REPLAYGAIN_TRACK_GAIN". Reads with pread.
std::vector<std::string> unreadableFlacMetadata(int fd);

}  // namespace quillmere::audio
