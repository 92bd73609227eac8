/*
 * Converts controls to a fixed-size chunk and back. Both directions move each number byte by byte
 * through put and get, so the processor's byte order and alignment don't matter. Decoding ends in
 * clamped(), so even a damaged number comes out in range.
 */
#include "interpolate_effect/effect_state.hpp"

#include <bit>
#include <cstring>

namespace quillmere::interpolate {

namespace {

constexpr unsigned char kTag[4] = {'Q', 'I', 's', 't'};
constexpr uint32_t kLink = 1, kListen = 2, kBypass = 4;

// Lowest byte first: the value 6 in 4 bytes becomes 6, 0, 0, 0.
void put(unsigned char* at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint64_t get(const unsigned char* at, int bytes) {
    uint64_t value = 0;
    // Widened before the shift, because shifting a 32-bit int by 32 or more is undefined.
    for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(at[i]) << (8 * i);
    return value;
}

}  // namespace

StateChunk encodeStateChunk(const Controls& controls) {
    StateChunk chunk{};
    std::memcpy(chunk.data(), kTag, 4);
    put(chunk.data() + 4, kStateChunkVersion, 4);
    put(chunk.data() + 8, std::bit_cast<uint64_t>(controls.threshold), 8);
    put(chunk.data() + 16, std::bit_cast<uint64_t>(controls.maxLengthMs), 8);
    const uint32_t flags = (controls.link ? kLink : 0) | (controls.listen ? kListen : 0) |
                           (controls.bypass ? kBypass : 0);
    put(chunk.data() + 24, flags, 4);
    return chunk;
}

std::optional<Controls> decodeStateChunk(const unsigned char* data, std::size_t size) {
    // The pointer and size must be checked before memcmp reads four bytes.
    if (data == nullptr || size < kStateChunkSize || std::memcmp(data, kTag, 4) != 0) {
        return std::nullopt;
    }
    if (get(data + 4, 4) == 0) return std::nullopt;
    Controls c;
    c.threshold = std::bit_cast<double>(get(data + 8, 8));
    c.maxLengthMs = std::bit_cast<double>(get(data + 16, 8));
    // Bits other than the three tested below are ignored.
    const auto flags = static_cast<uint32_t>(get(data + 24, 4));
    c.link = (flags & kLink) != 0;
    c.listen = (flags & kListen) != 0;
    c.bypass = (flags & kBypass) != 0;
    return clamped(c);
}

}  // namespace quillmere::interpolate
