// The text a VST 2.4 host reads from an effect: names copied into its buffers, and the
// display text of a parameter value. Nothing here knows the AEffect record, so a program that
// shows values as a host would (the renderer) links this and not the host-facing layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vst24 {

// Copies text into a host buffer of limit + 1 bytes: at most limit characters of text, then
// NUL bytes through position limit. A null buffer is left alone; a null text copies as empty.
void copyText(char* buffer, const char* text, std::size_t limit) noexcept;
void copyText(char* buffer, std::string_view text, std::size_t limit) noexcept;

// The display text of a value for a buffer of maxLen + 1 bytes: at most maxLen
// characters, digits cut and never rounded, NUL bytes through position maxLen. The sign,
// the integer digits and a point come first; fraction digits fill the rest. A value whose
// integer part does not fit shows as "Huge!", a NaN as "NaN".
void float2string(float value, char* text, int32_t maxLen) noexcept;

}  // namespace vst24
