/*
 * Turns paths into device and inode pairs, so two spellings of one file compare equal, and decides
 * how an output will be written. inspectOutput handles standard output first, then whatever stat
 * finds, and last a name that does not exist yet. That last case uses the directory's identity
 * plus the file name, since a file still to be created has no inode.
 */
#include "file_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <vector>

#include "file_error.hpp"

namespace quillmere::audio {

namespace fs = std::filesystem;

namespace {

FileIdentity identityOf(const struct stat& st) {
    return FileIdentity{st.st_dev, st.st_ino, {}};
}

bool isStream(mode_t mode) {
    return S_ISFIFO(mode) || S_ISCHR(mode) || S_ISSOCK(mode);
}

// The path a chain of symlinks ends at, the last one possibly dangling.
std::string followLinks(const std::string& path) {
    std::string current = path;
    // Bounds a chain that loops: stat fails on such a path, inspectOutput falls through to this
    // function, and following the fortieth link leads to the throw.
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t n = ::readlink(current.c_str(), target.data(), PATH_MAX);
        if (n < 0) return current;
        const fs::path next(std::string(target.data(), static_cast<std::size_t>(n)));
        // A relative target counts from the link's own directory, not the working one: /a/link
        // pointing to b/c gives /a/b/c.
        current =
            next.is_absolute() ? next.string() : (fs::path(current).parent_path() / next).string();
    }
    throw FileError("output " + path + ": too many levels of symbolic links");
}

std::string directoryOf(const std::string& file) {
    const fs::path path(file);
    return path.has_parent_path() ? path.parent_path().string() : std::string(".");
}

}  // namespace

std::optional<FileIdentity> inputIdentity(const std::string& path) {
    struct stat st {};
    const int result =
        isStandardStream(path) ? ::fstat(STDIN_FILENO, &st) : ::stat(path.c_str(), &st);
    if (result != 0) return std::nullopt;
    return identityOf(st);
}

std::optional<FileIdentity> standardOutputIdentity() {
    struct stat st {};
    if (::fstat(STDOUT_FILENO, &st) != 0) return std::nullopt;
    return identityOf(st);
}

bool OutputTarget::writable() const {
    if (kind != OutputKind::ExistingFile) return true;
    // Tested before the root shortcut, so mode 0444 is refused for root as well, while 0644 goes
    // on to the next test.
    if ((mode & 0222) == 0) return false;
    return ::geteuid() == 0 || ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0;
}

OutputTarget inspectOutput(const std::string& path) {
    if (path.empty()) throw FileError("output name is empty");
    OutputTarget target;
    target.path = path;
    target.file = path;
    struct stat st {};
    if (isStandardStream(path)) {
        target.kind = OutputKind::Stream;
        if (::fstat(STDOUT_FILENO, &st) != 0) throw FileError("standard output is closed");
        target.identity = identityOf(st);
        return target;
    }
    // stat follows symlinks, so a link to a FIFO is a stream and a link to a file takes that
    // file's identity.
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw FileError("output " + path + " is a directory");
        target.identity = identityOf(st);
        if (isStream(st.st_mode)) {
            target.kind = OutputKind::Stream;
            return target;
        }
        target.kind = OutputKind::ExistingFile;
        target.file = followLinks(path);
        target.mode = st.st_mode & 07777;
        target.owner = st.st_uid;
        target.group = st.st_gid;
        return target;
    }
    // Nothing there yet, or a symlink to nothing: the file it names is created.
    target.file = followLinks(path);
    const std::string dir = directoryOf(target.file);
    struct stat dirStat {};
    if (::stat(dir.c_str(), &dirStat) != 0 || !S_ISDIR(dirStat.st_mode)) {
        throw FileError("output directory " + dir + " does not exist");
    }
    // out.wav and ./out.wav both become this directory's device and inode with the name out.wav,
    // so they compare equal before either exists.
    target.identity = identityOf(dirStat);
    target.identity.newName = fs::path(target.file).filename().string();
    return target;
}

}  // namespace quillmere::audio
