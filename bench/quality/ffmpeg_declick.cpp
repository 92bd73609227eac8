/*
 * Passes the damaged material through an external ffmpeg process and brings the result back into
 * memory. runAdeclick writes a WAV into a TemporaryFolder, runFfmpeg starts the child and waits
 * for it, and readStereo loads the output for lineUp. The folder and the child's process ID are
 * also kept in globals under one mutex, where the thread from removeTemporariesOnInterrupt finds
 * them. These hold one folder and one child, so runs must not overlap.
 */
#include "bench/quality/ffmpeg_declick.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bench/quality/alignment.hpp"
#include "bench/quality/recordings.hpp"

extern char** environ;

namespace quillmere::quality {

namespace fs = std::filesystem;

namespace {

// What an interruption must clean up: the temporary folder in use and ffmpeg while it runs.
std::mutex gInUseMutex;
// Empty when no folder is in use, just as 0 in gChild means no child. Both are read and written
// under gInUseMutex.
fs::path gFolderInUse;
pid_t gChild = 0;

// The signals that end a run early.
sigset_t interruptions() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
    return set;
}

// A folder of our own under the system's temporary folder, removed with everything in it,
// also when the run is interrupted (see removeTemporariesOnInterrupt).
class TemporaryFolder {
  public:
    TemporaryFolder() {
        // mkdtemp overwrites the X characters in place, so it needs a writable string, and the
        // real name is known only after the call.
        std::string pattern = (fs::temp_directory_path() / "quillmere-adeclick-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            throw std::runtime_error(pattern + ": cannot make a temporary folder");
        }
        path_ = pattern;
        std::lock_guard lock(gInUseMutex);
        gFolderInUse = path_;
    }
    ~TemporaryFolder() {
        // Held during the removal, so the interrupt thread cannot delete the same folder at the
        // same time. The error code keeps a failed removal from throwing out of the destructor.
        std::lock_guard lock(gInUseMutex);
        std::error_code ec;
        fs::remove_all(path_, ec);
        gFolderInUse.clear();
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

using SoundFile = std::unique_ptr<SNDFILE, int (*)(SNDFILE*)>;

void readStereo(const fs::path& path, int rate, std::vector<double> (&out)[2]) {
    SF_INFO info{};
    SoundFile sf(sf_open(path.c_str(), SFM_READ, &info), &sf_close);
    if (!sf) throw std::runtime_error(path.string() + ": " + sf_strerror(nullptr));
    if (info.channels != 2 || info.samplerate != rate) {
        throw std::runtime_error(path.string() + ": ffmpeg wrote " + std::to_string(info.channels) +
                                 " channels at " + std::to_string(info.samplerate) +
                                 " Hz, not stereo at " + std::to_string(rate) + " Hz");
    }
    std::vector<double> interleaved(static_cast<std::size_t>(info.frames) * 2);
    const sf_count_t got = sf_readf_double(sf.get(), interleaved.data(), info.frames);
    for (int ch = 0; ch < 2; ++ch) {
        // Sized by the frames actually read, which may be fewer than the header promises. Frame 3,
        // for example, comes from interleaved items 6 and 7.
        out[ch].resize(got);
        for (sf_count_t i = 0; i < got; ++i) out[ch][i] = interleaved[2 * i + ch];
    }
}

std::string tail(const fs::path& path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only the last 600 bytes are kept, to fit in an exception message. A log that cannot be
    // opened gives an empty string.
    if (text.size() > 600) text = "..." + text.substr(text.size() - 600);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Runs ffmpeg with these arguments, its messages going to `log`; throws, naming `what` it
// ran, when it fails.
void runFfmpeg(const std::vector<std::string>& args, const fs::path& log, const std::string& what) {
    std::vector<char*> argv;
    // The pointers lead into `args`, which must stay unchanged until the spawn. The cast only
    // satisfies the signature: posix_spawnp does not write to the arguments.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The actions run in the order they were added, so standard output must already lead to the
    // log when standard error is made a copy of it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // ffmpeg takes the interruptions as it would from a shell, not blocked as here.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    int spawned = 0;
    {
        // Held across both the spawn and the note of its process ID, so the interrupt thread
        // cannot look in between and miss a running child.
        std::lock_guard lock(gInUseMutex);
        spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
        if (spawned == 0) gChild = pid;
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so the message is made from `spawned` and not
    // from errno.
    if (spawned != 0) {
        throw std::runtime_error(std::string("ffmpeg: cannot run it (") + std::strerror(spawned) +
                                 "); install Debian's ffmpeg (scripts/fetch-recordings.sh does)");
    }
    int status = 0;
    int waited = 0;
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    {
        std::lock_guard lock(gInUseMutex);
        // Once the child has been waited for, the system may reuse its ID, so it must not stay
        // recorded as something to kill.
        gChild = 0;
    }
    if (waited < 0) throw std::runtime_error("ffmpeg: lost track of it while waiting");
    // The exit status means something only after a normal exit. A child ended by a signal counts
    // as a failure too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("ffmpeg (" + what + ") failed: " + tail(log));
    }
}

}  // namespace

void removeTemporariesOnInterrupt() {
    const sigset_t set = interruptions();
    // Must come before the thread is started: the thread inherits this mask, and sigwait needs the
    // signals blocked. A thread started earlier would still take them in the default way.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // An ordinary thread, unlike a signal handler, may lock a mutex and delete files. It copies
    // the set because it outlives this call.
    std::thread([set] {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) return;
        {
            std::lock_guard lock(gInUseMutex);
            // The child is killed and waited for before its folder goes, so it cannot write new
            // files during the removal.
            if (gChild > 0) kill(gChild, SIGKILL), waitpid(gChild, nullptr, 0);
            std::error_code ec;
            if (!gFolderInUse.empty()) fs::remove_all(gFolderInUse, ec);
        }
        // End the process by the same signal, as it would have ended without us.
        std::signal(sig, SIG_DFL);
        // Unblocking in this thread alone is enough, because raise sends the signal to the calling
        // thread.
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        raise(sig);
    }).detach();
}

FfmpegRun runAdeclick(const Material& m, const std::string& options) {
    // Declared first so that it outlives every use of the files. It is removed on return and also
    // when a later step throws.
    TemporaryFolder folder;
    const fs::path in = folder.path() / "damaged.wav", out = folder.path() / "repaired.wav";
    const fs::path log = folder.path() / "ffmpeg.log";
    writeFloatWav(in.string(), m.damaged, m.sampleRate);
    const std::string filter = options.empty() ? "adeclick" : "adeclick=" + options;
    // 32-bit float output avoids rounding to integer samples. At this log level the log holds
    // errors only, which is what a failure message quotes.
    runFfmpeg({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", in.string(), "-af",
               filter, "-c:a", "pcm_f32le", "-f", "wav", out.string()},
              log, filter);

    FfmpegRun run;
    std::vector<double> y[2];
    readStereo(out, m.sampleRate, y);
    // Counted before the alignment, so it shows the length ffmpeg really wrote.
    run.outputFrames = static_cast<int64_t>(y[0].size());
    const Alignment a = lineUp(m.damaged, y, run.output.samples);
    if (!a.problem.empty())
        throw std::runtime_error("ffmpeg (" + filter + "): its output " + a.problem);
    run.lag = a.lag;
    run.correlation = a.correlation;
    return run;
}

}  // namespace quillmere::quality
