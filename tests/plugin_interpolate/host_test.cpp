// Quillmere Interpolate as a host sees it: the built QuillmereInterpolate.so loaded and
// driven only through VSTPluginMain and the AEffect record.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "interpolate_effect/effect_state.hpp"
#include "interpolate_effect/interpolate_effect.hpp"
#include "interpolate_effect/presets.hpp"
#include "interpolate_effect/streaming_repair.hpp"
#include "plugin_interpolate/parameters.hpp"
#include "tests/plugin/plugin_host.hpp"
#include "tests/support/signals.hpp"

namespace quillmere::testing {
namespace {

using interpolate::Controls;

// Shared by the tests that use latencyHost and not reset between them, so a test has to compare it
// with a count taken earlier.
std::atomic<int> ioChanges{0};

// Answers the version, counts audioMasterIOChanged and takes it over.
intptr_t latencyHost(AEffect*, int32_t opcode, int32_t, intptr_t, void*, float) {
    if (opcode == audioMasterIOChanged) {
        ioChanges.fetch_add(1);
        return 1;
    }
    return opcode == audioMasterVersion ? kVstVersion : 0;
}

// The buffer starts as zeros, so an opcode that writes nothing gives an empty string.
std::string text(const PluginInstance& plugin, int32_t opcode, int32_t index = 0) {
    char buffer[96] = {};
    plugin.dispatch(opcode, index, 0, buffer);
    return buffer;
}

TEST(InterpolateHost, IsItsOwnEffectOfTheSameVendor) {
    PluginInstance plugin;
    const AEffect* e = plugin.effect();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->magic, kEffectMagic);
    EXPECT_EQ(e->uniqueID, 0x716C6D69);  // 'qlmi', beside the first effect's 'qlmr'
    EXPECT_EQ(e->numInputs, 2);
    EXPECT_EQ(e->numOutputs, 2);
    EXPECT_EQ(e->numParams, 5);
    // The mask picks out four flags and three are expected, so the comparison also demands that
    // effFlagsHasEditor is clear. Flags outside the mask are not judged.
    EXPECT_EQ(e->flags & (effFlagsCanReplacing | effFlagsCanDoubleReplacing |
                          effFlagsProgramChunks | effFlagsHasEditor),
              effFlagsCanReplacing | effFlagsCanDoubleReplacing | effFlagsProgramChunks);
    EXPECT_EQ(text(plugin, effGetEffectName), "Quillmere Interpolate");
    EXPECT_EQ(text(plugin, effGetVendorString), "vantorelle");
    EXPECT_EQ(text(plugin, effGetProductString), "vantorelle Quillmere Interpolate");
    EXPECT_EQ(plugin.dispatch(effGetVendorVersion), 1000);
    EXPECT_EQ(plugin.dispatch(effGetPlugCategory), kPlugCategEffect);
    char stereo[] = "x2in2out";
    EXPECT_EQ(plugin.dispatch(effCanDo, 0, 0, stereo), kCanDoYes);
    char midi[] = "receiveVstMidiEvent";
    EXPECT_EQ(plugin.dispatch(effCanDo, 0, 0, midi), kCanDoNo);
}

// One parameter's expected texts: its name and unit, then its display on a new instance and at the
// host values 0 and 1.
struct ParameterCase {
    int32_t index;
    std::string name, label, atDefault, atZero, atOne;
};

class InterpolateParameter : public ::testing::TestWithParam<ParameterCase> {};

// The default display has to be read before the first setParameter, while the instance is still as
// it was created.
TEST_P(InterpolateParameter, ShowsItsValueInUnits) {
    const ParameterCase& p = GetParam();
    PluginInstance plugin;
    EXPECT_EQ(text(plugin, effGetParamName, p.index), p.name);
    EXPECT_EQ(text(plugin, effGetParamLabel, p.index), p.label);
    EXPECT_EQ(text(plugin, effGetParamDisplay, p.index), p.atDefault);
    plugin.setParameter(p.index, 0.0f);
    EXPECT_EQ(plugin.getParameter(p.index), 0.0f);
    EXPECT_EQ(text(plugin, effGetParamDisplay, p.index), p.atZero);
    plugin.setParameter(p.index, 1.0f);
    EXPECT_EQ(plugin.getParameter(p.index), 1.0f);
    EXPECT_EQ(text(plugin, effGetParamDisplay, p.index), p.atOne);
    plugin.setParameter(p.index, 2.0f);  // outside 0 ... 1: ignored
    EXPECT_EQ(plugin.getParameter(p.index), 1.0f);
}

// The last argument names each case after its parameter, such as Thresld, so the names must differ
// and hold only characters that GoogleTest accepts in a test name.
INSTANTIATE_TEST_SUITE_P(
    Controls, InterpolateParameter,
    ::testing::Values(ParameterCase{0, "Thresld", "dev", "10.0", "1.0", "1000.0"},
                      ParameterCase{1, "Length", "ms", "5.00", "0.05", "50.00"},
                      ParameterCase{2, "Link", "", "Off", "Off", "On"},
                      ParameterCase{3, "Listen", "", "Off", "Off", "On"},
                      ParameterCase{4, "Bypass", "", "Off", "Off", "On"}),
    [](const auto& info) { return info.param.name; });

// Turns settings in their own units into the host's 0 ... 1 scale and picks one parameter, so that
// tests can state a threshold or a length as such.
float hostValue(int32_t index, const Controls& c) {
    return interpolate::hostValuesOf(c)[index];
}

// The record's initialDelay is the stream's latency; the host hears of every change of it,
// and only of those.
TEST(InterpolateHost, ReportsItsLatencyAndEachChangeOfIt) {
    PluginInstance plugin(latencyHost);
    const AEffect* e = plugin.effect();
    interpolation::Settings s;
    // No sample rate has been set yet; the expected latency is the one for 44100 Hz with default
    // settings.
    EXPECT_EQ(e->initialDelay, interpolate::StreamingRepair::latencyFor(s, 44100.0, 2));
    const int before = ioChanges.load();
    plugin.dispatch(effSetSampleRate, 0, 0, nullptr, 96000.0f);
    plugin.dispatch(effMainsChanged, 0, 1);
    EXPECT_EQ(e->initialDelay, interpolate::StreamingRepair::latencyFor(s, 96000.0, 2));
    // The new rate and the switching on together bring one notice, not two.
    EXPECT_EQ(ioChanges.load(), before + 1);

    // The builder thread builds a change within a few milliseconds; the host's idle call
    // builds it at once.
    Controls c;
    c.threshold = 4.0;  // the same latency: nothing to tell
    plugin.setParameter(0, hostValue(0, c));
    plugin.setParameter(2, 1.0f);
    // The idle call makes sure the change is built before the count is read; without it the check
    // could pass merely because nothing had happened yet.
    plugin.dispatch(effEditIdle);
    EXPECT_EQ(ioChanges.load(), before + 1);

    c.maxLengthMs = 30.0;  // a longer hold
    plugin.setParameter(1, hostValue(1, c));
    plugin.dispatch(effEditIdle);
    s.maxLengthMs = 30.0;
    EXPECT_EQ(e->initialDelay, interpolate::StreamingRepair::latencyFor(s, 96000.0, 2));
    // Both sides of the comparison above come from latencyFor, so this one shows that the latency
    // really grew over that of the default settings.
    EXPECT_GT(e->initialDelay, interpolate::StreamingRepair::latencyFor({}, 96000.0, 2));
    EXPECT_EQ(ioChanges.load(), before + 2);
}

class InterpolateAudio : public ::testing::TestWithParam<int> {};

// The module's output is the interpolating effect's, bit for bit, at the precision asked
// for, with a change of settings between blocks.
template <typename T>
void checkAudio(bool doublePrecision) {
    const int rate = 48000;
    const int64_t frames = 30000;
    // One generator supplies the clicks and later the block lengths, so adding or moving a draw
    // changes everything that follows it.
    Xorshift random(17);
    std::vector<T> l(frames), r(frames);
    for (int64_t i = 0; i < frames; ++i) {
        l[i] = static_cast<T>(0.3 * std::sin(0.05 * i) + (random.chance(300) ? 0.6 : 0.0));
        r[i] = static_cast<T>(0.2 * std::sin(0.07 * i) + (random.chance(500) ? -0.5 : 0.0));
    }
    PluginInstance plugin;
    plugin.dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
    plugin.dispatch(effMainsChanged, 0, 1);
    interpolate::InterpolateEffect reference;
    ASSERT_TRUE(reference.prepare(rate, 2));
    // The plug-in works in place on hl and hr, the reference on el and er. l and r keep the input
    // for the count at the end.
    std::vector<T> hl = l, hr = r, el = l, er = r;
    int64_t at = 0;
    Controls changed;
    changed.threshold = 5.0;
    changed.link = true;
    for (int block = 0; at < frames; ++block) {
        // Blocks of 1 to 2000 frames, the last cut to what remains. The first five cover at most
        // 10000 of the 30000 frames, so the change at block 5 is reached.
        const int n = static_cast<int>(std::min<int64_t>(1 + random.next() % 2000, frames - at));
        if (block == 5) {
            plugin.setParameter(0, hostValue(0, changed));
            plugin.setParameter(2, 1.0f);
            plugin.dispatch(effEditIdle);  // built before the next block
            // The reference's settings go through the host values and back, as the plug-in's do.
            // Given directly, they could differ in the last bits, and the outputs with them.
            reference.setControls(interpolate::controlsOf(interpolate::hostValuesOf(changed)));
        }
        T* h[2] = {hl.data() + at, hr.data() + at};
        T* ref[2] = {el.data() + at, er.data() + at};
        if (doublePrecision) {
            // Both branches are compiled for either T, hence the casts. The caller must pass true
            // with double and false with float, or the samples would be read as the wrong type.
            plugin.effect()->processDoubleReplacing(plugin.effect(), reinterpret_cast<double**>(h),
                                                    reinterpret_cast<double**>(h), n);
        } else {
            plugin.effect()->processReplacing(plugin.effect(), reinterpret_cast<float**>(h),
                                              reinterpret_cast<float**>(h), n);
        }
        // The reference gets the same block boundaries, so that the new settings reach both at the
        // same block.
        reference.process(ref, ref, n);
        at += n;
    }
    int differing = 0, changedFrames = 0;
    for (int64_t i = 0; i < frames; ++i) {
        differing += (hl[i] != el[i]) + (hr[i] != er[i]);
        // Guards against an empty success: if both effects passed the input through unchanged,
        // differing would be 0 as well.
        changedFrames += hl[i] != l[i];
    }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(changedFrames, frames / 2);  // delayed and repaired
}

TEST_P(InterpolateAudio, IsTheEffectsOutputAtThePrecisionAskedFor) {
    if (GetParam() == 64) {
        checkAudio<double>(true);
    } else {
        checkAudio<float>(false);
    }
}

INSTANTIATE_TEST_SUITE_P(Precisions, InterpolateAudio, ::testing::Values(32, 64));

// Copies the bytes out, so that the result does not depend on the plug-in's memory or on the
// instance living on. An empty vector stands for a refused or empty chunk.
std::vector<unsigned char> chunkOf(const PluginInstance& plugin) {
    void* data = nullptr;
    const intptr_t size = plugin.dispatch(effGetChunk, 0, 0, &data);
    if (size <= 0 || data == nullptr) return {};
    const auto* bytes = static_cast<const unsigned char*>(data);
    return {bytes, bytes + size};
}

// The factory presets are the module's programs, listed by name in their order.
TEST(InterpolateHost, ListsItsFactoryPresetsAsPrograms) {
    PluginInstance plugin;
    ASSERT_EQ(plugin.effect()->numPrograms, static_cast<int32_t>(interpolate::kPresets.size()));
    for (std::size_t i = 0; i < interpolate::kPresets.size(); ++i) {
        // Fresh zeros for each program, so that a name left from the one before cannot pass for an
        // answer.
        char name[kVstMaxProgNameLen + 1] = {};
        EXPECT_EQ(plugin.dispatch(effGetProgramNameIndexed, static_cast<int32_t>(i), -1, name), 1);
        EXPECT_STREQ(name, interpolate::kPresets[i].name);
        EXPECT_LE(std::strlen(interpolate::kPresets[i].name), std::size_t{kVstMaxProgNameLen});
    }
    char beyond[kVstMaxProgNameLen + 1] = {};
    // The first index past the end must be refused with 0.
    EXPECT_EQ(plugin.dispatch(effGetProgramNameIndexed,
                              static_cast<int32_t>(interpolate::kPresets.size()), -1, beyond),
              0);
    EXPECT_EQ(text(plugin, effGetProgramName), "Default");
}

class InterpolatePreset : public ::testing::TestWithParam<int> {};

// Loading a program sets the preset's threshold, length limit and link (the parameters the
// host reads, the chunk it saves, the latency), keeps the switches and names the program.
TEST_P(InterpolatePreset, LoadingItSetsItsSettings) {
    const interpolate::Preset& preset = interpolate::kPresets[GetParam()];
    PluginInstance plugin(latencyHost);
    plugin.dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    plugin.dispatch(effMainsChanged, 0, 1);
    // Another program first, and listen on.
    plugin.dispatch(effSetProgram, 0, GetParam() == 1 ? 2 : 1);
    plugin.setParameter(3, 1.0f);
    // The program loaded before is 1, or 2 where 1 itself is tested, so it differs from this one
    // and a load that did nothing would show.
    plugin.dispatch(effSetProgram, 0, GetParam());
    EXPECT_EQ(plugin.dispatch(effGetProgram), GetParam());
    EXPECT_EQ(text(plugin, effGetProgramName), preset.name);
    Controls want = interpolate::controlsOf(preset);
    // Listen was switched on before the load and is no part of the preset, so it must still be on.
    want.listen = true;
    const auto values = interpolate::hostValuesOf(want);
    const auto shown = plugin.parameters();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(shown[i], values[i]) << "parameter " << i;
    void* data = nullptr;
    const intptr_t size = plugin.dispatch(effGetChunk, 0, 0, &data);
    const auto read = interpolate::decodeStateChunk(static_cast<const unsigned char*>(data),
                                                    static_cast<std::size_t>(size));
    // Stops the test here if the chunk does not decode, since the lines below dereference the
    // result.
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->threshold, preset.threshold);
    EXPECT_EQ(read->maxLengthMs, preset.maxLengthMs);
    EXPECT_EQ(read->link, preset.link);
    EXPECT_TRUE(read->listen);
    interpolation::Settings s;
    // Only the length limit is carried over: the preset's threshold and link must make no
    // difference to the latency.
    s.maxLengthMs = preset.maxLengthMs;
    EXPECT_EQ(plugin.effect()->initialDelay,
              interpolate::StreamingRepair::latencyFor(s, 48000.0, 2));
}

// Range leaves out its upper end, so the cases are exactly the indices of kPresets, and a preset
// added there is tested without a change here.
INSTANTIATE_TEST_SUITE_P(Programs, InterpolatePreset,
                         ::testing::Range(0, static_cast<int>(interpolate::kPresets.size())));

TEST(InterpolateHost, ItsChunkCarriesTheSettingsToAnotherInstance) {
    PluginInstance saved;
    saved.setParameter(0, 0.8f);
    saved.setParameter(1, 0.1f);
    saved.setParameter(2, 1.0f);
    saved.setParameter(4, 1.0f);
    std::vector<unsigned char> chunk = chunkOf(saved);
    ASSERT_EQ(chunk.size(), 28u);
    // Four letters, then 1 and three zero bytes. memcmp is needed because a string comparison
    // would stop at the first zero.
    EXPECT_EQ(std::memcmp(chunk.data(), "QIst\x01\x00\x00\x00", 8), 0);

    PluginInstance loaded;
    EXPECT_EQ(loaded.dispatch(effSetChunk, 0, static_cast<intptr_t>(chunk.size()), chunk.data()),
              0);
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(text(loaded, effGetParamDisplay, i), text(saved, effGetParamDisplay, i)) << i;
    }
    // Stricter than the display texts, which show only a few decimals: the second instance must
    // save the very same bytes.
    EXPECT_EQ(chunkOf(loaded), chunk);
    // Another effect's chunk (the first effect's is 20 bytes) changes nothing.
    std::vector<unsigned char> other(20, 0x41);
    PluginInstance fresh;
    // These bytes have neither the length of 28 nor the opening letters, and the threshold must
    // stay at its default display.
    fresh.dispatch(effSetChunk, 0, 20, other.data());
    EXPECT_EQ(text(fresh, effGetParamDisplay, 0), "10.0");
}

// Parameters set from another thread while blocks are processed: each change builds a new
// repair there and hands it over without a lock; the output stays finite and within the
// input's reach (what is removed is at most twice the input's peak). ThreadSanitizer runs this
// too.
TEST(InterpolateHost, TakesParametersFromAnotherThreadWhileProcessing) {
    PluginInstance plugin;
    AEffect* e = plugin.effect();
    plugin.dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
    plugin.dispatch(effMainsChanged, 0, 1);
    std::atomic<bool> done{false};
    std::thread controls([&] {
        // The periods 2, 3 and 5 share no factor, so the eight combinations of the three settings
        // all come up within 30 rounds.
        for (int i = 0; !done.load(); ++i) {
            e->setParameter(e, 0, (i % 2 == 0) ? 0.2f : 0.4f);
            e->setParameter(e, 1, (i % 3 == 0) ? 0.9f : 0.5f);
            e->setParameter(e, 3, (i % 5 == 0) ? 1.0f : 0.0f);
            std::this_thread::yield();
        }
    });
    constexpr int kFrames = 256;
    std::vector<float> l(kFrames), r(kFrames);
    int outside = 0;
    // Runs on across the blocks, so the sine has no jump at a block edge and the clicks, 1500
    // samples apart, fall at changing places in the blocks.
    int64_t at = 0;
    for (int block = 0; block < 600; ++block) {
        for (int i = 0; i < kFrames; ++i, ++at) {
            l[i] = static_cast<float>(0.4 * std::sin(0.02 * at) + (at % 1500 == 0 ? 0.5 : 0.0));
            r[i] = l[i];
        }
        float* io[2] = {l.data(), r.data()};
        e->processReplacing(e, io, io, kFrames);
        // The input peaks at no more than 0.4 + 0.5 = 0.9, and twice that is 1.8. The comparison
        // is negated so that a NaN, for which it is false, counts as outside too.
        for (int i = 0; i < kFrames; ++i) outside += !(std::fabs(l[i]) <= 1.8f);
    }
    // The flag must be set before the join, or the thread would never end; the join must come
    // before the plugin goes out of scope, as the thread calls into it.
    done.store(true);
    controls.join();
    EXPECT_EQ(outside, 0);
}

}  // namespace
}  // namespace quillmere::testing
