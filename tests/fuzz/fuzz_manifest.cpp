// The manifest parser on any text: it never crashes, and no path it accepts holds a control
// character (which would make the checks and the system calls see different names).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "batch/manifest.hpp"

namespace {

bool holdsControl(const std::string& path) {
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> problems;
    const auto entries = quillmere::batch::parseManifest(text, "base", "m.tsv", problems);
    for (const auto& entry : entries) {
        if (holdsControl(entry.input) || holdsControl(entry.output) || entry.line < 1) std::abort();
    }
    return 0;
}
