// The length a WAV or AIFF header announces. libsndfile shortens a data chunk that runs past
// the end of the file to what is there, so a file cut short mid-data would otherwise read as
// a whole, shorter recording.
#pragma once

#include <cstdint>
#include <optional>

namespace quillmere::audio {

// Frames announced by the header of the file open at `fd` (read with pread, the file
// position is untouched): the WAV data chunk's size (RF64: the ds64 data size; W64: the data
// chunk's) over `bytesPerFrame`, or the AIFF COMM frame count. Empty for other containers,
// for a stream, or where the header announces no length (a streamed WAV's placeholder sizes).
std::optional<int64_t> announcedFrames(int fd, int container, int bytesPerFrame);

// The bytes after a WAV data chunk whose size field is 0: a recorder that stopped before it
// finished its header leaves its audio there, which libsndfile then reads as none. 0 for a
// data size that is not 0, and for other containers.
int64_t bytesBehindEmptyData(int fd, int container);

}  // namespace quillmere::audio
