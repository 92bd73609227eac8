#include "audio/writer.hpp"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <type_traits>

#include "audio/channel_layout.hpp"
#include "audio/file_error.hpp"
#include "audio/flac_metadata.hpp"
#include "audio/format_choice.hpp"
#include "audio/interrupts.hpp"
#include "audio/ogg_comments.hpp"
#include "audio/ogg_serial.hpp"
#include "audio/output_file.hpp"
#include "audio/pipe_io.hpp"
#include "audio/read_back.hpp"
#include "audio/riff_chunks.hpp"
#include "audio/sample_scale.hpp"
#include "audio/sndfile_open_lock.hpp"
#include "audio/stream_header.hpp"

namespace quillmere::audio {

namespace {

SNDFILE* openSndfile(const OutputFile& output, const AudioFormat& format, int channels,
                     int sampleRate) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = format.container | format.encoding;
    // libsndfile writes through a duplicate of its own, which it closes: when an open fails
    // it closes the descriptor it was given whatever it was told, and the OutputFile's own
    // (which it syncs and closes when finishing) must stay open until then. Closing a number
    // twice could close a file another job of a batch has just been given.
    const int own = ::fcntl(output.descriptor(), F_DUPFD_CLOEXEC, 0);
    if (own < 0) throw FileError(std::string("cannot write output: ") + std::strerror(errno));
    const SndfileOpenTurn turn;
    if (SNDFILE* file = sf_open_fd(own, SFM_WRITE, &info, SF_TRUE)) return file;
    throw FileError(std::string("cannot write output: ") + sf_strerror(nullptr));
}

// A pipe is written front to back once: a WAV or W64 as a header of our own with placeholder
// sizes and the samples after it, FLAC and Ogg by their encoders, whose going back over the
// header PipeOutput drops.
SNDFILE* openStream(PipeOutput& pipe, const AudioFormat& format, int channels, int sampleRate,
                    uint32_t channelMask) {
    if (!streamsWithoutSeeking(format.container)) {
        throw FileError("cannot write " + containerName(format.container) + " to a pipe: only " +
                        streamableContainerNames() + " can be written as a stream");
    }
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = format.container | format.encoding;
    if (hasStreamedHeader(format.container)) {
        info.format = SF_FORMAT_RAW | format.encoding | SF_ENDIAN_LITTLE;
        // The header goes out only once libsndfile has taken the samples' encoding.
        if (!sf_format_check(&info)) {
            throw FileError("cannot write output: " + encodingName(format.encoding) + " in " +
                            containerName(format.container));
        }
        const auto header = streamedHeader(format, channels, sampleRate, channelMask);
        pipe.writeFirst(header);
    }
    if (SNDFILE* file = pipe.open(info)) return file;
    throw FileError(std::string("cannot write output: ") + sf_strerror(nullptr));
}

}  // namespace

AudioWriter::AudioWriter(const OutputTarget& target, const AudioFormat& format, int channels,
                         int sampleRate, std::optional<int64_t> frames,
                         const std::vector<int>& channelLayout)
    : output_(std::make_unique<OutputFile>(target)),
      format_(output_->isPipe()
                  ? keepingChannelLayout(format, channelLayout)
                  : fitLength(keepingChannelLayout(format, channelLayout), channels, frames)),
      file_(output_->isPipe() ? openPipe(format_, channels, sampleRate, channelLayout)
                              : openSndfile(*output_, format_, channels, sampleRate)) {
    if (format_.container == SF_FORMAT_RF64 && !frames) {
        // Of unknown length: plain WAV still, unless the file really passes 4 GiB.
        sf_command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    }
    // No SFC_SET_CLIPPING: its conversion rounds down instead of to nearest. The renderer
    // limits clipping samples itself (see ClipRule), so the scaled values always fit.
    channels_ = channels;
    sampleRate_ = sampleRate;
    clipRule_.clips = format.encoding != SF_FORMAT_FLOAT && format.encoding != SF_FORMAT_DOUBLE;
    clipRule_.scale = pcmScale(format.encoding);
    if (clipRule_.scale > 0.0) setUnnormalised(file_);
}

bool AudioWriter::rewritesFinishedFile() const {
    return output_->target().kind != OutputKind::kStream;
}

AudioWriter::~AudioWriter() {
    if (file_) sf_close(file_);
}

SNDFILE* AudioWriter::openPipe(const AudioFormat& format, int channels, int sampleRate,
                               const std::vector<int>& channelLayout) {
    pipe_ = std::make_unique<PipeOutput>(output_->descriptor());
    uint32_t mask = 0;
    if (format.container == SF_FORMAT_WAVEX) {
        mask = waveChannelMask(channelLayout).value_or(0);
        layoutInHeader_ = mask != 0;
    }
    return openStream(*pipe_, format, channels, sampleRate, mask);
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
    // The renderer has limited clipping samples already; what still lies beyond the integer
    // range rounds into it anyway, except where a float cannot hold the limit (see write).
    const Sample highest = scale - 1;
    for (std::size_t i = 0; i < n; ++i) {
        scratch[i] = std::clamp(interleaved[i] * scale, -scale, highest);
    }
    return scratch.data();
}

void AudioWriter::checkWritten(int64_t written, int64_t wanted) {
    if (written != wanted) {
        const int error = errno;
        if (error == EPIPE) endByBrokenPipe();
        throw FileError("write failed: " +
                        std::string(error != 0 ? std::strerror(error) : sf_strerror(file_)));
    }
    framesWritten_ += written;
}

void AudioWriter::write(const double* interleaved, int64_t frames) {
    errno = 0;
    checkWritten(sf_writef_double(file_, scaled(interleaved, frames), frames), frames);
}

void AudioWriter::write(const float* interleaved, int64_t frames) {
    if (pcmBits(format_.encoding) > 24) {
        // A float holds 24 bits: the largest 32-bit sample, 2^31 - 1, rounds to 2^31 as a
        // float, which the integer conversion wraps to -2^31, full negative scale. Doubles
        // hold it exactly.
        widened_.assign(interleaved, interleaved + frames * channels_);
        write(widened_.data(), frames);
        return;
    }
    errno = 0;
    checkWritten(sf_writef_float(file_, scaled(interleaved, frames), frames), frames);
}

void AudioWriter::commit(const std::function<void(int)>& beforePutInPlace) {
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
    if (flacBlocks_ && rewritesFinishedFile()) flacBlocks_->writeInto(output_->descriptor());
    if (oggComments_ && rewritesFinishedFile() &&
        !writeOggComments(output_->descriptor(), *oggComments_)) {
        throw FileError("cannot finish the Ogg file: its header pages do not read back");
    }
    finishForReproducibility();
    if (output_->target().kind != OutputKind::kStream) {
        checkReadsBack(output_->descriptor(), {format_, channels_, sampleRate_, framesWritten_});
    }
    output_->finish(beforePutInPlace);
}

void AudioWriter::finishForReproducibility() {
    if (output_->isPipe()) return;
    const int fd = output_->descriptor();
    if (format_.container == SF_FORMAT_WAV || format_.container == SF_FORMAT_RF64) {
        clearPeakTimestamp(fd, false);
    }
    if (format_.container == SF_FORMAT_AIFF) clearPeakTimestamp(fd, true);
    if (format_.container == SF_FORMAT_OGG && !fixOggSerial(fd)) {
        throw FileError("cannot finish the Ogg file: its pages do not read back");
    }
}

}  // namespace quillmere::audio
