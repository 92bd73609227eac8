#include "audio/temporary_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "audio/file_error.hpp"
#include "audio/interrupts.hpp"

namespace quillmere::audio {

namespace {

// The process's umask, read once during static initialisation (before any thread runs),
// since reading it means setting it.
const mode_t kUmask = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}();

constexpr std::string_view kPrefix = ".quillmere-";
constexpr std::size_t kRandomLength = 6;
constexpr std::string_view kNameLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string randomHiddenName() {
    unsigned char bytes[kRandomLength];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // Only when the kernel has no getrandom: any varying bits will do for a name that
        // is created exclusively.
        const unsigned long seed = static_cast<unsigned long>(::clock()) ^
                                   static_cast<unsigned long>(::getpid()) ^
                                   reinterpret_cast<std::uintptr_t>(&bytes);
        for (std::size_t i = 0; i < kRandomLength; ++i) bytes[i] = (seed >> (4 * i)) & 0xff;
    }
    std::string name(kPrefix);
    for (const unsigned char b : bytes) name += kNameLetters[b % kNameLetters.size()];
    return name;
}

bool isHiddenName(std::string_view name) {
    if (!name.starts_with(kPrefix) || name.size() != kPrefix.size() + kRandomLength) return false;
    name.remove_prefix(kPrefix.size());
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return kNameLetters.find(c) != std::string_view::npos; });
}

std::string procPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// Links the unnamed file `fd` into `folder` under `name`; fails with EEXIST when the name
// is taken.
int linkUnnamed(int fd, int folder, const std::string& name) {
    if (::linkat(AT_FDCWD, procPath(fd).c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return 0;
    }
    if (errno != ENOENT) return -1;
    // No /proc: AT_EMPTY_PATH, which needs CAP_DAC_READ_SEARCH on older kernels.
    return ::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH);
}

// renameat() that fails with EEXIST instead of replacing a file that exists.
int renameWithoutReplacing(int folder, const char* from, const char* to) {
    if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without RENAME_NOREPLACE: link() refuses an existing name too.
    if (::linkat(folder, from, folder, to, 0) != 0) return -1;
    ::unlinkat(folder, from, 0);
    return 0;
}

using Attributes = std::vector<std::pair<std::string, std::vector<char>>>;

// The names in a list from listxattr.
std::vector<std::string> attributeNames(const std::vector<char>& list) {
    std::vector<std::string> names;
    for (std::size_t at = 0; at < list.size();) {
        const std::string name(list.data() + at);
        at += name.size() + 1;
        if (!name.empty()) names.push_back(name);
    }
    return names;
}

// listxattr and getxattr through either a descriptor or a path.
struct AttributeSource {
    int fd = -1;
    std::string path;  // used when fd < 0

    ssize_t list(char* buffer, std::size_t size) const {
        return fd >= 0 ? ::flistxattr(fd, buffer, size) : ::listxattr(path.c_str(), buffer, size);
    }
    ssize_t get(const std::string& name, void* buffer, std::size_t size) const {
        return fd >= 0 ? ::fgetxattr(fd, name.c_str(), buffer, size)
                       : ::getxattr(path.c_str(), name.c_str(), buffer, size);
    }
};

// Every extended attribute this process can see; empty where the file system has none.
Attributes readAttributes(const AttributeSource& source) {
    Attributes attributes;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = source.list(nullptr, 0);
        if (size < 0 && (errno == ENOTSUP || errno == ENOSYS)) return {};
        if (size < 0) throw FileError(std::strerror(errno));
        std::vector<char> list(static_cast<std::size_t>(size));
        const ssize_t got = source.list(list.data(), list.size());
        if (got < 0 && errno == ERANGE) continue;  // it grew meanwhile
        if (got < 0) throw FileError(std::strerror(errno));
        list.resize(static_cast<std::size_t>(got));
        attributes.clear();
        for (const auto& name : attributeNames(list)) {
            std::vector<char> value;
            ssize_t length = source.get(name, nullptr, 0);
            if (length >= 0) {
                value.resize(static_cast<std::size_t>(length));
                length = source.get(name, value.data(), value.size());
            }
            if (length < 0 && errno == ENODATA) continue;  // removed meanwhile
            if (length < 0)
                throw FileError("extended attribute " + name + ": " + std::strerror(errno));
            value.resize(static_cast<std::size_t>(length));
            attributes.emplace_back(name, std::move(value));
        }
        return attributes;
    }
    throw FileError("its extended attributes keep changing");
}

// The attributes of the entry `name` of `folder`, which must be the file `identity`.
Attributes attributesOfTarget(int folder, const std::string& name, const FileIdentity& identity) {
    // O_PATH opens even a file this process may not read; its attributes are then read
    // through /proc, which follows the descriptor, not a name.
    const int fd = ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throw FileError(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_dev != identity.device || st.st_ino != identity.inode) {
        ::close(fd);
        throw FileError("it was replaced by another file while it was written");
    }
    try {
        Attributes attributes = readAttributes({-1, procPath(fd)});
        ::close(fd);
        return attributes;
    } catch (...) {
        ::close(fd);
        throw;
    }
}

// Folders already cleared of stale temporaries by this process.
std::mutex clearedLock;
std::set<std::pair<dev_t, ino_t>> clearedFolders;

void removeStaleTemporariesOnce(int folder) {
    struct stat st {};
    if (::fstat(folder, &st) != 0) return;
    {
        const std::lock_guard<std::mutex> lock(clearedLock);
        if (!clearedFolders.insert({st.st_dev, st.st_ino}).second) return;
    }
    removeStaleTemporaries(folder);
}

}  // namespace

mode_t newFileMode() {
    return 0666 & ~kUmask;
}

int removeStaleTemporaries(int folder) {
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return 0;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return 0;
    }
    std::vector<std::string> candidates;
    while (const dirent* entry = ::readdir(dir)) {
        if (isHiddenName(entry->d_name)) candidates.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    int removed = 0;
    const time_t now = ::time(nullptr);
    for (const auto& name : candidates) {
        const int fd =
            ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        // A file of ours still being written is held (flock) by the process writing it.
        const bool stale = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                           st.st_uid == ::geteuid() && now - st.st_mtime > kStaleTemporarySeconds &&
                           ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (stale && ::unlinkat(folder, name.c_str(), 0) == 0) ++removed;
        ::close(fd);
    }
    return removed;
}

TemporaryFile::TemporaryFile(const OutputTarget& target) : target_(target) {
    folder_ = openCheckedFolder(target_);
    removeStaleTemporariesOnce(folder_);
    createUnnamed();
    if (fd_ < 0) createNamed();
    // Held while the file lives, so that no other run takes it for a stale one.
    ::flock(fd_, LOCK_EX | LOCK_NB);
}

TemporaryFile::~TemporaryFile() {
    if (!committed_) discard();
    if (folder_ >= 0) ::close(folder_);
}

void TemporaryFile::createUnnamed() {
    fd_ = ::openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

void TemporaryFile::createNamed() {
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        const std::string name = randomHiddenName();
        const std::string path = target_.folderPath() + "/" + name;
        fd_ = createRegisteredTemporary(path, [&] {
            return ::openat(folder_, name.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        });
        if (fd_ >= 0) {
            name_ = name;
            registered_ = path;
        } else if (errno != EEXIST) {
            break;
        }
    }
    if (fd_ < 0) {
        throw FileError("cannot create a file in " + target_.folderPath() + ": " +
                        std::strerror(errno));
    }
}

void TemporaryFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!name_.empty()) {
        ::unlinkat(folder_, name_.c_str(), 0);
        forgetTemporary(registered_);
        name_.clear();
    }
}

void TemporaryFile::syncData() {
    if (::fsync(fd_) != 0) {
        throw FileError(std::string("write failed while finishing the file: ") +
                        std::strerror(errno));
    }
}

void TemporaryFile::givePermissions() {
    const bool replacing = target_.exists();
    if (replacing && ::fchown(fd_, target_.owner, target_.group) != 0) {
        // Only root may give a file away; anyone else's replacement is simply theirs.
    }
    if (replacing) carryAttributes();
    // The file was created private; give it the permissions it is meant to have (after the
    // ACL, whose mask these group bits then are).
    if (::fchmod(fd_, replacing ? target_.mode : newFileMode()) != 0) {
        throw FileError(std::string("cannot set the permissions of the output: ") +
                        std::strerror(errno));
    }
}

void TemporaryFile::carryAttributes() {
    Attributes old;
    try {
        old = attributesOfTarget(folder_, target_.name(), target_.identity);
    } catch (const FileError& e) {
        throw FileError("output " + target_.path + ": cannot read its extended attributes (" +
                        e.what() + "), which its replacement must keep; not replaced");
    }
    // What the new file got from its folder (a default ACL) and the old one did not have.
    for (const auto& attribute : readAttributes({fd_, {}})) {
        const std::string& name = attribute.first;
        const bool kept = std::any_of(old.begin(), old.end(),
                                      [&](const auto& other) { return other.first == name; });
        if (!kept) ::fremovexattr(fd_, name.c_str());
    }
    for (const auto& [name, value] : old) {
        if (::fsetxattr(fd_, name.c_str(), value.data(), value.size(), 0) != 0) {
            throw FileError("output " + target_.path + " has the extended attribute " + name +
                            ", which its replacement cannot be given (" + std::strerror(errno) +
                            "); not replaced");
        }
    }
}

void TemporaryFile::checkTargetUnchanged() {
    const std::string why = changedSinceCheck(folder_, target_);
    if (!why.empty()) {
        errno = 0;
        throw FileError("output " + target_.path + " " + why + "; not replaced");
    }
}

void TemporaryFile::putNamedInPlace() {
    const int renamed =
        target_.exists() ? ::renameat(folder_, name_.c_str(), folder_, target_.name().c_str())
                         : renameWithoutReplacing(folder_, name_.c_str(), target_.name().c_str());
    if (renamed != 0) {
        if (errno == EEXIST) {
            throw FileError("output " + target_.path +
                            " appeared while it was written; not replaced");
        }
        throw FileError(std::string("cannot rename the finished output into place: ") +
                        std::strerror(errno));
    }
    forgetTemporary(registered_);
    name_.clear();
}

void TemporaryFile::putUnnamedInPlace() {
    if (!target_.exists()) {
        if (linkUnnamed(fd_, folder_, target_.name()) != 0) {
            if (errno == EEXIST) {
                throw FileError("output " + target_.path +
                                " appeared while it was written; not replaced");
            }
            throw FileError(std::string("cannot link the finished output into place: ") +
                            std::strerror(errno));
        }
        return;
    }
    // A link cannot replace a file: the finished file gets a hidden name first, for as long
    // as the rename over the target takes.
    for (int attempt = 0; attempt < 100 && name_.empty(); ++attempt) {
        const std::string name = randomHiddenName();
        const std::string path = target_.folderPath() + "/" + name;
        const int linked = createRegisteredTemporary(
            path, [&] { return linkUnnamed(fd_, folder_, name) == 0 ? 0 : -1; });
        if (linked == 0) {
            name_ = name;
            registered_ = path;
        } else if (errno != EEXIST) {
            throw FileError(std::string("cannot link the finished output into place: ") +
                            std::strerror(errno));
        }
    }
    if (name_.empty()) throw FileError("cannot find a free name for the finished output");
    putNamedInPlace();
}

void TemporaryFile::putInPlace() {
    checkTargetUnchanged();
    if (name_.empty()) {
        putUnnamedInPlace();
    } else {
        putNamedInPlace();
    }
}

void TemporaryFile::syncFolder() {
    // The new name is on disk too, so the output survives a power cut once this returns.
    // (EBADF: a folder this process may not list, open only as a path.)
    if (::fsync(folder_) != 0 && errno != EINVAL && errno != EBADF) {
        throw FileError(std::string("cannot sync the output's directory: ") + std::strerror(errno));
    }
}

void TemporaryFile::commit(const std::function<void(int)>& beforePutInPlace) {
    try {
        syncData();
        checkTargetUnchanged();  // before anything is taken over from it
        givePermissions();
        if (beforePutInPlace) beforePutInPlace(fd_);
        putInPlace();
    } catch (...) {
        discard();
        throw;
    }
    committed_ = true;
    const int fd = fd_;
    fd_ = -1;
    const bool closed = ::close(fd) == 0;
    syncFolder();
    if (!closed) {
        throw FileError(std::string("write failed while finishing the file: ") +
                        std::strerror(errno));
    }
}

}  // namespace quillmere::audio
