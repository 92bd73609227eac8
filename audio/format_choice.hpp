// Choosing the output format from what was asked for, the output's name and the input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "formats.hpp"

namespace quillmere::audio {

// The container and encoding asked for, else the output name's extension, else the input's.
// An encoding the container cannot hold is replaced by the container's usual one unless it
// was asked for explicitly. Throws FileError when no format results.
AudioFormat chooseOutputFormat(const AudioFormat& input, const std::string& outputPath,
                               std::optional<int> container, std::optional<int> encoding,
                               int channels, int sampleRate);

// A WAV or AIFF file holds at most 4 GiB: its sizes are 32-bit fields.
inline constexpr int64_t kRiffLimitBytes = (int64_t{1} << 32) - 1;
// Room kept below that limit for the header and the metadata chunks carried over.
inline constexpr int64_t kMetadataAllowance = int64_t{64} << 20;

// The container that holds `frames` (empty: unknown) of this format: WAV that may pass
// 4 GiB becomes RF64 (libsndfile keeps a file of unknown length that stays small plain WAV);
// other containers are returned unchanged. Throws FileError for an AIFF that cannot hold it.
AudioFormat fitLength(const AudioFormat& format, int channels, std::optional<int64_t> frames);

}  // namespace quillmere::audio
