// A fresh folder for one test or benchmark, the only place they write to.
#pragma once

#include <string>
#include <vector>

namespace quillmere::testing {

// A new folder under $TMPDIR (or /tmp), made with mkdtemp and removed with everything in it
// at the end. Throws std::runtime_error when it cannot be made.
class TempDir {
  public:
    explicit TempDir(const std::string& prefix = "quillmere");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string path(const std::string& name) const { return root_ + "/" + name; }
    const std::string& dir() const { return root_; }
    // File names in the folder (or in its subfolder `sub`), sorted, hidden ones included.
    std::vector<std::string> list(const std::string& sub = "") const;

  private:
    std::string root_;
};

}  // namespace quillmere::testing
