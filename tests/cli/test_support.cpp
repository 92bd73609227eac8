/*
 * Makes test signals, moves them to and from disk, and produces the output that a run of the
 * program can be compared with. Audio travels as interleaved doubles, whatever the sample format
 * of the file. A test typically writes a signal, runs the binary on it through runQuillmere and
 * reads the result back. referenceRender instead drives the processing engine directly in this
 * process, giving samples for the same kind of input without the command line.
 */
#include "tests/cli/test_support.hpp"

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "engine/processing_engine.hpp"
#include "tests/support/signals.hpp"

namespace quillmere::testing {

void writeAudio(const std::string& path, const Audio& audio) {
    SF_INFO info{};
    info.samplerate = audio.sampleRate;
    info.channels = audio.channels;
    info.format = audio.format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // A failed open leaves no handle to ask, so libsndfile is asked for its general error with a
    // null one.
    if (!file) throw std::runtime_error(path + ": " + sf_strerror(nullptr));
    const sf_count_t written = sf_writef_double(file, audio.samples.data(), audio.frames());
    // Closed before the count is checked, so that the exception for a short write does not leak
    // the handle.
    sf_close(file);
    if (written != audio.frames()) throw std::runtime_error(path + ": short write");
}

Audio readAudio(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) throw std::runtime_error(path + ": " + sf_strerror(nullptr));
    Audio audio;
    audio.channels = info.channels;
    audio.sampleRate = info.samplerate;
    audio.format = info.format;
    std::vector<double> block(4096 * static_cast<std::size_t>(info.channels));
    for (;;) {
        const sf_count_t got = sf_readf_double(file, block.data(), 4096);
        audio.samples.insert(audio.samples.end(), block.begin(),
                             block.begin() + got * info.channels);
        // A block that is not full marks the end, so the frame count in the header is not relied
        // on. 40000 frames take nine full blocks and one of 3136; a length that is a multiple of
        // 4096 takes one more read, which returns 0.
        if (got < 4096) break;
    }
    sf_close(file);
    return audio;
}

std::vector<unsigned char> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Any failure of stat counts as absent. A directory counts as present, and a symbolic link is
// followed to its target.
bool pathExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Audio testSignal(int channels, int64_t frames, int sampleRate, int format, int clicks) {
    Audio audio;
    audio.channels = channels;
    audio.sampleRate = sampleRate;
    audio.format = format;
    audio.samples.resize(static_cast<std::size_t>(frames) * channels);
    // The seed is fixed, so equal arguments give equal samples in every run.
    Xorshift gen(12345);
    auto next = [&gen] { return gen.uniform() - 0.5; };
    for (int64_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            // The step is in radians per frame, so the pitch follows the sample rate: at 44100 Hz
            // channel 0 is near 91 Hz and channel 1 at twice that.
            const double tone = 0.2 * std::sin(0.013 * (c + 1) * static_cast<double>(i));
            audio.samples[i * channels + c] = tone + 0.02 * next();
        }
    }
    for (int k = 0; k < clicks; ++k) {
        // Spaces the clicks evenly and off both ends: 3 clicks in 40000 frames fall at 10000,
        // 20000 and 30000. With 0 clicks the loop does nothing.
        const int64_t at = (k + 1) * frames / (clicks + 1);
        const int c = k % channels;
        audio.samples[at * channels + c] = (k % 2 ? -0.9 : 0.9);
    }
    return audio;
}

RunResult runQuillmere(const TempDir& dir, const std::vector<std::string>& args, RunLimits limits) {
    return runProgram(QUILLMERE_BINARY, args, dir.dir(), limits);
}

// Renders the channels in pairs, with a new engine from the same seeds for each pair, so no state
// passes from one pair to the next.
std::vector<double> referenceRender(const Audio& input, const ParameterSet& params, int precision,
                                    bool align) {
    const int channels = input.channels;
    const int64_t frames = input.frames();
    const float rate = static_cast<float>(input.sampleRate);
    const int delay = outputDelay(deriveBlockQuantities(params, rate));
    const int64_t skip = align ? delay : 0;
    // Zeros extend the input by the frames dropped at the front, so that the delayed end still
    // comes out. With a delay of 100, 3000 frames become 3100, and output frame 0 is taken from
    // position 100.
    const int64_t stream = frames + skip;
    std::vector<double> out(input.samples.size());
    for (int left = 0; left < channels; left += 2) {
        // An odd last channel is fed to both sides: with 3 channels the second pair is 2 and 2,
        // and its result is stored once.
        const int right = std::min(left + 1, channels - 1);
        auto engine = std::make_unique<ProcessingEngine>(kFirstInstanceSeeds);
        for (int i = 0; i < kParamCount; ++i) engine->setParameter(i, params[i]);
        std::vector<double> inL(stream, 0.0), inR(stream, 0.0), outL(stream), outR(stream);
        for (int64_t i = 0; i < frames; ++i) {
            inL[i] = input.at(i, left);
            inR[i] = input.at(i, right);
        }
        // The 32-bit path uses floats for input and output; widening the results to double
        // afterwards is exact.
        if (precision == 32) {
            std::vector<float> fL(inL.begin(), inL.end()), fR(inR.begin(), inR.end());
            std::vector<float> gL(stream), gR(stream);
            const float* in[2] = {fL.data(), fR.data()};
            float* o[2] = {gL.data(), gR.data()};
            engine->processReplacing(in, o, static_cast<int32_t>(stream), rate);
            std::copy(gL.begin(), gL.end(), outL.begin());
            std::copy(gR.begin(), gR.end(), outR.begin());
        } else {
            const double* in[2] = {inL.data(), inR.data()};
            double* o[2] = {outL.data(), outR.data()};
            engine->processDoubleReplacing(in, o, static_cast<int32_t>(stream), rate);
        }
        for (int64_t i = 0; i < frames; ++i) {
            out[i * channels + left] = outL[i + skip];
            if (right != left) out[i * channels + right] = outR[i + skip];
        }
    }
    return out;
}

}  // namespace quillmere::testing
