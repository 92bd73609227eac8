// The saved state of an effect instance: the five parameter values as little-endian 32-bit
// IEEE 754 floats in index order, 20 bytes with no header. The plug-in hands it to hosts, and
// the renderer reads it from preset files.
#pragma once

#include <array>
#include <cstddef>

#include "engine/processing_engine.hpp"

namespace quillmere {

// The five parameters in index order, each a little-endian 32-bit float.
inline constexpr std::size_t kStateChunkSize = 20;

using ParameterSet = std::array<float, kParamCount>;
using StateChunk = std::array<unsigned char, kStateChunkSize>;

// The values as given, unclamped.
StateChunk encodeStateChunk(const ParameterSet& params) noexcept;

// Reads kStateChunkSize bytes. Each value below 0 becomes 0 and each above 1 becomes 1;
// everything else, negative zero and NaN included, is kept as it is.
ParameterSet decodeStateChunk(const unsigned char* data) noexcept;

// The clamp that loading a chunk applies to each value.
float clampChunkValue(float value) noexcept;

}  // namespace quillmere
