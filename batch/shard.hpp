// Which part of a manifest one process renders: shard K of N takes the jobs whose 1-based
// index is K modulo N, so N independent processes cover every job exactly once.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace quillmere::batch {

struct Shard {
    int k = 1;
    int n = 1;

    bool takes(int index) const { return index % n == k % n; }
    std::string name() const { return std::to_string(k) + "/" + std::to_string(n); }
};

class ShardError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "K/N" with 1 <= K <= N. Throws ShardError.
Shard parseShard(const std::string& text);

// Reads an environment variable; nothing when it is unset.
using Environment = std::function<std::optional<std::string>(const char*)>;
Environment processEnvironment();

// The shard of a Slurm array task: from SLURM_ARRAY_TASK_MIN/MAX (the task is
// ID - MIN + 1 of MAX - MIN + 1), else SLURM_ARRAY_TASK_ID of SLURM_ARRAY_TASK_COUNT; nothing
// outside an array job. Throws ShardError for values that do not form a shard (an array with
// a step or gaps, ids starting at 0 without MIN).
std::optional<Shard> shardFromSlurm(const Environment& environment);

}  // namespace quillmere::batch
