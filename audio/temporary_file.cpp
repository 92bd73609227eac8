#include "temporary_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "file_error.hpp"
#include "interrupts.hpp"

namespace quillmere::audio {

namespace fs = std::filesystem;

namespace {

// The process's umask, read once during static initialisation (before any thread runs),
// since reading it means setting it.
const mode_t kUmask = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}();

std::string directoryOf(const std::string& target) {
    const fs::path path(target);
    return path.has_parent_path() ? path.parent_path().string() : std::string(".");
}

}  // namespace

mode_t newFileMode() {
    return 0666 & ~kUmask;
}

TemporaryFile::TemporaryFile(const std::string& target) : target_(target) {
    const std::string dir = directoryOf(target);
    std::string pattern = dir + "/.quillmere-XXXXXX";
    fd_ = createTemporary(pattern);
    if (fd_ < 0) {
        throw FileError("cannot create a file in " + dir + ": " + std::strerror(errno));
    }
    path_ = pattern;
}

TemporaryFile::~TemporaryFile() {
    if (!committed_) discard();
}

void TemporaryFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!path_.empty()) {
        ::unlink(path_.c_str());
        forgetTemporary(path_);
    }
}

void TemporaryFile::commit(mode_t mode) {
    auto fail = [this](const char* step) {
        const int error = errno;
        discard();
        throw FileError(std::string(step) + ": " + std::strerror(error));
    };
    if (::fsync(fd_) != 0) fail("write failed while finishing the file");
    // mkostemp made the file private; give it the permissions it is meant to have.
    if (::fchmod(fd_, mode) != 0) fail("cannot set the permissions of the output");
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail("write failed while finishing the file");
    if (::rename(path_.c_str(), target_.c_str()) != 0) {
        fail("cannot rename the finished output into place");
    }
    committed_ = true;
    forgetTemporary(path_);
}

}  // namespace quillmere::audio
