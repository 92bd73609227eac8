/*
 * Reads plug-in presets into parameter values and optional method settings, and writes them back
 * as chunk .fxp files. The first four bytes decide the path: 'CcnK' leads to the .fxp reader,
 * other input must have the length of a raw chunk. The parameters are parsed and checked for NaN
 * first; the method settings are then fetched from the same bytes by fixed offsets, which hold
 * only because that parse succeeded. Parse failures travel as PresetError, and the file loader
 * puts the path in front of the message.
 */
#include "render/preset.hpp"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "audio/whole_file.hpp"
#include "identity/quillmere_identity.hpp"

namespace quillmere::render {

namespace {

constexpr uint32_t fourCC(const char (&text)[5]) {
    return (static_cast<uint32_t>(static_cast<unsigned char>(text[0])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(text[1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(text[2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(text[3]));
}

constexpr uint32_t kMagicCcnK = fourCC("CcnK");
constexpr uint32_t kMagicChunkPreset = fourCC("FPCh");
constexpr uint32_t kMagicParamPreset = fourCC("FxCk");

std::string fourCCText(uint32_t value) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((value >> shift) & 0xFFu);
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}

// Big-endian reader over the preset's bytes; every read is bounds-checked.
class Reader {
  public:
    explicit Reader(const std::vector<unsigned char>& bytes) : bytes_(bytes) {}

    uint32_t u32(const char* what) {
        // The remaining length is compared, not pos_ plus the request: pos_ never passes the end,
        // so the subtraction cannot wrap.
        if (bytes_.size() - pos_ < 4) {
            throw PresetError(std::string("truncated preset: it ends before the ") + what);
        }
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | bytes_[pos_ + i];
        pos_ += 4;
        return v;
    }
    const unsigned char* take(std::size_t n, const char* what) {
        if (bytes_.size() - pos_ < n) {
            throw PresetError(std::string("truncated preset: it ends inside the ") + what);
        }
        const unsigned char* p = bytes_.data() + pos_;
        pos_ += n;
        return p;
    }

  private:
    const std::vector<unsigned char>& bytes_;
    std::size_t pos_ = 0;
};

void putU32(std::vector<unsigned char>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back((v >> shift) & 0xFFu);
}

ParameterSet parseFxp(const std::vector<unsigned char>& bytes) {
    Reader in(bytes);
    // The value is skipped here, as parseAnyPreset has already compared it.
    in.u32("magic");
    const uint32_t byteCount = in.u32("byte count");
    // Two words have been read by now, so the input has at least 8 bytes and the subtraction
    // cannot wrap. Bytes beyond the announced count are tolerated.
    if (byteCount > bytes.size() - 8) {
        throw PresetError("truncated preset: the header announces " + std::to_string(byteCount) +
                          " bytes after it, the file has " + std::to_string(bytes.size() - 8));
    }
    const uint32_t kind = in.u32("preset kind");
    if (kind != kMagicChunkPreset && kind != kMagicParamPreset) {
        throw PresetError("unsupported preset kind '" + fourCCText(kind) +
                          "' (expected 'FPCh' or 'FxCk')");
    }
    in.u32("format version");
    const uint32_t id = in.u32("plug-in ID");
    if (id != static_cast<uint32_t>(identity::kUniqueId)) {
        throw PresetError("preset is for plug-in ID '" + fourCCText(id) + "', not '" +
                          identity::kUniqueIdText + "'");
    }
    in.u32("plug-in version");
    const uint32_t count = in.u32("parameter count");
    in.take(kFxpNameSize, "program name");

    if (kind == kMagicChunkPreset) {
        const uint32_t size = in.u32("chunk size");
        // A larger chunk is accepted because method settings may follow the first 20 bytes; only
        // those 20 are decoded here, and parsePresetMethod looks at the rest.
        if (size < kStateChunkSize) {
            throw PresetError("bad preset: its chunk has " + std::to_string(size) +
                              " bytes, expected " + std::to_string(kStateChunkSize));
        }
        return decodeStateChunk(in.take(kStateChunkSize, "state chunk"));
    }
    // Only a parameter preset depends on the count; surplus parameters are left unread.
    if (count < static_cast<uint32_t>(kParamCount)) {
        throw PresetError("bad preset: it holds " + std::to_string(count) +
                          " parameters, expected " + std::to_string(kParamCount));
    }
    ParameterSet params{};
    for (int i = 0; i < kParamCount; ++i) {
        params[i] = clampChunkValue(std::bit_cast<float>(in.u32("parameter values")));
    }
    return params;
}

}  // namespace

namespace {

ParameterSet parseAnyPreset(const std::vector<unsigned char>& bytes) {
    if (bytes.size() >= 4 &&
        (static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
         static_cast<uint32_t>(bytes[2]) << 8 | bytes[3]) == kMagicCcnK) {
        return parseFxp(bytes);
    }
    // A 48-byte input passes only if its last 28 bytes decode as method settings; otherwise it
    // falls through to the last error.
    if (bytes.size() == kStateChunkSize ||
        (bytes.size() == kStateChunkSize + kMethodExtensionSize &&
         decodeMethodExtension(bytes.data() + kStateChunkSize, kMethodExtensionSize))) {
        return decodeStateChunk(bytes.data());
    }
    if (bytes.size() < kStateChunkSize) {
        throw PresetError("truncated preset: " + std::to_string(bytes.size()) +
                          " bytes, a state chunk has " + std::to_string(kStateChunkSize));
    }
    throw PresetError("not a Quillmere preset (neither a 20-byte state chunk nor an .fxp file)");
}

}  // namespace

// A value that is not a number passes the clamp: it is refused, never handed on (it would
// print as "nan", which the option parser refuses, and an engine cannot use it).
ParameterSet parsePreset(const std::vector<unsigned char>& bytes) {
    const ParameterSet params = parseAnyPreset(bytes);
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (std::isnan(params[i])) {
            throw PresetError("bad preset: its parameter " + std::to_string(i + 1) +
                              " is not a number");
        }
    }
    return params;
}

std::optional<MethodSettings> parsePresetMethod(const std::vector<unsigned char>& bytes) {
    parsePreset(bytes);  // only a preset that loads carries settings
    // An .fxp that parsed is longer than its 56-byte header, so 48 bytes can only be the raw form.
    if (bytes.size() == kStateChunkSize + kMethodExtensionSize) {
        return decodeMethodExtension(bytes.data() + kStateChunkSize, kMethodExtensionSize);
    }
    // An FPCh .fxp: the chunk size follows the header, then the chunk.
    constexpr std::size_t kChunkAt = kFxpHeaderSize + 4;
    // The settings end at byte 60 + 20 + 28 = 108. The parse above only ensured the first 20 chunk
    // bytes, so this test is what keeps the reads below inside the buffer.
    if (bytes.size() < kChunkAt + kStateChunkSize + kMethodExtensionSize) return std::nullopt;
    if (std::string(bytes.begin() + 8, bytes.begin() + 12) != "FPCh") return std::nullopt;
    const uint32_t size = static_cast<uint32_t>(bytes[kFxpHeaderSize]) << 24 |
                          static_cast<uint32_t>(bytes[kFxpHeaderSize + 1]) << 16 |
                          static_cast<uint32_t>(bytes[kFxpHeaderSize + 2]) << 8 |
                          bytes[kFxpHeaderSize + 3];
    // Without this, bytes trailing a plain 20-byte chunk could be taken for its settings.
    if (size < kStateChunkSize + kMethodExtensionSize) return std::nullopt;
    return decodeMethodExtension(bytes.data() + kChunkAt + kStateChunkSize, kMethodExtensionSize);
}

// Appends the fields in file order and patches the byte count at the end, when the size is known.
// Without method settings the file has 80 bytes and the count is 72; with them, 108 and 100.
std::vector<unsigned char> encodeFxp(const ParameterSet& params, const std::string& programName,
                                     const MethodSettings* method) {
    std::vector<unsigned char> out;
    putU32(out, kMagicCcnK);
    putU32(out, 0);  // byte count, filled in below
    putU32(out, kMagicChunkPreset);
    putU32(out, 1);
    putU32(out, static_cast<uint32_t>(identity::kUniqueId));
    putU32(out, static_cast<uint32_t>(identity::kVendorVersion));
    putU32(out, kParamCount);
    unsigned char name[kFxpNameSize] = {};
    // At most 27 bytes are copied, so a long name is cut and the zeroed field keeps a terminating
    // zero.
    std::memcpy(name, programName.data(), std::min(programName.size(), kFxpNameSize - 1));
    out.insert(out.end(), std::begin(name), std::end(name));
    putU32(out, static_cast<uint32_t>(kStateChunkSize + (method ? kMethodExtensionSize : 0)));
    const StateChunk chunk = encodeStateChunk(params);
    out.insert(out.end(), chunk.begin(), chunk.end());
    if (method != nullptr) {
        const auto extension = encodeMethodExtension(*method);
        out.insert(out.end(), extension.begin(), extension.end());
    }
    const uint32_t rest = static_cast<uint32_t>(out.size() - 8);
    for (int i = 0; i < 4; ++i) out[4 + i] = (rest >> (24 - 8 * i)) & 0xFFu;
    return out;
}

Preset loadPresetFile(const std::string& path) {
    std::error_code ec;
    // With an error code passed, a failed query does not throw; a missing path goes on to the open
    // below and is reported there.
    if (std::filesystem::is_directory(path, ec)) {
        throw PresetError(path + ": is a directory, not a preset");
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) throw PresetError(path + ": cannot open preset: " + std::strerror(errno));
    // A preset is a few dozen bytes; anything much larger is not one.
    constexpr std::size_t kMaxPresetSize = 1 << 16;
    std::vector<unsigned char> bytes;
    char buffer[4096];
    // The last read usually comes up short and sets the fail state, yet its bytes count; only a
    // read that delivers nothing ends the loop.
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        bytes.insert(bytes.end(), buffer, buffer + file.gcount());
        if (bytes.size() > kMaxPresetSize) throw PresetError(path + ": too large for a preset");
    }
    if (file.bad()) throw PresetError(path + ": cannot read preset");
    // Only the parser's messages lack the path; the throws above already carry it, so they stay
    // outside the try.
    try {
        return Preset{parsePreset(bytes), parsePresetMethod(bytes)};
    } catch (const PresetError& e) {
        throw PresetError(path + ": " + e.what());
    }
}

void savePresetFile(const audio::OutputTarget& target, const ParameterSet& params,
                    const MethodSettings* method) {
    // The program name is the file name without its extension: "warm.fxp" is stored as "warm".
    const auto bytes =
        encodeFxp(params, std::filesystem::path(target.path).stem().string(), method);
    audio::writeWholeFile(
        target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
        "preset");
}

}  // namespace quillmere::render
