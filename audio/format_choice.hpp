// Choosing the output format from what was asked for, the output's name and the input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "audio/formats.hpp"

namespace quillmere::audio {

// What the output's format is chosen from.
struct FormatRequest {
    std::optional<int> container;  // --format
    std::optional<int> encoding;   // --subtype
    std::string outputPath;
    bool stream = false;  // a FIFO, device or standard output: its name need not say a format
};

// The container asked for, else the one the output's extension names; a stream without
// either takes the input's. The encoding asked for, else the input's; a lossy input (MP3,
// Vorbis, Opus) becomes 24-bit PCM in a PCM container, and an encoding the container cannot
// hold becomes the container's usual one. Throws FileError for an extension that names no
// writable format, a container asked for that the extension contradicts, or a container that
// cannot hold an encoding asked for.
AudioFormat chooseOutputFormat(const AudioFormat& input, const FormatRequest& request, int channels,
                               int sampleRate);

// A WAV or AIFF file holds at most 4 GiB: its sizes are 32-bit fields.
inline constexpr int64_t kRiffLimitBytes = (int64_t{1} << 32) - 1;
// Room kept below that limit for the header and the metadata chunks carried over.
inline constexpr int64_t kMetadataAllowance = int64_t{64} << 20;

// The container that holds `frames` (empty: unknown) of this format: WAV that may pass
// 4 GiB becomes RF64 (libsndfile keeps a file of unknown length that stays small plain WAV);
// other containers are returned unchanged. Throws FileError for an AIFF that cannot hold it.
AudioFormat fitLength(const AudioFormat& format, int channels, std::optional<int64_t> frames);

}  // namespace quillmere::audio
