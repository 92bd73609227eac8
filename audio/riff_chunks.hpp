// Finding a chunk in a RIFF (WAV, RF64: little-endian sizes) or FORM (AIFF: big-endian
// sizes) file with pread, without moving the file position.
#pragma once

#include <cstdint>
#include <optional>

namespace quillmere::audio {

// The offset of the size field of the first chunk named `id` after the 12-byte file header.
std::optional<int64_t> findChunk(int fd, const char* id, bool bigEndian);

// libsndfile's PEAK chunk (float WAV, RF64 and AIFF) records the time it was written. Setting
// that field to 0 in the finished file makes the same render give the same bytes.
void clearPeakTimestamp(int fd, bool bigEndian);

}  // namespace quillmere::audio
