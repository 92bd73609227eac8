/*
 * Writes a byte string through an OutputFile and rewords any FileError so that it names the path
 * and the kind of file.
 */
#include "audio/whole_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "audio/file_error.hpp"
#include "audio/interrupts.hpp"
#include "audio/output_file.hpp"

namespace quillmere::audio {

namespace {

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // A write may take only part of the bytes; the loop goes on with the rest.
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EPIPE) endByBrokenPipe();
        if (n <= 0) throw FileError(n < 0 ? std::strerror(errno) : "nothing written");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

void writeWholeFile(const OutputTarget& target, std::string_view bytes, const char* what) {
    try {
        OutputFile file(target);
        writeAll(file.descriptor(), bytes);
        // Reached only when every byte was written; its own errors get the path too.
        file.finish();
    } catch (const FileError& e) {
        throw FileError(target.path + ": cannot write the " + what + ": " + e.what());
    }
}

}  // namespace quillmere::audio
