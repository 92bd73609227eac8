// The batch engines users run manifests on, for real: a private single-node Slurm (started
// by slurm_cluster.sh in the test's folder) running an array job, and GNU parallel running
// shards side by side. In each, one shard is killed mid-render, a --resume run finishes the
// batch, and every output and the merged report must equal a plain single-process batch's.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "tests/cli/test_support.hpp"

namespace quillmere::testing {
namespace {

namespace fs = std::filesystem;

// 40 files over 4 shards make 10 jobs each. The literals "1 2 3 4", "10 skipped" and the "-2.log"
// names in the tests below repeat these constants and must change with them.
constexpr int kFiles = 40;
constexpr int kShards = 4;
constexpr int kKilledShard = 2;

// Runs a shell command with its output in `log`; returns its exit status.
int shell(const std::string& command, const std::string& log) {
    // The redirection is appended to the text, so in a pipeline it applies to the last command,
    // whose exit status is also the one returned. A death by signal is reported as 128 plus the
    // signal number, as shells do: SIGTERM (15) gives 143.
    const int status = std::system((command + " >'" + log + "' 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Starts a shell command with its output in `log`; returns its process id.
pid_t startShell(const std::string& command, const std::string& log) {
    // Built before the fork, so that the child has nothing left to do but exec. If the exec fails,
    // the child leaves through _exit with 127, the shell's own code for a command that could not
    // be run, and runs none of the test program's exit handlers.
    const std::string line = command + " >'" + log + "' 2>&1";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// Blocks until the process from startShell() ends and maps its status as shell() does; -1 means
// the wait itself failed.
int finish(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Single quotes keep spaces, $ and the like literal. The text must not hold a single quote itself,
// as that would end the quoting early.
std::string shellQuoted(const std::string& text) {
    return "'" + text + "'";
}

// Waits (polling, bounded so that a broken engine fails instead of hanging) until `ready`.
bool waitFor(const std::function<bool()>& ready, int seconds = 300) {
    // A steady clock keeps the limit independent of changes to the system time. The condition is
    // tested before the limit, so it runs at least once, and a slow condition can overrun the
    // limit by its own duration.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Forty distinct inputs (lengths differ, so does every file's content), their manifest, and
// the reference: the same inputs rendered by one plain batch process with one report.
class Archive {
  public:
    // Does all the preparation, including the reference run, so a constructed Archive is ready to
    // compare against. It keeps a reference to the TempDir, which must therefore outlive it.
    explicit Archive(const TempDir& dir) : dir_(dir) {
        fs::create_directories(dir.path("in"));
        fs::create_directories(dir.path("out"));
        fs::create_directories(dir.path("single"));
        std::string manifest = "# transfers\n";
        std::vector<std::string> args = {"-q", "--report", dir.path("single.csv"), "-o",
                                         dir.path("single")};
        // Names run from f101.wav to f140.wav, all of one length, so sorting by name gives the
        // same order as the manifest.
        for (int i = 1; i <= kFiles; ++i) {
            std::string name = "f";  // appended: a concatenation trips a GCC 12 false warning
            name += std::to_string(100 + i);
            name += ".wav";
            names_.push_back(name);
            // The killed shard's files are the longest, so that it is caught mid-render.
            const int64_t frames =
                44100 * (i % kShards == kKilledShard % kShards ? 6 : 1) + 997 * i;
            // Job 2 belongs to the killed shard and gets 6 * 44100 + 997 * 2 = 266594 frames,
            // about six seconds; job 1 gets 45097, about one. The remainder is taken on both sides
            // so that the last shard, 4, would match jobs 4, 8 and so on, whose remainder is 0.
            writeAudio(dir.path("in/" + name),
                       testSignal(2, frames, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 4 + i % 7));
            // The manifest uses paths relative to its own folder while the reference run gets full
            // paths. Both list the files in the same order, which the report comparison relies on.
            manifest += "in/" + name + "\tout/" + name + "\n";
            args.push_back(dir.path("in/" + name));
        }
        std::ofstream(dir.path("m.tsv")) << manifest;
        const RunResult single = runQuillmere(dir, args);
        // A constructor cannot use the fatal ASSERT macros, so a failed reference run throws, and
        // the test fails before any engine is started.
        if (single.exitCode != 0) throw std::runtime_error("reference batch failed: " + single.err);
    }

    std::string manifest() const { return dir_.path("m.tsv"); }
    // Jobs count from 1, as shards and array tasks do, hence the shift into names_.
    std::string output(int i) const { return dir_.path("out/" + names_[i - 1]); }
    // A job counts as finished when its completion record exists. An output file alone proves
    // nothing, since its shard may have been stopped while working on it.
    bool complete(int i) const { return pathExists(output(i) + ".quillmere.json"); }
    int completeInShard(int shard) const {
        int count = 0;
        // Shard s holds jobs s, s + 4, s + 8 and so on: shard 2 has 2, 6, ... 38. This must match
        // how --shard deals out the manifest.
        for (int i = shard; i <= kFiles; i += kShards) count += complete(i) ? 1 : 0;
        return count;
    }

    // Every output equals the reference's, byte for byte, and the reports joined by
    // merge-reports equal the reference's one report.
    void expectSameAsSingleProcess() const {
        for (int i = 1; i <= kFiles; ++i) {
            // Fatal, so a missing record ends the comparison here instead of producing a string of
            // follow-on failures from the merge.
            ASSERT_TRUE(complete(i)) << output(i) << " has no completion record";
            EXPECT_EQ(readBytes(output(i)), readBytes(dir_.path("single/" + names_[i - 1])))
                << output(i);
        }
        const RunResult merge = runQuillmere(
            dir_, {"merge-reports", "-q", "-o", dir_.path("merged.csv"), dir_.path("out")});
        ASSERT_EQ(merge.exitCode, 0) << merge.err;
        // The shards finish in no fixed order, so equal text also shows that the merge restored
        // the manifest's order.
        EXPECT_EQ(readText(dir_.path("merged.csv")), readText(dir_.path("single.csv")));
        // Names with a leading dot count as leftovers of an interrupted write; a resumed batch
        // must not leave one behind.
        for (const auto& name : dir_.list("out")) {
            EXPECT_FALSE(name.starts_with(".")) << "left behind: " << name;
        }
    }

  private:
    const TempDir& dir_;
    std::vector<std::string> names_;
};

// ---- Slurm ---------------------------------------------------------------------------

class SlurmCluster {
  public:
    explicit SlurmCluster(const std::string& dir) : dir_(dir) {
        // The start's outcome is kept rather than thrown, so that the test can tell a skip from a
        // failure. The log lies beside the cluster's folder, not in it.
        status_ = shell(shellQuoted(QUILLMERE_SLURM_CLUSTER) + " start " + shellQuoted(dir),
                        dir + ".log");
        log_ = readText(dir + ".log");
        // The Slurm commands run by shell() inherit this variable and so reach the private cluster
        // instead of one configured on the machine. It is set only after a successful start.
        if (status_ == 0) ::setenv("SLURM_CONF", (dir + "/slurm.conf").c_str(), 1);
    }
    ~SlurmCluster() {
        // Stopping runs even after a failed or skipped start, so the script has to cope with a
        // cluster that is not up. Its output goes to a separate log.
        shell(shellQuoted(QUILLMERE_SLURM_CLUSTER) + " stop " + shellQuoted(dir_),
              dir_ + ".stop.log");
        ::unsetenv("SLURM_CONF");
    }
    int status() const { return status_; }
    const std::string& log() const { return log_; }

  private:
    std::string dir_;
    int status_ = 0;
    std::string log_;
};

// Submits the batch script as an array whose task numbers are the shard numbers and returns the
// job id. Slurm replaces %a with the task number, so task 2 of the tag "first" logs to
// first-2.log. The tag keeps the logs of the two submissions apart.
std::string sbatchArray(const TempDir& dir, const Archive& archive, const std::string& tag) {
    const std::string command = std::string("sbatch --parsable --array=1-") +
                                std::to_string(kShards) +
                                " --cpus-per-task=1 --chdir=" + shellQuoted(dir.dir()) +
                                " --output=" + shellQuoted(dir.path(tag + "-%a.log")) +
                                " --export=ALL,QUILLMERE=" + shellQuoted(QUILLMERE_BINARY) + " " +
                                shellQuoted(QUILLMERE_SBATCH) + " " +
                                shellQuoted(archive.manifest()) + " --report .regions.csv";
    const int status = shell(command, dir.path(tag + ".sbatch"));
    // Read before the status is checked, because the error text is in the same file.
    const std::string out = readText(dir.path(tag + ".sbatch"));
    if (status != 0) throw std::runtime_error("sbatch failed: " + out);
    // With --parsable, sbatch prints the id, followed by a semicolon and the cluster name when
    // there is one: "12;name" and "12" both give "12".
    return out.substr(0, out.find_first_of(";\n"));
}

TEST(SlurmArray, CancelledTaskIsFinishedByResubmittingTheArray) {
    TempDir dir;
    const Archive archive(dir);
    // Declared after dir, so it is destroyed first and the cluster is stopped while its folder's
    // owner still exists.
    const SlurmCluster cluster(dir.path("slurm"));
    // The start script's status 77 stands for "cannot run here" and skips the test; any other
    // nonzero status fails it.
    if (cluster.status() == 77) {
        GTEST_SKIP() << cluster.log();
    }
    ASSERT_EQ(cluster.status(), 0) << cluster.log();

    const std::string job = sbatchArray(dir, archive, "first");
    // Cancelling before the first record would leave nothing for the second run to skip, so wait
    // until the task has finished at least one job.
    ASSERT_TRUE(waitFor([&] { return archive.completeInShard(kKilledShard) > 0; }))
        << "task " << kKilledShard << " finished no job: " << readText(dir.path("first-2.log"));
    // The form "job_task" addresses one task of the array; the other three run on.
    const std::string task = job + "_" + std::to_string(kKilledShard);
    ASSERT_EQ(shell("scancel " + task, dir.path("scancel.log")), 0)
        << readText(dir.path("scancel.log"));
    ASSERT_TRUE(waitFor([&] {
        // squeue -h prints no header, so once the array has left the queue grep sees no line and
        // exits nonzero.
        return shell("squeue -h -j " + job + " | grep -q .", dir.path("squeue.log")) != 0;
    })) << "the array did not end";
    shell("scontrol show job " + task, dir.path("task.txt"));
    EXPECT_NE(readText(dir.path("task.txt")).find("JobState=CANCELLED"), std::string::npos)
        << readText(dir.path("task.txt"));
    // Counted after the array has ended, because the task may have finished more jobs between the
    // wait and the cancel.
    const int finishedBeforeCancel = archive.completeInShard(kKilledShard);
    // With all 10 jobs finished there would be nothing to resume, and the rest of the test would
    // prove nothing.
    ASSERT_LT(finishedBeforeCancel, kFiles / kShards) << "the task was not cancelled mid-way";
    for (int shard = 1; shard <= kShards; ++shard) {
        if (shard != kKilledShard) {
            EXPECT_EQ(archive.completeInShard(shard), kFiles / kShards) << "shard " << shard;
        }
    }

    const std::string again = sbatchArray(dir, archive, "again");
    ASSERT_TRUE(waitFor([&] {
        return shell("squeue -h -j " + again + " | grep -q .", dir.path("squeue.log")) != 0;
    })) << "the array did not end";
    const std::string resumed = readText(dir.path("again-2.log"));
    // The summary must account for each job of the shard: if 3 were finished before the cancel, it
    // reads "7 done, 3 skipped, 0 failed".
    EXPECT_NE(resumed.find(std::to_string(kFiles / kShards - finishedBeforeCancel) + " done, " +
                           std::to_string(finishedBeforeCancel) + " skipped, 0 failed"),
              std::string::npos)
        << resumed;
    // Shard 1 was not disturbed, so its second run has to skip all of its 10 jobs.
    EXPECT_NE(readText(dir.path("again-1.log")).find("0 done, 10 skipped, 0 failed"),
              std::string::npos);
    archive.expectSameAsSingleProcess();
}

// ---- GNU parallel --------------------------------------------------------------------

TEST(GnuParallel, KilledShardIsFinishedByResume) {
    if (shell("command -v parallel", "/dev/null") != 0) {
        GTEST_SKIP() << "GNU parallel is not installed (scripts/deps-batch.sh installs it)";
    }
    TempDir dir;
    const Archive archive(dir);
    // Each shard records its process id, so that one can be killed as a node would die.
    std::ofstream(dir.path("shard.sh"))
        << "echo $$ > " << shellQuoted(dir.path("pid-")) << "\"$1\"\n"
        << "exec " << shellQuoted(QUILLMERE_BINARY) << " -j 1 --manifest "
        << shellQuoted(archive.manifest()) << " --report .regions.csv --resume --shard \"$1/"
        << kShards << "\"\n";
    // Runs the four shards at once, with {} replaced by the shard number. --results stores each
    // job's output in a folder named after its argument, which is how the resumed shard's summary
    // is found further down.
    const auto startParallel = [&](const std::string& tag) {
        return startShell("parallel --will-cite -j " + std::to_string(kShards) + " --results " +
                              shellQuoted(dir.path(tag) + "/") + " sh " +
                              shellQuoted(dir.path("shard.sh")) + " {} ::: 1 2 3 4",
                          dir.path(tag + ".log"));
    };
    const pid_t first = startParallel("first");
    ASSERT_TRUE(waitFor([&] { return archive.completeInShard(kKilledShard) > 0; }));
    // The script writes its process id before it starts rendering, so the file is there once a job
    // has finished. exec keeps that id, so the signal reaches quillmere itself and not a shell
    // around it.
    std::string pid = readText(dir.path("pid-" + std::to_string(kKilledShard)));
    pid = pid.substr(0, pid.find('\n'));
    ASSERT_EQ(::kill(std::stoi(pid), SIGTERM), 0) << pid;
    // parallel ends once every shard has: the others finished, the killed one failed.
    EXPECT_NE(finish(first), 0) << "parallel did not see its job fail";
    for (int shard = 1; shard <= kShards; ++shard) {
        if (shard != kKilledShard) {
            EXPECT_EQ(archive.completeInShard(shard), kFiles / kShards) << "shard " << shard;
        }
    }
    // parallel has ended by now, so this count can no longer grow.
    const int finishedBeforeKill = archive.completeInShard(kKilledShard);
    ASSERT_LT(finishedBeforeKill, kFiles / kShards) << "the shard was not killed mid-way";

    // The same command again: --resume is already in shard.sh, so only the missing jobs should be
    // rendered, and each shard must now succeed.
    ASSERT_EQ(finish(startParallel("again")), 0) << readText(dir.path("again.log"));
    const std::string resumed =
        readText(dir.path("again/1/" + std::to_string(kKilledShard) + "/stdout"));
    EXPECT_NE(resumed.find(std::to_string(kFiles / kShards - finishedBeforeKill) + " done, " +
                           std::to_string(finishedBeforeKill) + " skipped, 0 failed"),
              std::string::npos)
        << resumed;
    archive.expectSameAsSingleProcess();
}

}  // namespace
}  // namespace quillmere::testing
