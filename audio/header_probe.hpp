// Reading a file's header through libsndfile first in a child process, under a time limit:
// a header its reader never finishes walking (or crashes on) fails that one file, instead of
// stalling a batch or shard on it, or ending the whole process.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace quillmere::audio {

// How long libsndfile may take to read a file's header once its first bytes are in memory:
// a healthy header takes milliseconds, also on a network share.
inline constexpr std::chrono::milliseconds kHeaderTimeLimit{20000};

// Runs `open` in a forked child that does nothing else and ends with it, waiting for it at
// most `limit`. Empty when the child finished, whatever `open` returned (the caller's own
// open then says what is wrong with the file), and when no child could be started (the file
// is then opened unguarded); otherwise why the file must not be opened in this process: the
// child was stopped at the limit, or a signal ended it. The child is gone on return.
std::optional<std::string> probeInChild(const std::function<bool()>& open,
                                        std::chrono::milliseconds limit);

// probeInChild with libsndfile's open of the seekable file `fd`, after its first bytes were
// read here (slow storage, such as a tape library's recall, is not counted in the limit).
// Leaves the file position at 0, where libsndfile expects a file to begin.
std::optional<std::string> probeHeader(int fd, std::chrono::milliseconds limit = kHeaderTimeLimit);

}  // namespace quillmere::audio
