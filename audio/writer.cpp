#include "writer.hpp"

#include <sndfile.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <type_traits>

#include "file_error.hpp"
#include "sample_scale.hpp"
#include "temporary_file.hpp"

namespace quillmere::audio {

namespace fs = std::filesystem;

namespace {

void checkDirectory(const std::string& finalPath) {
    const fs::path target(finalPath);
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        throw FileError("output directory " + dir.string() + " does not exist");
    }
}

std::unique_ptr<TemporaryFile> createBeside(const std::string& finalPath) {
    checkDirectory(finalPath);
    try {
        return std::make_unique<TemporaryFile>(finalPath);
    } catch (const FileError& e) {
        throw FileError(std::string("cannot create output: ") + e.what());
    }
}

}  // namespace

AudioWriter::AudioWriter(const std::string& finalPath, const AudioFormat& format, int channels,
                         int sampleRate)
    : temporary_(createBeside(finalPath)) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = format.container | format.encoding;
    // The descriptor stays the temporary file's: it syncs and closes it on commit.
    file_ = sf_open_fd(temporary_->descriptor(), SFM_WRITE, &info, SF_FALSE);
    if (!file_) throw FileError(std::string("cannot write output: ") + sf_strerror(nullptr));
    // No SFC_SET_CLIPPING: its conversion rounds down instead of to nearest. The renderer
    // limits clipping samples itself (see ClipRule), so the scaled values always fit.
    channels_ = channels;
    clipRule_.clips = format.encoding != SF_FORMAT_FLOAT && format.encoding != SF_FORMAT_DOUBLE;
    clipRule_.scale = pcmScale(format.encoding);
    if (clipRule_.scale > 0.0) setUnnormalised(file_);
}

AudioWriter::~AudioWriter() {
    if (file_) sf_close(file_);
}

template <typename Sample>
const Sample* AudioWriter::scaled(const Sample* interleaved, int64_t frames) {
    if (clipRule_.scale == 0.0) return interleaved;
    auto& scratch = [this]() -> std::vector<Sample>& {
        if constexpr (std::is_same_v<Sample, float>) {
            return scratchFloat_;
        } else {
            return scratchDouble_;
        }
    }();
    const std::size_t n = static_cast<std::size_t>(frames) * channels_;
    if (scratch.size() < n) scratch.resize(n);
    const Sample scale = static_cast<Sample>(clipRule_.scale);
    for (std::size_t i = 0; i < n; ++i) scratch[i] = interleaved[i] * scale;
    return scratch.data();
}

void AudioWriter::copyTags(SNDFILE* from) {
    for (int tag = SF_STR_FIRST; tag <= SF_STR_LAST; ++tag) {
        if (const char* text = sf_get_string(from, tag)) sf_set_string(file_, tag, text);
    }
}

void AudioWriter::checkWritten(int64_t written, int64_t wanted) {
    if (written != wanted) {
        const int error = errno;
        throw FileError("write failed: " +
                        std::string(error != 0 ? std::strerror(error) : sf_strerror(file_)));
    }
}

void AudioWriter::write(const double* interleaved, int64_t frames) {
    errno = 0;
    checkWritten(sf_writef_double(file_, scaled(interleaved, frames), frames), frames);
}

void AudioWriter::write(const float* interleaved, int64_t frames) {
    errno = 0;
    checkWritten(sf_writef_float(file_, scaled(interleaved, frames), frames), frames);
}

void AudioWriter::commit() {
    errno = 0;
    // The final header goes out through the descriptor, which stays open for the sync.
    sf_write_sync(file_);
    const int syncError = sf_error(file_);
    const int closeError = sf_close(file_);
    file_ = nullptr;
    if (syncError != SF_ERR_NO_ERROR || closeError != 0) {
        const int error = errno;
        throw FileError(std::string("write failed while finishing the file") +
                        (error != 0 ? std::string(": ") + std::strerror(error) : ""));
    }
    temporary_->commit(newFileMode());
}

}  // namespace quillmere::audio
