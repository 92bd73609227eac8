// Quillmere processing engine: the stereo click-repair algorithm, independent of any host.
//
// The engine keeps five history rings of the recent past, two six-section low-pass cascades
// and an envelope cascade. A detector looks ahead in the window for samples that stand out
// above a threshold and the programme envelope, and crossfades the delayed output towards
// the low-passed signal around them. It includes nothing of a plug-in framework.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace quillmere {

// Parameter indices as a host sees them. Every value is a float with nominal range 0 ... 1.
enum ParamIndex : int {
    kParamFilter = 0,
    kParamWindow = 1,
    kParamThreshold = 2,
    kParamSurface = 3,
    kParamDryWet = 4,
    kParamCount = 5,
};

// Length of each history ring, in doubles: room for the largest window (positions 0 ... 1599)
// and five entries more, which the largest lead tap never reaches. The engine's sources tie
// this to the largest window and the lead-tap bound with static_asserts.
inline constexpr int kHistorySize = 1605;

// Six second-order sections make the twelfth-order repair low-pass, and six first-order ones
// the envelope smoother.
inline constexpr int kCascadeSections = 6;

// Defaults of the five parameters, in index order.
inline constexpr std::array<float, kParamCount> kParamDefaults = {0.5f, 0.5f, 0.5f, 0.5f, 1.0f};

// Sample rates the engine processes. A rate that is zero, negative or not finite is taken as
// kDefaultSampleRate; a rate above kMaxSampleRate is taken as kMaxSampleRate, which keeps
// every window tap inside the rings (the lead tap is at most 798 samples ahead of the centre).
inline constexpr float kDefaultSampleRate = 44100.0f;
inline constexpr float kMaxSampleRate = 32000000.0f;

// Per-block values, derived once at block start from the sample rate and the parameters.
// Nothing changes them during a block and nothing keeps them after it.
struct BlockQuantities {
    double rateScale;       // sample rate relative to 44100 Hz
    int leadOffset;         // lead tap distance ahead of the centre tap, in samples
    double filterCoeff;     // coefficient of the filter cascade sections
    double envelopeCoeff;   // coefficient of the envelope cascade sections
    double holdDecay;       // per-sample decay of the holds and rise of the fades
    int windowLength;       // W: the rings cycle through positions 0 ... W
    double farOffset;       // offset of the detector (far) tap, truncated where it is used
    int halfWindow;         // offset of the centre tap
    double thresholdLevel;  // level above which the detector counts a sample
    double surfaceAmount;   // strength of the surface smoothing, 0 ... 0.9
    double wet;             // dry/wet control; exactly 0 outputs the removed component
};

// Derives the block quantities for a parameter set (in ParamIndex order) and a sample rate.
// Each parameter is read limited to 0 ... 1, a NaN as its default; the rate as described at
// kMaxSampleRate. Pure: the block routines and offline tools get the same values from it.
BlockQuantities deriveBlockQuantities(const std::array<float, kParamCount>& params,
                                      float sampleRate) noexcept;

// How many samples the output lags the input for these block quantities: the age of the
// centre tap once the window has filled.
int outputDelay(const BlockQuantities& quantities) noexcept;

// The two 32-bit noise states of an engine, one per channel. Zero is never a valid state
// (the generator would stay at zero).
struct NoiseSeeds {
    uint32_t left;
    uint32_t right;
};

// The states the default constructor draws from glibc's rand in a process that has not
// seeded it (or has called srand(1)): those of the first instance a host creates in a new
// process. The renderer uses them for every engine it makes.
inline constexpr NoiseSeeds kFirstInstanceSeeds = {4294949529u, 4294958138u};

// The carried state: everything one block leaves for the next, in the parts the stages of the
// block loop keep (staged_pass.hpp). The engine holds one CarriedState; a pass copies each
// part in whole and back in whole, and the tests compare and set the same structs.
//   rings.dryL/R          ring of conditioned input samples
//   rings.filteredL/R     ring of filter cascade outputs
//   rings.envelope        ring of envelope cascade outputs
//   cascades.aL/aR, bL/bR the A and B states of the six filter sections
//   cascades.envelope     the states of the six envelope sections
//   window.index          write position shared by the five rings
//   window.holdL/R        detector holds, decaying linearly
//   window.fadeL/R        repair amounts, rising at a limited rate to the holds
//   output.surfaceL/R     surface smoothing memories
//   output.noise          32-bit xorshift noise states, one step per sample and channel
// No part has padding, so a part's bytes are its whole value.
struct HistoryRings {
    double dryL[kHistorySize];
    double filteredL[kHistorySize];
    double dryR[kHistorySize];
    double filteredR[kHistorySize];
    double envelope[kHistorySize];
};
struct CascadeState {
    double aL[kCascadeSections], bL[kCascadeSections];
    double aR[kCascadeSections], bR[kCascadeSections];
    double envelope[kCascadeSections];
};
struct WindowState {
    int64_t index;  // 64 bits wide, like the doubles beside it: no padding
    double holdL, holdR;
    double fadeL, fadeR;
};
struct OutputState {
    double surfaceL, surfaceR;
    NoiseSeeds noise;
};
struct CarriedState {
    HistoryRings rings;
    CascadeState cascades;
    WindowState window;
    OutputState output;
};
static_assert(sizeof(WindowState) == 5 * sizeof(double) &&
                  sizeof(OutputState) == 3 * sizeof(double),
              "the carried state has no padding");

struct EngineTestAccess;  // defined by the engine's tests only: reads and sets the state
class StagedPass;         // the block loop in stages (staged_pass.hpp)

class ProcessingEngine {
  public:
    // Defaults, zeroed state, ring write position 1, then the left and the right noise state drawn
    // from the C library's rand (never seeded here).
    ProcessingEngine() noexcept;
    // The same, with the two noise states given instead of drawn: reproducible whatever else
    // in the process calls rand.
    explicit ProcessingEngine(NoiseSeeds seeds) noexcept;

    ProcessingEngine(const ProcessingEngine&) = delete;
    ProcessingEngine& operator=(const ProcessingEngine&) = delete;

    // Any thread. Stores the value unchanged; an index outside 0 ... 4 is ignored.
    void setParameter(int index, float value) noexcept;
    // Any thread. The stored value; 0 for an index outside 0 ... 4.
    float getParameter(int index) const noexcept;

    // Processing thread, one block at a time. Channel 0 is left, 1 right. Outputs may alias
    // inputs. A block of zero or fewer frames does nothing. The two routines share one state
    // and may be mixed freely from block to block.
    void processReplacing(const float* const* inputs, float* const* outputs, int32_t sampleFrames,
                          float sampleRate) noexcept;
    void processDoubleReplacing(const double* const* inputs, double* const* outputs,
                                int32_t sampleFrames, float sampleRate) noexcept;

    // Offline analysis: the block routines that also write, per sample and channel, the
    // component the repair takes out: exactly what the 64-bit routine outputs at Dry/Wet 0,
    // whatever the mix. The holds and fades do not depend on the mix or the surface, so one
    // pass gives both. `removed` has two channels like `outputs`.
    void processReplacingWithRemoved(const float* const* inputs, float* const* outputs,
                                     double* const* removed, int32_t sampleFrames,
                                     float sampleRate) noexcept;
    void processDoubleWithRemoved(const double* const* inputs, double* const* outputs,
                                  double* const* removed, int32_t sampleFrames,
                                  float sampleRate) noexcept;

  private:
    friend struct EngineTestAccess;
    friend class StagedPass;

    template <typename Sample, bool kWriteRemoved>
    void processBlock(const Sample* const* inputs, Sample* const* outputs, double* const* removed,
                      int32_t sampleFrames, float sampleRate) noexcept;

    static_assert(std::atomic<float>::is_always_lock_free);

    // Parameters may be written by any thread at any time (relaxed atomics), stored unclamped;
    // the carried state is touched only by construction and the block routines.
    std::atomic<float> filterParam_;
    std::atomic<float> windowParam_;
    std::atomic<float> thresholdParam_;
    std::atomic<float> surfaceParam_;
    std::atomic<float> dryWetParam_;
    CarriedState state_;
};

}  // namespace quillmere
