// The length a WAV or AIFF header announces. libsndfile shortens a data chunk that runs past
// the end of the file to what is there, so a file cut short mid-data would otherwise read as
// a whole, shorter recording.
#pragma once

#include <cstdint>
#include <optional>

namespace quillmere::audio {

// Frames announced by the header of the file open at `fd` (read with pread, the file
// position is untouched): the WAV data chunk's size over `bytesPerFrame`, or the AIFF COMM
// frame count. Empty for other containers, for a stream, or where the header announces no
// length (a streamed WAV's placeholder sizes).
std::optional<int64_t> announcedFrames(int fd, int container, int bytesPerFrame);

}  // namespace quillmere::audio
