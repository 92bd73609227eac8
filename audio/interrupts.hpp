// Temporary files that are still being written are removed when the process is interrupted
// (SIGINT, SIGTERM, SIGHUP), so a cancelled run leaves nothing behind.
#pragma once

#include <string>

namespace quillmere::audio {

// Blocks the three signals in the calling thread, and so in every thread it starts later,
// and starts the thread that receives them: it removes the registered temporaries, then
// ends the process by the same signal. Call once from main before starting other threads.
void removeTemporariesOnInterrupt();

// mkostemp(pattern) with the new file registered for removal; returns the descriptor, or
// -1 with errno set. `pattern` receives the file's name.
int createTemporary(std::string& pattern);

// Registers or unregisters a path for removal on interruption.
void rememberTemporary(const std::string& path);
void forgetTemporary(const std::string& path);

}  // namespace quillmere::audio
