// The completion-record parser on any text: it never crashes, recurses without bound or
// takes a number it cannot hold; a record it accepts has counts in range.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "batch/record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const auto record = quillmere::batch::parseRecord(text);
        if (record.frames < 0 || record.outputDigest.size < 0 || record.inputFingerprint.size < 0 ||
            !record.summary.is_object()) {
            std::abort();
        }
    } catch (const std::exception&) {
        // Not a record: the job is rendered again.
    }
    return 0;
}
