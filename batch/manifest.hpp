// A batch manifest: one job a line, INPUT<TAB>OUTPUT, relative paths resolved against the
// manifest's own folder, '#' starting a comment line, blank lines ignored. Every line is
// checked before anything is rendered, so that all processes sharing the manifest agree on
// what it holds.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::batch {

// The most a manifest may hold: 64 MiB is some hundreds of thousands of jobs.
inline constexpr std::size_t kMaxManifestBytes = std::size_t{64} << 20;

struct ManifestEntry {
    int line = 0;        // 1-based line of the manifest file
    int index = 0;       // 1-based position among the jobs, the unit of sharding
    std::string input;   // resolved against the manifest's folder
    std::string output;  // likewise
};

struct Manifest {
    std::string path;
    std::vector<ManifestEntry> entries;
};

// Everything wrong with a manifest, one message a problem, each naming the file and line.
class ManifestError : public std::runtime_error {
  public:
    explicit ManifestError(std::vector<std::string> problems);
    const std::vector<std::string>& problems() const { return problems_; }

  private:
    std::vector<std::string> problems_;
};

// Splits the text into jobs. `folder` is prefixed to relative paths; `name` starts each
// problem ("NAME:LINE: ..."), which is appended to `problems`.
std::vector<ManifestEntry> parseManifest(std::string_view text, const std::string& folder,
                                         const std::string& name,
                                         std::vector<std::string>& problems);

// The checks that need the file system: each input exists and is no folder, each output's
// folder exists and the output is no folder, no two lines write the same file, and no file
// written is the input of any line. Each output + suffix in `sidecarSuffixes` is written too
// (its record, its report). Files are compared by identity where they exist.
void checkManifestPaths(const std::vector<ManifestEntry>& entries, const std::string& name,
                        const std::vector<std::string>& sidecarSuffixes,
                        std::vector<std::string>& problems);

// Reads, parses and checks a manifest file. Throws ManifestError listing every problem.
Manifest loadManifest(const std::string& path,
                      const std::vector<std::string>& sidecarSuffixes = {});

}  // namespace quillmere::batch
