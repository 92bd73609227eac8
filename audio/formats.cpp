/*
 * Translates between libsndfile's format numbers and the names and extensions users see, through
 * three constant tables searched from the top. Text is lower-cased before a lookup, and an unknown
 * name gives an empty optional. In the other direction, an unlisted container or encoding is shown
 * as a hex number, so messages can still describe inputs that cannot be written. Sample sizes come
 * from switches that also cover encodings outside the tables.
 */
#include "audio/formats.hpp"

#include <sndfile.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>

namespace quillmere::audio {

namespace {

struct Named {
    std::string_view name;
    int value;
};

// This order is what nameList and writableContainers return. Names must be lower case here, since
// valueOf lowers only the text it is given.
constexpr std::array<Named, 7> kContainers = {{
    {"wav", SF_FORMAT_WAV},
    {"aiff", SF_FORMAT_AIFF},
    {"flac", SF_FORMAT_FLAC},
    {"ogg", SF_FORMAT_OGG},
    {"rf64", SF_FORMAT_RF64},
    {"w64", SF_FORMAT_W64},
    {"caf", SF_FORMAT_CAF},
}};

constexpr std::array<Named, 6> kEncodings = {{
    {"pcm16", SF_FORMAT_PCM_16},
    {"pcm24", SF_FORMAT_PCM_24},
    {"pcm32", SF_FORMAT_PCM_32},
    {"float", SF_FORMAT_FLOAT},
    {"double", SF_FORMAT_DOUBLE},
    {"vorbis", SF_FORMAT_VORBIS},
}};

// When a container has several extensions, the first is the one containerExtension returns: AIFF
// gives ".aiff", not ".aif".
constexpr std::array<Named, 9> kExtensions = {{
    {".wav", SF_FORMAT_WAV},
    {".aiff", SF_FORMAT_AIFF},
    {".aif", SF_FORMAT_AIFF},
    {".flac", SF_FORMAT_FLAC},
    {".ogg", SF_FORMAT_OGG},
    {".oga", SF_FORMAT_OGG},
    {".rf64", SF_FORMAT_RF64},
    {".w64", SF_FORMAT_W64},
    {".caf", SF_FORMAT_CAF},
}};

std::string lower(std::string_view text) {
    std::string out(text);
    // The cast matters: std::tolower is undefined for negative values, which a plain char holds
    // for non-ASCII bytes where char is signed.
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Pads to at least four digits, so 1 becomes "0x0001". The longest result is 10 characters, which
// the buffer holds with its terminator.
std::string hex(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(value));
    return text;
}

template <std::size_t N>
std::optional<int> valueOf(const std::array<Named, N>& table, std::string_view name) {
    const std::string key = lower(name);
    for (const auto& entry : table) {
        if (entry.name == key) return entry.value;
    }
    return std::nullopt;
}

template <std::size_t N>
std::optional<std::string> nameOf(const std::array<Named, N>& table, int value) {
    for (const auto& entry : table) {
        if (entry.value == value) return std::string(entry.name);
    }
    return std::nullopt;
}

template <std::size_t N>
std::string nameList(const std::array<Named, N>& table) {
    std::string list;
    for (std::size_t i = 0; i < N; ++i) {
        // The separator goes before each name but the first, and " or " before the last, as in
        // "float, double or vorbis".
        if (i > 0) list += i + 1 == N ? " or " : ", ";
        list += table[i].name;
    }
    return list;
}

}  // namespace

std::optional<int> containerFromName(std::string_view name) {
    return valueOf(kContainers, name);
}

std::optional<int> encodingFromName(std::string_view name) {
    return valueOf(kEncodings, name);
}

std::string containerNameList() {
    return nameList(kContainers);
}

std::string encodingNameList() {
    return nameList(kEncodings);
}

// A name without an extension gives an empty string, which matches no entry. So does ".wav" alone,
// which std::filesystem treats as a name without an extension.
std::optional<int> containerFromExtension(const std::string& path) {
    return valueOf(kExtensions, std::filesystem::path(path).extension().string());
}

std::string containerName(int container) {
    // WAVE_FORMAT_EXTENSIBLE, which keeps a channel mask, is a WAV to its user.
    if (container == SF_FORMAT_WAVEX) container = SF_FORMAT_WAV;
    return nameOf(kContainers, container).value_or("format " + hex(container));
}

// Input encodings missing from the table, such as 8-bit PCM, appear as "subtype 0x0001".
std::string encodingName(int encoding) {
    return nameOf(kEncodings, encoding).value_or("subtype " + hex(encoding));
}

std::string containerExtension(int container) {
    return nameOf(kExtensions, container).value_or("");
}

// Float and double give 0 here although they are uncompressed, so 0 does not mean compressed.
int pcmBits(int encoding) {
    switch (encoding) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
            return 8;
        case SF_FORMAT_PCM_16:
            return 16;
        case SF_FORMAT_PCM_24:
            return 24;
        case SF_FORMAT_PCM_32:
            return 32;
        default:
            return 0;
    }
}

// Float, double and the one-byte companded encodings are listed because pcmBits gives 0 for them.
// Integer PCM is derived from its bits, 24 giving 3 bytes, and fitLength multiplies the result by
// the channels.
int bytesPerSample(int encoding) {
    switch (encoding) {
        case SF_FORMAT_FLOAT:
            return 4;
        case SF_FORMAT_DOUBLE:
            return 8;
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW:
            return 1;
        default:
            return pcmBits(encoding) / 8;
    }
}

// Built from the name table, so a container added there becomes writable and appears in the
// message list as well.
std::vector<int> writableContainers() {
    std::vector<int> containers;
    for (const auto& c : kContainers) containers.push_back(c.value);
    return containers;
}

}  // namespace quillmere::audio
