/*
 * Stats the path itself and, failing that, its parent folder, "." for a bare name, adding the file
 * name to tell new files in one folder apart.
 */
#include "file_key.hpp"

#include <sys/stat.h>

#include <filesystem>

namespace quillmere::batch {

std::optional<FileKey> fileKey(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return FileKey{st.st_dev, st.st_ino, {}};
    const std::filesystem::path p(path);
    const std::string folder = p.has_parent_path() ? p.parent_path().string() : ".";
    if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
    return FileKey{st.st_dev, st.st_ino, p.filename().string()};
}

}  // namespace quillmere::batch
