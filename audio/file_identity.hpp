// Files compared by identity rather than by name, and what a path to be written names now:
// a new file, an existing regular file, or a stream (a FIFO, a character device, a socket,
// or "-" for standard output). Looking never writes anything.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace quillmere::audio {

// The device and inode of an existing file, or of the directory a new file will be created
// in, together with the new file's name.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::string newName;  // empty for an existing file

    bool operator==(const FileIdentity&) const = default;
};

// "-" names standard input as an INPUT and standard output as an OUTPUT.
inline bool isStandardStream(const std::string& path) {
    return path == "-";
}

// The identity of a file to be read, symlinks followed; "-" is standard input. Empty when
// the file cannot be looked at (it is then reported when it is opened).
std::optional<FileIdentity> inputIdentity(const std::string& path);

// The identity of standard output, when it is open.
std::optional<FileIdentity> standardOutputIdentity();

enum class OutputKind {
    kNewFile,       // created, through a temporary file beside it
    kExistingFile,  // a regular file, replaced through a temporary file beside it
    kStream,        // written straight through, no temporary and no rename
};

struct OutputTarget {
    std::string path;  // as given
    std::string file;  // what to create or replace: symlinks followed (the links stay)
    OutputKind kind = OutputKind::kNewFile;
    FileIdentity identity;
    FileIdentity folder;       // the folder `file` is in (a file output)
    bool throughLink = false;  // `path` was a symbolic link: what it named was checked
    mode_t mode = 0;           // permission bits of an existing file
    uid_t owner = 0;
    gid_t group = 0;

    bool exists() const { return kind == OutputKind::kExistingFile; }
    // Whether the mode bits let this process write the existing file. Root is held to the
    // mode bits too: a file nobody may write is never replaced.
    bool writable() const;
    std::string folderPath() const;  // of `file`
    std::string name() const;        // of `file` in its folder
};

// Looks at what `path` names. Throws FileError for an empty name, a directory, a directory
// that does not exist, or a symbolic link that must not be followed: one in a sticky
// world-writable folder that belongs neither to this process's user nor to the folder's
// owner (the rule of the kernel's fs.protected_symlinks, applied whatever that is set to).
OutputTarget inspectOutput(const std::string& path);

// The output's folder, opened by name and checked to be the folder inspectOutput saw.
// Everything the output's writing does afterwards goes relative to this descriptor.
// Throws FileError when the folder cannot be opened or is another one now.
int openCheckedFolder(const OutputTarget& target);

// A stream output (FIFO, device, socket, standard output) opened for writing and checked
// to be the one inspectOutput saw: a link is followed only when the path was a link then.
// Throws FileError.
int openCheckedStream(const OutputTarget& target);

// Why the entry `name` of the open folder is no longer the output that was checked, or
// empty when it still is: for an existing file, the same file and still writable; for a
// new one, still absent.
std::string changedSinceCheck(int folder, const OutputTarget& target);

}  // namespace quillmere::audio
