#include "temporary_file.hpp"

#include <fcntl.h>
#include <stdio.h>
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

std::string directoryOf(const std::string& file) {
    const fs::path path(file);
    return path.has_parent_path() ? path.parent_path().string() : std::string(".");
}

// rename() that fails with EEXIST instead of replacing a file that exists.
int renameWithoutReplacing(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without RENAME_NOREPLACE: link() refuses an existing name too.
    if (::link(from, to) != 0) return -1;
    ::unlink(from);
    return 0;
}

}  // namespace

mode_t newFileMode() {
    return 0666 & ~kUmask;
}

TemporaryFile::TemporaryFile(const OutputTarget& target) : target_(target) {
    const std::string dir = directoryOf(target.file);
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

void TemporaryFile::commit() {
    auto fail = [this](const char* step) {
        const int error = errno;
        discard();
        throw FileError(std::string(step) + ": " + std::strerror(error));
    };
    if (::fsync(fd_) != 0) fail("write failed while finishing the file");
    const bool replacing = target_.exists();
    if (replacing && ::fchown(fd_, target_.owner, target_.group) != 0) {
        // Only root may give a file away; anyone else's replacement is simply theirs.
    }
    // mkostemp made the file private; give it the permissions it is meant to have.
    if (::fchmod(fd_, replacing ? target_.mode : newFileMode()) != 0) {
        fail("cannot set the permissions of the output");
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail("write failed while finishing the file");
    const int renamed = replacing ? ::rename(path_.c_str(), target_.file.c_str())
                                  : renameWithoutReplacing(path_.c_str(), target_.file.c_str());
    if (renamed != 0) {
        if (errno == EEXIST) {
            errno = 0;
            discard();
            throw FileError("output " + target_.path +
                            " appeared while it was written; not replaced");
        }
        fail("cannot rename the finished output into place");
    }
    committed_ = true;
    forgetTemporary(path_);
}

}  // namespace quillmere::audio
