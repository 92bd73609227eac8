/*
 * Opens the destination of an output and ends it in finish(). A stream's descriptor is owned and
 * closed here, while a file's belongs to the TemporaryFile and is only borrowed; whether
 * temporary_ is set tells the two apart.
 */
#include "audio/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "audio/file_error.hpp"
#include "audio/temporary_file.hpp"

namespace quillmere::audio {

namespace {

bool isPipeDescriptor(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

}  // namespace

OutputFile::OutputFile(const OutputTarget& target) : target_(target) {
    if (target.kind == OutputKind::kStream) {
        fd_ = openCheckedStream(target);
        // The destructor does not run when a constructor throws, so the terminal's descriptor has
        // to be closed here.
        if (::isatty(fd_) == 1) {
            ::close(fd_);
            fd_ = -1;
            throw FileError("will not write audio to the terminal " + target.path +
                            " (redirect it to a file or a pipe)");
        }
        pipe_ = isPipeDescriptor(fd_);
        return;
    }
    temporary_ = std::make_unique<TemporaryFile>(target);
    fd_ = temporary_->descriptor();
}

OutputFile::~OutputFile() {
    if (!temporary_ && fd_ >= 0) ::close(fd_);
}

void OutputFile::finish(const std::function<void(int)>& beforePutInPlace) {
    if (temporary_) {
        fd_ = -1;
        temporary_->commit(beforePutInPlace);
        return;
    }
    if (beforePutInPlace) beforePutInPlace(-1);
    const int fd = fd_;
    // Cleared before the close, so that the destructor does not close the same number again when
    // this throws.
    fd_ = -1;
    if (::close(fd) != 0) {
        throw FileError(std::string("write failed while finishing: ") + std::strerror(errno));
    }
}

}  // namespace quillmere::audio
