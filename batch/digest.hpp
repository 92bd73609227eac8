// SHA-256 digests of files (through nettle), as lowercase hex: of a whole file, and the
// quick fingerprint of an input that a completion record keeps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillmere::batch {

inline constexpr std::int64_t kFingerprintSpan = 1 << 20;  // bytes hashed at each end

std::string sha256Hex(std::string_view bytes);

struct FileDigest {
    std::int64_t size = 0;
    std::string sha256;
};

// The whole file. Throws std::runtime_error naming the file.
FileDigest digestFile(const std::string& path);

// The whole file open as `fd` (read from its start, whatever its offset), as the process
// that wrote it sees it. Throws std::runtime_error naming the file as `name`.
FileDigest digestDescriptor(int fd, const std::string& name);

struct InputFingerprint {
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;    // modification time, nanoseconds since the epoch
    std::string headTailSha256;  // the first MiB and the last MiB (no byte twice)
};

// Throws std::runtime_error naming the file.
InputFingerprint fingerprintInput(const std::string& path);

}  // namespace quillmere::batch
