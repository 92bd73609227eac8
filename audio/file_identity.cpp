#include "file_identity.hpp"

#include <filesystem>

namespace quillmere::audio {

namespace fs = std::filesystem;

bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    if (fs::exists(b, ec)) return fs::equivalent(a, b, ec);
    const fs::path canonicalA = fs::weakly_canonical(a, ec);
    if (ec) return false;
    const fs::path canonicalB = fs::weakly_canonical(b, ec);
    return !ec && canonicalA == canonicalB;
}

}  // namespace quillmere::audio
