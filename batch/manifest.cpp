/*
 * Turns manifest text into jobs and checks them against the file system, gathering problems
 * instead of stopping at the first. loadManifest drives it: it reads the file with a size limit,
 * lets parseManifest split and check the lines, passes the accepted entries to checkManifestPaths,
 * and throws one ManifestError if either step found something. Both steps append to the same list,
 * which is sorted by line number before it is thrown. Paths are compared by file identity, so two
 * spellings of one file count as the same file.
 */
#include "batch/manifest.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <tuple>

#include "audio/file_error.hpp"
#include "audio/file_identity.hpp"

namespace quillmere::batch {

namespace fs = std::filesystem;

namespace {

std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}

std::string at(const std::string& name, int line) {
    return name + ":" + std::to_string(line) + ": ";
}

// The problems sorted by their line ("NAME:LINE: ..."), those of one line as they came.
std::vector<std::string> inLineOrder(std::vector<std::string> problems, const std::string& name) {
    const auto lineOf = [&name](const std::string& problem) {
        const std::string prefix = name + ":";
        if (!problem.starts_with(prefix)) return 0L;
        return std::strtol(problem.c_str() + prefix.size(), nullptr, 10);
    };
    // Parsing and path checks append in separate passes, so their lines interleave. The sort has
    // to be stable to keep the messages of one line in the order they were found.
    std::stable_sort(
        problems.begin(), problems.end(),
        [&](const std::string& a, const std::string& b) { return lineOf(a) < lineOf(b); });
    return problems;
}

// An absolute path, or an empty folder (a manifest named without one), leaves the path as written.
std::string resolve(const std::string& folder, const std::string& path) {
    if (folder.empty() || fs::path(path).is_absolute()) return path;
    return (fs::path(folder) / path).string();
}

// A control character other than the tab between the paths: a NUL would cut the name the
// system calls see short of the name every check saw.
bool isControl(char c) {
    // Without the cast, a UTF-8 byte such as 0xC3 would be negative where char is signed, and
    // would pass for a control character.
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7F;
}

// stat follows links, so a link to a folder counts as one. A path that can't be examined gives
// false, which leaves a missing file for other checks to report.
bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// The base class is initialised first, so joinLines reads the problems before they are moved into
// problems_.
ManifestError::ManifestError(std::vector<std::string> problems)
    : std::runtime_error(joinLines(problems)), problems_(std::move(problems)) {}

// A rejected line adds one problem and is skipped, and parsing goes on with the next, so the
// result holds only well-formed jobs. Nothing here touches the file system.
std::vector<ManifestEntry> parseManifest(std::string_view text, const std::string& folder,
                                         const std::string& name,
                                         std::vector<std::string>& problems) {
    std::vector<ManifestEntry> entries;
    int lineNumber = 0;
    while (!text.empty()) {
        // Counted before any line is skipped, so that it matches the line in the file.
        ++lineNumber;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline consumes the rest of the text, which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Drops the CR of a CRLF ending. This has to come before the control character check,
        // which would otherwise reject every such line.
        if (line.ends_with('\r')) line.remove_suffix(1);
        // The blank test comes first because front() needs a non-empty line. '#' starts a comment
        // only in the first column; after a space it is part of a path.
        if (line.find_first_not_of(" \t") == std::string_view::npos || line.front() == '#') {
            continue;
        }
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) {
            problems.push_back(at(name, lineNumber) + "expected INPUT<TAB>OUTPUT, found no tab");
            continue;
        }
        const std::string_view input = line.substr(0, tab);
        const std::string_view output = line.substr(tab + 1);
        if (output.find('\t') != std::string_view::npos) {
            problems.push_back(at(name, lineNumber) +
                               "more than one tab (expected INPUT<TAB>OUTPUT)");
            continue;
        }
        // Just one tab is left in the line by now, and isControl lets it through, so both paths
        // can be searched at once.
        if (const auto bad = std::find_if(line.begin(), line.end(), isControl); bad != line.end()) {
            char byte[8];
            std::snprintf(byte, sizeof byte, "0x%02x", static_cast<unsigned char>(*bad));
            problems.push_back(at(name, lineNumber) + "a control character (byte " + byte +
                               ") in a path");
            continue;
        }
        // Only a bare '-' is refused; "./-" names an ordinary file and passes.
        if (input == "-" || output == "-") {
            problems.push_back(at(name, lineNumber) +
                               "'-' (a standard stream) cannot be a manifest's file; write ./-");
            continue;
        }
        if (input.empty() || output.empty()) {
            problems.push_back(at(name, lineNumber) + "empty " +
                               (input.empty() ? "INPUT" : "OUTPUT"));
            continue;
        }
        entries.push_back({lineNumber, static_cast<int>(entries.size()) + 1,
                           resolve(folder, std::string(input)),
                           resolve(folder, std::string(output))});
    }
    return entries;
}

namespace {

// Files by identity, for maps: device, inode, and the new file's name.
struct IdentityOrder {
    bool operator()(const audio::FileIdentity& a, const audio::FileIdentity& b) const {
        return std::tie(a.device, a.inode, a.newName) < std::tie(b.device, b.inode, b.newName);
    }
};

template <typename Value>
using ByIdentity = std::map<audio::FileIdentity, Value, IdentityOrder>;

}  // namespace

// Works in two passes over the entries: the first records every input that can be identified, the
// second checks each line's input and the files it writes. Problems are appended; nothing is
// thrown for a bad path.
void checkManifestPaths(const std::vector<ManifestEntry>& entries, const std::string& name,
                        const std::vector<std::string>& sidecarSuffixes,
                        std::vector<std::string>& problems) {
    ByIdentity<int> inputLines;  // an input -> the first line reading it
    for (const auto& entry : entries) {
        if (const auto identity = audio::inputIdentity(entry.input)) {
            inputLines.emplace(*identity, entry.line);
        }
    }
    ByIdentity<int> writtenBy;  // every file a line writes -> that line
    // A file the line writes: no line may read it, no other line may write it.
    // Returns whether another line (or this one) writes it already.
    const auto checkWritten = [&](const ManifestEntry& entry, const std::string& what,
                                  const audio::FileIdentity& identity) {
        const std::string here = at(name, entry.line) + what;
        if (const auto reader = inputLines.find(identity); reader != inputLines.end()) {
            problems.push_back(here +
                               (reader->second == entry.line
                                    ? " is this line's input"
                                    : " is the input of line " + std::to_string(reader->second)));
        }
        if (const auto [first, fresh] = writtenBy.emplace(identity, entry.line); !fresh) {
            problems.push_back(here +
                               (first->second == entry.line
                                    ? " is written twice by this line"
                                    : " is also written by line " + std::to_string(first->second)));
            return true;
        }
        return false;
    };
    for (const auto& entry : entries) {
        const std::string here = at(name, entry.line);
        if (!audio::inputIdentity(entry.input)) {
            problems.push_back(here + "input " + entry.input + ": no such file");
        } else if (isFolder(entry.input)) {
            problems.push_back(here + "input " + entry.input + " is a directory");
        }
        // Outputs are regular files: each gets a completion record beside it.
        std::vector<audio::OutputTarget> written;
        // The output and its sidecars are all inspected before any is entered in writtenBy, so a
        // line that fails here leaves no trace there.
        try {
            written.push_back(audio::inspectOutput(entry.output));
            for (const auto& suffix : sidecarSuffixes) {
                written.push_back(audio::inspectOutput(entry.output + suffix));
            }
        } catch (const audio::FileError& e) {
            problems.push_back(here + e.what());
            continue;
        }
        if (written.front().kind == audio::OutputKind::kStream) {
            problems.push_back(here + "output " + entry.output + " is not a regular file");
            continue;
        }
        // An output written twice has its record and report written twice too: named once.
        if (checkWritten(entry, "output " + entry.output, written.front().identity)) continue;
        // Starts at 1, since element 0 is the output itself. Sidecars share the map with outputs,
        // so a line whose output is another line's record is caught as well.
        for (std::size_t i = 1; i < written.size(); ++i) {
            checkWritten(entry, "output's " + written[i].path, written[i].identity);
        }
    }
}

Manifest loadManifest(const std::string& path, const std::vector<std::string>& sidecarSuffixes) {
    if (isFolder(path)) throw ManifestError({path + ": cannot read the manifest: is a directory"});
    // Cleared so that the message below doesn't quote an error left by some earlier call.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    // Looks for a folder again, in case the path became one after the first check; opening a
    // folder for reading can succeed.
    if (!in || isFolder(path)) {
        throw ManifestError({path + ": cannot read the manifest" +
                             (errno != 0 ? std::string(": ") + std::strerror(errno) : "")});
    }
    // One byte more than allowed: a manifest of exactly 64 MiB passes, while a larger one fills
    // the buffer and is refused without being read to its end.
    std::string text(kMaxManifestBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets the fail and eof bits, so only the bad bit means an
    // error here.
    if (in.bad()) throw ManifestError({path + ": cannot read the manifest: read error"});
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxManifestBytes) {
        throw ManifestError({path + ": larger than " + std::to_string(kMaxManifestBytes >> 20) +
                             " MiB, not a manifest"});
    }
    std::vector<std::string> problems;
    Manifest manifest{path,
                      parseManifest(text, fs::path(path).parent_path().string(), path, problems)};
    // Runs even when some lines failed to parse, so that one attempt shows the problems of both
    // steps.
    checkManifestPaths(manifest.entries, path, sidecarSuffixes, problems);
    // Said only when nothing else is wrong; otherwise the rejected lines already explain why there
    // are no jobs.
    if (manifest.entries.empty() && problems.empty()) {
        problems.push_back(path + ": no jobs in the manifest");
    }
    if (!problems.empty()) throw ManifestError(inLineOrder(std::move(problems), path));
    return manifest;
}

}  // namespace quillmere::batch
