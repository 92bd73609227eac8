#include "audio/file_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <vector>

#include "audio/file_error.hpp"

namespace quillmere::audio {

namespace fs = std::filesystem;

namespace {

FileIdentity identityOf(const struct stat& st) {
    return FileIdentity{st.st_dev, st.st_ino, {}};
}

bool isStream(mode_t mode) {
    return S_ISFIFO(mode) || S_ISCHR(mode) || S_ISSOCK(mode);
}

// Whether a symbolic link may be followed: not one in a sticky world-writable folder (such
// as /tmp) unless it belongs to this process's user or to the folder's owner, since anyone
// may plant a link there. The kernel applies the same rule only when fs.protected_symlinks
// is set.
bool mayFollow(const std::string& link, const struct stat& linkStat) {
    const fs::path parent = fs::path(link).parent_path();
    struct stat folder {};
    if (::stat(parent.empty() ? "." : parent.c_str(), &folder) != 0) return true;
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return !shared || linkStat.st_uid == ::geteuid() || linkStat.st_uid == folder.st_uid;
}

// Refuses a link of `path` (any of its folders, or itself) that must not be followed.
void checkLinksOf(const std::string& output, const std::string& path) {
    fs::path prefix;
    for (const auto& part : fs::path(path)) {
        prefix /= part;
        struct stat st {};
        if (::lstat(prefix.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
        if (!mayFollow(prefix.string(), st)) {
            throw FileError("output " + output + ": " + prefix.string() +
                            " is a symbolic link of another user in a sticky world-writable "
                            "folder; not followed");
        }
    }
}

// The path a chain of symlinks ends at, the last one possibly dangling; every link on the
// way is one that may be followed.
std::string followLinks(const std::string& path) {
    std::string current = path;
    for (int depth = 0; depth < 40; ++depth) {
        checkLinksOf(path, current);
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t n = ::readlink(current.c_str(), target.data(), PATH_MAX);
        if (n < 0) return current;
        const fs::path next(std::string(target.data(), static_cast<std::size_t>(n)));
        current =
            next.is_absolute() ? next.string() : (fs::path(current).parent_path() / next).string();
    }
    throw FileError("output " + path + ": too many levels of symbolic links");
}

bool isLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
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
    if (kind != OutputKind::kExistingFile) return true;
    if ((mode & 0222) == 0) return false;
    return ::geteuid() == 0 || ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0;
}

std::string OutputTarget::folderPath() const {
    return directoryOf(file);
}

std::string OutputTarget::name() const {
    return fs::path(file).filename().string();
}

OutputTarget inspectOutput(const std::string& path) {
    if (path.empty()) throw FileError("output name is empty");
    OutputTarget target;
    target.path = path;
    target.file = path;
    struct stat st {};
    if (isStandardStream(path)) {
        target.kind = OutputKind::kStream;
        if (::fstat(STDOUT_FILENO, &st) != 0) throw FileError("standard output is closed");
        target.identity = identityOf(st);
        return target;
    }
    // Before anything is followed: the links on the way must be ones that may be.
    target.file = followLinks(path);
    target.throughLink = isLink(path);
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw FileError("output " + path + " is a directory");
        target.identity = identityOf(st);
        if (isStream(st.st_mode)) {
            target.kind = OutputKind::kStream;
            return target;
        }
        target.kind = OutputKind::kExistingFile;
        target.mode = st.st_mode & 07777;
        target.owner = st.st_uid;
        target.group = st.st_gid;
    }
    // The folder of the file to create or replace (for a symlink to nothing, the file it
    // names is created).
    const std::string dir = directoryOf(target.file);
    struct stat dirStat {};
    if (::stat(dir.c_str(), &dirStat) != 0 || !S_ISDIR(dirStat.st_mode)) {
        throw FileError("output directory " + dir + " does not exist");
    }
    target.folder = identityOf(dirStat);
    if (target.kind == OutputKind::kNewFile) {
        target.identity = target.folder;
        target.identity.newName = target.name();
    }
    return target;
}

int openCheckedFolder(const OutputTarget& target) {
    const std::string dir = target.folderPath();
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder this process may write but not list: a path descriptor does for the rest.
    if (fd < 0 && errno == EACCES) fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        throw FileError("cannot open the output directory " + dir + ": " + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !(identityOf(st) == target.folder)) {
        ::close(fd);
        throw FileError("output directory " + dir +
                        " is another directory than when the output was checked; not written");
    }
    return fd;
}

int openCheckedStream(const OutputTarget& target) {
    if (isStandardStream(target.path)) {
        const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        if (fd < 0)
            throw FileError("cannot write to standard output: " +
                            std::string(std::strerror(errno)));
        return fd;
    }
    // Only a link that was there when checked is followed; what is opened must be what was
    // checked (a FIFO swapped for a link or a hard link to some other file is refused).
    const int noFollow = target.throughLink ? 0 : O_NOFOLLOW;
    const int fd = ::open(target.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | noFollow);
    if (fd < 0) {
        if (errno == ELOOP) {
            throw FileError("output " + target.path +
                            " is a symbolic link now, not the stream that was checked; not "
                            "written");
        }
        throw FileError("cannot open output " + target.path + ": " + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !(identityOf(st) == target.identity)) {
        ::close(fd);
        throw FileError("output " + target.path +
                        " is another file than the stream that was checked; not written");
    }
    return fd;
}

std::string changedSinceCheck(int folder, const OutputTarget& target) {
    struct stat st {};
    const bool present = ::fstatat(folder, target.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (target.kind == OutputKind::kNewFile) {
        return present ? "appeared while it was written" : "";
    }
    if (!present || !(identityOf(st) == target.identity)) {
        return "was replaced by another file while it was written";
    }
    if ((st.st_mode & 0222) == 0) return "lost its write permission while it was written";
    return "";
}

}  // namespace quillmere::audio
