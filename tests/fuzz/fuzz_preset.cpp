// The preset reader on any bytes: it never crashes, and what it accepts is five values in
// 0 ... 1 (never NaN).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "render/preset.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<unsigned char> bytes(data, data + size);
    try {
        const auto params = quillmere::render::parsePreset(bytes);
        for (const float value : params) {
            if (!(value >= 0.0f && value <= 1.0f)) std::abort();
        }
        quillmere::render::parsePresetMethod(bytes);
    } catch (const quillmere::render::PresetError&) {
        // Refused with its reason.
    }
    return 0;
}
