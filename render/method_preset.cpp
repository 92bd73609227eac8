/*
 * Converts method settings to and from a fixed 28-byte block of seven 32-bit words, and the method
 * to and from its text name. Encoding narrows the doubles to float and stores their bit patterns.
 * Decoding refuses a block with a foreign magic or version, but brings bad field values into range
 * instead of refusing them. Both directions spell out the same byte offsets, so a change to one
 * needs the same change in the other.
 */
#include "render/method_preset.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace quillmere::render {

namespace {

constexpr unsigned char kMagic[4] = {'Q', 'L', 'I', 'X'};
constexpr uint32_t kVersion = 1;

void putLittle(unsigned char* out, uint32_t v) {
    for (int b = 0; b < 4; ++b) out[b] = static_cast<unsigned char>((v >> (8 * b)) & 0xFFu);
}

uint32_t getLittle(const unsigned char* in) {
    uint32_t v = 0;
    for (int b = 0; b < 4; ++b) v |= static_cast<uint32_t>(in[b]) << (8 * b);
    return v;
}

// A NaN or an infinity takes the default and only finite values are clamped: a stored threshold of
// 2000 gives 1000, an infinite one gives the default.
double inRange(float value, double low, double high, double otherwise) {
    return std::isfinite(value) ? std::clamp<double>(value, low, high) : otherwise;
}

}  // namespace

std::array<unsigned char, kMethodExtensionSize> encodeMethodExtension(const MethodSettings& m) {
    std::array<unsigned char, kMethodExtensionSize> out{};
    std::copy(std::begin(kMagic), std::end(kMagic), out.begin());
    putLittle(out.data() + 4, kVersion);
    putLittle(out.data() + 8, m.method == Method::kInterpolate ? 1u : 0u);
    putLittle(out.data() + 12,
              std::bit_cast<uint32_t>(static_cast<float>(m.interpolation.threshold)));
    putLittle(out.data() + 16,
              std::bit_cast<uint32_t>(static_cast<float>(m.interpolation.maxLengthMs)));
    putLittle(out.data() + 20, static_cast<uint32_t>(std::max(0, m.interpolation.order)));
    putLittle(out.data() + 24, m.interpolation.link ? 1u : 0u);
    return out;
}

std::optional<MethodSettings> decodeMethodExtension(const unsigned char* bytes, std::size_t size) {
    // The size is tested first, since the comparison reads four bytes and the fields below reach
    // up to byte 27.
    if (size < kMethodExtensionSize || !std::equal(std::begin(kMagic), std::end(kMagic), bytes)) {
        return std::nullopt;
    }
    if (getLittle(bytes + 4) != kVersion) return std::nullopt;
    MethodSettings m;
    m.method = getLittle(bytes + 8) == 1 ? Method::kInterpolate : Method::kPlugin;
    const interpolation::Settings defaults;
    m.interpolation.threshold =
        inRange(std::bit_cast<float>(getLittle(bytes + 12)), 1.0, 1000.0, defaults.threshold);
    m.interpolation.maxLengthMs =
        inRange(std::bit_cast<float>(getLittle(bytes + 16)), 0.05, 50.0, defaults.maxLengthMs);
    // The limit is applied while the value is still unsigned, so 0xFFFFFFFF gives 200 and not -1.
    m.interpolation.order = static_cast<int>(std::min<uint32_t>(getLittle(bytes + 20), 200));
    m.interpolation.link = getLittle(bytes + 24) != 0;
    return m;
}

const char* methodName(Method method) {
    return method == Method::kInterpolate ? "interpolate" : "plugin";
}

std::optional<Method> methodFromName(const std::string& name) {
    if (name == "plugin") return Method::kPlugin;
    if (name == "interpolate") return Method::kInterpolate;
    return std::nullopt;
}

}  // namespace quillmere::render
