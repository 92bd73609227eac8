// The LV2 edition as a host meets it. The bundle is installed with
// `cmake --install --component lv2` into a temporary folder and found there through LV2_PATH,
// by lilv in this process and by lv2apply as a program of its own. Its sound is the VST 2.4
// module's: the same seeds, input and values give the bits of processReplacing.
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <sndfile.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/processing_engine.hpp"
#include "identity/quillmere_identity.hpp"
#include "tests/plugin/plugin_host.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/temp_dir.hpp"

namespace quillmere::testing {
namespace {

constexpr char kUri[] = "urn:vantorelle:quillmere";
// Ports 0 and 1 are the audio inputs, 2 and 3 the outputs, 4 to 8 the controls and 9 the latency.
// The tests address ports by these numbers, so a port added to the bundle has to be followed here.
constexpr uint32_t kPorts = 10;
constexpr uint32_t kFirstControl = 4;
constexpr uint32_t kLatencyPort = 9;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The installed bundle and a lilv world that found it, shared by the tests of this program.
class Lv2Bundle : public ::testing::Test {
  public:
    // Runs once for each suite that uses this fixture, the derived ones included, so the bundle is
    // installed anew per suite but not per test.
    static void SetUpTestSuite() {
        dir = new TempDir("quillmere-lv2");
        const RunResult installed = runProgram(
            QUILLMERE_CMAKE,
            {"--install", QUILLMERE_BUILD_DIR, "--component", "lv2", "--prefix", dir->dir()},
            dir->dir());
        ASSERT_EQ(installed.exitCode, 0) << installed.err;
        // Must be set before lilv_world_load_all, which reads it. The last argument replaces a
        // value the environment already has, so the bundle is looked for in the temporary folder
        // and not in the user's own.
        setenv("LV2_PATH", dir->path("lib/lv2").c_str(), 1);
        world = lilv_world_new();
        lilv_world_load_all(world);
        LilvNode* uri = lilv_new_uri(world, kUri);
        // The plugin belongs to the world: it isn't freed by itself and is valid until
        // lilv_world_free. The URI node serves the lookup alone and is the caller's to free.
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        lilv_node_free(uri);
    }
    static void TearDownTestSuite() {
        lilv_world_free(world);
        delete dir;
    }

    // The lookup gives null when the world holds no plug-in with that URI. Stopping here keeps the
    // test bodies from handing null to lilv.
    void SetUp() override { ASSERT_NE(plugin, nullptr) << "no " << kUri << " in LV2_PATH"; }

    // Asks about one class at a time. A port has several, such as audio and input, so the tests
    // call this once for the kind and once for the direction.
    static bool portIs(uint32_t index, const char* classUri) {
        LilvNode* node = lilv_new_uri(world, classUri);
        const bool is = lilv_port_is_a(plugin, lilv_plugin_get_port_by_index(plugin, index), node);
        lilv_node_free(node);
        return is;
    }

    // Static because gtest makes a new fixture object for each test, while the world and the
    // installed folder have to outlast them.
    static TempDir* dir;
    static LilvWorld* world;
    static const LilvPlugin* plugin;
};

TempDir* Lv2Bundle::dir = nullptr;
LilvWorld* Lv2Bundle::world = nullptr;
const LilvPlugin* Lv2Bundle::plugin = nullptr;

TEST_F(Lv2Bundle, IsTheInstalledOneAndPassesLilvsChecks) {
    EXPECT_TRUE(lilv_plugin_verify(plugin));
    // The parsed path is a new string, freed with lilv_free; the library's URI node stays the
    // plugin's. Comparing the path proves that the plug-in under test came from the temporary
    // folder.
    char* library =
        lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_library_uri(plugin)), nullptr);
    EXPECT_EQ(std::string(library), dir->path("lib/lv2/Quillmere.lv2/quillmere.so"));
    lilv_free(library);
    LilvNode* name = lilv_plugin_get_name(plugin);
    EXPECT_EQ(std::string(lilv_node_as_string(name)), identity::kEffectName);
    lilv_node_free(name);
    // Hosts show the maker as the VST edition's vendor.
    LilvNode* maker = lilv_plugin_get_author_name(plugin);
    // A bundle without a maker's name gives null here, which must not reach lilv_node_as_string.
    ASSERT_NE(maker, nullptr);
    EXPECT_EQ(std::string(lilv_node_as_string(maker)), identity::kVendorName);
    lilv_node_free(maker);
}

TEST_F(Lv2Bundle, HasStereoAudioTheFiveControlsAndALatencyOutput) {
    ASSERT_EQ(lilv_plugin_get_num_ports(plugin), kPorts);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(portIs(i, LV2_CORE__AudioPort)) << i;
        EXPECT_TRUE(portIs(i, i < 2 ? LV2_CORE__InputPort : LV2_CORE__OutputPort)) << i;
    }
    for (int p = 0; p < kParamCount; ++p) {
        // Parameter p of the VST edition sits on port 4 + p, so the order of the two must agree:
        // parameter 0 is port 4 and parameter 4 is port 8, just below the latency port.
        const uint32_t index = kFirstControl + static_cast<uint32_t>(p);
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, index);
        EXPECT_TRUE(portIs(index, LV2_CORE__ControlPort));
        EXPECT_TRUE(portIs(index, LV2_CORE__InputPort));
        LilvNode* name = lilv_port_get_name(plugin, port);
        EXPECT_EQ(std::string(lilv_node_as_string(name)), identity::kParameterNames[p]);
        lilv_node_free(name);
        // lilv leaves a node null when the bundle doesn't state that value, hence the check before
        // they are read. The three nodes are the caller's to free.
        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        lilv_port_get_range(plugin, port, &def, &min, &max);
        ASSERT_TRUE(def && min && max) << index;
        EXPECT_EQ(lilv_node_as_float(def), kParamDefaults[static_cast<std::size_t>(p)]);
        EXPECT_EQ(lilv_node_as_float(min), 0.0f);
        EXPECT_EQ(lilv_node_as_float(max), 1.0f);
        lilv_node_free(def);
        lilv_node_free(min);
        lilv_node_free(max);
    }
    EXPECT_TRUE(portIs(kLatencyPort, LV2_CORE__ControlPort));
    EXPECT_TRUE(portIs(kLatencyPort, LV2_CORE__OutputPort));
    EXPECT_EQ(lilv_plugin_get_latency_port_index(plugin), kLatencyPort);
}

// One instance through lilv with its ports connected to buffers of this test.
class Lv2Instance {
  public:
    // Connects the controls and the latency before activation and leaves them connected. The
    // plug-in then holds the addresses of this object's members, so an instance has to stay where
    // it was built. If instantiation fails, instance_ is null and ok() says so; run() must not be
    // called then.
    Lv2Instance(const LilvPlugin* plugin, double rate)
        : instance_(lilv_plugin_instantiate(plugin, rate, nullptr)) {
        if (instance_ == nullptr) return;
        for (uint32_t i = 0; i < 5; ++i) {
            lilv_instance_connect_port(instance_, kFirstControl + i, &controls[i]);
        }
        lilv_instance_connect_port(instance_, kLatencyPort, &latency);
        lilv_instance_activate(instance_);
    }
    ~Lv2Instance() {
        if (instance_ == nullptr) return;
        // LV2 wants an activated instance deactivated before it is freed.
        lilv_instance_deactivate(instance_);
        lilv_instance_free(instance_);
    }
    bool ok() const { return instance_ != nullptr; }
    void run(const float* inL, const float* inR, float* outL, float* outR, uint32_t frames) {
        // The audio ports are connected anew on each call, so a caller can move through its
        // buffers block by block. lilv takes a plain pointer for inputs and outputs alike, hence
        // the casts.
        lilv_instance_connect_port(instance_, 0, const_cast<float*>(inL));
        lilv_instance_connect_port(instance_, 1, const_cast<float*>(inR));
        lilv_instance_connect_port(instance_, 2, outL);
        lilv_instance_connect_port(instance_, 3, outR);
        lilv_instance_run(instance_, frames);
    }

    // The plug-in reads these through its ports, so a test changes a control by writing here
    // between two runs.
    std::array<float, kParamCount> controls = kParamDefaults;
    // No delay is negative, so a latency port that run() left unwritten shows up as -1.
    float latency = -1.0f;

  private:
    LilvInstance* instance_;
};

// A tone of peak 0.3 with a one-sample click of 0.8 at frames 300, 1051, 1802 and so on. Of each
// 6000 frames the last 2000 are zero, and a click that falls there is wiped too, as the one at
// 4055 is.
std::vector<float> clicksAndTone(std::size_t frames, double phase) {
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        double v = 0.3 * std::sin(0.031 * static_cast<double>(i) + phase);
        if (i % 751 == 300) v += 0.8;
        if ((i / 2000) % 3 == 2) v = 0.0;  // digital silence, where the noise steps in
        out[i] = static_cast<float>(v);
    }
    return out;
}

struct RenderCase {
    const char* what;
    float rate;
    std::vector<std::array<float, kParamCount>> values;  // one set per block, in turn
};
// gtest finds this by its name and shows the case by its label instead of by its raw bytes.
void PrintTo(const RenderCase& c, std::ostream* os) {
    *os << c.what;
}

// WithParamInterface adds the parameter alone. TestWithParam would bring in a second
// ::testing::Test beside the one Lv2Bundle already has.
class Lv2Render : public Lv2Bundle, public ::testing::WithParamInterface<RenderCase> {};

TEST_P(Lv2Render, EqualsTheVstModulesProcessReplacingBitForBit) {
    const RenderCase& c = GetParam();
    // Seeding again just before the second edition is created gives both the same draws from
    // rand(). Anything put between a srand and the creation after it that calls rand() would shift
    // the seeds and break the match.
    std::srand(23);
    Lv2Instance lv2(plugin, c.rate);
    ASSERT_TRUE(lv2.ok());
    std::srand(23);
    PluginInstance vst;
    vst.dispatch(effSetSampleRate, 0, 0, nullptr, c.rate);
    vst.dispatch(effMainsChanged, 0, 1);

    // The sizes sum to 3405 frames. They include a single frame and an empty block, after which
    // both editions must still be in step.
    const uint32_t blocks[] = {512, 1, 0, 777, 64, 2048, 3};
    std::size_t total = 0;
    for (uint32_t n : blocks) total += n;
    const std::vector<float> inL = clicksAndTone(total, 0.0), inR = clicksAndTone(total, 1.3);
    std::vector<float> lv2L(total), lv2R(total), vstL(total), vstR(total);
    std::size_t at = 0, k = 0;
    for (uint32_t n : blocks) {
        // The sets rotate by block, the empty one included: with three sets the seven blocks use
        // 0, 1, 2, 0, 1, 2, 0. Both editions get the set before they render the block.
        const auto& values = c.values[k++ % c.values.size()];
        lv2.controls = values;
        for (int p = 0; p < kParamCount; ++p) vst.setParameter(p, values[p]);
        lv2.run(inL.data() + at, inR.data() + at, lv2L.data() + at, lv2R.data() + at, n);
        float* in[2] = {const_cast<float*>(inL.data()) + at, const_cast<float*>(inR.data()) + at};
        float* out[2] = {vstL.data() + at, vstR.data() + at};
        vst.effect()->processReplacing(vst.effect(), in, out, static_cast<int32_t>(n));
        at += n;
    }
    for (std::size_t i = 0; i < total; ++i) {
        // Comparing bits is stricter than == for zeros, telling -0 from +0, and lets a NaN match
        // an identical NaN, which == would refuse.
        ASSERT_EQ(std::memcmp(&lv2L[i], &vstL[i], sizeof(float)), 0) << "left, frame " << i;
        ASSERT_EQ(std::memcmp(&lv2R[i], &vstR[i], sizeof(float)), 0) << "right, frame " << i;
    }
}

// The last case feeds both editions values outside 0 to 1 and NaN, which they must treat alike.
// The labels become parts of test names, so they keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Hosts, Lv2Render,
    ::testing::Values(RenderCase{"defaults_44100", 44100.0f, {kParamDefaults}},
                      RenderCase{"heavy_48000", 48000.0f, {{0.4f, 0.6f, 0.35f, 0.7f, 1.0f}}},
                      RenderCase{"changing_96000",
                                 96000.0f,
                                 {{0.5f, 0.5f, 0.5f, 0.5f, 1.0f},
                                  {0.2f, 0.8f, 0.3f, 0.1f, 0.6f},
                                  {0.9f, 0.1f, 0.7f, 0.0f, 0.0f}}},
                      RenderCase{"out_of_range_and_nan_44100",
                                 44100.0f,
                                 {{-0.5f, 1.5f, kNaN, 2.0f, -1.0f},
                                  {kNaN, kNaN, kNaN, kNaN, kNaN},
                                  {1e30f, -1e30f, 0.5f, kNaN, 3.0f}}}),
    [](const auto& info) { return std::string(info.param.what); });

// The delay follows both fields: window 0.5 gives 49 samples at 44100 and 108 at 96000, and window
// 0 gives none.
struct LatencyCase {
    float window;
    float rate;
    int delay;  // W - halfWindow at this window and rate
};

class Lv2Latency : public Lv2Bundle, public ::testing::WithParamInterface<LatencyCase> {};

// The reported latency is the true delay: with nothing detected (Threshold 1 on a quiet
// impulse) and Surface 0, the output is the input that many samples later.
TEST_P(Lv2Latency, ReportsTheDelayTheOutputHas) {
    const LatencyCase& c = GetParam();
    Lv2Instance lv2(plugin, c.rate);
    ASSERT_TRUE(lv2.ok());
    lv2.controls = {0.5f, c.window, 1.0f, 0.0f, 1.0f};
    // One block is long enough for the impulse to come out: the longest delay listed, 108, puts it
    // at frame 208.
    constexpr std::size_t kFrames = 1024, kImpulse = 100;
    std::vector<float> in(kFrames, 0.0f), outL(kFrames), outR(kFrames);
    in[kImpulse] = 0.125f;
    lv2.run(in.data(), in.data(), outL.data(), outR.data(), kFrames);
    EXPECT_EQ(lv2.latency, static_cast<float>(c.delay));
    // Silent output leaves this at 0, which fails the comparison below, since the impulse is
    // expected at 100 or later. With a delay of 49 it is expected at 149.
    std::size_t loudest = 0;
    for (std::size_t i = 0; i < kFrames; ++i) {
        if (std::fabs(outL[i]) > std::fabs(outL[loudest])) loudest = i;
    }
    EXPECT_EQ(loudest, kImpulse + static_cast<std::size_t>(c.delay));
    EXPECT_NEAR(outL[loudest], 0.125f, 1e-7f);
}

INSTANTIATE_TEST_SUITE_P(
    WindowsAndRates, Lv2Latency,
    ::testing::Values(LatencyCase{0.5f, 44100.0f, 49}, LatencyCase{0.5f, 48000.0f, 53},
                      LatencyCase{0.5f, 96000.0f, 108}, LatencyCase{0.0f, 44100.0f, 0},
                      LatencyCase{0.1f, 44100.0f, 9}, LatencyCase{0.9f, 44100.0f, 89}));

// A stereo 32-bit float WAV file.
void writeWav(const std::string& path, const std::vector<float>& left,
              const std::vector<float>& right, int rate) {
    // libsndfile needs the rate, channels and format filled in to write. Float samples keep their
    // bits in the file, which the later comparison of bits relies on.
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // A failed ASSERT leaves this helper but not the test, so the caller wraps the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<float> frames;
    // Samples are interleaved, left before right, so right must be at least as long as left.
    for (std::size_t i = 0; i < left.size(); ++i) {
        frames.push_back(left[i]);
        frames.push_back(right[i]);
    }
    // The count is in frames, not samples: 30000 frames here are 60000 floats.
    EXPECT_EQ(sf_writef_float(file, frames.data(), static_cast<sf_count_t>(left.size())),
              static_cast<sf_count_t>(left.size()));
    sf_close(file);
}

std::vector<float> readWav(const std::string& path, SF_INFO& info) {
    // libsndfile expects a cleared SF_INFO when it opens a file to read. If the file can't be
    // opened the result is empty, so the caller checks info before it indexes the samples.
    info = SF_INFO{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return {};
    std::vector<float> frames(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    return frames;
}

// lv2apply runs the plug-in as the first and only instance of a fresh process, which is what
// srand(1) stands for here.
TEST_F(Lv2Bundle, Lv2applyRendersAFileAsTheVstModuleDoes) {
#ifdef QUILLMERE_SANITIZED
    GTEST_SKIP() << "lv2apply cannot load a sanitized module";
#endif
    constexpr int kRate = 48000;
    const std::vector<float> left = clicksAndTone(30000, 0.0), right = clicksAndTone(30000, 2.0);
    const std::string input = dir->path("in.wav"), output = dir->path("out.wav");
    ASSERT_NO_FATAL_FAILURE(writeWav(input, left, right, kRate));
    // Controls are named by port symbol, and those not named here keep their defaults. The VST
    // side below sets the same three and leaves its others alone.
    const RunResult run = runProgram(QUILLMERE_LV2APPLY,
                                     {"-i", input, "-o", output, "-c", "window", "0.6", "-c",
                                      "threshold", "0.35", "-c", "surface", "0.7", kUri},
                                     dir->dir());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    SF_INFO info{};
    const std::vector<float> rendered = readWav(output, info);
    ASSERT_EQ(info.channels, 2);
    ASSERT_EQ(info.samplerate, kRate);
    ASSERT_EQ(info.frames, static_cast<sf_count_t>(left.size()));

    // In C, rand() without a call to srand() gives the sequence of srand(1).
    std::srand(1);
    PluginInstance vst;
    vst.dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(kRate));
    vst.setParameter(kParamWindow, 0.6f);
    vst.setParameter(kParamThreshold, 0.35f);
    vst.setParameter(kParamSurface, 0.7f);
    std::vector<float> outL(left.size()), outR(left.size());
    float* in[2] = {const_cast<float*>(left.data()), const_cast<float*>(right.data())};
    float* out[2] = {outL.data(), outR.data()};
    // The module gets the 30000 frames in one call, however lv2apply divides the file, so the
    // match also needs output that doesn't depend on the block length.
    vst.effect()->processReplacing(vst.effect(), in, out, static_cast<int32_t>(left.size()));
    for (std::size_t i = 0; i < left.size(); ++i) {
        // The file is interleaved: frame 3 has its left sample at 6 and its right one at 7.
        ASSERT_EQ(std::memcmp(&rendered[2 * i], &outL[i], sizeof(float)), 0) << "left, frame " << i;
        ASSERT_EQ(std::memcmp(&rendered[2 * i + 1], &outR[i], sizeof(float)), 0)
            << "right, frame " << i;
    }
}

}  // namespace
}  // namespace quillmere::testing
