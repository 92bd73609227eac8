#include "tests/support/run_program.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <thread>

namespace quillmere::testing {

namespace {

// Reads the whole file and then deletes it; a file that cannot be opened gives an empty string.
std::string takeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    return text;
}

// The parent's end of a pseudo-terminal, read by a thread until the child side closes.
class Terminal {
  public:
    Terminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        slavePath_ = ::ptsname(master_);
        // Held open until the child is done, so that reading never meets a closed side.
        slave_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0) throw std::runtime_error("cannot open the pseudo-terminal");
    }
    ~Terminal() {
        finish();
        ::close(master_);
    }
    const std::string& slaveName() const { return slavePath_; }
    void startReading() {
        reader_ = std::thread([this] {
            char buffer[4096];
            for (ssize_t n; (n = ::read(master_, buffer, sizeof buffer)) > 0;) {
                shown_.append(buffer, static_cast<std::size_t>(n));
            }
        });
    }
    std::string finish() {
        if (slave_ >= 0) ::close(slave_);
        slave_ = -1;
        if (reader_.joinable()) reader_.join();
        return shown_;
    }

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
    std::thread reader_;
    std::string shown_;
};

// Whether `user` can run `program`: a child drops to the user and asks (access() checks the
// search permission of every folder on the way and the program's own execute bit).
bool runnableBy(const std::string& program, uid_t user, gid_t group) {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("cannot check " + program + ": fork failed");
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0) {
            ::_exit(2);
        }
        ::_exit(::access(program.c_str(), X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A copy of a program in a fresh folder of its own that every user may enter (mode 755, owned
// by root), for a user who cannot reach the original: a checkout under a folder of mode 700
// (root's home, a mktemp -d) holds the built programs where only root gets through. The
// programs link no library of the build tree, so the file alone runs anywhere. The folder
// goes with the object.
class ReachableCopy {
  public:
    ReachableCopy(const std::string& program, uid_t user, gid_t group) {
        namespace fs = std::filesystem;
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base && *base ? base : "/tmp") + "/quillmere-program-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a folder for a copy of " + program);
        }
        folder = pattern;
        path = folder + "/" + fs::path(program).filename().string();
        std::error_code ec;
        fs::copy_file(program, path, ec);
        if (ec || ::chmod(path.c_str(), 0755) != 0 || ::chmod(folder.c_str(), 0755) != 0) {
            throw std::runtime_error("cannot copy " + program + " into " + folder);
        }
        if (!runnableBy(path, user, group)) {
            throw std::runtime_error("user " + std::to_string(user) + " can run neither " +
                                     program + " nor its copy in " + folder +
                                     "; set TMPDIR to a folder every user can enter");
        }
    }
    ~ReachableCopy() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    ReachableCopy(const ReachableCopy&) = delete;
    ReachableCopy& operator=(const ReachableCopy&) = delete;

    std::string path;

  private:
    std::string folder;
};

}  // namespace

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& captureDir, RunLimits limits) {
    const std::string outPath =
        limits.standardOutput.empty() ? captureDir + "/.stdout" : limits.standardOutput;
    const std::string errPath = captureDir + "/.stderr";
    const std::string inPath = limits.standardInput.empty() ? "/dev/null" : limits.standardInput;
    const bool dropsPrivileges = limits.user != 0 && ::getuid() == 0;
    std::unique_ptr<ReachableCopy> copy;
    if (dropsPrivileges && !runnableBy(program, limits.user, limits.group)) {
        copy = std::make_unique<ReachableCopy>(program, limits.user, limits.group);
    }
    std::vector<std::string> argvStore;
    argvStore.push_back(copy ? copy->path : program);
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::unique_ptr<Terminal> terminal;
    if (limits.terminalStderr) terminal = std::make_unique<Terminal>();
    const std::string errTarget = terminal ? terminal->slaveName() : errPath;

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("cannot start " + program + ": fork failed");
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        if (terminal) ::setsid();  // the pseudo-terminal becomes the controlling one
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errTarget.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = ::open(inPath.c_str(), O_RDONLY);
        if (out < 0 || err < 0 || in < 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (limits.fileSizeLimit > 0) {
            ::signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit then fails with EFBIG
            struct rlimit limit {};
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(limits.fileSizeLimit);
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (dropsPrivileges) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(limits.group) != 0 ||
                ::setuid(limits.user) != 0) {
                ::_exit(125);
            }
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (terminal) terminal->startReading();
    int status = 0;
    ::waitpid(pid, &status, 0);
    RunResult result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (limits.standardOutput.empty()) {
        result.out = takeFile(outPath);
    }
    if (terminal) {
        result.err = terminal->finish();
    } else {
        result.err = takeFile(errPath);
    }
    return result;
}

}  // namespace quillmere::testing
