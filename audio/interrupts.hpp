// Temporary files that are still being written are removed when the process is interrupted
// (SIGINT, SIGTERM, SIGHUP) or its output pipe closes (SIGPIPE, or EPIPE from a write), so a
// cancelled run leaves nothing behind.
#pragma once

#include <functional>
#include <string>

namespace quillmere::audio {

// Blocks the four signals in the calling thread, and so in every thread it starts later,
// and starts the thread that receives them: it removes the registered temporaries, then
// ends the process by the same signal. Call once from main before starting other threads.
void removeTemporariesOnInterrupt();

// What a write that failed with EPIPE calls (SIGPIPE raised by a write goes to the blocked
// writing thread, not to the receiving one): removes the temporaries and ends the process
// by SIGPIPE, as a tool whose reader went away is expected to.
[[noreturn]] void endByBrokenPipe();

// mkostemp(pattern) with the new file registered for removal; returns the descriptor, or
// -1 with errno set. `pattern` receives the file's name.
int createTemporary(std::string& pattern);

// `create()` (which makes a file named `path` and returns its descriptor, or -1) run with
// the file registered for removal: an interruption removes it whenever it happened.
int createRegisteredTemporary(const std::string& path, const std::function<int()>& create);

// While one is alive, an interruption waits: the clean-up and the end of the process come
// only once every such section is over. It covers the short step that must not be cut in
// two, such as putting an output in place and then recording that it is complete. A section
// begun after an interruption arrived waits for the end of the process instead.
class UninterruptedSection {
  public:
    UninterruptedSection() = default;
    ~UninterruptedSection() { end(); }
    UninterruptedSection(const UninterruptedSection&) = delete;
    UninterruptedSection& operator=(const UninterruptedSection&) = delete;

    void begin();  // idempotent
    void end();    // idempotent

  private:
    bool active_ = false;
};

// Unregisters a path once it was removed or put in place.
void forgetTemporary(const std::string& path);

}  // namespace quillmere::audio
