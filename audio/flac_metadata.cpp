/*
 * Carries metadata blocks from one FLAC file to another through libFLAC's chain interface. read()
 * clones the blocks worth keeping from an input, or fromComments() builds a comment block from
 * plain texts; withComment() and withoutCueSheet() derive changed copies and leave their source as
 * it was. writeInto() then merges the result into an already encoded file, in place where the
 * metadata fits and through a temporary file where it does not. A failed read yields an object
 * without blocks, whereas a failed write throws FileError.
 */
#include "audio/flac_metadata.hpp"

#include <FLAC/metadata.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "audio/file_error.hpp"
#include "audio/scratch_copy.hpp"

namespace quillmere::audio {

namespace {

// A file as libFLAC's metadata interface reads and writes it: by position, with pread and
// pwrite, so that the descriptor's own position stays where it was.
struct PositionedFile {
    // Borrowed: nothing here closes it, and the caller must keep it open while libFLAC uses the
    // handle.
    int fd;
    // Starting at 0 makes libFLAC see the file from its beginning, wherever the descriptor itself
    // stands.
    int64_t position = 0;
    bool atEnd = false;
};

PositionedFile& fileOf(FLAC__IOHandle handle) {
    return *static_cast<PositionedFile*>(handle);
}

// Follows fread: it returns whole items but advances by the bytes it got. With 10 bytes left, a
// request for 3 items of 4 bytes returns 2, moves the position by 10 and sets atEnd. A read error
// ends the loop the same way and sets atEnd too.
std::size_t readAt(void* into, std::size_t size, std::size_t count, FLAC__IOHandle handle) {
    PositionedFile& f = fileOf(handle);
    const std::size_t wanted = size * count;
    std::size_t got = 0;
    while (got < wanted) {
        const ssize_t n = ::pread(f.fd, static_cast<char*>(into) + got, wanted - got,
                                  static_cast<off_t>(f.position + static_cast<int64_t>(got)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    f.position += static_cast<int64_t>(got);
    if (got < wanted) f.atEnd = true;
    return size == 0 ? 0 : got / size;
}

// The counterpart of readAt, in the manner of fwrite. Partial writes are continued and interrupted
// ones retried; an error or a write of 0 bytes stops the loop, and the lower item count tells
// libFLAC of the failure.
std::size_t writeAt(const void* from, std::size_t size, std::size_t count, FLAC__IOHandle handle) {
    PositionedFile& f = fileOf(handle);
    const std::size_t wanted = size * count;
    std::size_t done = 0;
    while (done < wanted) {
        const ssize_t n = ::pwrite(f.fd, static_cast<const char*>(from) + done, wanted - done,
                                   static_cast<off_t>(f.position + static_cast<int64_t>(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    f.position += static_cast<int64_t>(done);
    return size == 0 ? 0 : done / size;
}

// Follows fseek: 0 on success, -1 on failure, with the position unchanged when it fails. The end
// is taken from the file's current size, so -128 from the end of a 1000-byte file lands on 872.
// Success clears the end mark, as a read from the new place may find data.
int seekTo(FLAC__IOHandle handle, FLAC__int64 offset, int whence) {
    PositionedFile& f = fileOf(handle);
    int64_t base = 0;
    if (whence == SEEK_CUR) base = f.position;
    if (whence == SEEK_END) {
        struct stat st {};
        if (::fstat(f.fd, &st) != 0) return -1;
        base = st.st_size;
    }
    if (base + offset < 0) return -1;
    f.position = base + offset;
    f.atEnd = false;
    return 0;
}

FLAC__IOCallbacks positionedCallbacks() {
    FLAC__IOCallbacks callbacks{};
    callbacks.read = readAt;
    callbacks.write = writeAt;
    callbacks.seek = seekTo;
    callbacks.tell = [](FLAC__IOHandle handle) -> FLAC__int64 { return fileOf(handle).position; };
    callbacks.eof = [](FLAC__IOHandle handle) -> int { return fileOf(handle).atEnd ? 1 : 0; };
    // The descriptor belongs to the caller, so libFLAC gets no means of closing it.
    callbacks.close = nullptr;
    return callbacks;
}

// Deleting a chain also frees the blocks in it, so a block that must outlive the chain has to be
// cloned first.
struct ChainDeleter {
    void operator()(FLAC__Metadata_Chain* chain) const { FLAC__metadata_chain_delete(chain); }
};
struct IteratorDeleter {
    void operator()(FLAC__Metadata_Iterator* it) const { FLAC__metadata_iterator_delete(it); }
};
using Chain = std::unique_ptr<FLAC__Metadata_Chain, ChainDeleter>;
using Iterator = std::unique_ptr<FLAC__Metadata_Iterator, IteratorDeleter>;

// Stream info, seek table and padding stay behind, because they describe the input's own encoding:
// seek points, for one, are byte offsets into its audio frames. Types not named here are left out
// as well.
bool isCarried(FLAC__MetadataType type) {
    return type == FLAC__METADATA_TYPE_VORBIS_COMMENT || type == FLAC__METADATA_TYPE_PICTURE ||
           type == FLAC__METADATA_TYPE_CUESHEET || type == FLAC__METADATA_TYPE_APPLICATION;
}

[[noreturn]] void cannotFinish(const char* what) {
    throw FileError(std::string("cannot finish the FLAC file: ") + what);
}

}  // namespace

// Each object owns its blocks alone. That is why the copying methods clone blocks instead of
// sharing pointers, which would be deleted twice.
FlacBlocks::~FlacBlocks() {
    for (FLAC__StreamMetadata* block : blocks_) FLAC__metadata_object_delete(block);
}

std::shared_ptr<const FlacBlocks> FlacBlocks::read(int fd) {
    auto blocks = std::make_shared<FlacBlocks>();
    Chain chain(FLAC__metadata_chain_new());
    Iterator it(FLAC__metadata_iterator_new());
    PositionedFile input{fd};
    // Not being able to read metadata is no error here: the caller gets an object without blocks,
    // not a null pointer.
    if (!chain || !it ||
        !FLAC__metadata_chain_read_with_callbacks(chain.get(), &input, positionedCallbacks())) {
        return blocks;
    }
    FLAC__metadata_iterator_init(it.get(), chain.get());
    // The iterator starts on the first block, which is the stream info, so the body must run
    // before the first step forward.
    do {
        const FLAC__StreamMetadata* block = FLAC__metadata_iterator_get_block(it.get());
        if (block->type == FLAC__METADATA_TYPE_STREAMINFO) {
            // FLAC stores 0 here when the encoder did not know the length, so 0 means unknown
            // rather than empty.
            blocks->totalSamples_ = block->data.stream_info.total_samples;
        } else if (isCarried(block->type)) {
            if (FLAC__StreamMetadata* copy = FLAC__metadata_object_clone(block)) {
                blocks->blocks_.push_back(copy);
            }
        }
    } while (FLAC__metadata_iterator_next(it.get()));
    return blocks;
}

bool FlacBlocks::hasCueSheet() const {
    for (const auto* block : blocks_) {
        if (block->type == FLAC__METADATA_TYPE_CUESHEET) return true;
    }
    return false;
}

// Even an empty list produces a comment block, and comments() then returns an empty list rather
// than no value.
std::shared_ptr<const FlacBlocks> FlacBlocks::fromComments(
    const std::vector<std::string>& comments) {
    auto blocks = std::make_shared<FlacBlocks>();
    FLAC__StreamMetadata* block = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    if (block == nullptr) return blocks;
    blocks->blocks_.push_back(block);
    for (const auto& text : comments) {
        FLAC__StreamMetadata_VorbisComment_Entry entry{
            static_cast<FLAC__uint32>(text.size()),
            reinterpret_cast<FLAC__byte*>(const_cast<char*>(text.data()))};
        // The final true makes libFLAC copy the text, so the block does not point into the
        // caller's strings; the const_cast is there because the entry type has no const pointer.
        FLAC__metadata_object_vorbiscomment_append_comment(block, entry, true);
    }
    return blocks;
}

// Takes the first comment block and ignores later ones. Texts are built by their stored length,
// not up to a zero byte. Those still waiting in added_ are not included.
std::optional<std::vector<std::string>> FlacBlocks::comments() const {
    for (const auto* block : blocks_) {
        if (block->type != FLAC__METADATA_TYPE_VORBIS_COMMENT) continue;
        std::vector<std::string> all;
        for (FLAC__uint32 i = 0; i < block->data.vorbis_comment.num_comments; ++i) {
            const auto& entry = block->data.vorbis_comment.comments[i];
            all.emplace_back(reinterpret_cast<const char*>(entry.entry), entry.length);
        }
        return all;
    }
    return std::nullopt;
}

// The new text is not put into a block yet but queued in added_, which writeInto() appends to
// whatever comment block the output ends up with. That way a comment can be added without
// replacing the encoder's block. A null base gives an object with just this comment.
std::shared_ptr<const FlacBlocks> FlacBlocks::withComment(
    const std::shared_ptr<const FlacBlocks>& base, const std::string& comment) {
    auto copy = std::make_shared<FlacBlocks>();
    if (base) {
        copy->totalSamples_ = base->totalSamples_;
        copy->added_ = base->added_;
        for (const auto* block : base->blocks_) {
            if (FLAC__StreamMetadata* clone = FLAC__metadata_object_clone(block)) {
                copy->blocks_.push_back(clone);
            }
        }
    }
    copy->added_.push_back(comment);
    return copy;
}

// Works on the output's chain, not on blocks_. Texts are appended without looking for the same
// field name, so an existing TITLE stays beside a new one.
void FlacBlocks::addComments(FLAC__Metadata_Chain* chain) const {
    if (added_.empty()) return;
    Iterator it(FLAC__metadata_iterator_new());
    if (!it) cannotFinish("out of memory");
    FLAC__metadata_iterator_init(it.get(), chain);
    FLAC__StreamMetadata* comments = nullptr;
    do {
        if (FLAC__metadata_iterator_get_block_type(it.get()) ==
            FLAC__METADATA_TYPE_VORBIS_COMMENT) {
            comments = FLAC__metadata_iterator_get_block(it.get());
        }
    } while (comments == nullptr && FLAC__metadata_iterator_next(it.get()));
    // The search ran to the end without a match, so the iterator stands on the last block and the
    // new one goes behind it.
    if (comments == nullptr) {
        comments = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
        if (comments == nullptr ||
            !FLAC__metadata_iterator_insert_block_after(it.get(), comments)) {
            // The chain owns a block only once the insertion has succeeded; until then it must be
            // freed here.
            if (comments != nullptr) FLAC__metadata_object_delete(comments);
            cannotFinish("a comment block cannot be added");
        }
    }
    for (const auto& text : added_) {
        FLAC__StreamMetadata_VorbisComment_Entry entry{
            static_cast<FLAC__uint32>(text.size()),
            reinterpret_cast<FLAC__byte*>(const_cast<char*>(text.data()))};
        if (!FLAC__metadata_object_vorbiscomment_append_comment(comments, entry, true)) {
            cannotFinish("out of memory");
        }
    }
}

// Clones the remaining blocks, since this object may be shared and keeps its own cue sheet.
std::shared_ptr<const FlacBlocks> FlacBlocks::withoutCueSheet() const {
    auto copy = std::make_shared<FlacBlocks>();
    copy->totalSamples_ = totalSamples_;
    for (const auto* block : blocks_) {
        if (block->type == FLAC__METADATA_TYPE_CUESHEET) continue;
        if (FLAC__StreamMetadata* clone = FLAC__metadata_object_clone(block)) {
            copy->blocks_.push_back(clone);
        }
    }
    return copy;
}

// Needs a descriptor open for both reading and writing, on a complete FLAC file. The order
// matters: the comment block is replaced first, the queued comments are appended to the block that
// stays, and the other blocks follow.
void FlacBlocks::writeInto(int fd) const {
    if (empty()) return;
    Chain chain(FLAC__metadata_chain_new());
    Iterator it(FLAC__metadata_iterator_new());
    PositionedFile output{fd};
    const FLAC__IOCallbacks callbacks = positionedCallbacks();
    if (!chain || !it ||
        !FLAC__metadata_chain_read_with_callbacks(chain.get(), &output, callbacks)) {
        cannotFinish("its metadata does not read back");
    }
    // The encoder's comment block gives way to the input's, which keeps the encoder's
    // vendor; the other blocks go after the last.
    FLAC__metadata_iterator_init(it.get(), chain.get());
    FLAC__StreamMetadata* encoders = nullptr;
    bool replaced = false;
    do {
        if (FLAC__metadata_iterator_get_block_type(it.get()) ==
            FLAC__METADATA_TYPE_VORBIS_COMMENT) {
            encoders = FLAC__metadata_iterator_get_block(it.get());
            // Stops with the iterator on the encoder's block, which is where set_block below puts
            // the replacement.
            break;
        }
    } while (FLAC__metadata_iterator_next(it.get()));
    for (const auto* block : blocks_) {
        if (block->type != FLAC__METADATA_TYPE_VORBIS_COMMENT || encoders == nullptr) continue;
        // The chain takes ownership of what it is given, so it gets a clone and blocks_ stays
        // usable. The vendor string is copied as well, because the block it comes from is about to
        // be freed.
        FLAC__StreamMetadata* copy = FLAC__metadata_object_clone(block);
        if (copy == nullptr || !FLAC__metadata_object_vorbiscomment_set_vendor_string(
                                   copy, encoders->data.vorbis_comment.vendor_string, true)) {
            if (copy != nullptr) FLAC__metadata_object_delete(copy);
            cannotFinish("out of memory");
        }
        FLAC__metadata_iterator_set_block(it.get(), copy);  // frees the encoder's
        // The pointer is dangling now. Clearing it also makes the loop pass over further comment
        // blocks, so the first one wins.
        encoders = nullptr;
        replaced = true;
    }
    addComments(chain.get());
    // addComments() may have put a block at the end with its own iterator, so the last block is
    // looked for afresh.
    FLAC__metadata_iterator_init(it.get(), chain.get());
    while (FLAC__metadata_iterator_next(it.get())) {
    }
    for (const auto* block : blocks_) {
        if (block->type == FLAC__METADATA_TYPE_VORBIS_COMMENT && replaced) continue;
        FLAC__StreamMetadata* copy = FLAC__metadata_object_clone(block);
        // Insertion leaves the iterator on the new block, so the blocks keep their order: a
        // picture followed by a cue sheet is written that way round.
        if (copy == nullptr || !FLAC__metadata_iterator_insert_block_after(it.get(), copy)) {
            if (copy != nullptr) FLAC__metadata_object_delete(copy);
            cannotFinish("a metadata block cannot be added");
        }
    }
    // libFLAC wants the write call that matches this answer, with the same padding choice in both.
    // True lets it use up padding to avoid moving the audio.
    if (!FLAC__metadata_chain_check_if_tempfile_needed(chain.get(), true)) {
        // Reading the chain moved the position, and the write has to start from the beginning of
        // the file.
        output.position = 0;
        if (!FLAC__metadata_chain_write_with_callbacks(chain.get(), true, &output, callbacks)) {
            cannotFinish("its metadata cannot be written");
        }
        return;
    }
    // The metadata outgrows the room before the audio: the whole file is written anew into
    // an unnamed temporary, then copied back over the output's own.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> scratch(std::tmpfile(), std::fclose);
    if (!scratch) cannotFinish("no temporary file for its metadata");
    // The descriptor still belongs to scratch, whose fclose closes it and removes the file on
    // every way out.
    PositionedFile rewritten{::fileno(scratch.get())};
    output.position = 0;
    // The copy back starts only once the temporary file has been written successfully.
    if (!FLAC__metadata_chain_write_with_callbacks_and_tempfile(chain.get(), true, &output,
                                                                callbacks, &rewritten, callbacks) ||
        !copyOver(rewritten.fd, fd)) {
        cannotFinish("its metadata cannot be written");
    }
}

}  // namespace quillmere::audio
