#include "audio/metadata.hpp"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include "audio/channel_layout.hpp"
#include "audio/flac_metadata.hpp"
#include "audio/formats.hpp"
#include "audio/ogg_comments.hpp"
#include "audio/riff_chunks.hpp"
#include "audio/unreadable_metadata.hpp"

namespace quillmere::audio {

namespace {

// libsndfile takes up to about 16 KiB of coding history.
constexpr std::size_t kMaxCodingHistory = 16000;
using Broadcast = SF_BROADCAST_INFO_VAR(kMaxCodingHistory);
// Bounds both directions: readCues returns at most this many points, so the array in Writer::cues
// has room for them.
constexpr uint32_t kMaxCues = 4096;
using Cues = SF_CUES_VAR(kMaxCues);

// What libsndfile (1.2) can write so that its own reader takes the file back, found by
// writing files and reading them again; past these it writes a header its reader refuses,
// or (past 31 chunks) overruns its chunk table. What lies beyond is not carried, and named.
// Its reader drops a bext whose coding history passes about 9.5 KB.
constexpr std::size_t kMaxWrittenHistory = 9000;
// Its reader finds no cue points in a list of more than 2500.
constexpr std::size_t kMaxWrittenCues = 2000;
constexpr std::size_t kMaxCarriedChunks = 31;
// Its reader refuses a header of about 50 KB of cue points and chunks together.
constexpr std::size_t kHeaderBudget = 48 * 1024;
constexpr std::size_t kCueBytes = 24;
constexpr std::size_t kChunkHead = 8;
constexpr int kInstrumentLoops = 16;  // SF_INSTRUMENT's

constexpr std::array<const char*, SF_STR_LAST - SF_STR_FIRST + 1> kStringNames = {
    "title", "copyright", "software", "artist",      "comment",
    "date",  "album",     "license",  "tracknumber", "genre"};

std::string stringName(int tag) {
    const int index = tag - SF_STR_FIRST;
    return index >= 0 && index < static_cast<int>(kStringNames.size()) ? kStringNames[index]
                                                                       : "a text tag";
}

bool isRiff(int container) {
    return container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX ||
           container == SF_FORMAT_RF64;
}

// The chunks libsndfile writes itself, or that describe the audio's layout, per container
// family: never copied over.
bool writtenByLibsndfile(int container, const std::string& id, const Chunk& chunk) {
    static const std::set<std::string> riff = {"RIFF", "RF64", "WAVE", "ds64", "fmt ", "fact",
                                               "data", "PEAK", "bext", "cue ", "smpl", "inst",
                                               "JUNK", "junk", "pad ", "FLLR"};
    static const std::set<std::string> aiff = {"FORM", "AIFF", "AIFC", "COMM", "SSND", "FVER",
                                               "NAME", "AUTH", "ANNO", "(c) ", "PEAK", "CHAN"};
    static const std::set<std::string> caf = {"caff", "desc", "data", "free", "pakt",
                                              "kuki", "info", "peak", "chan", "strg"};
    if (isRiff(container)) {
        // LIST INFO holds the text tags, written from them; LIST adtl (cue labels) is kept.
        const bool info = id == "LIST" && chunk.data.size() >= 4 &&
                          std::memcmp(chunk.data.data(), "INFO", 4) == 0;
        return info || riff.count(id) > 0;
    }
    if (container == SF_FORMAT_AIFF) return aiff.count(id) > 0;
    if (container == SF_FORMAT_CAF) return caf.count(id) > 0;
    // Other containers, FLAC and Ogg among them, keep no raw chunks; for those two readMetadata
    // asks for the names of what is lost instead.
    return true;
}

// Chunks whose meaning does not depend on the container they sit in.
bool travelsAcrossContainers(const std::string& id) {
    return id == "iXML" || id == "axml" || id == "_PMX";
}

// Chunks whose contents count frames: valid only where the frames stay where they were.
bool holdsPositions(const std::string& id) {
    // In an AIFF, MARK and INST get this far; the cue and smpl chunks of a WAV were already
    // filtered out and travel through Writer's cues and instrument.
    return id == "MARK" || id == "INST" || id == "cue " || id == "LIST" || id == "smpl";
}

// RF64 counts as RIFF, so a WAV that fitLength turned into RF64 can still keep its raw chunks.
bool sameFamily(int a, int b) {
    return (isRiff(a) && isRiff(b)) || a == b;
}

int64_t fileSize(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_size : 0;
}

// Whether a chunk too large to read is one libsndfile writes afresh, told by its id alone
// (libsndfile reads no more of a chunk than the buffer it is given).
bool writtenAfresh(SF_CHUNK_ITERATOR* it, int container) {
    char head[8] = {};
    SF_CHUNK_INFO info{};
    info.datalen = sizeof head;
    info.data = head;
    if (sf_get_chunk_data(it, &info) != SF_ERR_NO_ERROR) return false;
    const std::size_t idSize = std::min<std::size_t>(info.id_size, sizeof info.id);
    return validChunkId(info.id, idSize) && std::memcmp(info.id, "LIST", 4) != 0 &&
           writtenByLibsndfile(container, std::string(info.id, 4), Chunk{});
}

// The chunks libsndfile lists; one whose id is not four printable characters, or whose size
// reaches past the file's end (an RF64 whose ds64 sizes are wrong lists its audio as a
// chunk), is no chunk of the file's: it is named in `invalid`.
std::vector<Chunk> readChunks(SNDFILE* file, int fd, int container,
                              std::vector<std::string>& invalid) {
    std::vector<Chunk> chunks;
    const int64_t size = fileSize(fd);
    std::size_t bad = 0;
    for (SF_CHUNK_ITERATOR* it = sf_get_chunk_iterator(file, nullptr); it != nullptr;
         it = sf_next_chunk_iterator(it)) {
        SF_CHUNK_INFO info{};
        if (sf_get_chunk_size(it, &info) != SF_ERR_NO_ERROR) continue;
        // A chunk reaching past the file's end is none of the file's; one within it but over
        // 64 MiB is not read (the audio of a long recording is such a chunk).
        if (static_cast<int64_t>(info.datalen) > size ||
            (info.datalen > (64u << 20) && !writtenAfresh(it, container))) {
            ++bad;
            continue;
        }
        if (info.datalen > (64u << 20)) continue;
        Chunk chunk;
        chunk.data.resize(info.datalen);
        info.data = chunk.data.data();
        if (sf_get_chunk_data(it, &info) != SF_ERR_NO_ERROR) continue;
        if (!validChunkId(info.id, std::min<std::size_t>(info.id_size, sizeof info.id))) {
            ++bad;
            continue;
        }
        chunk.id.assign(info.id, 4);
        if (!writtenByLibsndfile(container, chunk.id, chunk)) chunks.push_back(std::move(chunk));
    }
    if (bad > 0) {
        invalid.push_back(std::to_string(bad) + " chunk" + (bad == 1 ? "" : "s") +
                          " with an invalid id or size");
    }
    return chunks;
}

uint32_t littleEndian32(const unsigned char* b) {
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// What a RIFF input holds that libsndfile read only in part or not at all: a bext it
// dropped, cue points past those it listed, loops past the 16 it keeps, text tags it cut.
std::vector<std::string> partlyRead(int fd, const Metadata& m) {
    std::vector<std::string> lost;
    const auto readU32 = [fd](int64_t at, uint32_t& value) {
        unsigned char b[4];
        if (::pread(fd, b, 4, static_cast<off_t>(at)) != 4) return false;
        value = littleEndian32(b);
        return true;
    };
    for (const auto& chunk : listChunks(fd, false)) {
        uint32_t count = 0;
        if (chunk.id == "bext" && m.broadcast.empty()) {
            lost.push_back("the broadcast extension (bext) of " + std::to_string(chunk.size) +
                           " bytes, which libsndfile cannot read");
        } else if (chunk.id == "cue " && readU32(chunk.data, count) && count > m.cues.size()) {
            lost.push_back(std::to_string(count - m.cues.size()) +
                           " cue points libsndfile cannot read");
        } else if (chunk.id == "smpl" && readU32(chunk.data + 28, count) &&
                   count > static_cast<uint32_t>(kInstrumentLoops)) {
            lost.push_back(std::to_string(count - kInstrumentLoops) +
                           " loops of the instrument data (smpl) past the first " +
                           std::to_string(kInstrumentLoops));
        } else if (chunk.id == "LIST" && chunk.size >= 4) {
            unsigned char kind[4];
            if (::pread(fd, kind, 4, static_cast<off_t>(chunk.data)) != 4 ||
                std::memcmp(kind, "INFO", 4) != 0) {
                continue;
            }
            std::size_t text = 0;
            for (const auto& [tag, value] : m.strings) text += value.size();
            // Each tag read takes its 8-byte head and at most one padding byte besides.
            if (chunk.size > 4 + text + 10 * m.strings.size()) {
                lost.push_back("text tags (LIST INFO) of " + std::to_string(chunk.size) +
                               " bytes that libsndfile reads only in part");
            }
        }
    }
    return lost;
}

std::vector<CuePoint> readCues(SNDFILE* file) {
    uint32_t count = 0;
    if (!sf_command(file, SFC_GET_CUE_COUNT, &count, sizeof count) || count == 0) return {};
    auto cues = std::make_unique<Cues>();
    if (!sf_command(file, SFC_GET_CUE, cues.get(), sizeof(Cues))) return {};
    std::vector<CuePoint> points;
    for (uint32_t i = 0; i < std::min(cues->cue_count, kMaxCues); ++i) {
        const SF_CUE_POINT& p = cues->cue_points[i];
        CuePoint point{p.indx, p.sample_offset, {}};
        // The whole struct is kept beside the position, so Writer::cues can restore the name and
        // other fields and rewrite only the offsets.
        point.raw.resize(sizeof p);
        std::memcpy(point.raw.data(), &p, sizeof p);
        points.push_back(std::move(point));
    }
    return points;
}

// Valid only for trivially copyable structs, such as the plain C ones used here; Writer copies the
// bytes back into the same type.
template <typename Struct>
std::vector<unsigned char> bytesOf(const Struct& value) {
    std::vector<unsigned char> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// ---- Writing -----------------------------------------------------------------------

class Writer {
  public:
    Writer(SNDFILE* to, int container, const CarryOver& carry)
        : to_(to), container_(container), carry_(carry) {}

    void strings(const Metadata& m) {
        for (const auto& [tag, text] : m.strings) {
            if (sf_set_string(to_, tag, text.c_str()) != SF_ERR_NO_ERROR) {
                dropped("the " + stringName(tag) + " tag");
            }
        }
    }

    void broadcast(const Metadata& m) {
        if (m.broadcast.empty()) return;
        if (!isRiff(container_)) return dropped("the broadcast extension (bext)");
        auto info = std::make_unique<Broadcast>();
        std::memcpy(info.get(), m.broadcast.data(),
                    std::min(m.broadcast.size(), sizeof(Broadcast)));
        if (!appendHistory(*info)) dropped("the coding-history line (the bext's history is full)");
        moveTimeReference(*info);
        if (!sf_command(to_, SFC_SET_BROADCAST_INFO, info.get(), sizeof(Broadcast))) {
            return dropped("the broadcast extension (bext)");
        }
        headerBytes_ += kChunkHead + sizeof(SF_BROADCAST_INFO) + info->coding_history_size;
    }

    void cues(const Metadata& m) {
        if (m.cues.empty()) return;
        // libsndfile writes cue points into WAV only (not RF64, AIFF, CAF).
        auto cues = std::make_unique<Cues>();
        std::size_t outside = 0;
        for (const auto& point : m.cues) {
            SF_CUE_POINT p{};
            std::memcpy(&p, point.raw.data(), std::min(point.raw.size(), sizeof p));
            const int64_t at = point.position + carry_.shift;
            if (at < 0 || (carry_.length && at >= *carry_.length) || at > INT32_MAX) {
                ++outside;
                continue;
            }
            p.sample_offset = static_cast<int32_t>(at);
            p.position = static_cast<int32_t>(at);
            cues->cue_points[cues->cue_count++] = p;
        }
        if (outside > 0) dropped(std::to_string(outside) + " cue points outside the output");
        if (cues->cue_count > kMaxWrittenCues) {
            dropped(std::to_string(cues->cue_count - kMaxWrittenCues) +
                    " cue points past the first " + std::to_string(kMaxWrittenCues));
            cues->cue_count = kMaxWrittenCues;
        }
        if (cues->cue_count == 0) return;
        if (container_ != SF_FORMAT_WAV && container_ != SF_FORMAT_WAVEX) {
            return dropped(std::to_string(cues->cue_count) + " cue points");
        }
        if (sf_command(to_, SFC_SET_CUE, cues.get(), sizeof(Cues))) {
            headerBytes_ += kCueBytes * cues->cue_count;
        } else {
            dropped(std::to_string(cues->cue_count) + " cue points");
        }
    }

    void instrument(const Metadata& m) {
        if (m.instrument.empty()) return;
        if (container_ != SF_FORMAT_WAV && container_ != SF_FORMAT_WAVEX) {
            return dropped("the instrument and loop data (smpl)");
        }
        SF_INSTRUMENT inst{};
        std::memcpy(&inst, m.instrument.data(), std::min(m.instrument.size(), sizeof inst));
        // A loop that would start before the output is dropped and named; the instrument
        // data (note, tuning, ranges, gain) and the other loops are positions-free or moved.
        const int loops = std::clamp(inst.loop_count, 0, kInstrumentLoops);
        int kept = 0;
        for (int i = 0; i < loops; ++i) {
            const int64_t start = int64_t{inst.loops[i].start} + carry_.shift;
            const int64_t end = int64_t{inst.loops[i].end} + carry_.shift;
            if (start < 0 || end > UINT32_MAX) continue;
            inst.loops[kept] = inst.loops[i];
            inst.loops[kept].start = static_cast<uint32_t>(start);
            inst.loops[kept].end = static_cast<uint32_t>(end);
            ++kept;
        }
        if (kept < loops) {
            dropped(std::to_string(loops - kept) +
                    " loops of the instrument data (smpl) outside the output");
        }
        inst.loop_count = kept;
        if (!sf_command(to_, SFC_SET_INSTRUMENT, &inst, sizeof inst)) {
            dropped("the instrument and loop data (smpl)");
        }
    }

    void channelLayout(const Metadata& m) {
        if (m.channelLayout.empty() || carry_.layoutInHeader) return;
        if (container_ == SF_FORMAT_FLAC && carry_.finishedFileRewritable &&
            waveChannelMask(m.channelLayout)) {
            return;  // in a comment, once the file is finished (see flacBlocksToCarry)
        }
        std::vector<int> layout = m.channelLayout;
        if (!holdsChannelLayout(container_) ||
            !sf_command(to_, SFC_SET_CHANNEL_MAP_INFO, layout.data(),
                        static_cast<int>(layout.size() * sizeof(int)))) {
            dropped("the channel layout (" + channelLayoutName(layout) + ")");
        }
    }

    void chunks(const Metadata& m) {
        std::size_t carried = 0;
        for (const auto& chunk : m.chunks) {
            const std::string name = "the " + chunk.id + " chunk";
            const bool carries =
                sameFamily(m.container, container_) || travelsAcrossContainers(chunk.id);
            if (!carries) {
                dropped(name);
                continue;
            }
            if (holdsPositions(chunk.id) && carry_.shift != 0) {
                dropped(name + " (its positions would be wrong)");
                continue;
            }
            const std::size_t bytes = kChunkHead + chunk.data.size();
            if (carried == kMaxCarriedChunks || headerBytes_ + bytes > kHeaderBudget) {
                dropped(name + " of " + std::to_string(chunk.data.size()) +
                        " bytes (more than libsndfile can write)");
                continue;
            }
            SF_CHUNK_INFO info{};
            std::memcpy(info.id, chunk.id.data(), chunk.id.size());
            info.id_size = static_cast<unsigned>(chunk.id.size());
            info.datalen = static_cast<unsigned>(chunk.data.size());
            info.data = const_cast<unsigned char*>(chunk.data.data());
            if (sf_set_chunk(to_, &info) != SF_ERR_NO_ERROR) {
                dropped(name);
                continue;
            }
            ++carried;
            headerBytes_ += bytes;
        }
    }

    void dropped(const std::string& what) { dropped_.push_back(what); }
    std::vector<std::string> take() { return std::move(dropped_); }

  private:
    // The time reference counts the samples from midnight to the file's first; the output's
    // first is the input's frame -shift, so it moves as the cue points do.
    void moveTimeReference(Broadcast& info) {
        const uint64_t reference =
            uint64_t{info.time_reference_high} << 32 | uint64_t{info.time_reference_low};
        if (carry_.shift == 0 || reference == 0) return;
        const int64_t moved = static_cast<int64_t>(reference) - carry_.shift;
        if (moved < 0 || reference > static_cast<uint64_t>(INT64_MAX)) {
            // Before midnight of its day: no time reference can say it.
            dropped("the bext time reference (the output would start before it)");
            info.time_reference_low = info.time_reference_high = 0;
            return;
        }
        info.time_reference_low = static_cast<uint32_t>(static_cast<uint64_t>(moved));
        info.time_reference_high = static_cast<uint32_t>(static_cast<uint64_t>(moved) >> 32);
    }

    // Adds the coding-history line; false when the history has no room left for it.
    bool appendHistory(Broadcast& info) const {
        if (carry_.codingHistory.empty()) return true;
        std::string history(info.coding_history,
                            std::min<std::size_t>(info.coding_history_size, kMaxCodingHistory));
        history.resize(std::strlen(history.c_str()));
        if (!history.empty() && !history.ends_with("\r\n")) history += "\r\n";
        history += carry_.codingHistory;
        if (history.size() > kMaxWrittenHistory) return false;
        std::memcpy(info.coding_history, history.data(), history.size());
        info.coding_history[history.size()] = '\0';
        info.coding_history_size = static_cast<uint32_t>(history.size());
        return true;
    }

    SNDFILE* to_;
    int container_;
    const CarryOver& carry_;
    std::vector<std::string> dropped_;
    std::size_t headerBytes_ = 0;  // of cue points and chunks set so far
};

}  // namespace

Metadata readMetadata(SNDFILE* file, int fd, int container) {
    Metadata m;
    m.container = container;
    for (int tag = SF_STR_FIRST; tag <= SF_STR_LAST; ++tag) {
        if (const char* text = sf_get_string(file, tag)) m.strings.emplace_back(tag, text);
    }
    auto info = std::make_unique<Broadcast>();
    if (sf_command(file, SFC_GET_BROADCAST_INFO, info.get(), sizeof(Broadcast))) {
        m.broadcast = bytesOf(*info);
    }
    m.cues = readCues(file);
    SF_INSTRUMENT inst{};
    if (sf_command(file, SFC_GET_INSTRUMENT, &inst, sizeof inst)) m.instrument = bytesOf(inst);
    SF_INFO current{};
    sf_command(file, SFC_GET_CURRENT_SF_INFO, &current, sizeof current);
    m.channelLayout = readChannelLayout(file, current.channels);
    if (fd < 0) return m;  // a stream: reading its chunks would consume the audio
    m.chunks = readChunks(file, fd, container, m.unreadable);
    std::vector<std::string> unread;
    if (isRiff(container)) unread = partlyRead(fd, m);
    if (container == SF_FORMAT_FLAC) {
        unread = unreadableFlacMetadata(fd);
        m.flacBlocks = FlacBlocks::read(fd);
    }
    if (container == SF_FORMAT_OGG) {
        unread = unreadableOggComments(fd);
        m.oggComments = readOggComments(fd);
    }
    m.unreadable.insert(m.unreadable.end(), unread.begin(), unread.end());
    return m;
}

std::vector<std::string> writeMetadata(SNDFILE* to, int toContainer, const Metadata& metadata,
                                       const CarryOver& carry) {
    Writer writer(to, toContainer, carry);
    const auto flac = flacBlocksToCarry(metadata, toContainer, carry);
    // FLAC to FLAC carries every block; into another FLAC or an Ogg output the comments go.
    const bool wholeFlac = flac && metadata.flacBlocks && !metadata.flacBlocks->empty();
    const bool comments = wholeFlac || (flac && metadata.oggComments) ||
                          oggCommentsToCarry(metadata, toContainer, carry).has_value();
    for (const auto& what : metadata.unreadable) {
        if (!wholeFlac && !(comments && what.starts_with("the comment "))) writer.dropped(what);
    }
    if (wholeFlac && metadata.flacBlocks->hasCueSheet() && !flac->hasCueSheet()) {
        writer.dropped("the cue sheet (its positions would be wrong)");
    }
    writer.strings(metadata);
    writer.broadcast(metadata);
    writer.cues(metadata);
    writer.instrument(metadata);
    writer.channelLayout(metadata);
    writer.chunks(metadata);
    return writer.take();
}

namespace {

// The input's FLAC blocks that keep their meaning in the output.
std::shared_ptr<const FlacBlocks> inputFlacBlocks(const Metadata& metadata,
                                                  const CarryOver& carry) {
    const auto& blocks = metadata.flacBlocks;
    if (!blocks || blocks->empty()) return nullptr;
    // A cue sheet's tracks and lead-out count samples from the start of the whole input.
    const bool samePositions =
        carry.shift == 0 && blocks->totalSamples() != 0 &&
        (!carry.length || *carry.length == static_cast<int64_t>(blocks->totalSamples()));
    return samePositions || !blocks->hasCueSheet() ? blocks : blocks->withoutCueSheet();
}

// FLAC keeps a channel layout as flac(1) does: the WAVE_FORMAT_EXTENSIBLE mask in a comment.
std::optional<std::string> channelMaskComment(const Metadata& metadata) {
    const auto mask = waveChannelMask(metadata.channelLayout);
    if (metadata.channelLayout.empty() || !mask) return std::nullopt;
    char text[64];
    std::snprintf(text, sizeof text, "WAVEFORMATEXTENSIBLE_CHANNEL_MASK=0x%04X", *mask);
    return text;
}

}  // namespace

std::shared_ptr<const FlacBlocks> flacBlocksToCarry(const Metadata& metadata, int toContainer,
                                                    const CarryOver& carry) {
    if (toContainer != SF_FORMAT_FLAC || !carry.finishedFileRewritable) return nullptr;
    auto blocks = inputFlacBlocks(metadata, carry);
    if (!blocks && metadata.oggComments) blocks = FlacBlocks::fromComments(*metadata.oggComments);
    if (const auto mask = channelMaskComment(metadata)) {
        blocks = FlacBlocks::withComment(blocks, *mask);
    }
    return blocks;
}

std::optional<std::vector<std::string>> oggCommentsToCarry(const Metadata& metadata,
                                                           int toContainer,
                                                           const CarryOver& carry) {
    if (toContainer != SF_FORMAT_OGG || !carry.finishedFileRewritable) return std::nullopt;
    if (metadata.oggComments) return metadata.oggComments;
    return metadata.flacBlocks ? metadata.flacBlocks->comments() : std::nullopt;
}

// 24-bit stereo at 48000 Hz with the text x gives "A=PCM,F=48000,W=24,M=stereo,T=x" and a line
// break. Compressed encodings have no width and omit W; more than two channels omit M. The break
// matches the one appendHistory looks for.
std::string codingHistoryLine(int encoding, int sampleRate, int channels, const std::string& text) {
    std::string line = "A=PCM,F=" + std::to_string(sampleRate);
    if (const int bits = bytesPerSample(encoding) * 8; bits > 0) {
        line += ",W=" + std::to_string(bits);
    }
    if (channels == 1) line += ",M=mono";
    if (channels == 2) line += ",M=stereo";
    return line + ",T=" + text + "\r\n";
}

}  // namespace quillmere::audio
