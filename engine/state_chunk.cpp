/*
 * Converts the parameter set to and from its saved bytes by shifting bit patterns, so the layout
 * does not depend on the machine's byte order; only decoding clamps.
 */
#include "engine/state_chunk.hpp"

#include <bit>
#include <cstdint>

namespace quillmere {

static_assert(sizeof(float) == 4 && sizeof(uint32_t) == 4);

float clampChunkValue(float value) noexcept {
    // NaN and negative zero fail both comparisons and fall through unchanged.
    if (value < 0.0f) return 0.0f;
    if (value > 1.0f) return 1.0f;
    return value;
}

StateChunk encodeStateChunk(const ParameterSet& params) noexcept {
    StateChunk chunk{};
    for (std::size_t i = 0; i < params.size(); ++i) {
        const uint32_t bits = std::bit_cast<uint32_t>(params[i]);
        for (std::size_t b = 0; b < 4; ++b) {
            // Lowest byte first: 0.5f has the bits 0x3F000000 and is stored as 00 00 00 3F.
            chunk[4 * i + b] = static_cast<unsigned char>((bits >> (8 * b)) & 0xFFu);
        }
    }
    return chunk;
}

ParameterSet decodeStateChunk(const unsigned char* data) noexcept {
    ParameterSet params{};
    for (std::size_t i = 0; i < params.size(); ++i) {
        uint32_t bits = 0;
        for (std::size_t b = 0; b < 4; ++b) {
            bits |= static_cast<uint32_t>(data[4 * i + b]) << (8 * b);
        }
        // A stored 1.5 loads as 1, so encoding the result again can give different bytes.
        params[i] = clampChunkValue(std::bit_cast<float>(bits));
    }
    return params;
}

}  // namespace quillmere
