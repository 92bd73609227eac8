// libsndfile's open of a file, under a time limit: a header its reader never finishes
// walking fails that one file instead of stalling a batch or shard on it.
#pragma once

#include <sndfile.h>

#include <chrono>
#include <functional>
#include <string>

namespace quillmere::audio {

// How long libsndfile may take to read a file's header once its first bytes are in memory:
// a healthy header takes milliseconds, also on a network share.
inline constexpr std::chrono::milliseconds kHeaderTimeLimit{20000};

struct HeaderOpen {
    SNDFILE* file = nullptr;  // the caller's to close
    SF_INFO info{};
    std::string error;      // libsndfile's reason when `file` is null
    bool timedOut = false;  // the open did not finish within the limit
};

// What opens a file for reading: libsndfile's open of the descriptor, which it owns from
// then on (it closes it with the file, or when the open fails).
using HeaderOpener = std::function<SNDFILE*(int fd, SF_INFO& info)>;
SNDFILE* openForReading(int fd, SF_INFO& info);

// `open` of the seekable file `fd` (whose descriptor it is given) run on a thread of its
// own, waited for at most `limit`, after the file's first bytes were read here (slow storage,
// such as a tape library's recall, is not counted in the limit). An open that does not
// finish in time is left to itself: it holds its descriptor and closes what it opened once
// it returns, if ever, and the process may end meanwhile. A thread that cannot be started
// opens the file here, without a limit.
HeaderOpen openWithinTimeLimit(int fd, std::chrono::milliseconds limit = kHeaderTimeLimit,
                               const HeaderOpener& open = openForReading);

}  // namespace quillmere::audio
