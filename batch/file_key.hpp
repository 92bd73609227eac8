// Which file a path names, for telling whether two paths are the same file: an existing file
// by its device and inode (so hard links, symlinks and different spellings all match), a file
// that does not exist yet by its folder's device and inode and its name.
#pragma once

#include <sys/types.h>

#include <compare>
#include <optional>
#include <string>

namespace quillmere::batch {

struct FileKey {
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;  // empty for an existing file; its name in the folder otherwise

    auto operator<=>(const FileKey&) const = default;
};

// The key of `path`, or nothing when neither the file nor its folder exists.
std::optional<FileKey> fileKey(const std::string& path);

}  // namespace quillmere::batch
