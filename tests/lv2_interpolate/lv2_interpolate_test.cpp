// Quillmere Interpolate's LV2 edition as a host meets it: the bundle installed with
// `cmake --install --component lv2` into a temporary folder and found there by lilv through
// LV2_PATH. Its sound is the interpolating effect's at 32 bits, bit for bit; its latency port
// says the delay; with the host's worker a new repair is built in work(), not in run().
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/presets/presets.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "identity/quillmere_identity.hpp"
#include "interpolate_effect/interpolate_effect.hpp"
#include "interpolate_effect/presets.hpp"
#include "interpolate_effect/streaming_repair.hpp"
#include "tests/support/run_program.hpp"
#include "tests/support/signals.hpp"
#include "tests/support/temp_dir.hpp"

namespace quillmere::testing {
namespace {

// Ports 0 to 3 are the stereo input and output, 4 to 8 the controls and 9 the latency.
constexpr uint32_t kPorts = 10;
constexpr uint32_t kFirstControl = 4;
constexpr uint32_t kLatencyPort = 9;

// Installs the bundle and loads it into a lilv world once per suite, for this fixture and the one
// derived from it. The tests share the world and the plugin but make their own instances, so no
// sound state passes between them.
class Lv2InterpolateBundle : public ::testing::Test {
  public:
    static void SetUpTestSuite() {
        dir = new TempDir("quillmere-lv2-interpolate");
        const RunResult installed = runProgram(
            QUILLMERE_CMAKE,
            {"--install", QUILLMERE_BUILD_DIR, "--component", "lv2", "--prefix", dir->dir()},
            dir->dir());
        ASSERT_EQ(installed.exitCode, 0) << installed.err;
        // lilv reads LV2_PATH while it loads, so this comes before lilv_world_load_all. It
        // replaces an inherited value, which keeps other installed bundles out of the test.
        setenv("LV2_PATH", dir->path("lib/lv2").c_str(), 1);
        world = lilv_world_new();
        lilv_world_load_all(world);
        LilvNode* uri = lilv_new_uri(world, identity::interpolate::kLv2Uri);
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        lilv_node_free(uri);
        LilvNode* first = lilv_new_uri(world, "urn:vantorelle:quillmere");
        // The same install should bring the other plug-in too. A bool is enough to keep, as no
        // test here runs that one.
        firstToo = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), first) != nullptr;
        lilv_node_free(first);
    }
    static void TearDownTestSuite() {
        lilv_world_free(world);
        delete dir;
    }
    // Null means that the world has no plug-in with the URI; the tests pass the pointer to lilv
    // without checking it again.
    void SetUp() override { ASSERT_NE(plugin, nullptr) << "not in LV2_PATH"; }

    // gtest builds a new fixture for each test, so what the suite shares is static.
    static TempDir* dir;
    static LilvWorld* world;
    static const LilvPlugin* plugin;
    static bool firstToo;
};

TempDir* Lv2InterpolateBundle::dir = nullptr;
LilvWorld* Lv2InterpolateBundle::world = nullptr;
const LilvPlugin* Lv2InterpolateBundle::plugin = nullptr;
bool Lv2InterpolateBundle::firstToo = false;

TEST_F(Lv2InterpolateBundle, IsInstalledBesideTheFirstAndPassesLilvsChecks) {
    EXPECT_TRUE(firstToo);
    EXPECT_TRUE(lilv_plugin_verify(plugin));
    LilvNode* name = lilv_plugin_get_name(plugin);
    EXPECT_EQ(std::string(lilv_node_as_string(name)), identity::interpolate::kEffectName);
    lilv_node_free(name);
    LilvNode* maker = lilv_plugin_get_author_name(plugin);
    // Null when the bundle names no maker; the check keeps that from lilv_node_as_string.
    ASSERT_NE(maker, nullptr);
    EXPECT_EQ(std::string(lilv_node_as_string(maker)), identity::kVendorName);
    lilv_node_free(maker);
    ASSERT_EQ(lilv_plugin_get_num_ports(plugin), kPorts);
    EXPECT_EQ(lilv_plugin_get_latency_port_index(plugin), kLatencyPort);
}

// What the bundle must state for one control port. The symbol matters beyond display: presets name
// the port by it, as PresetTarget::set below shows.
struct PortCase {
    uint32_t index;
    const char* symbol;
    float def, min, max;
};

class Lv2InterpolateControl : public Lv2InterpolateBundle,
                              public ::testing::WithParamInterface<PortCase> {};

// The controls in the renderer's units, ranges and defaults.
TEST_P(Lv2InterpolateControl, HasTheRenderersRangeAndDefault) {
    const PortCase& p = GetParam();
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p.index);
    ASSERT_NE(port, nullptr);
    // The symbol's node belongs to the port and isn't freed here, unlike the three range nodes
    // below, which are the caller's.
    EXPECT_EQ(std::string(lilv_node_as_string(lilv_port_get_symbol(plugin, port))), p.symbol);
    LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
    lilv_port_get_range(plugin, port, &def, &min, &max);
    // A value the bundle leaves out comes back as a null node.
    ASSERT_TRUE(def && min && max);
    EXPECT_EQ(lilv_node_as_float(def), p.def);
    EXPECT_EQ(lilv_node_as_float(min), p.min);
    EXPECT_EQ(lilv_node_as_float(max), p.max);
    lilv_node_free(def);
    lilv_node_free(min);
    lilv_node_free(max);
}

INSTANTIATE_TEST_SUITE_P(Ports, Lv2InterpolateControl,
                         ::testing::Values(PortCase{4, "threshold", 10.0f, 1.0f, 1000.0f},
                                           PortCase{5, "length_limit", 5.0f, 0.05f, 50.0f},
                                           PortCase{6, "link", 0.0f, 0.0f, 1.0f},
                                           PortCase{7, "listen", 0.0f, 0.0f, 1.0f},
                                           PortCase{8, "bypass", 0.0f, 0.0f, 1.0f}),
                         [](const auto& info) { return std::string(info.param.symbol); });

// A worker that keeps what run() schedules until the test performs it.
struct HeldWork {
    std::vector<std::vector<unsigned char>> jobs;
    static LV2_Worker_Status schedule(LV2_Worker_Schedule_Handle handle, uint32_t size,
                                      const void* data) {
        // The bytes are copied because the plug-in's data need only last for this call. The handle
        // is the HeldWork that Instance put into the schedule feature.
        const auto* bytes = static_cast<const unsigned char*>(data);
        static_cast<HeldWork*>(handle)->jobs.emplace_back(bytes, bytes + size);
        return LV2_WORKER_SUCCESS;
    }
};

// One plug-in instance with its control and latency ports tied to members of this object, so it
// must not be moved or copied. Tests check that instance isn't null before they run it.
class Instance {
  public:
    Instance(const LilvPlugin* plugin, double rate, HeldWork* worker) {
        // The feature and the schedule are members, not locals, since run() schedules through them
        // long after this constructor has returned. The array that lists them is needed just for
        // the instantiation.
        schedule_.handle = worker;
        schedule_.schedule_work = HeldWork::schedule;
        feature_.URI = LV2_WORKER__schedule;
        feature_.data = &schedule_;
        const LV2_Feature* features[] = {&feature_, nullptr};
        // With a null worker no features are offered, and the plug-in has to build its repairs
        // without the host's help.
        instance = lilv_plugin_instantiate(plugin, rate, worker ? features : nullptr);
        if (instance == nullptr) return;
        for (uint32_t i = 0; i < 5; ++i) {
            lilv_instance_connect_port(instance, kFirstControl + i, &controls[i]);
        }
        lilv_instance_connect_port(instance, kLatencyPort, &latency);
        lilv_instance_activate(instance);
    }
    ~Instance() {
        if (instance == nullptr) return;
        lilv_instance_deactivate(instance);
        lilv_instance_free(instance);
    }
    // Input and output share their buffers, so the block is overwritten with the result. A caller
    // that needs the input again has to copy it first.
    void run(float* l, float* r, uint32_t frames) {
        lilv_instance_connect_port(instance, 0, l);
        lilv_instance_connect_port(instance, 1, r);
        lilv_instance_connect_port(instance, 2, l);
        lilv_instance_connect_port(instance, 3, r);
        lilv_instance_run(instance, frames);
    }
    // Does what the host's worker thread would do, but on the test's own thread. The respond
    // function and its handle are null, so this suits a work() that sends no answer.
    void perform(const std::vector<unsigned char>& job) {
        const auto* worker = static_cast<const LV2_Worker_Interface*>(
            lilv_instance_get_extension_data(instance, LV2_WORKER__interface));
        ASSERT_NE(worker, nullptr);
        worker->work(lilv_instance_get_handle(instance), nullptr, nullptr,
                     static_cast<uint32_t>(job.size()), job.data());
    }

    // In port order: threshold, length_limit, link, listen and bypass, at the defaults that the
    // Ports cases above require.
    std::array<float, 5> controls = {10.0f, 5.0f, 0.0f, 0.0f, 0.0f};
    // Not a possible delay, so a port that run() didn't write can be told from one that says 0.
    float latency = -1.0f;
    LilvInstance* instance = nullptr;

  private:
    LV2_Worker_Schedule schedule_{};
    LV2_Feature feature_{};
};

// Runs empty blocks until the latency port says `want` (the builder thread has built the
// repair that gives it), for at most a few seconds.
bool awaitLatency(Instance& lv2, float* l, float* r, int want) {
    // An empty block lets the plug-in take over a finished repair without using up any audio, so
    // the signal's position stays put. With a pause of at least 1 ms a turn, giving up takes five
    // seconds or more.
    for (int i = 0; i < 5000; ++i) {
        lv2.run(l, r, 0);
        if (lv2.latency == static_cast<float>(want)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Without a worker (as an offline host runs it) the plug-in's builder thread builds a change
// between blocks, and the first block after that takes it over, exactly as the effect takes
// a change; the latency port follows.
TEST_F(Lv2InterpolateBundle, RunIsTheEffectsOutputBitForBitAndReportsItsLatency) {
    const int rate = 48000;
    const int64_t frames = 30000;
    Instance lv2(plugin, rate, nullptr);
    ASSERT_NE(lv2.instance, nullptr);
    // The reference begins with its default controls, as the plug-in does, and both get the same
    // blocks from the first frame on.
    interpolate::InterpolateEffect reference;
    ASSERT_TRUE(reference.prepare(rate, 2));
    // One generator with a fixed seed places the clicks and then picks the block sizes. An extra
    // draw anywhere shifts everything after it.
    Xorshift random(4);
    std::vector<float> l(frames), r(frames);
    for (int64_t i = 0; i < frames; ++i) {
        l[i] = static_cast<float>(0.3 * std::sin(0.05 * i) + (random.chance(400) ? 0.6 : 0.0));
        r[i] = static_cast<float>(0.2 * std::sin(0.03 * i) + (random.chance(300) ? -0.5 : 0.0));
    }
    // Copied before the first block, because both sides render in place.
    std::vector<float> el = l, er = r;
    int64_t at = 0;
    for (int block = 0; at < frames; ++block) {
        // A block has at most 1500 frames, so blocks 0 to 6 cover no more than 10500 of the 30000.
        // The change at block 6 and the wait at block 7 are therefore reached whatever the sizes
        // drawn.
        const auto n =
            static_cast<uint32_t>(std::min<int64_t>(1 + random.next() % 1500, frames - at));
        interpolate::Controls c;
        c.threshold = 4.0;
        c.maxLengthMs = 30.0;
        c.link = true;
        // The expected delay is worked out with the length limit as the one setting changed;
        // threshold and link are left at their defaults here.
        interpolation::Settings s;
        s.maxLengthMs = 30.0;
        const int longer = interpolate::StreamingRepair::latencyFor(s, rate, 2);
        // The plug-in is asked for the change at block 6, while the reference keeps its old
        // controls for that block. Before block 7 the empty blocks let the plug-in take the new
        // repair over, and only then does the reference get the same settings. Both thus change at
        // the same frame, which the bit-for-bit comparison needs.
        if (block == 6) lv2.controls = {4.0f, 30.0f, 1.0f, 0.0f, 0.0f};
        if (block == 7) {
            ASSERT_TRUE(awaitLatency(lv2, l.data() + at, r.data() + at, longer));
            reference.setControls(c);
        }
        lv2.run(l.data() + at, r.data() + at, n);
        float* ref[2] = {el.data() + at, er.data() + at};
        reference.process(ref, ref, static_cast<int>(n));
        if (block == 6) {
            // The block that asks for the change: the builder may have built it already.
            EXPECT_TRUE(lv2.latency == static_cast<float>(reference.latency()) ||
                        lv2.latency == static_cast<float>(longer));
        } else {
            EXPECT_EQ(lv2.latency, static_cast<float>(reference.latency()));
        }
        at += n;
    }
    int differing = 0;
    // Differences are counted over both channels, so a mismatch gives one failure with its extent,
    // not one for each sample.
    for (int64_t i = 0; i < frames; ++i) differing += (l[i] != el[i]) + (r[i] != er[i]);
    EXPECT_EQ(differing, 0);
    interpolation::Settings s;
    s.maxLengthMs = 30.0;
    EXPECT_EQ(lv2.latency, interpolate::StreamingRepair::latencyFor(s, rate, 2));
}

// Without a worker, the settings the first block after activation finds are built at once:
// an offline host renders exactly the settings it was given, from the first frame.
TEST_F(Lv2InterpolateBundle, WithoutAWorkerTheFirstBlockHasTheSettingsGiven) {
    const int rate = 44100;
    const int64_t frames = 20000;
    Instance lv2(plugin, rate, nullptr);
    ASSERT_NE(lv2.instance, nullptr);
    // Set after activation but before the first run(), so these are the settings the first block
    // finds.
    lv2.controls = {4.0f, 2.0f, 1.0f, 0.0f, 0.0f};
    interpolate::Controls c;
    c.threshold = 4.0;
    c.maxLengthMs = 2.0;
    c.link = true;
    interpolate::InterpolateEffect reference;
    // The reference gets its controls before prepare(), so it too has them from its first frame
    // and no change happens during the signal.
    ASSERT_TRUE(reference.setControls(c));
    ASSERT_TRUE(reference.prepare(rate, 2));
    Xorshift random(9);
    std::vector<float> l(frames), r(frames);
    for (int64_t i = 0; i < frames; ++i) {
        l[i] = static_cast<float>(0.3 * std::sin(0.05 * i) + (random.chance(200) ? 0.5 : 0.0));
        r[i] = static_cast<float>(0.2 * std::sin(0.02 * i) + (random.chance(150) ? -0.4 : 0.0));
    }
    std::vector<float> el = l, er = r;
    for (int64_t at = 0; at < frames; at += 500) {
        const auto n = static_cast<uint32_t>(std::min<int64_t>(500, frames - at));
        lv2.run(l.data() + at, r.data() + at, n);
        float* ref[2] = {el.data() + at, er.data() + at};
        reference.process(ref, ref, static_cast<int>(n));
        // Checked after each of the 40 blocks, so a repair that was built late and taken over
        // midway would show here as well as in the sound.
        EXPECT_EQ(lv2.latency, static_cast<float>(reference.latency()));
    }
    EXPECT_EQ(l, el);
    EXPECT_EQ(r, er);
}

// With the host's worker, run() only schedules the new repair; work() builds it.
TEST_F(Lv2InterpolateBundle, WithAWorkerTheRepairIsBuiltInWork) {
    // Declared before the instance and so destroyed after it: the plug-in holds a pointer to it
    // through the schedule feature.
    HeldWork worker;
    Instance lv2(plugin, 44100.0, &worker);
    ASSERT_NE(lv2.instance, nullptr);
    std::vector<float> l(512, 0.0f), r(512, 0.0f);
    lv2.run(l.data(), r.data(), 512);
    const float before = lv2.latency;
    EXPECT_EQ(before, interpolate::StreamingRepair::latencyFor({}, 44100.0, 2));
    // The controls still have their defaults, so the first block must find nothing to build.
    EXPECT_TRUE(worker.jobs.empty());
    // Index 1 is the length limit; 30 ms in place of 5 needs a longer delay, which makes the
    // takeover visible at the latency port.
    lv2.controls[1] = 30.0f;
    lv2.run(l.data(), r.data(), 512);
    ASSERT_EQ(worker.jobs.size(), 1u);
    EXPECT_EQ(lv2.latency, before);  // nothing built yet
    // The test does the work between two runs, so the steps come in a fixed order. The new latency
    // is expected from the next run(), which takes the repair over.
    lv2.perform(worker.jobs[0]);
    lv2.run(l.data(), r.data(), 512);
    EXPECT_GT(lv2.latency, before);
    // Jobs stay in the list once performed, so a size of 1 means that the change was scheduled a
    // single time and the takeover asked for nothing more.
    EXPECT_EQ(worker.jobs.size(), 1u);
}

}  // namespace
}  // namespace quillmere::testing

namespace quillmere::testing {
namespace {

// A URID map for lilv's preset states: each URI its position in the list, from 1.
struct UridMap {
    std::vector<std::string> uris;
    LV2_URID_Map map{this, &UridMap::mapUri};
    static LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri) {
        auto& list = static_cast<UridMap*>(handle)->uris;
        // A known URI gets its old number and a new one is appended: the first is 1, the second 2,
        // and asking for the first again gives 1. The list only grows, so numbers stay valid. 0
        // isn't used, as LV2 keeps it for a failed mapping.
        const auto at = std::find(list.begin(), list.end(), uri);
        if (at != list.end()) return static_cast<LV2_URID>(at - list.begin() + 1);
        list.emplace_back(uri);
        return static_cast<LV2_URID>(list.size());
    }
};

// What a host does when it loads a preset: each port value into the control it names.
struct PresetTarget {
    Instance* instance;
    UridMap* urids;
    int unknown = 0;
    static void set(const char* symbol, void* self, const void* value, uint32_t, uint32_t type) {
        auto* t = static_cast<PresetTarget*>(self);
        float v = 0.0f;
        // The type says how to read the bytes behind value, so it is settled first. Float, Double
        // and Int are accepted and become the float that a control port holds.
        if (type == UridMap::mapUri(t->urids, LV2_ATOM__Float)) {
            v = *static_cast<const float*>(value);
        } else if (type == UridMap::mapUri(t->urids, LV2_ATOM__Double)) {
            v = static_cast<float>(*static_cast<const double*>(value));
        } else if (type == UridMap::mapUri(t->urids, LV2_ATOM__Int)) {
            v = static_cast<float>(*static_cast<const int32_t*>(value));
        } else {
            ++t->unknown;
            return;
        }
        const std::string s = symbol;
        // The index is the place in Instance::controls, not the port number: length_limit is 1
        // here and port 5 in the bundle. Other symbols, listen and bypass among them, count as
        // unknown, so the test fails on a preset that sets them.
        const int index = s == "threshold" ? 0 : s == "length_limit" ? 1 : s == "link" ? 2 : -1;
        if (index < 0) {
            ++t->unknown;
            return;
        }
        t->instance->controls[static_cast<std::size_t>(index)] = v;
    }
};

// The bundle's presets are the factory presets, by name; loading one sets its threshold,
// length limit and link (and the latency they give), and leaves listen as it was.
TEST_F(Lv2InterpolateBundle, ItsPresetsAreTheFactoryPresetsAndLoadingOneSetsTheControls) {
    LilvNode* presetClass = lilv_new_uri(world, LV2_PRESETS__Preset);
    LilvNodes* presets = lilv_plugin_get_related(plugin, presetClass);
    lilv_node_free(presetClass);
    ASSERT_NE(presets, nullptr);
    EXPECT_EQ(lilv_nodes_size(presets), interpolate::kPresets.size());
    UridMap urids;
    std::vector<std::string> names;
    LILV_FOREACH(nodes, i, presets) {
        const LilvNode* node = lilv_nodes_get(presets, i);
        // A preset's own data is loaded on request, not with the bundle's list of plug-ins, and
        // has to be in the world before the state can be made from it.
        lilv_world_load_resource(world, node);
        LilvState* state = lilv_state_new_from_world(world, &urids.map, node);
        ASSERT_NE(state, nullptr);
        // The label belongs to the state, which is freed below, so it is copied.
        const std::string name = lilv_state_get_label(state);
        names.push_back(name);
        const auto preset = std::find_if(interpolate::kPresets.begin(), interpolate::kPresets.end(),
                                         [&](const auto& p) { return name == p.name; });
        ASSERT_NE(preset, interpolate::kPresets.end()) << name;
        Instance lv2(plugin, 48000, nullptr);
        ASSERT_NE(lv2.instance, nullptr);
        // Starting values that expose a preset that leaves something out: link starts as the
        // opposite of what the preset wants, so a true link begins at 0. Listen starts at 1, away
        // from its default, to show that loading doesn't reset it.
        lv2.controls = {20.0f, 1.0f, 1.0f - static_cast<float>(preset->link), 1.0f, 0.0f};
        PresetTarget target{&lv2, &urids};
        lilv_state_emit_port_values(state, &PresetTarget::set, &target);
        lilv_state_free(state);
        EXPECT_EQ(target.unknown, 0) << name;
        EXPECT_EQ(lv2.controls[0], static_cast<float>(preset->threshold)) << name;
        EXPECT_EQ(lv2.controls[1], static_cast<float>(preset->maxLengthMs)) << name;
        EXPECT_EQ(lv2.controls[2], preset->link ? 1.0f : 0.0f) << name;
        EXPECT_EQ(lv2.controls[3], 1.0f) << name;
        std::vector<float> l(64, 0.0f), r(64, 0.0f);
        // Without a worker the first block builds its settings at once, so one block of silence is
        // enough and no wait for the builder is needed.
        lv2.run(l.data(), r.data(), 64);
        interpolation::Settings s;
        s.maxLengthMs = preset->maxLengthMs;
        EXPECT_EQ(lv2.latency,
                  static_cast<float>(interpolate::StreamingRepair::latencyFor(s, 48000.0, 2)))
            << name;
    }
    // The nodes seen in the loop belong to this collection, so it is freed after the last use of
    // them.
    lilv_nodes_free(presets);
    std::vector<std::string> want;
    for (const auto& p : interpolate::kPresets) want.emplace_back(p.name);
    // lilv promises no order that matches the table, so both lists are sorted. Comparing the names
    // also catches one preset listed twice in place of another, which the count above would let
    // through.
    std::sort(names.begin(), names.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want);
}

}  // namespace
}  // namespace quillmere::testing
