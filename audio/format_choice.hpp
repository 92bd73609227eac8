// Choosing the output format from what was asked for, the output's name and the input.
#pragma once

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

}  // namespace quillmere::audio
