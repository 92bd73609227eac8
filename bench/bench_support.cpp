/*
 * Synthesises a stereo test file and runs quillmere as a child process in two steps, so a caller
 * can do other work or start more children between them. Each pid from startQuillmere needs one
 * finishQuillmere, which both collects the child and turns a bad exit into an exception.
 */
#include "bench_support.hpp"

#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace quillmere::bench {

void writeProgramme(const std::string& path, int seconds, uint32_t seed) {
    const int64_t frames = static_cast<int64_t>(seconds) * kRate;
    std::vector<float> samples(2 * frames);
    uint32_t s = seed;
    // A 32-bit xorshift: the seed must not be 0, since that state stays 0 for good. Dividing by
    // 2^32 keeps the result below 1.
    auto next = [&s] {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return static_cast<double>(s) / 4294967296.0;
    };
    for (int64_t i = 0; i < frames; ++i) {
        for (int c = 0; c < 2; ++c) {
            double v =
                0.05 * std::sin(0.02 * (c + 1) * static_cast<double>(i)) + 0.01 * (next() - 0.5);
            if (next() < 0.0005) v += next() < 0.5 ? 0.6 : -0.6;
            samples[2 * i + c] = static_cast<float>(v);
        }
    }
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) throw std::runtime_error(path + ": " + sf_strerror(nullptr));
    sf_writef_float(file, samples.data(), frames);
    sf_close(file);
}

std::string makeScratchFolder() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp overwrites the X's in place, so the same string
    // then holds the real name.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quillmere-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

pid_t startQuillmere(std::vector<std::string> args) {
    args.insert(args.begin(), QUILLMERE_BINARY);
    // These pointers refer to the strings in `args`, so `args` must not change between here and
    // the spawn.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot run quillmere");
    return pid;
}

void finishQuillmere(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal has no exit status, so WIFEXITED has to be tested first.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("quillmere failed");
    }
}

}  // namespace quillmere::bench
