// The metadata of a FLAC input that libsndfile cannot carry into a FLAC output, through
// libFLAC's metadata interface: the Vorbis comments whole (every key, in its own case, also
// CATALOG, REPLAYGAIN_* and the like), pictures, the cue sheet and application blocks.
// libsndfile writes the output; these blocks replace its comments once it is finished.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct FLAC__StreamMetadata FLAC__StreamMetadata;
typedef struct FLAC__Metadata_Chain FLAC__Metadata_Chain;

namespace quillmere::audio {

class FlacBlocks {
  public:
    // The blocks of the FLAC file open at `fd` (read with pread, the position untouched);
    // empty when it holds none of them or cannot be read.
    static std::shared_ptr<const FlacBlocks> read(int fd);

    FlacBlocks() = default;
    ~FlacBlocks();
    FlacBlocks(const FlacBlocks&) = delete;
    FlacBlocks& operator=(const FlacBlocks&) = delete;

    bool empty() const { return blocks_.empty() && added_.empty(); }
    bool hasCueSheet() const;
    // The same blocks but the cue sheet, whose positions an excerpt or a kept delay would
    // make wrong.
    std::shared_ptr<const FlacBlocks> withoutCueSheet() const;
    // A comment block of these comments ("KEY=value"), as another container's input gives
    // them.
    static std::shared_ptr<const FlacBlocks> fromComments(const std::vector<std::string>& comments);
    // The comments of the comment block, when there is one.
    std::optional<std::vector<std::string>> comments() const;
    // `base`'s blocks (none when null) and one more comment, added to those the output has.
    static std::shared_ptr<const FlacBlocks> withComment(
        const std::shared_ptr<const FlacBlocks>& base, const std::string& comment);
    // What the input's STREAMINFO says its length is; 0 when unknown.
    uint64_t totalSamples() const { return totalSamples_; }

    // Puts the blocks into the finished FLAC file open at `fd` for reading and writing: its
    // Vorbis comments are replaced by these (keeping its vendor string), the others are
    // added, and so are the comments added with withComment(). Throws FileError when the
    // file cannot be read back or rewritten.
    void writeInto(int fd) const;

  private:
    // Appends the added comments to the chain's comment block (a new one if it has none).
    void addComments(FLAC__Metadata_Chain* chain) const;

    std::vector<FLAC__StreamMetadata*> blocks_;  // owned
    std::vector<std::string> added_;
    uint64_t totalSamples_ = 0;
};

}  // namespace quillmere::audio
