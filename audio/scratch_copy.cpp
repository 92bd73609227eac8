/*
 * Copies in pieces of up to 1 MiB at explicit offsets, then trims the target.
 */
#include "audio/scratch_copy.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace quillmere::audio {

bool copyOver(int from, int to) {
    struct stat st {};
    if (::fstat(from, &st) != 0) return false;
    std::vector<char> buffer(1 << 20);
    for (int64_t at = 0; at < st.st_size;) {
        const auto want = static_cast<std::size_t>(
            std::min<int64_t>(st.st_size - at, static_cast<int64_t>(buffer.size())));
        const ssize_t got = ::pread(from, buffer.data(), want, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        // 0 means the source shrank below the size taken above; going on would loop for ever.
        if (got <= 0) return false;
        // A write may be short; the rest follows from at + done.
        for (ssize_t done = 0; done < got;) {
            const ssize_t n =
                ::pwrite(to, buffer.data() + done, static_cast<std::size_t>(got - done),
                         static_cast<off_t>(at + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += n;
        }
        at += got;
    }
    // Without this, a longer old target would keep its tail.
    return ::ftruncate(to, st.st_size) == 0;
}

}  // namespace quillmere::audio
