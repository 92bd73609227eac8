// Headers of a stream of unknown length. A WAV (or W64) on a pipe cannot have its sizes filled
// in at the end, so sox and ffmpeg write them once, at a placeholder: sox 0x7FFFF000, ffmpeg
// 0xFFFFFFFF (W64: 2^63 - 1). A reader takes such a header to mean "until the stream ends".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/formats.hpp"

namespace quillmere::audio {

// The containers whose header can be written once, before the audio, for a stream: WAV and
// W64 (sizes at a placeholder; WAV extensible too), FLAC and Ogg (whose encoders never go
// back).
bool streamsWithoutSeeking(int container);
// Their names for a message: "wav, w64, flac or ogg".
std::string streamableContainerNames();
// Whether the header is ours (WAV, W64) rather than the encoder's (FLAC, Ogg).
bool hasStreamedHeader(int container);

// The header of a streamed WAV or W64 of integer PCM or float samples: "fmt " (extensible
// when `channelMask` is not 0) and the start of "data", with ffmpeg's placeholder sizes.
std::vector<unsigned char> streamedHeader(const AudioFormat& format, int channels, int sampleRate,
                                          uint32_t channelMask = 0);

// Whether a WAV data chunk's size is a placeholder: 0, sox's or the 32-bit maximum.
bool isPlaceholderWavSize(uint32_t bytes);
// Whether the `frames` libsndfile reads from a stream's WAV or W64 header are the count its
// placeholder sizes make (libsndfile takes a W64 stream to run to the end whatever its header
// says): a stream of unknown length.
bool announcesUnknownLength(int container, int64_t frames, int bytesPerFrame);

}  // namespace quillmere::audio
