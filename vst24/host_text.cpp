#include "vst24/host_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vst24 {

void copyText(char* buffer, const char* text, std::size_t limit) noexcept {
    copyText(buffer,
             text == nullptr ? std::string_view() : std::string_view(text, strnlen(text, limit)),
             limit);
}

void copyText(char* buffer, std::string_view text, std::size_t limit) noexcept {
    if (buffer == nullptr) return;
    const std::size_t length = std::min(text.size(), limit);
    if (length > 0) std::memcpy(buffer, text.data(), length);
    std::memset(buffer + length, 0, limit + 1 - length);
}

void float2string(float value, char* text, int32_t maxLen) noexcept {
    if (text == nullptr || maxLen <= 0) return;
    const auto limit = static_cast<std::size_t>(maxLen);
    double v = value;
    if (std::isnan(v)) {
        copyText(text, "NaN", limit);
        return;
    }

    std::memset(text, 0, limit + 1);
    int32_t count = 0;  // characters used: the sign, the point and the digits so far
    std::size_t pos = 0;
    if (v < 0.0) {
        text[pos++] = '-';
        ++count;
        v = -v;
    }
    ++count;  // the point

    // The integer part must fit beside the sign and the point. This also sends the
    // infinities here before floor and fmod could meet them.
    double fits = 1.0;
    for (int32_t i = count; i < maxLen; ++i) fits *= 10.0;
    if (count >= maxLen || v >= fits) {
        copyText(text, "Huge!", limit);
        return;
    }

    // Integer digits, least significant first, then put in order.
    const std::size_t integerStart = pos;
    double q = std::floor(v);
    do {
        text[pos++] = static_cast<char>('0' + static_cast<int>(std::fmod(q, 10.0)));
        ++count;
        q /= 10.0;
    } while (q >= 1.0 && count < maxLen);
    std::reverse(text + integerStart, text + pos);
    text[pos++] = '.';

    // Fraction digits, cut, never rounded.
    const int32_t fractionDigits = maxLen - count;
    double scale = 1.0;
    for (int32_t i = 0; i < fractionDigits; ++i) scale *= 10.0;
    double m = scale * std::fmod(v, 1.0);
    for (int32_t i = fractionDigits - 1; i >= 0; --i) {
        int digit = 0;
        if (m > 0.0) digit = static_cast<int>(std::fmod(m, 10.0));
        text[pos + static_cast<std::size_t>(i)] = static_cast<char>('0' + digit);
        m /= 10.0;
    }
}

}  // namespace vst24
