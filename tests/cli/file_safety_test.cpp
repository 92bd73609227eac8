// What the renderer does to every file around it: outputs that exist, outputs that are also
// inputs, symlinks, FIFOs, device nodes, standard input and output, long and empty names,
// inputs cut short. Each case checks the exit status, the message, and afterwards the exact
// bytes, mode and owner of every file in the folder. Each runs twice: as root and as an
// unprivileged user (a child that drops to "nobody" with setuid), since root may write what
// the mode bits forbid.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "preset.hpp"
#include "test_support.hpp"

namespace quillmere::testing {
namespace {

namespace fs = std::filesystem;

// The conventional uid of "nobody" on Linux, also passed as the group id. It is the owner expected
// of new files when the binary runs unprivileged.
constexpr uid_t kNobody = 65534;
// The cut-short case spells this number out in its expected message ("announces 3000"), so the two
// must change together.
constexpr int64_t kFrames = 3000;

// One entry of the folder as it is on disk.
struct Entry {
    // A default Entry has type none, which the checks read as "there was no such file before the
    // run".
    fs::file_type type = fs::file_type::none;
    mode_t mode = 0;
    uid_t owner = 0;
    dev_t device = 0;                  // of a device node
    std::string link;                  // of a symlink
    std::vector<unsigned char> bytes;  // of a regular file

    // The defaulted comparison covers every member, so a field added here joins the "was changed"
    // check by itself.
    bool operator==(const Entry&) const = default;
};

using Snapshot = std::map<std::string, Entry>;

// Takes each entry as it stands, without following links: lstat and symlink_status describe a
// symlink itself, not its target. Keys are relative to the folder, such as "d/a.wav", and match
// the keys of SafetyCase::changed.
Snapshot snapshot(const TempDir& dir) {
    Snapshot files;
    for (const auto& item : fs::recursive_directory_iterator(dir.dir())) {
        const std::string name = item.path().lexically_relative(dir.dir()).string();
        // These two names are kept out of both snapshots, so their appearing or changing during a
        // run does not count as a change to the folder.
        if (name == ".stdout" || name == ".stderr") continue;
        struct stat st {};
        ::lstat(item.path().c_str(), &st);
        Entry entry;
        entry.type = item.symlink_status().type();
        // The mask keeps the setuid, setgid and sticky bits along with the nine permission bits;
        // the file type is compared separately.
        entry.mode = st.st_mode & 07777;
        entry.owner = st.st_uid;
        if (S_ISCHR(st.st_mode)) entry.device = st.st_rdev;
        if (S_ISLNK(st.st_mode)) entry.link = fs::read_symlink(item.path()).string();
        // Only regular files are opened. Opening a FIFO could block for want of a writer, and
        // reading a device such as "full" would never reach an end.
        if (S_ISREG(st.st_mode)) entry.bytes = readBytes(item.path().string());
        files[name] = entry;
    }
    return files;
}

mode_t newFileMode() {
    // The mask can only be read by setting it, so it is set to 0 and put back at once. It belongs
    // to the whole process: a file made by another thread in between would get unmasked bits. With
    // a mask of 022 the result is 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Each search starts again at the beginning of the text, so the loop ends only if `to` does not
// contain `from` and `from` is not empty.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at; (at = text.find(from)) != std::string::npos;)
        text.replace(at, from.size(), to);
    return text;
}

Audio inputSignal() {
    return testSignal(2, kFrames, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
}

// The bytes the renderer writes for inputSignal() with the default settings, rendered once
// into a folder of its own.
const std::vector<unsigned char>& referenceBytes(const std::string& extension) {
    // Kept for the life of the process, one entry per extension. References into a std::map stay
    // valid as it grows, so a caller may hold the result across later calls.
    static std::map<std::string, std::vector<unsigned char>> rendered;
    auto& bytes = rendered[extension];
    if (bytes.empty()) {
        TempDir dir;
        writeAudio(dir.path("in.wav"), inputSignal());
        const auto run = runQuillmere(dir, {"-q", dir.path("in.wav"), dir.path("ref" + extension)});
        // Throwing leaves the entry empty, and an empty entry is what marks an extension as not
        // rendered yet, so the next call tries again.
        if (run.exitCode != 0) throw std::runtime_error("reference render failed: " + run.err);
        bytes = readBytes(dir.path("ref" + extension));
    }
    return bytes;
}

// The state of a case while it runs: the folder, who runs the binary, what a FIFO received.
struct Fixture {
    TempDir dir;
    // True only when the child has to change user. When the suite itself runs without root this
    // stays false, and runner() gives the suite's own user.
    bool unprivileged = false;
    uid_t runner() const { return unprivileged ? kNobody : ::geteuid(); }
    std::string drained;  // bytes read from the FIFO named by the case
    // The setup of a case may redirect the standard streams here; the test body adds the user and
    // group afterwards.
    RunLimits limits;

    std::string path(const std::string& name) const { return dir.path(name); }
    void writeInput(const std::string& name = "in.wav") const {
        writeAudio(path(name), inputSignal());
    }
    // The mode is set by chmod after writing because, unlike the mode given at creation, it is not
    // reduced by the umask.
    void writeJunk(const std::string& name, mode_t mode) const {
        writeBytes(path(name), {'o', 'l', 'd', '\n'});
        ::chmod(path(name).c_str(), mode);
    }
};

using Check = std::function<void(const Fixture&, const Entry& before, const Entry& after)>;

// A file that is new or replaced: the render of inputSignal(), with these permission bits
// (0: those of a new file) and the owner it had (or the runner's for a new file).
Check renderOf(mode_t mode = 0, const std::string& extension = ".wav") {
    return [mode, extension](const Fixture& f, const Entry& before, const Entry& after) {
        EXPECT_EQ(after.type, fs::file_type::regular);
        EXPECT_EQ(after.mode, mode != 0 ? mode : newFileMode());
        // A replaced file must keep its former owner even when someone else runs the binary; only
        // a file that was absent before belongs to the runner.
        EXPECT_EQ(after.owner, before.type == fs::file_type::none ? f.runner() : before.owner);
        // Compared inside EXPECT_TRUE so that a mismatch does not print thousands of bytes. The
        // reference holds only for runs on inputSignal() with default settings.
        EXPECT_TRUE(after.bytes == referenceBytes(extension)) << "not the expected render";
    };
}

Check savedPreset(mode_t mode) {
    return [mode](const Fixture&, const Entry&, const Entry& after) {
        EXPECT_EQ(after.mode, mode);
        // The expected preset holds the default parameters under the name "p", so this check suits
        // runs that change no setting and save to p.fxp.
        EXPECT_EQ(after.bytes, render::encodeFxp(kParamDefaults, "p"));
    };
}

Check reportFile() {
    return [](const Fixture&, const Entry&, const Entry& after) {
        const std::string text(after.bytes.begin(), after.bytes.end());
        // rfind with position 0 can match only at the very start, so this tests that the text
        // begins with the header row.
        EXPECT_EQ(text.rfind("file,channel,", 0), 0u) << text;
    };
}

// A WAV file of `frames` frames.
Check wavOf(int64_t frames) {
    return [frames](const Fixture& f, const Entry&, const Entry& after) {
        EXPECT_EQ(after.type, fs::file_type::regular);
        // readAudio takes a path, so the bytes held in the snapshot go to a scratch file first.
        // Both snapshots have been taken by the time this check runs, so the extra file is not
        // mistaken for one left by the binary.
        const std::string copy = f.path(".copy.wav");
        writeBytes(copy, after.bytes);
        EXPECT_EQ(readAudio(copy).frames(), frames);
        fs::remove(copy);
    };
}

struct SafetyCase {
    using Setup = std::function<std::vector<std::string>(Fixture&)>;
    using RunCheck = std::function<void(const Fixture&, const RunResult&)>;
    // The defaults let a table entry stop after the message. An entry that names no changed files
    // thereby demands that the run leaves the whole folder as it was.
    SafetyCase(const char* name, Setup setup, int exitCode, std::string message,
               std::map<std::string, Check> changed = {}, std::string fifo = {},
               RunCheck checkRun = nullptr, bool makesDeviceNodes = false)
        : name(name),
          setup(std::move(setup)),
          exitCode(exitCode),
          message(std::move(message)),
          changed(std::move(changed)),
          fifo(std::move(fifo)),
          checkRun(std::move(checkRun)),
          makesDeviceNodes(makesDeviceNodes) {}

    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    // Prepares the folder and the run, returns the arguments.
    Setup setup;
    int exitCode;
    std::string message;  // in stderr, "{D}" standing for the folder; "": no error at all
    // Keyed by the name relative to the folder. For an output given through a symlink the key is
    // the file it points to; the link itself must stay as it was.
    std::map<std::string, Check> changed;  // every other entry must be as it was
    std::string fifo;  // a FIFO of the folder that a reader drains while the binary runs
    RunCheck checkRun;
    bool makesDeviceNodes;  // mknod needs root
};

void PrintTo(const SafetyCase& c, std::ostream* os) {
    *os << c.name;
}

// Reads everything written to a FIFO of the folder until the run ends.
class FifoDrain {
  public:
    FifoDrain(const std::string& path, std::string& into) : into_(into) {
        // With O_NONBLOCK a FIFO opens for reading at once, even with no writer. The read end is
        // then open before the binary starts, so the binary's own open for writing does not wait
        // for a reader.
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd_ >= 0) thread_ = std::thread([this] { drain(); });
    }
    ~FifoDrain() { stop(); }
    // May be called more than once. The thread is joined before the descriptor is closed, so the
    // thread never reads from a closed or reused descriptor.
    void stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    void drain() {
        char buffer[4096];
        for (;;) {
            // The flag is sampled before the read. If it were checked after an empty read, bytes
            // arriving between the two would be lost; this way one more read always follows the
            // moment the flag is seen set. A read of 0 (no writer) and a failed one (nothing
            // waiting) are both treated as "try again in a millisecond".
            const bool last = done_;
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0) {
                into_.append(buffer, static_cast<std::size_t>(n));
            } else if (last) {
                return;
            } else {
                ::usleep(1000);
            }
        }
    }
    int fd_ = -1;
    // Belongs to the caller, who must not look at it until stop() or the destructor has returned,
    // since the thread appends to it without a lock.
    std::string& into_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

class FileSafety : public ::testing::TestWithParam<std::tuple<SafetyCase, bool>> {};

TEST_P(FileSafety, ExitStatusMessageAndEveryFileAfterwards) {
    const auto& [c, unprivileged] = GetParam();
    const bool root = ::geteuid() == 0;
    // Without root only the unprivileged half runs, as the suite's own user and with no change of
    // user.
    if (!unprivileged && !root) GTEST_SKIP() << "the suite does not run as root";
    if (c.makesDeviceNodes && !root) GTEST_SKIP() << "making a device node needs root";
    Fixture f;
    f.unprivileged = unprivileged && root;
    // The setup runs before the ownership change below, while the process still has the rights it
    // started with, so that everything it creates is handed over too.
    const std::vector<std::string> args = c.setup(f);
    if (f.unprivileged) {
        // The unprivileged user owns the folder and everything the case put there.
        for (const auto& item : fs::recursive_directory_iterator(f.dir.dir())) {
            ::lchown(item.path().c_str(), kNobody, kNobody);
        }
        ::chown(f.dir.dir().c_str(), kNobody, kNobody);
        f.limits.user = kNobody;
        f.limits.group = kNobody;
    }
    // Taken after the ownership change; otherwise every entry would seem to have changed its owner
    // during the run.
    const Snapshot before = snapshot(f.dir);

    RunResult run;
    {
        // The inner scope ends the drain, and so joins its thread, before checkRun reads
        // f.drained.
        std::unique_ptr<FifoDrain> drain;
        if (!c.fifo.empty()) drain = std::make_unique<FifoDrain>(f.path(c.fifo), f.drained);
        run = runQuillmere(f.dir, args, f.limits);
    }
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    if (c.message.empty()) {
        // Only lines of the program's own "quillmere:" form count as errors; a summary or progress
        // display on stderr is allowed.
        EXPECT_EQ(run.err.find("quillmere:"), std::string::npos) << run.err;
    } else {
        const std::string expected = "quillmere: " + replaceAll(c.message, "{D}", f.dir.dir());
        EXPECT_NE(run.err.find(expected), std::string::npos) << "stderr: " << run.err;
    }
    // This runs before the second snapshot, so a check that writes into the folder must remove its
    // file again, or it is reported as having appeared.
    if (c.checkRun) c.checkRun(f, run);

    const Snapshot after = snapshot(f.dir);
    for (const auto& [name, entry] : after) {
        const auto old = before.find(name);
        const auto check = c.changed.find(name);
        if (check != c.changed.end()) {
            SCOPED_TRACE(name);
            check->second(f, old != before.end() ? old->second : Entry{}, entry);
        } else {
            EXPECT_TRUE(old != before.end()) << name << " appeared";
            if (old != before.end()) {
                EXPECT_TRUE(old->second == entry) << name << " was changed";
            }
        }
    }
    // The loop above sees only what exists now. This one catches entries that vanished, and the
    // next one catches expected files that never came to be, whose checks would otherwise be
    // skipped silently.
    for (const auto& [name, entry] : before) {
        EXPECT_TRUE(after.count(name)) << name << " disappeared";
    }
    for (const auto& [name, check] : c.changed) {
        EXPECT_TRUE(after.count(name)) << name << " was not written";
    }
}

// An empty name and "-" go through as they are, because prefixing them with the folder would turn
// them into ordinary paths.
std::vector<std::string> inOut(Fixture& f, std::vector<std::string> options,
                               const std::string& output = "out.wav") {
    f.writeInput();
    options.push_back(f.path("in.wav"));
    options.push_back(output.empty() || output == "-" ? output : f.path(output));
    return options;
}

// ASSERT_EQ returns from this helper only; the setup that called it carries on after a failure.
void makeFifo(const Fixture& f, const std::string& name) {
    ASSERT_EQ(::mkfifo(f.path(name).c_str(), 0644), 0);
}

void makeDevice(const Fixture& f, const std::string& name, unsigned minor) {
    // The kernel's null (1:3) or full (1:7) device, as a node of the test's own folder.
    ASSERT_EQ(::mknod(f.path(name).c_str(), S_IFCHR | 0666, ::makedev(1, minor)), 0);
}

// Must stay above kCases, which builds its messages from it: objects in one source file are
// initialised in the order of their definitions.
const std::string kExists = "exists (use -f or --force to replace it)";

const SafetyCase kCases[] = {
    SafetyCase{"SwappedArgumentsKeepTheOriginal",
               [](Fixture& f) {
                   f.writeInput();
                   // Both arguments are genuine audio, so the only thing against the run is that
                   // in.wav already exists.
                   writeBytes(f.path("repaired.wav"), referenceBytes(".wav"));
                   return std::vector<std::string>{f.path("repaired.wav"), f.path("in.wav")};
               },
               1,
               "{D}/repaired.wav: output "
               "{D}/in.wav " +
                   kExists},
    SafetyCase{"ForceReplacesAndKeepsThePermissionBits",
               [](Fixture& f) {
                   // 0640 differs from the 0644 a new file gets under the common mask 022, which
                   // tells kept bits from fresh ones.
                   f.writeJunk("out.wav", 0640);
                   return inOut(f, {"-q", "-f"});
               },
               0,
               "",
               {{"out.wav", renderOf(0640)}}},
    SafetyCase{"ReadOnlyOutputIsRefusedEvenWithForce",
               [](Fixture& f) {
                   // Root may open a 0444 file for writing, so in the root half the refusal cannot
                   // come from a failed open; it has to come from looking at the mode bits.
                   f.writeJunk("out.wav", 0444);
                   return inOut(f, {"-q", "--force"});
               },
               1,
               "{D}/in.wav: output {D}/out.wav has no "
               "write permission; not "
               "replaced, even with --force"},
    SafetyCase{"ExistingPresetIsRefused",
               [](Fixture& f) {
                   f.writeJunk("p.fxp", 0644);
                   return std::vector<std::string>{"--save-preset", f.path("p.fxp")};
               },
               1, "--save-preset {D}/p.fxp: " + kExists},
    SafetyCase{"ExistingPresetIsReplacedWithForce",
               [](Fixture& f) {
                   f.writeJunk("p.fxp", 0600);
                   return std::vector<std::string>{"-f", "--save-preset", f.path("p.fxp")};
               },
               0,
               "",
               {{"p.fxp", savedPreset(0600)}}},
    SafetyCase{
        "ReportNamingTheInputIsRefused",
        [](Fixture& f) {
            // With -f given, the file's mere existence is no ground for refusal, which leaves its
            // being an input.
            f.writeInput("take.txt");
            return std::vector<std::string>{
                "-q", "-f", "--report", f.path("take.txt"), f.path("take.txt"), f.path("out.wav")};
        },
        1, "--report {D}/take.txt: is an input ({D}/take.txt)"},
    SafetyCase{
        "ReportNamingTheOutputIsRefused",
        [](Fixture& f) {
            return inOut(f, {"-q", "--format", "wav", "--report", f.path("out.txt")}, "out.txt");
        },
        1, "--report {D}/out.txt: is also the output of {D}/in.wav"},
    SafetyCase{
        "ReportNamingThePresetIsRefused",
        [](Fixture& f) {
            writeBytes(f.path("p.txt"), render::encodeFxp(kParamDefaults, "p"));
            return inOut(f, {"-q", "-f", "--preset", f.path("p.txt"), "--report", f.path("p.txt")});
        },
        1, "--report {D}/p.txt: is the --preset file"},
    SafetyCase{"SavedPresetNamingTheInputIsRefused",
               [](Fixture& f) {
                   return inOut(f, {"-f", "--save-preset", f.path("in.wav")});
               },
               1,
               "--save-preset {D}/in.wav: is an "
               "input ({D}/in.wav)"},
    SafetyCase{
        "BatchOutputThatIsAnotherInputIsRefus"
        "ed",
        [](Fixture& f) {
            // Both inputs are called a.wav, so the output folder d maps x/a.wav onto d/a.wav, the
            // second input.
            fs::create_directory(f.path("x"));
            fs::create_directory(f.path("d"));
            f.writeInput("x/a.wav");
            f.writeInput("d/a.wav");
            return std::vector<std::string>{
                "-q", "-f", "-j", "1", "-o", f.path("d"), f.path("x/a.wav"), f.path("d/a.wav")};
        },
        1,
        "{D}/x/a.wav: output {D}/d/a.wav is "
        "an input ({D}/d/a.wav)"},
    SafetyCase{"SymlinkOutputReplacesTheFileItNames",
               [](Fixture& f) {
                   // Only real.wav is listed as changed, so out.wav must still be the same link
                   // afterwards, not a regular file put in its place.
                   f.writeJunk("real.wav", 0600);
                   fs::create_symlink("real.wav", f.path("out.wav"));
                   return inOut(f, {"-q", "-f"});
               },
               0,
               "",
               {{"real.wav", renderOf(0600)}}},
    SafetyCase{"SymlinkToAFileIsRefusedWithoutForce",
               [](Fixture& f) {
                   f.writeJunk("real.wav", 0600);
                   fs::create_symlink("real.wav", f.path("out.wav"));
                   return inOut(f, {"-q"});
               },
               1, "{D}/in.wav: output {D}/out.wav " + kExists},
    SafetyCase{"DanglingSymlinkCreatesTheFileItName"
               "s",
               [](Fixture& f) {
                   // No -f is needed, since the link leads to no file that could be replaced.
                   fs::create_symlink("new.wav", f.path("out.wav"));
                   return inOut(f, {"-q"});
               },
               0,
               "",
               {{"new.wav", renderOf()}}},
    SafetyCase{"FifoOutputRefusesAFormatThatMustSee"
               "k",
               [](Fixture& f) {
                   // The FIFO gets a reader although a refusal is expected: a run that opened it
                   // after all would then fail the checks instead of hanging.
                   makeFifo(f, "out.aiff");
                   return inOut(f, {"-q"}, "out.aiff");
               },
               1,
               "{D}/in.wav: cannot write aiff to a "
               "pipe: only wav, w64, flac or ogg can "
               "be written as a stream",
               {},
               "out.aiff"},
    SafetyCase{"FifoOutputIsWrittenStraightThrough",
               [](Fixture& f) {
                   makeFifo(f, "out.flac");
                   return inOut(f, {"-q"}, "out.flac");
               },
               0,
               "",
               {},
               "out.flac",
               [](const Fixture& f, const RunResult&) {
                   // The stream is decoded and judged by format and length, not compared with the
                   // bytes of a render to a file.
                   writeBytes(f.path(".streamed.flac"), {f.drained.begin(), f.drained.end()});
                   const Audio streamed = readAudio(f.path(".streamed.flac"));
                   fs::remove(f.path(".streamed.flac"));
                   EXPECT_EQ(streamed.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
                   EXPECT_EQ(streamed.frames(), kFrames);
               }},
    SafetyCase{"DeviceNodeIsWrittenStraightThrough",
               [](Fixture& f) {
                   // The snapshot records type and device number, so a run that replaced the node
                   // with a regular file would be caught.
                   makeDevice(f, "null", 3);
                   return inOut(f, {"-q"}, "null");
               },
               0,
               "",
               {},
               "",
               nullptr,
               true},
    SafetyCase{"DashWritesStandardOutputAndTheSummar"
               "yGoesToStderr",
               [](Fixture& f) { return inOut(f, {}, "-"); },
               0,
               "",
               {},
               "",
               [](const Fixture& f, const RunResult& run) {
                   // Run without -q, so there is a summary; comparing all of stdout shows that
                   // none of it got mixed into the audio.
                   EXPECT_TRUE(std::vector<unsigned char>(run.out.begin(), run.out.end()) ==
                               referenceBytes(".wav"));
                   EXPECT_NE(run.err.find(f.path("in.wav") + " -> -: "), std::string::npos)
                       << run.err;
               }},
    SafetyCase{"DashReadsStandardInput",
               [](Fixture& f) {
                   f.writeInput();
                   f.limits.standardInput = f.path("in.wav");
                   return std::vector<std::string>{"-q", "-", f.path("out.wav")};
               },
               0,
               "",
               {{"out.wav", renderOf()}}},
    SafetyCase{"PipedInputWithTheProgressDisplayOn",
               [](Fixture& f) {
                   f.writeInput();
                   makeFifo(f, "pipe");
                   f.limits.standardInput = f.path("pipe");
                   f.limits.terminalStderr = true;
                   // A writer feeds the FIFO as `cat
                   // in.wav
                   // |` would.
                   std::thread([path = f.path("pipe"), bytes = readBytes(f.path("in.wav"))] {
                       // Opening for writing waits until the binary opens the other end, which
                       // happens only after this setup has returned. Hence the detached thread,
                       // which owns copies of the path and the bytes because it outlives the
                       // setup's locals.
                       const int fd = ::open(path.c_str(), O_WRONLY);
                       if (fd < 0) return;
                       // The empty branch merely consumes the result of write. Closing the
                       // descriptor afterwards gives the reader its end of file.
                       if (::write(fd, bytes.data(), bytes.size()) < 0) {
                       }
                       ::close(fd);
                   }).detach();
                   return std::vector<std::string>{"/dev/stdin", f.path("out.wav")};
               },
               0,
               "",
               {{"out.wav", renderOf()}}},
    SafetyCase{"NameAsLongAsTheFileSystemAllows",
               [](Fixture& f) { return inOut(f, {"-q"}, std::string(251, 'n') + ".wav"); },
               0,
               "",
               {{std::string(251, 'n') + ".wav", renderOf()}}},
    SafetyCase{"EmptyOutputNameFailsBeforeRendering",
               [](Fixture& f) { return inOut(f, {"-q"}, ""); }, 1,
               "{D}/in.wav: output name is empty"},
    SafetyCase{"OutputThatIsADirectoryIsRefused",
               [](Fixture& f) {
                   // Even -f does not help here: force applies to files, not to a directory of
                   // that name.
                   fs::create_directory(f.path("out.wav"));
                   return inOut(f, {"-q", "-f"});
               },
               1,
               "{D}/in.wav: output {D}/out.wav is a "
               "directory"},
    SafetyCase{"HiddenPartFileBesideTheReportIsLeftAlone",
               [](Fixture& f) {
                   // The name is absent from the changed files, so its content, mode and owner
                   // must all survive the run.
                   f.writeJunk(".r.csv.part", 0644);
                   return inOut(f, {"-q", "--report", f.path("r.csv")});
               },
               0,
               "",
               {{"r.csv", reportFile()}, {"out.wav", renderOf()}}},
    SafetyCase{"ReportToStandardOutput",
               [](Fixture& f) {
                   return inOut(f, {"-q", "--report", "-"});
               },
               0,
               "",
               {{"out.wav", renderOf()}},
               "",
               [](const Fixture&, const RunResult& run) {
                   EXPECT_EQ(run.out.rfind("file,channel,", 0), 0u) << run.out;
               }},
    SafetyCase{"InputCutShortIsAWarningAndAFailure",
               [](Fixture& f) {
                   f.writeInput();
                   // A 44-byte header, 1000 frames of 4 bytes (two 16-bit channels) and 2 bytes
                   // more make 4046 bytes. The half frame at the end must be dropped, leaving 1000
                   // frames, while the header still announces 3000.
                   fs::resize_file(f.path("in.wav"), 44 + 4 * 1000 + 2);
                   return std::vector<std::string>{"-q", f.path("in.wav"), f.path("out.wav")};
               },
               1,
               "{D}/in.wav: warning: the input "
               "ended after 1000 frames, its header "
               "announces 3000",
               {{"out.wav", wavOf(1000)}}},
    SafetyCase{"SummaryToAFullStandardOutputIsAnError",
               [](Fixture& f) {
                   // Every write to this device fails with "No space left on device". The summary
                   // is therefore lost and the status is 1, yet the finished out.wav must remain.
                   makeDevice(f, "full", 7);
                   f.limits.standardOutput = f.path("full");
                   return inOut(f, {});
               },
               1,
               "cannot write the summary: No space left on "
               "device",
               {{"out.wav", renderOf()}},
               "",
               nullptr,
               true}};

INSTANTIATE_TEST_SUITE_P(Renderer, FileSafety,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
                         [](const auto& info) {
                             // The suffix keeps the names unique, as each case appears once per
                             // value of the flag.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_Unprivileged" : "_Root");
                         });

// Audio is never written to a terminal (it would only scramble it), as flac refuses to.
TEST(Terminal, AudioToATerminalIsRefused) {
    TempDir dir;
    writeAudio(dir.path("in.wav"), testSignal(2, kFrames, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    RunLimits limits;
    // The path of the terminal's other side, which can be opened only after grantpt and unlockpt.
    // The master stays open until the run is over.
    limits.standardOutput = ::ptsname(master);
    const auto run = runQuillmere(dir, {"--format", "flac", dir.path("in.wav"), "-"}, limits);
    ::close(master);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(dir.path("in.wav") + ": will not write audio to the terminal -"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(dir.list(), std::vector<std::string>{"in.wav"});
}

// A reader that goes away (`quillmere ... | head -1`) ends the run by SIGPIPE, as any tool
// writing to a closed pipe ends, and leaves no temporary file behind.
TEST(BrokenPipe, EndsTheRunBySigpipeAndRemovesTemporaries) {
    TempDir dir;
    fs::create_directory(dir.path("d"));
    std::vector<std::string> args = {QUILLMERE_BINARY, "-j", "2", "-o", dir.path("d")};
    for (int k = 0; k < 3; ++k) {
        const std::string name = dir.path("in" + std::to_string(k) + ".wav");
        // The first file lasts 1 second and the others 30. With two jobs, the first is likely to
        // finish and report to the closed pipe while a longer one is still being rendered.
        writeAudio(
            name, testSignal(2, 44100 * (k == 0 ? 1 : 30), 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
        args.push_back(name);
    }
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);  // the reader is already gone
    // The pointers lead into the strings of args, which must not change from here on; execv needs
    // the closing null.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // An ignored SIGPIPE would stay ignored across execv, so the child restores the default
    // action. Should execv fail, _exit(127) ends the child without running the parent's cleanup,
    // and the status appears in the assertion below.
    if (child == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(ends[1], 1);
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(ends[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGPIPE);
    // A leading dot marks a temporary file. Any output that did get its final name must be
    // readable and hold audio; an empty folder passes as well.
    for (const auto& name : dir.list("d")) {
        EXPECT_NE(name[0], '.') << name << " left behind";
        EXPECT_GT(readAudio(dir.path("d/" + name)).frames(), 0) << name;
    }
}

}  // namespace
}  // namespace quillmere::testing
