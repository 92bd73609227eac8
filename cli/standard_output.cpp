/*
 * Writes and flushes a text in one call and throws when either step fails.
 */
#include "cli/standard_output.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/errors.hpp"

namespace quillmere::cli {

void printToStandardOutput(std::string_view text, const char* what) {
    // Cleared so that a value left by an earlier call is not given as the reason.
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0 || std::ferror(stdout)) {
        // Saved at once, since the calls below may change errno.
        const int error = errno;
        std::clearerr(stdout);
        throw FileError(std::string("cannot write the ") + what + ": " +
                        (error != 0 ? std::strerror(error) : "standard output failed"));
    }
}

}  // namespace quillmere::cli
