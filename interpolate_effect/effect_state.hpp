// The effect's state as hosts save it: a versioned chunk of little-endian fields, so that
// later versions can add settings after them and still read this one's.
//
//   bytes 0-3    "QIst"
//   bytes 4-7    version (1)
//   bytes 8-15   threshold, IEEE double
//   bytes 16-23  length limit in ms, IEEE double
//   bytes 24-27  flags: 1 link, 2 listen, 4 bypass
//
// A chunk of a later version is read by the fields this one knows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "interpolate_effect/controls.hpp"

namespace quillmere::interpolate {

inline constexpr uint32_t kStateChunkVersion = 1;
inline constexpr std::size_t kStateChunkSize = 28;
using StateChunk = std::array<unsigned char, kStateChunkSize>;

StateChunk encodeStateChunk(const Controls& controls);
// The controls of a chunk (brought into range), or none when it is not one of ours: too
// short, another tag, or version 0.
std::optional<Controls> decodeStateChunk(const unsigned char* data, std::size_t size);

}  // namespace quillmere::interpolate
