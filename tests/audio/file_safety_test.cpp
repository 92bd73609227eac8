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
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "render/preset.hpp"
#include "tests/cli/test_support.hpp"

namespace quillmere::testing {
namespace {

namespace fs = std::filesystem;

// Serves as user id and as group id: the chown calls that hand a folder over use it for both, and
// so do the limits of a run. It has to differ from kOtherUser, whose entries must not belong to
// the runner.
constexpr uid_t kNobody = 65534;
// At two channels of 16 bits this makes 3000 * 4 = 12000 bytes of samples. The messages expected
// for inputs cut short spell the 3000 out, so a change here must be made there too.
constexpr int64_t kFrames = 3000;

// One entry of the folder as it is on disk.
struct Entry {
    // The default, none, doubles as the mark of an entry that did not exist: the test hands a
    // default Entry to a check as `before` when the name is new, and renderOf reads the expected
    // owner from that.
    fs::file_type type = fs::file_type::none;
    mode_t mode = 0;
    uid_t owner = 0;
    dev_t device = 0;                  // of a device node
    std::string link;                  // of a symlink
    std::vector<unsigned char> bytes;  // of a regular file

    // Compares all six fields, so an entry counts as changed when its mode or owner moves even if
    // its bytes stay. Times, group, inode and link count are not recorded, so a difference in
    // those goes unnoticed here.
    bool operator==(const Entry&) const = default;
};

using Snapshot = std::map<std::string, Entry>;

// Maps names relative to the folder, such as "d/a.wav", to what lies there. Links are described
// and not followed: lstat and symlink_status look at the link itself, and the iterator does not
// enter linked directories by default.
Snapshot snapshot(const TempDir& dir) {
    Snapshot files;
    for (const auto& item : fs::recursive_directory_iterator(dir.dir())) {
        const std::string name = item.path().lexically_relative(dir.dir()).string();
        // The comparison is with the relative name, so this leaves out these two names at the top
        // of the folder and would still record one of the same name in a subfolder.
        if (name == ".stdout" || name == ".stderr") continue;
        struct stat st {};
        ::lstat(item.path().c_str(), &st);
        Entry entry;
        entry.type = item.symlink_status().type();
        // The mask keeps the setuid, setgid and sticky bits beside the nine permission bits, so a
        // folder made by makeStickyFolder is compared as 01777 and not as 0777.
        entry.mode = st.st_mode & 07777;
        entry.owner = st.st_uid;
        if (S_ISCHR(st.st_mode)) entry.device = st.st_rdev;
        if (S_ISLNK(st.st_mode)) entry.link = fs::read_symlink(item.path()).string();
        // The guard matters for more than speed: opening a FIFO to read its bytes could block or
        // steal data, and reading a device such as the full device would not end.
        if (S_ISREG(st.st_mode)) entry.bytes = readBytes(item.path().string());
        files[name] = entry;
    }
    return files;
}

// What a file created with 0666 ends up with: a umask of 022 gives 0666 & ~022 = 0644. A child
// process inherits the umask, so the value holds for the renderer's files too.
mode_t newFileMode() {
    // The mask can be read through this call only by setting it, hence the second call that puts
    // it back. It belongs to the whole process, so no other thread should create files in between;
    // the test joins the actor before any check gets here.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    // Each search starts again at the beginning of the text, so the loop ends only if `to` does
    // not contain `from`, and `from` must not be empty. Replacing "{D}" by a folder path meets
    // both.
    for (std::size_t at; (at = text.find(from)) != std::string::npos;)
        text.replace(at, from.size(), to);
    return text;
}

// Inputs of the cases and the input behind referenceBytes both come from here. The byte comparison
// in renderOf rests on that: a case that writes another signal needs another check, as wavOf is
// for shortened inputs.
Audio inputSignal() {
    return testSignal(2, kFrames, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
}

// The bytes the renderer writes for inputSignal() with the default settings, rendered once
// into a folder of its own.
const std::vector<unsigned char>& referenceBytes(const std::string& extension) {
    // Kept for the life of the process, one render per extension. References handed out earlier
    // stay valid when another extension is added, because a std::map does not move its elements.
    static std::map<std::string, std::vector<unsigned char>> rendered;
    auto& bytes = rendered[extension];
    // Empty means not rendered yet. If the render below throws, the entry stays empty and the next
    // caller tries again instead of comparing with nothing.
    if (bytes.empty()) {
        TempDir dir;
        writeAudio(dir.path("in.wav"), inputSignal());
        // Runs without limits, as the user of the test process, even when the calling case runs
        // unprivileged. The folder is separate, so nothing of this render shows up in the
        // snapshots of the case.
        const auto run = runQuillmere(dir, {"-q", dir.path("in.wav"), dir.path("ref" + extension)});
        if (run.exitCode != 0) throw std::runtime_error("reference render failed: " + run.err);
        bytes = readBytes(dir.path("ref" + extension));
    }
    return bytes;
}

// The state of a case while it runs: the folder, who runs the binary, what a FIFO received.
struct Fixture {
    TempDir dir;
    bool unprivileged = false;
    // The owner a new file must have. The test sets `unprivileged` only if it is itself root, so
    // in the other runs this is whoever started the suite.
    uid_t runner() const { return unprivileged ? kNobody : ::geteuid(); }
    std::string drained;  // bytes read from the FIFO named by the case
    RunLimits limits;

    // Owners given to entries once the folder is the runner's (a third user's link, say).
    std::map<std::string, uid_t> owners;
    // Entries the run is to remove (stale temporaries of its own).
    std::set<std::string> removed;
    // Runs beside the binary; joined before the folder is looked at again.
    std::thread actor;

    // Destroying a std::thread that is still joinable ends the process, which an exception in a
    // setup or in the run could otherwise bring about. The body runs before the members are
    // destroyed, so the folder and the fields the actor refers to still exist while it finishes.
    ~Fixture() {
        if (actor.joinable()) actor.join();
    }
    std::string path(const std::string& name) const { return dir.path(name); }
    void writeInput(const std::string& name = "in.wav") const {
        writeAudio(path(name), inputSignal());
    }
    // Leaves the four bytes "old\n", which junk() looks for later. The mode is set by a separate
    // chmod, so it comes out exact whatever the umask is, and a read-only mode cannot get in the
    // way of the write.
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
        // Zero can stand for "a new file" because no case expects a mode without any bits. The
        // mode of a new file is worked out when the check runs, not when the table of cases is
        // built.
        EXPECT_EQ(after.mode, mode != 0 ? mode : newFileMode());
        EXPECT_EQ(after.owner, before.type == fs::file_type::none ? f.runner() : before.owner);
        // Comparing inside EXPECT_TRUE makes a failure print the short text and not the contents
        // of two audio files.
        EXPECT_TRUE(after.bytes == referenceBytes(extension)) << "not the expected render";
    };
}

Check savedPreset(mode_t mode) {
    return [mode](const Fixture&, const Entry&, const Entry& after) {
        EXPECT_EQ(after.mode, mode);
        EXPECT_EQ(after.bytes, render::encodeFxp(kParamDefaults, "p"));
    };
}

// Looks at the start of the header row and no further. rfind with position 0 can match only at the
// very beginning, so a report with anything in front of the header fails.
Check reportFile() {
    return [](const Fixture&, const Entry&, const Entry& after) {
        const std::string text(after.bytes.begin(), after.bytes.end());
        EXPECT_EQ(text.rfind("file,channel,", 0), 0u) << text;
    };
}

// A WAV file of `frames` frames.
Check wavOf(int64_t frames) {
    return [frames](const Fixture& f, const Entry&, const Entry& after) {
        EXPECT_EQ(after.type, fs::file_type::regular);
        // The audio reader wants a file, so the recorded bytes go back to disk under a scratch
        // name. The second snapshot already exists by then, and the copy is removed again before
        // the next check.
        const std::string copy = f.path(".copy.wav");
        writeBytes(copy, after.bytes);
        EXPECT_EQ(readAudio(copy).frames(), frames);
        fs::remove(copy);
    };
}

// One row of the tables below: how to prepare the folder, what the run must return and say, and
// which entries may differ afterwards. An entry that is neither in `changed` nor in
// Fixture::removed has to be exactly as it was, so an empty `changed` states that the run touched
// nothing.
struct SafetyCase {
    using Setup = std::function<std::vector<std::string>(Fixture&)>;
    using RunCheck = std::function<void(const Fixture&, const RunResult&)>;
    // The arguments after the message have defaults, so a refusal can be written with four values.
    // The name is kept as a pointer and must be a string literal or live as long; it also becomes
    // part of the test's name, so it may hold letters, digits and underscores.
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

    const char* name;
    // Prepares the folder and the run, returns the arguments.
    Setup setup;
    int exitCode;
    // Matched as a part of stderr after "quillmere: " and the expansion of "{D}", so it may stop
    // before text that depends on the system. An empty message forbids "quillmere:" in stderr but
    // still allows other output, such as the summary.
    std::string message;  // in stderr, "{D}" standing for the folder; "": no error at all
    std::map<std::string, Check> changed;  // every other entry must be as it was
    std::string fifo;  // a FIFO of the folder that a reader drains while the binary runs
    // Called before the second snapshot, unlike the checks in `changed`: a file it creates in the
    // folder must be removed by it, or the test reports that the file appeared.
    RunCheck checkRun;
    bool makesDeviceNodes;  // mknod needs root
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SafetyCase. Without it a failing case would be printed as the raw bytes of the object.
void PrintTo(const SafetyCase& c, std::ostream* os) {
    *os << c.name;
}

// Reads everything written to a FIFO of the folder until the run ends.
class FifoDrain {
  public:
    // Must be constructed before the binary starts. With a reader present, opening the FIFO for
    // writing neither blocks nor fails, and the thread keeps the pipe from filling up. `into`
    // belongs to the thread until stop() has returned.
    FifoDrain(const std::string& path, std::string& into) : into_(into) {
        // Without O_NONBLOCK this open would wait for a writer, and the writer is only started
        // later by the same thread. If the open fails no thread is started, and stop() has nothing
        // to do.
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd_ >= 0) thread_ = std::thread([this] { drain(); });
    }
    ~FifoDrain() { stop(); }
    // The join comes before the close, so the thread never reads from a closed or reused
    // descriptor. A second call does nothing, since the thread is no longer joinable and the
    // descriptor is -1; the destructor relies on that.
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
            // Read before the pipe is, not after. If stop() is called just after an empty read,
            // `last` is still false and the loop reads once more, so bytes written in between are
            // not lost. Leaving takes a read that finds nothing after the flag was seen set.
            const bool last = done_;
            // Returns 0 while no writer has the FIFO open and -1 while a writer has it open but
            // nothing is waiting. Neither means the run is over, so both lead to a short sleep
            // unless the flag was set.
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
    std::string& into_;
    // Atomic because the test's thread sets it while drain() polls it. It is declared before
    // thread_, so it is initialized by the time the thread can run.
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// The parameter pairs a case with a flag: true asks for the run as the unprivileged user.
class FileSafety : public ::testing::TestWithParam<std::tuple<SafetyCase, bool>> {};

// Prepares the folder, takes a snapshot, runs the binary, takes a second snapshot and compares the
// two name by name. The order is fixed: ownership is settled before the first snapshot, and the
// FIFO reader and the actor are finished before the second.
TEST_P(FileSafety, ExitStatusMessageAndEveryFileAfterwards) {
    const auto& [c, unprivileged] = GetParam();
    const bool root = ::geteuid() == 0;
    // Only root can hand files to another user and drop to it. When the suite runs as an ordinary
    // user, the variants named _Unprivileged are skipped and those named _Root run as that user.
    if (!unprivileged && !root) GTEST_SKIP() << "the suite does not run as root";
    if (c.makesDeviceNodes && !root) GTEST_SKIP() << "making a device node needs root";
    Fixture f;
    f.unprivileged = unprivileged && root;
    // May already start the actor thread. That is harmless to the first snapshot, because the
    // actor waits until the binary opens the input FIFO before it touches the folder.
    const std::vector<std::string> args = c.setup(f);
    if (f.unprivileged) {
        // The unprivileged user owns the folder and everything the case put there.
        for (const auto& item : fs::recursive_directory_iterator(f.dir.dir())) {
            ::lchown(item.path().c_str(), kNobody, kNobody);
        }
        ::chown(f.dir.dir().c_str(), kNobody, kNobody);
        // The setup ran with the rights of the test process; from here the binary alone gets the
        // lower ones. The test keeps its own, so it can still list and read every entry
        // afterwards.
        f.limits.user = kNobody;
        f.limits.group = kNobody;
    }
    // Has to follow the hand-over above, which would overwrite these owners, and precede the
    // snapshot, so that they count as the state before the run. lchown changes a link itself and
    // not the file it names.
    for (const auto& [name, owner] : f.owners) ::lchown(f.path(name).c_str(), owner, owner);
    const Snapshot before = snapshot(f.dir);

    RunResult run;
    {
        // Lives in a block of its own: it is there before the binary starts, and its destructor
        // drains what is left and joins the thread, so f.drained is complete and free to read when
        // checkRun looks at it.
        std::unique_ptr<FifoDrain> drain;
        if (!c.fifo.empty()) drain = std::make_unique<FifoDrain>(f.path(c.fifo), f.drained);
        run = runQuillmere(f.dir, args, f.limits);
    }
    // The second snapshot must see the folder after the actor's last move, and the checks may read
    // what it wrote without a race.
    if (f.actor.joinable()) f.actor.join();
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    if (c.message.empty()) {
        EXPECT_EQ(run.err.find("quillmere:"), std::string::npos) << run.err;
    } else {
        // With the folder /tmp/t, "{D}/in.wav: output name is empty" is looked for as "quillmere:
        // /tmp/t/in.wav: output name is empty".
        const std::string expected = "quillmere: " + replaceAll(c.message, "{D}", f.dir.dir());
        EXPECT_NE(run.err.find(expected), std::string::npos) << "stderr: " << run.err;
    }
    if (c.checkRun) c.checkRun(f, run);

    const Snapshot after = snapshot(f.dir);
    // Walks what is there now: a listed name goes to its check, any other name must have existed
    // and be equal to its old entry. Names that are gone cannot show up in this loop; the two
    // loops after it find those.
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
    // Catches what the run deleted. A name in f.removed must be gone, and every other old name
    // must still be there, including those whose contents were allowed to change.
    for (const auto& [name, entry] : before) {
        if (f.removed.count(name)) {
            EXPECT_FALSE(after.count(name)) << name << " was not removed";
        } else {
            EXPECT_TRUE(after.count(name)) << name << " disappeared";
        }
    }
    // A listed output that was never created is in neither snapshot, so its check never ran.
    // Without this loop such a case would pass.
    for (const auto& [name, check] : c.changed) {
        EXPECT_TRUE(after.count(name)) << name << " was not written";
    }
}

// Puts in.wav into the folder and appends input and output after the options, since the binary
// takes the files last. The returned arguments carry full paths, so they do not depend on the
// working directory.
std::vector<std::string> inOut(Fixture& f, std::vector<std::string> options,
                               const std::string& output = "out.wav") {
    f.writeInput();
    options.push_back(f.path("in.wav"));
    // "" and "-" go through untouched: joined to the folder they would become the path of the
    // folder or of a file named "-", and the cases about an empty name and standard output would
    // test something else.
    options.push_back(output.empty() || output == "-" ? output : f.path(output));
    return options;
}

void makeFifo(const Fixture& f, const std::string& name) {
    ASSERT_EQ(::mkfifo(f.path(name).c_str(), 0644), 0);
}

void makeDevice(const Fixture& f, const std::string& name, unsigned minor) {
    // The kernel's null (1:3) or full (1:7) device, as a node of the test's own folder.
    ASSERT_EQ(::mknod(f.path(name).c_str(), S_IFCHR | 0666, ::makedev(1, minor)), 0);
}

// The initializers of kCases read this string, so it must stay above them: objects in one source
// file are initialized from top to bottom.
const std::string kExists = "exists (use -f or --force to replace it)";

constexpr uid_t kOtherUser = 65533;  // neither the runner nor the folder's owner

// Feeds the input FIFO `name` with inputSignal(), but first, once the binary has opened it
// (so its outputs were checked long before, and nothing of them is open yet), runs `swap`:
// what another user does to the folder while a slow input holds the run.
void feedInputAfter(Fixture& f, const std::string& name, std::function<void()> swap) {
    makeFifo(f, name);
    // Written to disk only to get the bytes of a WAV file, then removed. This happens during the
    // setup, so neither snapshot contains it.
    writeAudio(f.path(".source.wav"), inputSignal());
    const std::vector<unsigned char> bytes = readBytes(f.path(".source.wav"));
    fs::remove(f.path(".source.wav"));
    // The path, the bytes and `swap` are moved or copied into the thread, because this function
    // returns long before the thread ends. The callers' `swap` refers to the Fixture, which
    // outlives the thread because the thread is joined at the latest in ~Fixture.
    f.actor = std::thread([path = f.path(name), bytes, swap = std::move(swap)] {
        // The binary's write to a FIFO it closed must not end the test by SIGPIPE.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        // Blocks the signal in this thread alone. A write after the reader has gone then returns
        // -1, which ends the loop below; that is the normal course in cases where the run refuses
        // to go on.
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        int fd = -1;
        // With a millisecond of sleep per round this gives the binary at least 20 seconds to open
        // its input.
        for (int i = 0; i < 20000 && fd < 0; ++i) {  // bounded: the run may fail before
            // A nonblocking open for writing fails as long as nobody has the FIFO open for
            // reading. Its success is therefore the sign that the binary has reached its input,
            // without any other signal between the two processes.
            fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0) ::usleep(1000);
        }
        // The run ended or never opened its input: the folder is left alone and the case fails on
        // what it expected. Past this point the descriptor is set back to blocking, so that a full
        // pipe makes the writes wait instead of failing.
        if (fd < 0) return;
        ::fcntl(fd, F_SETFL, 0);
        // Runs before the first byte is sent. The binary sits in a read that can neither return
        // data nor see the end of the input while this descriptor is open, so the swap is complete
        // before any audio is rendered.
        swap();
        // One write may take only part of the data, so the loop goes on from where the last one
        // stopped.
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
}

// A symbolic link to `target`, replacing whatever `name` is.
void pointLink(const Fixture& f, const std::string& name, const std::string& target) {
    // A new link cannot be created over an existing name, so it is made beside it and renamed into
    // place. The rename is atomic: the binary finds either the old link or the new one, never a
    // missing name.
    fs::remove(f.path(name + ".new"));
    fs::create_symlink(target, f.path(name + ".new"));
    fs::rename(f.path(name + ".new"), f.path(name));
}

// Compares the text stored in the link, so a relative target must be given exactly as it was
// created: "victim.flac" and not its full path.
Check linkTo(const std::string& target) {
    return [target](const Fixture&, const Entry&, const Entry& after) {
        EXPECT_EQ(after.type, fs::file_type::symlink);
        EXPECT_EQ(after.link, target);
    };
}

// A regular file with the bytes Fixture::writeJunk gives.
Check junk() {
    // Says nothing about mode or owner. The cases swap in files with modes of their own, and one
    // that cares adds the check itself, as the read-only case does with 0444.
    return [](const Fixture&, const Entry&, const Entry& after) {
        EXPECT_EQ(after.type, fs::file_type::regular);
        EXPECT_TRUE(std::string(after.bytes.begin(), after.bytes.end()) == "old\n")
            << "not the bytes it had";
    };
}

// A folder anyone may write, with the sticky bit (as /tmp).
void makeStickyFolder(Fixture& f, const std::string& name) {
    // The mode is set afterwards because directory creation is subject to the umask, which
    // commonly takes away the write permission of group and others that this folder needs.
    fs::create_directory(f.path(name));
    ::chmod(f.path(name).c_str(), 01777);
}

// The everyday cases, with nobody else acting on the folder. Refusals with -f on the command line
// show that the reason is the role or kind of the file and not merely that it exists.
const SafetyCase kCases[] = {
    SafetyCase{"SwappedArgumentsKeepTheOriginal",
               [](Fixture& f) {
                   f.writeInput();
                   // The output of an earlier render is given as the input and the original as the
                   // output. Without -f the original must survive; both files are outside
                   // `changed`, so their bytes are compared.
                   writeBytes(f.path("repaired.wav"), referenceBytes(".wav"));
                   return std::vector<std::string>{f.path("repaired.wav"), f.path("in.wav")};
               },
               1,
               "{D}/repaired.wav: output "
               "{D}/in.wav " +
                   kExists},
    SafetyCase{"ForceReplacesAndKeepsThePermissionBits",
               [](Fixture& f) {
                   // 0640 is not what a new file gets under the common umask 022, which gives
                   // 0644. The bits found afterwards must therefore come from the replaced file.
                   f.writeJunk("out.wav", 0640);
                   return inOut(f, {"-q", "-f"});
               },
               0,
               "",
               {{"out.wav", renderOf(0640)}}},
    SafetyCase{"ReadOnlyOutputIsRefusedEvenWithForce",
               [](Fixture& f) {
                   // Root can open a file of mode 0444 for writing, so in the root run the refusal
                   // must come from looking at the mode bits, not from a failed open.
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
            f.writeInput("take.txt");
            return std::vector<std::string>{
                "-q", "-f", "--report", f.path("take.txt"), f.path("take.txt"), f.path("out.wav")};
        },
        1, "--report {D}/take.txt: is an input ({D}/take.txt)"},
    SafetyCase{
        "ReportNamingTheOutputIsRefused",
        [](Fixture& f) {
            // The extension .txt names no audio format, hence --format. Neither role of out.txt
            // exists beforehand and `changed` is empty, so the run must stop before it creates
            // anything.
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
            // With -o d the output for x/a.wav would be d/a.wav, which is the second input. With
            // -f and one job it would be overwritten before its turn came, so the whole run has to
            // be refused up front.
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
                   f.writeJunk("real.wav", 0600);
                   // Only real.wav is listed as changed. out.wav must still be the same link
                   // afterwards, so the render has to go to the file behind it and not take the
                   // link's place.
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
                   // The link names a file that does not exist yet. It is created with the mode
                   // and owner of a new file, no -f is needed, and the link stays.
                   fs::create_symlink("new.wav", f.path("out.wav"));
                   return inOut(f, {"-q"});
               },
               0,
               "",
               {{"new.wav", renderOf()}}},
    SafetyCase{"FifoOutputRefusesAFormatThatMustSee"
               "k",
               [](Fixture& f) {
                   // The case also names the FIFO for the drain, so a binary that did open it
                   // would not hang here. The refusal is due to the format alone: the next case
                   // writes FLAC the same way.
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
                   // The FIFO is not in `changed`, so it must still be a FIFO afterwards.
                   // Replacing it by a regular file through a rename would fail the test even if
                   // the audio were right.
                   makeFifo(f, "out.flac");
                   return inOut(f, {"-q"}, "out.flac");
               },
               0,
               "",
               {},
               "out.flac",
               [](const Fixture& f, const RunResult&) {
                   writeBytes(f.path(".streamed.flac"), {f.drained.begin(), f.drained.end()});
                   const Audio streamed = readAudio(f.path(".streamed.flac"));
                   // This runs before the second snapshot, which would otherwise report the file
                   // as one that appeared.
                   fs::remove(f.path(".streamed.flac"));
                   EXPECT_EQ(streamed.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
                   EXPECT_EQ(streamed.frames(), kFrames);
               }},
    SafetyCase{"DeviceNodeIsWrittenStraightThrough",
               [](Fixture& f) {
                   // The snapshot holds the type and the device number of the node, so the case
                   // fails if the run puts a regular file in its place. The setup makes it as root
                   // in both variants.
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
                   // Standard output must hold the render and nothing else, byte for byte what a
                   // .wav output file gets. One line of the summary in it would break the stream,
                   // which is why the summary is looked for in stderr below.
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
                   // The run gets the FIFO as its standard input, and "/dev/stdin" on the command
                   // line names it by path. There is no -q, and stderr is a terminal, so the
                   // progress display is on while the input has no known size.
                   f.limits.standardInput = f.path("pipe");
                   f.limits.terminalStderr = true;
                   // A writer feeds the FIFO as `cat
                   // in.wav
                   // |` would.
                   std::thread([path = f.path("pipe"), bytes = readBytes(f.path("in.wav"))] {
                       // Waits here until the other end is opened for reading. The thread owns
                       // copies of the path and the bytes and uses nothing of the Fixture, so it
                       // can be detached and is not the actor that the test joins.
                       const int fd = ::open(path.c_str(), O_WRONLY);
                       if (fd < 0) return;
                       // The input is about 12 KB and fits into a Linux pipe of the default 64
                       // KiB, so one call takes it all. The result is examined only because
                       // ignoring it draws a warning.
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
                   fs::create_directory(f.path("out.wav"));
                   return inOut(f, {"-q", "-f"});
               },
               1,
               "{D}/in.wav: output {D}/out.wav is a "
               "directory"},
    SafetyCase{"HiddenPartFileBesideTheReportIsLeftAlone",
               [](Fixture& f) {
                   // The name looks like a half-written r.csv, but the run did not make it. It is
                   // absent from `changed`, so its bytes, mode and owner must be the same
                   // afterwards.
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
                   // 44 bytes of header, 1000 frames of 4 bytes (two channels of 16 bits) and half
                   // a frame: 4046 bytes. The header still announces 3000 frames, and the message
                   // must count 1000, leaving out the broken one.
                   fs::resize_file(f.path("in.wav"), 44 + 4 * 1000 + 2);
                   return std::vector<std::string>{"-q", f.path("in.wav"), f.path("out.wav")};
               },
               1,
               "{D}/in.wav: warning: the input "
               "ended after 1000 frames, its header "
               "announces 3000",
               {{"out.wav", wavOf(1000)}}},
    SafetyCase{"InputCutShortNeverReplacesAnExistingFileEvenWithForce",
               [](Fixture& f) {
                   f.writeInput();
                   fs::resize_file(f.path("in.wav"), 44 + 4 * 1000 + 2);
                   // The difference from the case before: there the shortened render is written
                   // because nothing was in its way; here it would cost the user a complete file,
                   // so the old one stays despite -f.
                   f.writeJunk("out.wav", 0644);
                   return std::vector<std::string>{"-q", "-f", f.path("in.wav"), f.path("out.wav")};
               },
               1,
               "{D}/in.wav: the input ended after 1000 frames, its header announces 3000; "
               "{D}/out.wav is left as it was"},
    SafetyCase{"SummaryToAFullStandardOutputIsAnError",
               [](Fixture& f) {
                   makeDevice(f, "full", 7);
                   // Writing to the kernel's full device fails with "No space left on device".
                   // There is no -q, so a summary is written and fails; the exit status must tell,
                   // although out.wav itself is complete.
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

// Another user's moves between the check of the outputs and their writing, and links they
// plant: nothing is written through a name looked up again after the check.
const SafetyCase kAttackCases[] = {
    SafetyCase{"FifoOutputSwappedForASymlinkIsNotFollowed",
               [](Fixture& f) {
                   // The file the swap points out.flac to. It is not listed as changed, so a
                   // single byte written through the link, or a truncation, fails the case.
                   f.writeJunk("victim.flac", 0600);
                   makeFifo(f, "out.flac");
                   feedInputAfter(f, "in.wav", [&f] {
                       fs::remove(f.path("out.flac"));
                       fs::create_symlink("victim.flac", f.path("out.flac"));
                   });
                   return std::vector<std::string>{"-q", f.path("in.wav"), f.path("out.flac")};
               },
               1,
               "{D}/in.wav: output {D}/out.flac is a symbolic link now, not the stream that "
               "was checked; not written",
               {{"out.flac", linkTo("victim.flac")}}},
    SafetyCase{"FifoOutputSwappedForAHardLinkIsNotWritten",
               [](Fixture& f) {
                   f.writeJunk("victim.flac", 0600);
                   makeFifo(f, "out.flac");
                   feedInputAfter(f, "in.wav", [&f] {
                       fs::remove(f.path("out.flac"));
                       // A hard link is a regular file and not a link to detect, so the refusal
                       // must come from comparing the identity of what is opened with what was
                       // checked. The name then shows the victim's old bytes.
                       fs::create_hard_link(f.path("victim.flac"), f.path("out.flac"));
                   });
                   return std::vector<std::string>{"-q", f.path("in.wav"), f.path("out.flac")};
               },
               1,
               "{D}/in.wav: output {D}/out.flac is another file than the stream that was "
               "checked; not written",
               {{"out.flac", junk()}}},
    SafetyCase{"OutputFolderLinkRepointedAfterTheCheckIsNotFollowed",
               [](Fixture& f) {
                   fs::create_directory(f.path("d1"));
                   fs::create_directory(f.path("d2"));
                   f.writeJunk("d1/in.wav", 0644);
                   // Reached only through the repointed link. The check had passed for d1/in.wav,
                   // which may be replaced; using the path again afterwards would lead to this
                   // file without its mode having been looked at.
                   f.writeJunk("d2/in.wav", 0444);  // never replaced, even with --force
                   fs::create_symlink("d1", f.path("o"));
                   // in.wav is the FIFO that holds the run, and with -o the output is o/in.wav.
                   // When the first byte arrives, `o` already leads to d2, and neither folder may
                   // be written.
                   feedInputAfter(f, "in.wav", [&f] { pointLink(f, "o", "d2"); });
                   return std::vector<std::string>{"-q", "-f", "-o", f.path("o"), f.path("in.wav")};
               },
               1,
               "{D}/in.wav: output directory {D}/o is another directory than when the output "
               "was checked; not written",
               {{"o", linkTo("d2")}}},
    SafetyCase{"OutputMadeReadOnlyWhileItIsWrittenIsNotReplaced",
               [](Fixture& f) {
                   f.writeJunk("out.wav", 0644);
                   // The file passed the first check as writable, so the mode has to be looked at
                   // again just before the replacement. Root would not be stopped by the bits, so
                   // the root run depends on that look as well.
                   feedInputAfter(f, "in.wav", [&f] { ::chmod(f.path("out.wav").c_str(), 0444); });
                   return std::vector<std::string>{"-q", "-f", f.path("in.wav"), f.path("out.wav")};
               },
               1,
               "{D}/in.wav: output {D}/out.wav lost its write permission while it was written; "
               "not replaced",
               {{"out.wav",
                 [](const Fixture& f, const Entry& before, const Entry& after) {
                     // The mode is the actor's and differs from the first snapshot, so out.wav has
                     // to be listed as changed even though its bytes must be the old ones.
                     EXPECT_EQ(after.mode, 0444u);
                     junk()(f, before, after);
                 }}}},
    SafetyCase{"OutputSwappedForAnotherFileWhileItIsWrittenIsNotReplaced",
               [](Fixture& f) {
                   f.writeJunk("out.wav", 0644);
                   feedInputAfter(f, "in.wav", [&f] {
                       // The new file has the same bytes and mode as the old one, so only its
                       // identity tells them apart. The actor keeps the rights of the test, so in
                       // the unprivileged run this file belongs to root; junk() does not look at
                       // the owner.
                       f.writeJunk("other.wav", 0644);
                       fs::rename(f.path("other.wav"), f.path("out.wav"));
                   });
                   return std::vector<std::string>{"-q", "-f", f.path("in.wav"), f.path("out.wav")};
               },
               1,
               "{D}/in.wav: output {D}/out.wav was replaced by another file while it was "
               "written; not replaced",
               {{"out.wav", junk()}}},
    SafetyCase{"LinkOfAnotherUserInAStickyFolderIsNotFollowed",
               [](Fixture& f) {
                   makeStickyFolder(f, "shared");
                   // The target is relative to the link's folder and means elsewhere.wav at the
                   // top. It does not exist, so following the link would create it and the test
                   // would report that it appeared.
                   fs::create_symlink("../elsewhere.wav", f.path("shared/out.wav"));
                   f.owners["shared/out.wav"] = kOtherUser;
                   return inOut(f, {"-q"}, "shared/out.wav");
               },
               1,
               "{D}/in.wav: output {D}/shared/out.wav: {D}/shared/out.wav is a symbolic link "
               "of another user in a sticky world-writable folder; not followed"},
    SafetyCase{"LinkOfTheStickyFolderOwnerIsFollowed",
               [](Fixture& f) {
                   makeStickyFolder(f, "shared");
                   fs::create_symlink("../elsewhere.wav", f.path("shared/out.wav"));
                   // Link and folder have the same owner here, in the case before they did not.
                   // That is the exception Linux makes as well when fs.protected_symlinks is on:
                   // the owner of a sticky folder may place links in it.
                   f.owners["shared"] = kOtherUser;
                   f.owners["shared/out.wav"] = kOtherUser;
                   return inOut(f, {"-q"}, "shared/out.wav");
               },
               0,
               "",
               {{"elsewhere.wav", renderOf()}}},
};

// A manifest of one job, in.wav to out.wav, beside them; the arguments of its run.
std::vector<std::string> manifestRun(Fixture& f, std::vector<std::string> options) {
    f.writeInput();
    // One line with input and output separated by a tab. Both are names without a folder and are
    // expected to be taken relative to the manifest, as the full paths in the messages and in the
    // record show.
    writeBytes(f.path("m.tsv"),
               {'i', 'n', '.', 'w', 'a', 'v', '\t', 'o', 'u', 't', '.', 'w', 'a', 'v', '\n'});
    options.insert(options.begin(), {"--manifest", f.path("m.tsv")});
    return options;
}

// Must stand above kSidecarCases, whose initializers use it as a key. The expected messages spell
// the same name out, so both change together.
const std::string kRecord = "out.wav.quillmere.json";

// A completion record of ours, for out.wav: it parses; what it describes is its own matter.
Check recordOfOurs() {
    return [](const Fixture& f, const Entry&, const Entry& after) {
        EXPECT_EQ(after.type, fs::file_type::regular);
        // Text that is not JSON, or a missing key in at(), throws, and GoogleTest reports that as
        // a failure of the case.
        const auto record =
            nlohmann::json::parse(std::string(after.bytes.begin(), after.bytes.end()));
        EXPECT_EQ(record.at("kind"), "quillmere completion record");
        EXPECT_EQ(record.at("output").at("path"), f.path("out.wav"));
        EXPECT_EQ(record.at("output").at("size"), referenceBytes(".wav").size());
    };
}

// What a job writes beside its output is an output too: a record or report of ours may be
// replaced, anything else at their names only with --force; and the output never stands
// without its record.
const SafetyCase kSidecarCases[] = {
    SafetyCase{"UserFileAtTheRecordNameIsRefused",
               [](Fixture& f) {
                   f.writeJunk(kRecord, 0644);
                   return manifestRun(f, {"-q"});
               },
               1,
               "{D}/in.wav: completion record {D}/out.wav.quillmere.json exists and is not a "
               "completion record of quillmere (use -f or --force to replace it)"},
    SafetyCase{"RecordNameLinkedToAFileElsewhereIsRefused",
               [](Fixture& f) {
                   f.writeJunk("victim.txt", 0600);
                   // The link and the file it names must both survive: --resume may replace a
                   // record of ours, but what it finds through this link is "old\n", which is
                   // none.
                   fs::create_symlink("victim.txt", f.path(kRecord));
                   return manifestRun(f, {"-q", "--resume"});
               },
               1,
               "{D}/in.wav: completion record {D}/out.wav.quillmere.json exists and is not a "
               "completion record of quillmere (use -f or --force to replace it)"},
    SafetyCase{"UserFileAtTheReportNameIsRefused",
               [](Fixture& f) {
                   f.writeJunk("out.wav.regions.csv", 0644);
                   return manifestRun(f, {"-q", "--report", ".regions.csv"});
               },
               1,
               "{D}/in.wav: report {D}/out.wav.regions.csv exists and is not a report of "
               "quillmere (use -f or --force to replace it)"},
    SafetyCase{"UserFileAtTheRecordNameIsReplacedWithForce",
               [](Fixture& f) {
                   f.writeJunk(kRecord, 0640);
                   return manifestRun(f, {"-q", "-f"});
               },
               0,
               "",
               {{"out.wav", renderOf()}, {kRecord, recordOfOurs()}}},
    SafetyCase{"RecordWhoseOutputIsMissingIsReplacedByResume",
               [](Fixture& f) {
                   // What a run killed between writing the record and putting its output in
                   // place leaves: the output is rendered again, without --force.
                   manifestRun(f, {});
                   // A complete run inside the setup, as the test's own user and without limits.
                   // The files it leaves are handed to the unprivileged user afterwards with the
                   // rest of the folder, so the second run owns them.
                   const auto first = runQuillmere(f.dir, {"-q", "--manifest", f.path("m.tsv")});
                   EXPECT_EQ(first.exitCode, 0) << first.err;
                   // Gone before the first snapshot, so out.wav counts as new for renderOf, while
                   // the record is an existing entry that has to be written again.
                   fs::remove(f.path("out.wav"));
                   return manifestRun(f, {"-q", "--resume"});
               },
               0,
               "",
               {{"out.wav", renderOf()}, {kRecord, recordOfOurs()}}},
    SafetyCase{"RecordThatDoesNotFitLeavesNoOutput",
               [](Fixture& f) {
                   // Room for the output, not for its record: the output is not put in place,
                   // so that no output stands without a record.
                   f.limits.fileSizeLimit = 512;
                   auto args = manifestRun(f, {"-q"});
                   // Must follow manifestRun, which writes the usual input of 3000 frames. This
                   // one has 20 mono frames of 2 bytes, 84 bytes with its header, so audio of that
                   // size stays below the limit of 512 and the longer record does not.
                   writeAudio(f.path("in.wav"),
                              testSignal(1, 20, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
                   return args;
               },
               1, "{D}/in.wav: {D}/out.wav.quillmere.json: cannot write the completion record: "},
};

// A POSIX access ACL as the kernel stores it (system.posix_acl_access): the owner rw, user
// kOtherUser rw, the owning group r, the mask rw, others nothing.
std::string posixAcl() {
    // Two fields of 16 bits and one of 32 make 8 bytes without padding, so the array can be copied
    // as it lies in memory: 4 bytes of version and 5 * 8 of entries, 44 in all.
    struct Entry {
        uint16_t tag, permissions;
        uint32_t id;
    };
    const uint32_t version = 2;
    const Entry entries[] = {
        {0x01, 6, ~0u}, {0x02, 6, kOtherUser}, {0x04, 4, ~0u}, {0x10, 6, ~0u}, {0x20, 0, ~0u}};
    std::string bytes(reinterpret_cast<const char*>(&version), sizeof version);
    bytes.append(reinterpret_cast<const char*>(entries), sizeof entries);
    return bytes;
}

const std::map<std::string, std::string> kAttributes = {{"system.posix_acl_access", posixAcl()},
                                                        {"user.archive.id", "tape 17, side B"}};

std::string attribute(const std::string& path, const std::string& name) {
    std::string value(4096, '\0');
    const ssize_t n = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    // A missing attribute and a failed call both give an empty string. The values in the table are
    // not empty, so an attribute that was lost cannot pass for one that was kept.
    value.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return value;
}

// Files the run leaves or removes that it did not name.
const SafetyCase kFolderCases[] = {
    SafetyCase{"ForceKeepsTheAclAndExtendedAttributes",
               [](Fixture& f) {
                   // Setting the ACL in the loop below changes the mode itself, from 0640 to 0660,
                   // because the group bits then show the mask. That happens before the first
                   // snapshot, so 0660 is the mode to be kept.
                   f.writeJunk("out.wav", 0640);
                   for (const auto& [name, value] : kAttributes) {
                       EXPECT_EQ(::setxattr(f.path("out.wav").c_str(), name.c_str(), value.data(),
                                            value.size(), 0),
                                 0)
                           << name << ": " << std::strerror(errno);
                   }
                   return inOut(f, {"-q", "-f"});
               },
               0,
               "",
               {{"out.wav", renderOf(0660)}},  // the group bits are the ACL's mask
               "",
               [](const Fixture& f, const RunResult&) {
                   for (const auto& [name, value] : kAttributes) {
                       EXPECT_TRUE(attribute(f.path("out.wav"), name) == value) << name;
                   }
               }},
    SafetyCase{"FolderThatMayBeWrittenButNotListed",
               [](Fixture& f) {
                   // Mode 0300 allows creating and opening names in the folder but not reading its
                   // list. Root is not held back by it, so the unprivileged run is the one that
                   // shows whether the renderer manages without a listing.
                   fs::create_directory(f.path("drop"));
                   ::chmod(f.path("drop").c_str(), 0300);
                   return inOut(f, {"-q"}, "drop/out.wav");
               },
               0,
               "",
               {{"drop/out.wav", renderOf()}}},
    SafetyCase{"StaleTemporariesOfOursAreRemoved",
               [](Fixture& f) {
                   // Left by a crash an hour ago: removed. Fresh ones (another run may be
                   // writing them), another user's, or names not of ours: kept.
                   const struct timespec anHourAgo[2] = {{::time(nullptr) - 3600, 0},
                                                         {::time(nullptr) - 3600, 0}};
                   // In order: old and of our pattern; of our pattern but fresh; old but with four
                   // characters where the pattern has six; old and of our pattern but given to
                   // another user below. Only the first meets all conditions for removal.
                   for (const char* name : {".quillmere-Ab12Cd", ".quillmere-Zz9Yy8",
                                            ".quillmere-part", ".quillmere-Ot4er5"}) {
                       f.writeJunk(name, 0600);
                       if (std::string(name) != ".quillmere-Zz9Yy8") {
                           ::utimensat(AT_FDCWD, f.path(name).c_str(), anHourAgo, 0);
                       }
                   }
                   f.owners[".quillmere-Ot4er5"] = kOtherUser;
                   // The three others are in neither list, so they must survive unchanged.
                   f.removed.insert(".quillmere-Ab12Cd");
                   return inOut(f, {"-q"});
               },
               0,
               "",
               {{"out.wav", renderOf()}}},
};

// Combine pairs each case with false and true, so each runs twice and the suffix keeps the two
// names apart. A new table of cases needs an instantiation like this one, or its cases never run.
INSTANTIATE_TEST_SUITE_P(Folders, FileSafety,
                         ::testing::Combine(::testing::ValuesIn(kFolderCases), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_Unprivileged" : "_Root");
                         });

INSTANTIATE_TEST_SUITE_P(Sidecars, FileSafety,
                         ::testing::Combine(::testing::ValuesIn(kSidecarCases), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_Unprivileged" : "_Root");
                         });

INSTANTIATE_TEST_SUITE_P(Attacks, FileSafety,
                         ::testing::Combine(::testing::ValuesIn(kAttackCases), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_Unprivileged" : "_Root");
                         });

INSTANTIATE_TEST_SUITE_P(Renderer, FileSafety,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_Unprivileged" : "_Root");
                         });

// Audio is never written to a terminal (it would only scramble it), as flac refuses to.
TEST(Terminal, AudioToATerminalIsRefused) {
    TempDir dir;
    writeAudio(dir.path("in.wav"), testSignal(2, kFrames, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    // The master side of a pseudo-terminal; the slave, whose name follows below, is a real
    // terminal to the binary. O_NOCTTY keeps it from becoming the controlling terminal of the
    // test. The master stays open until the run is over, since closing it would hang up the slave.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    RunLimits limits;
    limits.standardOutput = ::ptsname(master);
    const auto run = runQuillmere(dir, {"--format", "flac", dir.path("in.wav"), "-"}, limits);
    ::close(master);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(dir.path("in.wav") + ": will not write audio to the terminal -"),
              std::string::npos)
        << run.err;
    // The refusal must leave neither an output nor a temporary file.
    EXPECT_EQ(dir.list(), std::vector<std::string>{"in.wav"});
}

// A replacement that cannot be given an attribute of the file it replaces (here one of the
// security namespace, which only a privileged process may set) is not made: the file keeps
// its bytes and its attribute.
TEST(ExtendedAttributes, OneThatCannotBeKeptRefusesTheReplacement) {
    if (::geteuid() != 0) GTEST_SKIP() << "setting the attribute needs root";
    TempDir dir;
    writeAudio(dir.path("in.wav"), inputSignal());
    writeBytes(dir.path("out.wav"), {'o', 'l', 'd', '\n'});
    // The empty name stands for the folder itself. With folder, input and output all belonging to
    // the runner, ordinary permissions cannot be the reason for the refusal, and the attribute
    // remains as the cause.
    for (const auto& name : {std::string(), std::string("/in.wav"), std::string("/out.wav")}) {
        ASSERT_EQ(::chown((dir.dir() + name).c_str(), kNobody, kNobody), 0);
    }
    const std::string name = "security.quillmere-archive";
    // Set by the test as root. The run below has no such privilege, so it can read the old file
    // and see the attribute but cannot give it to a new file.
    if (::setxattr(dir.path("out.wav").c_str(), name.c_str(), "x", 1, 0) != 0) {
        GTEST_SKIP() << "this file system keeps no " << name << ": " << std::strerror(errno);
    }
    RunLimits limits;
    limits.user = kNobody;
    limits.group = kNobody;
    const auto run =
        runQuillmere(dir, {"-q", "-f", dir.path("in.wav"), dir.path("out.wav")}, limits);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(dir.path("in.wav") + ": output " + dir.path("out.wav") +
                           " has the extended attribute " + name +
                           ", which its replacement cannot be given (Operation not permitted); "
                           "not replaced"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(readBytes(dir.path("out.wav")), (std::vector<unsigned char>{'o', 'l', 'd', '\n'}));
    EXPECT_EQ(attribute(dir.path("out.wav"), name), "x");
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"in.wav", "out.wav"}));
}

// The unprivileged runs reach the program wherever the checkout is: here it lies in a folder
// of mode 700 owned by root (as a checkout in root's home or in a mktemp -d does), which the
// unprivileged user cannot enter, and still runs as that user.
TEST(UnprivilegedRuns, ReachAProgramInAFolderOnlyRootCanEnter) {
    if (::geteuid() != 0) GTEST_SKIP() << "dropping to another user needs root";
    TempDir dir;
    fs::create_directory(dir.path("private"));
    ASSERT_EQ(::chmod(dir.path("private").c_str(), 0700), 0);
    // Closes the outer folder too, so the unprivileged user can reach the program neither through
    // its own folder nor through the one above.
    ASSERT_EQ(::chmod(dir.dir().c_str(), 0700), 0);
    const std::string program = dir.path("private/id");
    // `id -u` prints the user it runs as, so one line of output shows both that the program was
    // started and that the rights were dropped.
    fs::copy_file("/usr/bin/id", program);
    RunLimits limits;
    limits.user = kNobody;
    limits.group = kNobody;
    const auto run = runProgram(program, {"-u"}, dir.dir(), limits);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, std::to_string(kNobody) + "\n");
    // The original stays as it was, and the run left nothing in its folder.
    EXPECT_EQ(dir.list(), std::vector<std::string>{"private"});
    EXPECT_EQ(dir.list("private"), std::vector<std::string>{"id"});
}

// A reader that goes away (`quillmere ... | head -1`) ends the run by SIGPIPE, as any tool
// writing to a closed pipe ends, and leaves no temporary file behind.
TEST(BrokenPipe, EndsTheRunBySigpipeAndRemovesTemporaries) {
    TempDir dir;
    fs::create_directory(dir.path("d"));
    // Owns the strings that argv will point into, so nothing may be added once argv is built.
    // There is no -q: the summary on standard output is what meets the closed pipe.
    std::vector<std::string> args = {QUILLMERE_BINARY, "-j", "2", "-o", dir.path("d")};
    // The first input lasts one second and the others 30 (1323000 frames). With two jobs the short
    // one is likely done, and its summary written, while a long one is still being rendered into a
    // temporary file.
    for (int k = 0; k < 3; ++k) {
        const std::string name = dir.path("in" + std::to_string(k) + ".wav");
        writeAudio(
            name, testSignal(2, 44100 * (k == 0 ? 1 : 30), 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
        args.push_back(name);
    }
    int ends[2];
    // The read end is closed before the fork, so the child cannot inherit a copy. An open copy
    // would count as a reader and no signal would be raised.
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);  // the reader is already gone
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // execv finds the end of the arguments by this null pointer. The list is complete before the
    // fork, so the child needs no memory allocation before it starts the program.
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // An ignored SIGPIPE would stay ignored across exec and turn the signal into a write error, so
    // the default is restored first. _exit is reached only if execv fails; it ends the child
    // without running the test program's exit handlers.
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
    // Stops here after a normal exit, because WTERMSIG means something only for a process ended by
    // a signal.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGPIPE);
    // How many outputs were finished depends on timing, so any number passes, even none. Those
    // that are there must have their final name and be readable audio.
    for (const auto& name : dir.list("d")) {
        EXPECT_NE(name[0], '.') << name << " left behind";
        EXPECT_GT(readAudio(dir.path("d/" + name)).frames(), 0) << name;
    }
}

}  // namespace
}  // namespace quillmere::testing
