/*
 * Works out which shard a process renders, either from "K/N" text or from the variables of a Slurm
 * array task. Both routes read their numbers with wholeNumber and end in checkedShard, which
 * enforces 1 <= K <= N. The environment is passed in as a function, so shardFromSlurm can run on
 * made-up values as well as on processEnvironment().
 */
#include "batch/shard.hpp"

#include <cerrno>
#include <cstdlib>

namespace quillmere::batch {

namespace {

std::optional<long> wholeNumber(const std::string& text) {
    // strtol would itself accept a sign or a leading space, so these are turned away first.
    if (text.empty() || text.front() == '-' || text.front() == '+' || text.front() == ' ') {
        return std::nullopt;
    }
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    // Parsing must reach the very end, so "3x" fails. The cap keeps later differences and the
    // casts to int from overflowing.
    if (end != text.c_str() + text.size() || errno == ERANGE || value > 1'000'000'000) {
        return std::nullopt;
    }
    return value;
}

long slurmNumber(const Environment& environment, const char* name) {
    const auto text = environment(name);
    const auto value = text ? wholeNumber(*text) : std::nullopt;
    if (!value)
        throw ShardError(std::string(name) + "='" + text.value_or("") + "' is not a whole number");
    return *value;
}

Shard checkedShard(long k, long n, const std::string& what) {
    // K may arrive here as zero or negative, as when a task id lies below the array's minimum.
    if (n < 1 || k < 1 || k > n) throw ShardError(what + " is not a shard K/N with 1 <= K <= N");
    return {static_cast<int>(k), static_cast<int>(n)};
}

}  // namespace

Shard parseShard(const std::string& text) {
    const std::size_t slash = text.find('/');
    const auto k = wholeNumber(text.substr(0, slash));
    // Without a slash, N is empty and the text is refused; in "1/2/3" the second part is "2/3",
    // which is no number.
    const auto n = slash == std::string::npos ? std::nullopt : wholeNumber(text.substr(slash + 1));
    if (!k || !n) throw ShardError("'" + text + "' is not of the form K/N");
    return checkedShard(*k, *n, "'" + text + "'");
}

Environment processEnvironment() {
    return [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value) return std::nullopt;
        return std::string(value);
    };
}

std::optional<Shard> shardFromSlurm(const Environment& environment) {
    // A variable that is set but empty still counts as an array job, and slurmNumber then throws.
    if (!environment("SLURM_ARRAY_TASK_ID")) return std::nullopt;
    const long id = slurmNumber(environment, "SLURM_ARRAY_TASK_ID");
    if (environment("SLURM_ARRAY_TASK_MIN") && environment("SLURM_ARRAY_TASK_MAX")) {
        const long low = slurmNumber(environment, "SLURM_ARRAY_TASK_MIN");
        const long high = slurmNumber(environment, "SLURM_ARRAY_TASK_MAX");
        // For tasks 5-8, task 6 gives N = 4 and K = 2. An array 0-8 with step 4 has 3 tasks but N
        // = 9, so the count below exposes it.
        const long n = high - low + 1;
        if (environment("SLURM_ARRAY_TASK_COUNT") &&
            slurmNumber(environment, "SLURM_ARRAY_TASK_COUNT") != n) {
            throw ShardError("the Slurm array " + std::to_string(low) + "-" + std::to_string(high) +
                             " has a step or gaps; give --shard K/N explicitly");
        }
        return checkedShard(id - low + 1, n,
                            "Slurm array task " + std::to_string(id) + " of " +
                                std::to_string(low) + "-" + std::to_string(high));
    }
    if (!environment("SLURM_ARRAY_TASK_COUNT")) {
        throw ShardError(
            "SLURM_ARRAY_TASK_ID is set without SLURM_ARRAY_TASK_COUNT or "
            "SLURM_ARRAY_TASK_MIN/MAX; give --shard K/N explicitly");
    }
    // With no minimum to subtract, the id itself is K, so an id of 0 is refused.
    const long n = slurmNumber(environment, "SLURM_ARRAY_TASK_COUNT");
    return checkedShard(id, n,
                        "Slurm array task " + std::to_string(id) + " of " + std::to_string(n) +
                            " (use --array=1-N)");
}

}  // namespace quillmere::batch
