// The damage the recordings bench lays over a clean real recording, with every event kept
// (position, channel, length, peak, kind) so that each can be measured after repair. All of
// it comes from a fixed seed through our own generator: the same damage on every machine.
//
// The damage model. Levels are relative to the programme's peak P (the larger of the two
// channels' peaks), drawn evenly in dB.
// - About 15 events a second (exactly round(15 x seconds)), at positions drawn evenly over
//   the excerpt but its first and last 100 ms (kDamageFreeEdge), overlapping where they fall:
//   - 36 % spikes: 1-3 samples, the first at the event's peak, the others 30-100 % of it,
//     of one sign; at -40 to -10 dB;
//   - 36 % ticks: 0.1-1 ms, a resonance of 2-12 kHz (below 0.45 x the rate) decaying to
//     e^-3 over its length, of random phase; at -40 to -10 dB;
//   - 20 % crackle clusters: 4-12 micro-clicks of 1-3 samples, spread over 3-15 ms, each
//     0-10 dB below the cluster's level of -40 to -10 dB; each micro-click listed on its own;
//   - 8 % scratches: 2-5 ms of noise under a sine envelope over a low thump (one half cycle
//     the scratch's length, as strong as the noise's peak); at -30 to -10 dB;
// - a few big ticks: one per 10 s (at least one), ticks of 0.5-1 ms at -10 to -3 dB.
// Every event (a crackle cluster as a whole) lies in the left channel only (40 %), the right
// only (30 %) or both (30 %). In both, the second channel's damage is the first's for a
// quarter of them (identical); else c x the first's plus (1 - c) x a shape of its own of the
// same kind and length, c drawn evenly from 0 (independent) to 1, brought to 0.5-1 x the
// first's peak.
// The dense case instead lays 200 micro-clicks a second (1-3 samples, -40 to -20 dB, one
// channel each), as worn records crackle.
#pragma once

#include <cstdint>

#include "bench/quality/damaged_material.hpp"

namespace quillmere::quality {

enum class Damage { kClicks, kDense };

// Seconds at each end of the excerpt where no damage lies.
inline constexpr double kDamageFreeEdge = 0.1;

// Fills the material's damaged copy from its clean one and lists the damage events, in
// order of position.
void damage(Material& material, Damage damage, uint64_t seed);

}  // namespace quillmere::quality
