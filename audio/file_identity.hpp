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
    NewFile,       // created, through a temporary file beside it
    ExistingFile,  // a regular file, replaced through a temporary file beside it
    Stream,        // written straight through, no temporary and no rename
};

struct OutputTarget {
    std::string path;  // as given
    std::string file;  // what to create or replace: symlinks followed (the links stay)
    OutputKind kind = OutputKind::NewFile;
    FileIdentity identity;
    mode_t mode = 0;  // permission bits of an existing file
    uid_t owner = 0;
    gid_t group = 0;

    bool exists() const { return kind == OutputKind::ExistingFile; }
    // Whether the mode bits let this process write the existing file. Root is held to the
    // mode bits too: a file nobody may write is never replaced.
    bool writable() const;
};

// Looks at what `path` names. Throws FileError for an empty name, a directory, or a
// directory that does not exist.
OutputTarget inspectOutput(const std::string& path);

}  // namespace quillmere::audio
