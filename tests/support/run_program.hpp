// Running a built program (the quillmere binary, say) as a child process, the way a user runs
// it: stdin from /dev/null, stdout and stderr captured (or as RunLimits asks).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quillmere::testing {

struct RunResult {
    int exitCode = -1;  // the exit status, or 128 + the signal that ended the program
    std::string out;
    std::string err;
};

// How the child runs; the defaults are an ordinary user's run with nothing attached.
struct RunLimits {
    long fileSizeLimit = 0;  // RLIMIT_FSIZE in bytes for the child, 0 for none
    // When set (and the tests run as root): the child drops to this user. A program the user
    // cannot reach (a checkout under a folder of mode 700) runs from a copy the user can.
    uid_t user = 0;
    gid_t group = 0;
    std::string standardInput{};   // a file (or FIFO) the child reads as stdin; "": /dev/null
    std::string standardOutput{};  // a path the child's stdout goes to; "": captured in `out`
    bool terminalStderr = false;   // stderr is a pseudo-terminal; what it shows is in `err`
};

// Runs `program` with `args`; its stdout and stderr go through files in `captureDir`, which are
// removed afterwards. Throws std::runtime_error when the program cannot be started.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& captureDir, RunLimits limits = {});

}  // namespace quillmere::testing
