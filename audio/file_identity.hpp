// Whether two paths name the same file, by device and inode where the files exist.
#pragma once

#include <string>

namespace quillmere::audio {

// The second path may not exist yet: then the two are compared by their canonical names.
bool sameFile(const std::string& a, const std::string& b);

}  // namespace quillmere::audio
