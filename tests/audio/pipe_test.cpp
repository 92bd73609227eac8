// Audio through a pipe (a FIFO here), as from `cat x | quillmere - ...` and into `... | sox -`:
// every container reads from a pipe as from the file, and every container that can be
// streamed reads back whole from what went down the pipe.
#include <FLAC/stream_decoder.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "audio/file_identity.hpp"
#include "audio/reader.hpp"
#include "audio/writer.hpp"
#include "tests/support/temp_dir.hpp"

namespace quillmere::testing {
namespace {

// Sample vectors in both tests are interleaved, so sizes count samples and libsndfile's
// readf/writef calls count frames: 70000 frames of 2 channels are 140000 doubles.
constexpr int kChannels = 2;
constexpr int kRate = 44100;
constexpr int64_t kFrames = 70000;  // past the bytes a pipe holds at once

// The factor i % 7 + 1 cycles through 1 to 7, so neighbouring samples differ and a shifted, lost
// or repeated block shows up in a comparison. Sample 8, for instance, is 0.5 * sin(0.001 * 16),
// about 0.008. The peak of 0.5 keeps clear of full scale.
std::vector<double> signal() {
    std::vector<double> samples(static_cast<std::size_t>(kFrames * kChannels));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.5 * std::sin(0.001 * static_cast<double>(i * (i % 7 + 1)));
    }
    return samples;
}

// Every frame of a file, also one whose header does not say how many it holds.
std::vector<double> readFile(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    // An empty result stands for a file that did not open; both tests check that their reference
    // is not empty, so two failures cannot compare as equal.
    if (file == nullptr) return {};
    std::vector<double> samples;
    std::vector<double> block(static_cast<std::size_t>(4096 * info.channels));
    // Reading stops when no frames come back, not at info.frames, which may be unset or a
    // placeholder in a streamed file.
    for (sf_count_t got; (got = sf_readf_double(file, block.data(), 4096)) > 0;) {
        // Only the frames delivered are copied. The 70000 frames make 17 full blocks and a last
        // one of 368, so 736 samples of that block count and the rest is stale.
        samples.insert(samples.end(), block.begin(), block.begin() + got * info.channels);
    }
    sf_close(file);
    return samples;
}

// The errors libFLAC's decoder reports through the whole of a FLAC file (lost sync: bytes
// that are no frame).
int flacDecodeErrors(const std::string& path) {
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    int errors = 0;
    const auto write = [](const FLAC__StreamDecoder*, const FLAC__Frame*,
                          const FLAC__int32* const[],
                          void*) { return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE; };
    // The decoder carries on after a lost sync, so its return value alone would not show one. The
    // lambda captures nothing in order to convert to a C callback, and the counter comes in
    // through the client data pointer.
    const auto error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* count) {
        ++*static_cast<int*>(count);
    };
    // A decoder that cannot start, or that stops on a fatal error, adds one, so 0 means the whole
    // file was decoded without complaint.
    if (FLAC__stream_decoder_init_file(decoder, path.c_str(), write, nullptr, error, &errors) !=
            FLAC__STREAM_DECODER_INIT_STATUS_OK ||
        !FLAC__stream_decoder_process_until_end_of_stream(decoder)) {
        ++errors;
    }
    FLAC__stream_decoder_delete(decoder);
    return errors;
}

// Assumes a reader of kChannels channels: both the block size and the samples copied per frame
// rest on it.
std::vector<double> readAll(audio::AudioReader& reader) {
    std::vector<double> samples;
    std::vector<double> block(4096 * kChannels);
    for (int64_t got; (got = reader.read(block.data(), 4096)) > 0;) {
        samples.insert(samples.end(), block.begin(), block.begin() + got * kChannels);
    }
    return samples;
}

std::vector<unsigned char> bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The extension includes its dot, and the format joins libsndfile's container and subtype bits.
struct PipeCase {
    const char* extension;
    int format;
};

void PrintTo(const PipeCase& c, std::ostream* os) {
    *os << c.extension;
}

class ReadFromAPipe : public ::testing::TestWithParam<PipeCase> {};

// What a pipe gives is what the file gives: every frame, and the length where the header
// has it.
TEST_P(ReadFromAPipe, AsFromTheFile) {
    TempDir dir;
    const std::string file = dir.path(std::string("in") + GetParam().extension);
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = kChannels;
    info.format = GetParam().format;
    SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_NE(out, nullptr) << sf_strerror(nullptr);
    const auto samples = signal();
    sf_writef_double(out, samples.data(), kFrames);
    sf_close(out);
    // The reference is the file decoded again, not the signal itself, since 16-bit rounding and
    // Vorbis change the samples.
    const std::vector<double> expected = readFile(file);
    ASSERT_FALSE(expected.empty());

    const std::string fifo = dir.path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO blocks until the other end is opened too, and a full pipe blocks its writer,
    // so the two ends need separate threads. From here to the join nothing may return early:
    // destroying a joinable std::thread ends the process.
    std::thread writer([&fifo, bytes = bytesOf(file)] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        // A write to a pipe may take only part of what is offered, so each round resumes after the
        // bytes already accepted.
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    std::vector<double> piped;
    try {
        audio::AudioReader reader(fifo);
        EXPECT_FALSE(reader.seekable());
        piped = readAll(reader);
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    writer.join();
    EXPECT_EQ(piped.size(), expected.size());
    // Exact equality holds because both sides decode the same bytes.
    EXPECT_TRUE(piped == expected);
}

// Test names may not contain a dot, so extension + 1 skips it: ".rf64" becomes "rf64".
INSTANTIATE_TEST_SUITE_P(Containers, ReadFromAPipe,
                         ::testing::Values(PipeCase{".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                                           PipeCase{".aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
                                           PipeCase{".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                                           PipeCase{".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
                                           PipeCase{".caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT},
                                           PipeCase{".rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24},
                                           PipeCase{".w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16}),
                         [](const auto& info) { return std::string(info.param.extension + 1); });

class WriteToAPipe : public ::testing::TestWithParam<PipeCase> {};

// What goes down a pipe reads back whole, as the same render written to a file does.
TEST_P(WriteToAPipe, ReadsBackWhole) {
    TempDir dir;
    const std::string fifo = dir.path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<unsigned char> drained;
    // The drain ends when read returns 0, once the writing end is closed. The main thread must not
    // touch drained before the join.
    std::thread reader([&fifo, &drained] {
        const int fd = ::open(fifo.c_str(), O_RDONLY);
        if (fd < 0) return;
        unsigned char buffer[65536];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
            drained.insert(drained.end(), buffer, buffer + n);
        }
        ::close(fd);
    });
    const auto samples = signal();
    const audio::AudioFormat format{GetParam().format & SF_FORMAT_TYPEMASK,
                                    GetParam().format & SF_FORMAT_SUBMASK};
    try {
        // No length is given here, while the file render below passes kFrames.
        audio::AudioWriter writer(audio::inspectOutput(fifo), format, kChannels, kRate,
                                  std::nullopt);
        writer.write(samples.data(), kFrames);
        writer.commit();
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    reader.join();
    const std::string streamed = dir.path(std::string("streamed") + GetParam().extension);
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // readFile opens them.
    std::ofstream(streamed, std::ios::binary)
        .write(reinterpret_cast<const char*>(drained.data()),
               static_cast<std::streamsize>(drained.size()));
    const std::string file = dir.path(std::string("file") + GetParam().extension);
    {
        audio::AudioWriter writer(audio::inspectOutput(file), format, kChannels, kRate, kFrames);
        writer.write(samples.data(), kFrames);
        writer.commit();
    }
    const std::vector<double> expected = readFile(file);
    // Makes sure the reference itself holds all 140000 samples before the streamed copy is
    // measured against it.
    ASSERT_EQ(expected.size(), samples.size());
    EXPECT_TRUE(readFile(streamed) == expected);
    if (format.container == SF_FORMAT_FLAC) {
        EXPECT_EQ(flacDecodeErrors(streamed), 0);  // nothing after the last frame
    }
    if (format.container == SF_FORMAT_WAV) {
        // The sizes at their maximum, as ffmpeg streams a WAV.
        ASSERT_GE(drained.size(), 44u);
        const std::vector<unsigned char> maximum(4, 0xFF);
        // Bytes 4 to 7 hold the RIFF size. With a 16-byte fmt chunk, the data chunk's id starts at
        // 12 + 8 + 16 = 36 and its size at 40.
        EXPECT_TRUE(std::equal(maximum.begin(), maximum.end(), drained.begin() + 4));
        EXPECT_EQ(std::string(drained.begin() + 36, drained.begin() + 40), "data");
        EXPECT_TRUE(std::equal(maximum.begin(), maximum.end(), drained.begin() + 40));
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, WriteToAPipe,
                         ::testing::Values(PipeCase{".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
                                           PipeCase{".w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT},
                                           PipeCase{".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                                           PipeCase{".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS}),
                         [](const auto& info) { return std::string(info.param.extension + 1); });

}  // namespace
}  // namespace quillmere::testing
