/*
 * Computes SHA-256 digests with nettle, of bytes in memory, of whole files and of the two ends of
 * an input. OpenFile holds a descriptor and takes its status once, on construction; hash() then
 * feeds byte ranges into a context that the calling function has initialised, and finish() turns
 * that context into hex. A failed open, fstat or read becomes a std::runtime_error that starts
 * with the path or the name given.
 */
#include "batch/digest.hpp"

#include <fcntl.h>
#include <nettle/sha2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace quillmere::batch {

namespace {

std::string hex(const uint8_t* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        // High half first: byte 0x3f gives '3' and then 'f', so a 32-byte digest becomes 64
        // characters.
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

std::string finish(sha256_ctx& context) {
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, SHA256_DIGEST_SIZE, digest);
    return hex(digest, SHA256_DIGEST_SIZE);
}

// An open file descriptor, closed at the end of the scope.
class OpenFile {
  public:
    explicit OpenFile(const std::string& path)
        : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ < 0) fail();
        if (::fstat(fd_, &stat_) != 0) fail();
    }
    // A descriptor of the caller's, left open.
    OpenFile(int fd, const std::string& name) : path_(name), fd_(fd), owned_(false) {
        if (::fstat(fd_, &stat_) != 0) fail();
    }
    ~OpenFile() {
        if (owned_) ::close(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    // As it was when the object was built; hashing doesn't refresh it.
    const struct stat& status() const { return stat_; }

    // Hashes `count` bytes from `offset` (or up to the end when the file is shorter).
    void hash(sha256_ctx& context, int64_t offset, int64_t count) {
        std::vector<uint8_t> buffer(1 << 16);
        while (count > 0) {
            // pread takes its own offset and leaves the descriptor's position alone, so a caller's
            // descriptor is neither rewound first nor moved.
            const ssize_t got = ::pread(fd_, buffer.data(),
                                        static_cast<std::size_t>(std::min<int64_t>(
                                            count, static_cast<int64_t>(buffer.size()))),
                                        offset);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) fail();
            // The end of the file stops the loop without an error, which lets digestWhole pass
            // INT64_MAX as the count.
            if (got == 0) return;
            sha256_update(&context, static_cast<std::size_t>(got), buffer.data());
            offset += got;
            count -= got;
        }
    }

  private:
    // Reads errno, so it must be called straight after the failing system call.
    [[noreturn]] void fail() const {
        throw std::runtime_error(path_ + ": " + std::strerror(errno));
    }

    std::string path_;
    int fd_;
    bool owned_ = true;
    struct stat stat_ {};
};

FileDigest digestWhole(OpenFile& file) {
    sha256_ctx context;
    sha256_init(&context);
    file.hash(context, 0, INT64_MAX);
    return {static_cast<int64_t>(file.status().st_size), finish(context)};
}

}  // namespace

std::string sha256Hex(std::string_view bytes) {
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
    return finish(context);
}

FileDigest digestFile(const std::string& path) {
    OpenFile file(path);
    return digestWhole(file);
}

FileDigest digestDescriptor(int fd, const std::string& name) {
    OpenFile file(fd, name);
    return digestWhole(file);
}

InputFingerprint fingerprintInput(const std::string& path) {
    OpenFile file(path);
    const int64_t size = file.status().st_size;
    const int64_t head = std::min(size, kFingerprintSpan);
    // The tail takes only what the head left. A 3 MiB file hashes its first and third MiB, a 1.5
    // MiB file its first MiB and the remaining half, and a file of up to 1 MiB has a tail of 0,
    // for which hash() reads nothing.
    const int64_t tail = std::min(size - head, kFingerprintSpan);
    sha256_ctx context;
    sha256_init(&context);
    file.hash(context, 0, head);
    file.hash(context, size - tail, tail);
    const auto& mtime = file.status().st_mtim;
    return {size, static_cast<int64_t>(mtime.tv_sec) * 1'000'000'000 + mtime.tv_nsec,
            finish(context)};
}

}  // namespace quillmere::batch
