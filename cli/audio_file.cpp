/*
 * Maps command-line names and file extensions to libsndfile format codes, settles on a format
 * libsndfile accepts, and moves interleaved samples between files and the renderer. Reader and
 * writer share one scaling scheme: integer PCM is divided by a power of two on reading and
 * multiplied by one on writing, while other encodings pass through as libsndfile handles them. An
 * output is opened under a temporary name, filled by write() and published by commit(); without a
 * successful commit the destructor removes it. Failures to open, read, write or finish a file
 * surface as FileError.
 */
#include "audio_file.hpp"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <type_traits>

#include "errors.hpp"
#include "temporaries.hpp"

namespace quillmere::cli {

namespace fs = std::filesystem;

namespace {

struct Named {
    std::string_view name;
    int value;
};

// Searched by name in containerFromName and by value in containerName. The names must be lower
// case, since the user's text is lowered before the comparison.
constexpr std::array<Named, 4> kContainers = {{
    {"wav", SF_FORMAT_WAV},
    {"aiff", SF_FORMAT_AIFF},
    {"flac", SF_FORMAT_FLAC},
    {"ogg", SF_FORMAT_OGG},
}};

constexpr std::array<Named, 6> kEncodings = {{
    {"pcm16", SF_FORMAT_PCM_16},
    {"pcm24", SF_FORMAT_PCM_24},
    {"pcm32", SF_FORMAT_PCM_32},
    {"float", SF_FORMAT_FLOAT},
    {"double", SF_FORMAT_DOUBLE},
    {"vorbis", SF_FORMAT_VORBIS},
}};

// The first entry for a container is the one containerExtension returns, so .aiff must stay ahead
// of .aif and .ogg ahead of .oga.
constexpr std::array<Named, 6> kExtensions = {{
    {".wav", SF_FORMAT_WAV},
    {".aiff", SF_FORMAT_AIFF},
    {".aif", SF_FORMAT_AIFF},
    {".flac", SF_FORMAT_FLAC},
    {".ogg", SF_FORMAT_OGG},
    {".oga", SF_FORMAT_OGG},
}};

std::string lower(std::string text) {
    // tolower is undefined for negative values other than EOF, so a char outside ASCII has to go
    // through unsigned char first.
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string hex(int value) {
    char text[16];
    // Four digits is a minimum width: SF_FORMAT_PCM_U8 gives 0x0005, and container codes take as
    // many digits as they need.
    std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(value));
    return text;
}

bool formatWorks(int container, int encoding, int channels, int sampleRate) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    // Container and encoding occupy separate bits of the format word, so OR joins them;
    // AudioReader splits them again with the two masks.
    info.format = container | encoding;
    return sf_format_check(&info) != 0;
}

// The fallback when a container cannot hold the input's encoding. For FLAC, inputs of 8 or 16 bits
// get 16, which loses nothing, and everything else gets 24; WAV and AIFF fall to the default,
// float.
int usualEncoding(int container, int inputEncoding) {
    switch (container) {
        case SF_FORMAT_FLAC:
            return inputEncoding == SF_FORMAT_PCM_16 || inputEncoding == SF_FORMAT_PCM_S8 ||
                           inputEncoding == SF_FORMAT_PCM_U8
                       ? SF_FORMAT_PCM_16
                       : SF_FORMAT_PCM_24;
        case SF_FORMAT_OGG:
            return SF_FORMAT_VORBIS;
        default:
            return SF_FORMAT_FLOAT;
    }
}

// Returns 0 for anything that is not integer PCM. pcmScale turns that into a scale of 0.0, which
// reader and writer both take to mean no scaling.
int pcmBits(int encoding) {
    switch (encoding) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
            return 8;
        case SF_FORMAT_PCM_16:
            return 16;
        case SF_FORMAT_PCM_24:
            return 24;
        case SF_FORMAT_PCM_32:
            return 32;
        default:
            return 0;
    }
}

// Integer PCM is read and written unnormalised and scaled here by S = 2^(bits-1), exact
// powers of two: libsndfile's own normalisation reads with 1/2^(bits-1) but writes with
// 2^(bits-1) - 1, so a sample read and written back unchanged would move by up to one step.
void setUnnormalised(SNDFILE* file) {
    // Both switches are needed because samples may pass through either the double or the float
    // overload.
    sf_command(file, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
    sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_FALSE);
}

double pcmScale(int encoding) {
    const int bits = pcmBits(encoding);
    // 16 bits give 32768 and 24 bits give 8388608. The shift is done in 64 bits because 2^31, the
    // scale for 32-bit PCM, does not fit a signed 32-bit int.
    return bits > 0 ? static_cast<double>(int64_t{1} << (bits - 1)) : 0.0;
}

std::string errnoText(int error) {
    return std::strerror(error);
}

// The process's umask, read once during static initialisation (before any thread runs),
// since reading it means setting it.
const mode_t kUmask = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}();

}  // namespace

int containerFromName(const std::string& name) {
    for (const auto& c : kContainers) {
        if (c.name == lower(name)) return c.value;
    }
    throw UsageError("--format: unsupported format '" + name + "' (use wav, aiff, flac or ogg)");
}

int encodingFromName(const std::string& name) {
    for (const auto& e : kEncodings) {
        if (e.name == lower(name)) return e.value;
    }
    throw UsageError("--subtype: unsupported subtype '" + name +
                     "' (use pcm16, pcm24, pcm32, float, double or vorbis)");
}

std::optional<int> containerFromExtension(const std::string& path) {
    // The extension keeps its dot, so "Take.WAV" is looked up as ".wav"; a name without an
    // extension matches nothing and yields nullopt.
    const std::string ext = lower(fs::path(path).extension().string());
    for (const auto& e : kExtensions) {
        if (e.name == ext) return e.value;
    }
    return std::nullopt;
}

std::string containerName(int container) {
    for (const auto& c : kContainers) {
        if (c.value == container) return std::string(c.name);
    }
    // An input may use a container outside the table, so this falls back to its code instead of
    // failing; encodingName does the same.
    return "format " + hex(container);
}

std::string encodingName(int encoding) {
    for (const auto& e : kEncodings) {
        if (e.value == encoding) return std::string(e.name);
    }
    return "subtype " + hex(encoding);
}

std::string containerExtension(int container) {
    for (const auto& e : kExtensions) {
        if (e.value == container) return std::string(e.name);
    }
    return "";
}

AudioFormat chooseOutputFormat(const AudioFormat& input, const std::string& outputPath,
                               std::optional<int> container, std::optional<int> encoding,
                               int channels, int sampleRate) {
    AudioFormat out;
    out.container =
        container ? *container : containerFromExtension(outputPath).value_or(input.container);
    out.encoding = encoding ? *encoding : input.encoding;
    // Only an inherited encoding may be swapped. A float WAV written to out.flac fails the check
    // and becomes pcm24, while a pcm16 WAV passes and stays pcm16. An explicit encoding skips this
    // step and meets the check below, which throws if it does not fit.
    if (!formatWorks(out.container, out.encoding, channels, sampleRate) && !encoding) {
        out.encoding = usualEncoding(out.container, input.encoding);
    }
    if (!formatWorks(out.container, out.encoding, channels, sampleRate)) {
        throw FileError("unsupported output format: " + containerName(out.container) +
                        " cannot hold " + encodingName(out.encoding) + " with " +
                        std::to_string(channels) + " channels at " + std::to_string(sampleRate) +
                        " Hz");
    }
    return out;
}

// ---- Reading ---------------------------------------------------------------------------

AudioReader::AudioReader(const std::string& path) : path_(path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw FileError("cannot open: " + errnoText(errno));
    // Opening a directory read-only succeeds on POSIX systems, so without this test the failure
    // would come later as a misleading "not audio" message.
    if (S_ISDIR(st.st_mode)) throw FileError("cannot read: is a directory");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FileError("cannot open: " + errnoText(errno));
    SF_INFO info{};
    file_ = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
    if (!file_) {
        // There is no handle after a failed open, so the reason is fetched with a null one.
        const std::string reason = sf_strerror(nullptr);
        ::close(fd);
        throw FileError("not a readable audio file (" + reason + ")");
    }
    if (info.channels < 1 || info.samplerate < 1) {
        // A constructor that throws never gets its destructor run, so the handle must be closed
        // here.
        sf_close(file_);
        file_ = nullptr;
        throw FileError("not a readable audio file (no channels or no sample rate)");
    }
    channels_ = info.channels;
    sampleRate_ = info.samplerate;
    frames_ = info.frames;
    format_.container = info.format & SF_FORMAT_TYPEMASK;
    format_.encoding = info.format & SF_FORMAT_SUBMASK;
    // Turning normalisation off and setting inverseScale_ belong together: with only one of them,
    // samples would be wrong by a factor of S.
    if (const double scale = pcmScale(format_.encoding); scale > 0.0) {
        setUnnormalised(file_);
        inverseScale_ = 1.0 / scale;
    }
}

AudioReader::~AudioReader() {
    if (file_) sf_close(file_);
}

void AudioReader::checkError(int64_t got, int64_t wanted) {
    // A short count alone is the normal end of the input; it is a failure only when libsndfile
    // also reports an error.
    if (got < wanted && sf_error(file_) != SF_ERR_NO_ERROR) {
        throw FileError(std::string("read error: ") + sf_strerror(file_));
    }
}

int64_t AudioReader::read(double* interleaved, int64_t frames) {
    const int64_t got = sf_readf_double(file_, interleaved, frames);
    checkError(got, frames);
    // The count is in frames, so got * channels_ samples are scaled. In a 16-bit file a stored
    // 16384 becomes 16384 / 32768 = 0.5.
    if (inverseScale_ > 0.0) {
        for (int64_t i = 0; i < got * channels_; ++i) interleaved[i] *= inverseScale_;
    }
    return got;
}

int64_t AudioReader::read(float* interleaved, int64_t frames) {
    const int64_t got = sf_readf_float(file_, interleaved, frames);
    checkError(got, frames);
    if (inverseScale_ > 0.0) {
        const float inverse = static_cast<float>(inverseScale_);  // a power of two: exact
        for (int64_t i = 0; i < got * channels_; ++i) interleaved[i] *= inverse;
    }
    return got;
}

// ---- Writing ---------------------------------------------------------------------------

AudioWriter::AudioWriter(const std::string& finalPath, const AudioFormat& format, int channels,
                         int sampleRate)
    : finalPath_(finalPath) {
    const fs::path target(finalPath);
    // A bare name such as "mix.wav" has an empty parent path, which stands for the current
    // directory.
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        throw FileError("output directory " + dir.string() + " does not exist");
    }
    std::string hidden = ".";  // appended, not concatenated: avoids a GCC 12 false warning
    hidden += target.filename().string();
    hidden += ".quillmere-XXXXXX";
    // For "out/mix.wav" the pattern is "out/.mix.wav.quillmere-XXXXXX". The temporary must share
    // the target's directory because rename() cannot cross file systems.
    std::string pattern = (dir / hidden).string();
    const int fd = createTemporary(pattern);
    if (fd < 0)
        throw FileError("cannot create output in " + dir.string() + ": " + errnoText(errno));
    tempPath_ = pattern;
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = format.container | format.encoding;
    file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (!file_) {
        const std::string reason = sf_strerror(nullptr);
        ::close(fd);
        ::unlink(tempPath_.c_str());
        forgetTemporary(tempPath_);
        throw FileError("cannot write output: " + reason);
    }
    // No SFC_SET_CLIPPING: its conversion rounds down instead of to nearest. The renderer
    // limits clipping samples itself (see ClipRule), so the scaled values always fit.
    channels_ = channels;
    // Floating-point encodings can hold values beyond full scale; the others cannot. Vorbis
    // therefore has clips set but a scale of 0, so its samples are limited yet written unscaled.
    clipRule_.clips = format.encoding != SF_FORMAT_FLOAT && format.encoding != SF_FORMAT_DOUBLE;
    clipRule_.scale = pcmScale(format.encoding);
    if (clipRule_.scale > 0.0) setUnnormalised(file_);
}

template <typename Sample>
const Sample* AudioWriter::scaled(const Sample* interleaved, int64_t frames) {
    // Nothing to scale, so the caller's buffer is passed on without a copy.
    if (clipRule_.scale == 0.0) return interleaved;
    auto& scratch = [this]() -> std::vector<Sample>& {
        if constexpr (std::is_same_v<Sample, float>) {
            return scratchFloat_;
        } else {
            return scratchDouble_;
        }
    }();
    const std::size_t n = static_cast<std::size_t>(frames) * channels_;
    // The scratch buffer only grows and is reused between calls, so the returned pointer holds
    // good only until the next call with the same sample type.
    if (scratch.size() < n) scratch.resize(n);
    const Sample scale = static_cast<Sample>(clipRule_.scale);
    for (std::size_t i = 0; i < n; ++i) scratch[i] = interleaved[i] * scale;
    return scratch.data();
}

AudioWriter::~AudioWriter() {
    if (file_) sf_close(file_);
    // Covers both a writer abandoned midway and a commit() that threw, since committed_ is set
    // only after the rename.
    if (!committed_ && !tempPath_.empty()) {
        ::unlink(tempPath_.c_str());
        forgetTemporary(tempPath_);
    }
}

void AudioWriter::copyTags(SNDFILE* from) {
    for (int tag = SF_STR_FIRST; tag <= SF_STR_LAST; ++tag) {
        // Tags the input lacks come back as null and are skipped.
        if (const char* text = sf_get_string(from, tag)) sf_set_string(file_, tag, text);
    }
}

void AudioWriter::checkWritten(int64_t written, int64_t wanted) {
    if (written != wanted) {
        // Saved before the message is built, because the allocations that takes could change
        // errno.
        const int error = errno;
        throw FileError("write failed: " + (error != 0 ? errnoText(error) : sf_strerror(file_)));
    }
}

void AudioWriter::write(const double* interleaved, int64_t frames) {
    // Cleared first so that checkWritten does not blame an old, unrelated error for a short write.
    errno = 0;
    checkWritten(sf_writef_double(file_, scaled(interleaved, frames), frames), frames);
}

void AudioWriter::write(const float* interleaved, int64_t frames) {
    errno = 0;
    checkWritten(sf_writef_float(file_, scaled(interleaved, frames), frames), frames);
}

void AudioWriter::commit() {
    errno = 0;
    sf_write_sync(file_);
    // Must be read before sf_close, which destroys the handle.
    const int syncError = sf_error(file_);
    const int closeError = sf_close(file_);
    // Cleared before any throw so the destructor does not close the handle a second time. No write
    // may follow commit() either, as it would use a null handle.
    file_ = nullptr;
    if (syncError != SF_ERR_NO_ERROR || closeError != 0) {
        const int error = errno;
        throw FileError(std::string("write failed while finishing the file") +
                        (error != 0 ? ": " + errnoText(error) : ""));
    }
    // mkostemp made the file private; give it the permissions a new file normally gets.
    ::chmod(tempPath_.c_str(), 0666 & ~kUmask);
    // Replaces an existing output in one step, so readers see the old file or the finished one. On
    // failure the old file stays and the destructor removes the temporary.
    if (::rename(tempPath_.c_str(), finalPath_.c_str()) != 0) {
        throw FileError("cannot rename the finished output into place: " + errnoText(errno));
    }
    committed_ = true;
    forgetTemporary(tempPath_);
}

bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    // An existing file is compared by identity, so links to the same file count as equal.
    // Otherwise the paths are compared after resolving the parts that exist, which makes "./x.wav"
    // equal to "x.wav".
    if (fs::exists(b, ec)) return fs::equivalent(a, b, ec);
    const fs::path canonicalA = fs::weakly_canonical(a, ec);
    if (ec) return false;
    const fs::path canonicalB = fs::weakly_canonical(b, ec);
    return !ec && canonicalA == canonicalB;
}

}  // namespace quillmere::cli
