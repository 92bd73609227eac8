// What reaches the disk when an output is put in place: the file's data before its name, and
// the folder's new entry after it; and the temporary has no name while it is written (where
// the file system has unnamed files). This program replaces fsync() (the executable's
// definition is the one the process uses) to note, at each call, what was synced and which
// names the output's folder held then.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "audio/file_identity.hpp"
#include "audio/whole_file.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

struct Sync {
    bool folder = false;  // a directory was synced
    dev_t device = 0;
    ino_t inode = 0;
    std::vector<std::string> names;  // in the watched folder at that moment
};

std::mutex syncLock;
std::string watched;  // the folder whose names each sync notes
std::vector<Sync> syncs;

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

extern "C" int fsync(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        const std::lock_guard<std::mutex> lock(syncLock);
        if (!watched.empty()) {
            syncs.push_back({S_ISDIR(st.st_mode), st.st_dev, st.st_ino, namesIn(watched)});
        }
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace quillmere::testing {
namespace {

std::vector<Sync> writeWatched(const TempDir& dir, const std::string& name) {
    {
        const std::lock_guard<std::mutex> lock(syncLock);
        watched = dir.dir();
        syncs.clear();
    }
    audio::writeWholeFile(audio::inspectOutput(dir.path(name)), "bytes\n", "test file");
    const std::lock_guard<std::mutex> lock(syncLock);
    watched.clear();
    return syncs;
}

TEST(OutputSync, TheFolderIsSyncedOnceTheFileIsInPlace) {
    TempDir dir;
    struct stat folder {};
    ASSERT_EQ(::stat(dir.dir().c_str(), &folder), 0);
    const std::vector<Sync> seen = writeWatched(dir, "out.txt");
    const auto data =
        std::find_if(seen.begin(), seen.end(), [](const Sync& s) { return !s.folder; });
    ASSERT_NE(data, seen.end()) << "the file's data was never synced";
    EXPECT_EQ(std::count(data->names.begin(), data->names.end(), "out.txt"), 0)
        << "the file had its name before its data was on disk";
    const auto entry = std::find_if(seen.begin(), seen.end(), [&](const Sync& s) {
        return s.folder && s.device == folder.st_dev && s.inode == folder.st_ino &&
               s.names == std::vector<std::string>{"out.txt"};
    });
    EXPECT_NE(entry, seen.end()) << "the folder was not synced after the rename";
}

TEST(OutputSync, TheTemporaryHasNoNameWhileItIsWritten) {
    TempDir dir;
    const int probe = ::open(dir.dir().c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (probe < 0) GTEST_SKIP() << "this file system has no unnamed files (O_TMPFILE)";
    ::close(probe);
    const std::vector<Sync> seen = writeWatched(dir, "out.txt");
    ASSERT_FALSE(seen.empty());
    for (const auto& sync : seen) {
        for (const auto& name : sync.names) EXPECT_EQ(name, "out.txt") << "a named temporary";
    }
}

}  // namespace
}  // namespace quillmere::testing
