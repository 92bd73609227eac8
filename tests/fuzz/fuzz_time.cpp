// The time parser of --start and --duration on any text: it never crashes, and what it
// accepts is a finite time from 0 up to the longest one allowed.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli/errors.hpp"
#include "cli/options.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const double seconds = quillmere::cli::parseTime("--start", text);
        if (!(seconds >= 0.0 && seconds <= quillmere::cli::kMaxTimeSeconds)) std::abort();
    } catch (const quillmere::cli::UsageError&) {
        // A usage error naming the option.
    }
    return 0;
}
