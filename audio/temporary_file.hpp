// A file written in place of a target, in the target's folder, and put in place by commit()
// only once everything is on disk. Used for every file the renderer writes: audio, reports,
// records and presets.
//
// Nothing goes by name after the output was checked: the folder is opened once and checked
// to be the folder that was inspected, and the file is created, checked again and put in
// place relative to that descriptor. Where the file system has them the file is unnamed
// (O_TMPFILE) until commit() links it in, so that nothing is left behind by a crash or a
// kill -9; elsewhere it is hidden beside the target under a short name (so any name the file
// system allows for the target works), removed when the process is interrupted or the
// writing fails, and removed by a later run once it is stale.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "audio/file_identity.hpp"

namespace quillmere::audio {

// The permission bits a new file gets: 0666 less the process's umask.
mode_t newFileMode();

// How long a hidden temporary of ours may go unchanged, with no process holding it, before
// a run that writes into its folder takes it for one a crash left behind and removes it.
inline constexpr int kStaleTemporarySeconds = 15 * 60;

class TemporaryFile {
  public:
    // Opens the target's folder (checked to be the one inspected) and creates the file in
    // it. Throws FileError with the reason.
    explicit TemporaryFile(const OutputTarget& target);
    // Removes the file unless commit() succeeded.
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Open for reading and writing.
    int descriptor() const { return fd_; }

    // Syncs the data to disk; checks that the target is still the file that was checked
    // (a new file: that none appeared); gives the file the permission bits, extended
    // attributes (a POSIX ACL among them) and, where allowed, the owner of the file it
    // replaces, or the bits of a new file; calls `beforePutInPlace` with the finished
    // file's descriptor; checks the target again and puts the file in place; then syncs
    // the folder. Throws FileError with the
    // reason (an attribute that cannot be kept refuses the replacement); the file is then
    // removed and the target left as it was.
    void commit(const std::function<void(int)>& beforePutInPlace = {});

  private:
    void createUnnamed();
    void createNamed();
    void syncData();
    void givePermissions();
    void carryAttributes();
    void checkTargetUnchanged();
    void putInPlace();
    void putNamedInPlace();
    void putUnnamedInPlace();
    void syncFolder();
    void discard();

    OutputTarget target_;
    int folder_ = -1;
    int fd_ = -1;
    std::string name_;        // in the folder; empty while the file is unnamed
    std::string registered_;  // the path registered for removal on an interruption
    bool committed_ = false;
};

// Removes the hidden temporaries of ours in the open `folder` that are stale (see
// kStaleTemporarySeconds): regular files of this user named .quillmere-XXXXXX that no
// process holds. Returns how many were removed.
int removeStaleTemporaries(int folder);

}  // namespace quillmere::audio
