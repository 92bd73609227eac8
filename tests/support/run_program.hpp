// Running a built program (the quillmere binary, say) as a child process, the way a user runs
// it: stdin from /dev/null, stdout and stderr captured.
#pragma once

#include <string>
#include <vector>

namespace quillmere::testing {

struct RunResult {
    int exitCode = -1;  // the exit status, or 128 + the signal that ended the program
    std::string out;
    std::string err;
};

struct RunLimits {
    long fileSizeLimit = 0;  // RLIMIT_FSIZE in bytes for the child, 0 for none
};

// Runs `program` with `args`; its stdout and stderr go through files in `captureDir`, which are
// removed afterwards. Throws std::runtime_error when the program cannot be started.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& captureDir, RunLimits limits = {});

}  // namespace quillmere::testing
