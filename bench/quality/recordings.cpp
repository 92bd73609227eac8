/*
 * Finds cached stereo excerpts, loads the start of one into a Material and writes two-channel
 * audio to a new file. readRecording gets the candidate lengths from lengthsAtLeast, takes the
 * first folder that holds the wanted file, and checks format and length before reading samples.
 * Reading and writing both pass through an interleaved buffer with channel 0 at the even indices.
 * Failures to find, open or read an excerpt surface as exceptions that name the file.
 */
#include "bench/quality/recordings.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "audio/file_error.hpp"
#include "audio/file_identity.hpp"
#include "audio/writer.hpp"

namespace quillmere::quality {

namespace fs = std::filesystem;

namespace {

// The cached lengths in the folder ("<N>s" subfolders), shortest first, that hold at least
// `seconds`.
std::vector<int> lengthsAtLeast(const fs::path& folder, double seconds) {
    std::vector<int> lengths;
    // With the error code, a folder that cannot be opened yields an empty list, so the caller
    // reports a missing excerpt with its hint instead of a filesystem error.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_directory() || name.size() < 2 || name.back() != 's') continue;
        char* end = nullptr;
        const long n = std::strtol(name.c_str(), &end, 10);
        // The number must end exactly at the final "s": "30s" passes, while "30xs" and "-5s" are
        // skipped.
        if (end != name.c_str() + name.size() - 1 || n <= 0) continue;
        // Compared as a fraction: 30.5 wanted seconds rule out 30 and accept 31.
        if (n >= seconds) lengths.push_back(static_cast<int>(n));
    }
    std::sort(lengths.begin(), lengths.end());
    return lengths;
}

}  // namespace

std::string recordingsFolder() {
    // A variable set to an empty string counts as unset, here and for XDG_CACHE_HOME.
    if (const char* own = std::getenv("QUILLMERE_RECORDINGS"); own && *own) return own;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg) {
        return (fs::path(xdg) / "quillmere" / "recordings").string();
    }
    const char* home = std::getenv("HOME");
    return (fs::path(home ? home : ".") / ".cache" / "quillmere" / "recordings").string();
}

Material readRecording(const std::string& folder, const std::string& programme, int rate,
                       double wanted) {
    const std::string file = programme + "-" + std::to_string(rate) + ".wav";
    std::optional<fs::path> path;
    // A length folder may lack this programme or rate, so the search goes on to longer ones until
    // the file exists.
    for (int n : lengthsAtLeast(folder, wanted)) {
        const fs::path candidate = fs::path(folder) / (std::to_string(n) + "s") / file;
        if (fs::exists(candidate)) {
            path = candidate;
            break;
        }
    }
    if (!path) {
        // Rounded up so that the suggested command fetches enough: 30.5 becomes 31.
        const std::string seconds = std::to_string(static_cast<int>(std::ceil(wanted)));
        throw std::runtime_error((fs::path(folder) / (seconds + "s") / file).string() +
                                 ": no cached excerpt of at least " + seconds + " s (run " +
                                 "scripts/fetch-recordings.sh --seconds " + seconds + " first)");
    }
    // libsndfile expects the format field to be zero when it opens a file for reading.
    SF_INFO info{};
    // The deleter closes the file on each of the throws below as well; it is not called when the
    // open failed.
    std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> sf(sf_open(path->c_str(), SFM_READ, &info),
                                                   &sf_close);
    // No handle exists after a failed open, and with a null one sf_strerror describes that last
    // failure.
    if (!sf) throw std::runtime_error(path->string() + ": " + sf_strerror(nullptr));
    if (info.channels != 2 || info.samplerate != rate) {
        throw std::runtime_error(path->string() + ": " + std::to_string(info.channels) +
                                 " channels at " + std::to_string(info.samplerate) +
                                 " Hz, not stereo at " + std::to_string(rate) + " Hz");
    }
    const auto frames = static_cast<sf_count_t>(std::llround(wanted * rate));
    // The folder's name only claims a length, so the file's own frame count decides.
    if (info.frames < frames) {
        throw std::runtime_error(path->string() + ": only " + std::to_string(info.frames) +
                                 " frames, fewer than " + std::to_string(frames));
    }
    std::vector<double> interleaved(static_cast<std::size_t>(frames) * 2);
    if (sf_readf_double(sf.get(), interleaved.data(), frames) != frames) {
        throw std::runtime_error(path->string() + ": " + sf_strerror(sf.get()));
    }
    Material m;
    m.sampleRate = rate;
    for (int ch = 0; ch < 2; ++ch) {
        m.clean[ch].resize(frames);
        for (sf_count_t i = 0; i < frames; ++i) m.clean[ch][i] = interleaved[2 * i + ch];
        // Until damage is called the two copies are equal, which is the state the bench's
        // undamaged run needs.
        m.damaged[ch] = m.clean[ch];
    }
    return m;
}

void writeFloatWav(const std::string& path, const std::vector<double> (&channels)[2], int rate) {
    const audio::OutputTarget target = audio::inspectOutput(path);
    if (target.exists()) throw audio::FileError(path + ": exists already; not replaced");
    // The length comes from channel 0, so channel 1 must hold at least as many samples.
    const auto frames = static_cast<int64_t>(channels[0].size());
    audio::AudioWriter writer(target, {SF_FORMAT_WAV, SF_FORMAT_FLOAT}, 2, rate, frames);
    std::vector<double> interleaved(static_cast<std::size_t>(frames) * 2);
    for (int64_t i = 0; i < frames; ++i) {
        interleaved[2 * i] = channels[0][i];
        interleaved[2 * i + 1] = channels[1][i];
    }
    writer.write(interleaved.data(), frames);
    // Comes last, once the writer has been given the full audio.
    writer.commit();
}

}  // namespace quillmere::quality
