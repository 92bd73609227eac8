/*
 * Settles the container first, because the choice of encoding depends on it. The encoding asked
 * for, or else the input's, is then tested with libsndfile's own format check and replaced by a
 * fallback only when the user named none. fitLength is a separate step that takes a finished
 * format and the expected length, and may change the container but not the encoding. Requests that
 * cannot be met end in a FileError.
 */
#include "audio/format_choice.hpp"

#include <sndfile.h>

#include <algorithm>
#include <filesystem>

#include "audio/file_error.hpp"

namespace quillmere::audio {

namespace {

// Container and encoding are separate bit fields of libsndfile's format word, so OR joins them.
// The answer also depends on channels and rate, so an encoding may fail for those alone.
bool formatWorks(int container, int encoding, int channels, int sampleRate) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = container | encoding;
    return sf_format_check(&info) != 0;
}

// The fallback once the input's encoding has been refused. For FLAC it follows the input's depth:
// 8- and 16-bit PCM give 16 bits, and others, such as float or 32-bit PCM, give 24.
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

bool isLossy(int encoding) {
    return encoding == SF_FORMAT_VORBIS || encoding == SF_FORMAT_OPUS ||
           encoding == SF_FORMAT_MPEG_LAYER_I || encoding == SF_FORMAT_MPEG_LAYER_II ||
           encoding == SF_FORMAT_MPEG_LAYER_III;
}

bool holdsPcm(int container) {
    return container != SF_FORMAT_OGG;
}

bool isWritable(int container) {
    const auto all = writableContainers();
    return std::find(all.begin(), all.end(), container) != all.end();
}

// The output name is checked even when a container was asked for: flac with "a.wav" throws, while
// an extension not in the table raises no conflict.
int chooseContainer(const AudioFormat& input, const FormatRequest& request) {
    const auto named = containerFromExtension(request.outputPath);
    const std::string extension = std::filesystem::path(request.outputPath).extension().string();
    if (request.container) {
        if (named && *named != *request.container) {
            throw FileError("--format " + containerName(*request.container) +
                            " contradicts the extension of " + request.outputPath);
        }
        return *request.container;
    }
    if (named) return *named;
    // A WAV with a channel mask (libsndfile's WAVEX) is a WAV, which keeps the mask.
    const int inputContainer = input.container == SF_FORMAT_WAVEX ? SF_FORMAT_WAV : input.container;
    // Reached only when neither the request nor the name decided. An unknown extension is an error
    // even for a stream, and so is an input container that is not in the writable table.
    if (request.stream && extension.empty() && isWritable(inputContainer)) return inputContainer;
    throw FileError(
        "cannot tell the output format from " +
        (extension.empty() ? "a name without an extension" : "the extension " + extension) +
        " (writable: " + containerNameList() + "; or give --format)");
}

}  // namespace

AudioFormat chooseOutputFormat(const AudioFormat& input, const FormatRequest& request, int channels,
                               int sampleRate) {
    AudioFormat out;
    out.container = chooseContainer(input, request);
    out.encoding = request.encoding ? *request.encoding : input.encoding;
    // Must come before the check below: Vorbis into WAV would otherwise fail there and fall back
    // to float. For Ogg the lossy encoding stays and is tested as it is.
    if (!request.encoding && isLossy(input.encoding) && holdsPcm(out.container)) {
        out.encoding = SF_FORMAT_PCM_24;
    }
    if (!formatWorks(out.container, out.encoding, channels, sampleRate) && !request.encoding) {
        out.encoding = usualEncoding(out.container, input.encoding);
    }
    // Checked again because the fallback can fail too, for instance over the channel count or
    // sample rate, and because an encoding asked for was left as it was.
    if (!formatWorks(out.container, out.encoding, channels, sampleRate)) {
        throw FileError("unsupported output format: " + containerName(out.container) +
                        " cannot hold " + encodingName(out.encoding) + " with " +
                        std::to_string(channels) + " channels at " + std::to_string(sampleRate) +
                        " Hz");
    }
    return out;
}

AudioFormat fitLength(const AudioFormat& format, int channels, std::optional<int64_t> frames) {
    const int64_t frameBytes = int64_t{bytesPerSample(format.encoding)} * channels;
    // Stereo 24-bit takes 6 bytes a frame, so up to 704643071 frames fit in the 4227858431 bytes
    // left. An unknown length counts as not fitting; a compressed encoding has 0 bytes a frame and
    // fits at any known length.
    const bool fits = frames && *frames * frameBytes <= kRiffLimitBytes - kMetadataAllowance;
    if (fits) return format;
    if (format.container == SF_FORMAT_WAV || format.container == SF_FORMAT_WAVEX) {
        return AudioFormat{SF_FORMAT_RF64, format.encoding};  // RF64 keeps a channel mask too
    }
    // An AIFF of unknown length passes through unchanged, since there is no size to judge it by.
    if (format.container == SF_FORMAT_AIFF && frames) {
        throw FileError("aiff cannot hold " + std::to_string(*frames * frameBytes) +
                        " bytes of audio (its limit is 4 GiB); write wav (as RF64), flac or caf");
    }
    return format;
}

}  // namespace quillmere::audio
