// Where each channel of a file is meant to sound: libsndfile's channel map (SF_CHANNEL_MAP_*,
// one a channel), which it reads from a WAVE_FORMAT_EXTENSIBLE channel mask, an RF64 one, a
// CAF "chan" or an AIFF "CHAN" chunk, and writes into the same.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/formats.hpp"

typedef struct sf_private_tag SNDFILE;

namespace quillmere::audio {

// The open input's channel layout; empty when it has none (a plain WAV, FLAC, Ogg).
std::vector<int> readChannelLayout(SNDFILE* file, int channels);

// "FL FR FC LFE BL BR", for a message.
std::string channelLayoutName(const std::vector<int>& layout);

// The containers libsndfile writes a channel layout into.
bool holdsChannelLayout(int container);

// The format that keeps a layout: WAV becomes WAVE_FORMAT_EXTENSIBLE (libsndfile's WAVEX),
// whose header has the channel mask; others are returned unchanged.
AudioFormat keepingChannelLayout(const AudioFormat& format, const std::vector<int>& layout);

// The WAVE_FORMAT_EXTENSIBLE channel mask of a layout, when every channel has its bit (in
// the order of the bits, each once).
std::optional<uint32_t> waveChannelMask(const std::vector<int>& layout);

}  // namespace quillmere::audio
