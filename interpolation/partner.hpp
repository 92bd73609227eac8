// The other channel of a pair whose two channels are repaired by a repairer each (on
// threads of their own, say), for the one step of a channel's repair that reads the other
// channel: the look past a run at what the other channel shows (DamageExtent::crossEnd).
// It must see the other channel as one repairer of both would hold it at that moment.
//
// That repairer scans the positions in order and, at each, hands on the runs the position
// finishes, the first channel's before the second's; the runs still open at the recording's
// end are handed on at its end (the position one past its last frame), again the first
// channel's first. A run's repair reads the other channel with every run handed on before
// it repaired, and none after it; a repaired run changes only the samples it reports.
#pragma once

#include <cstdint>

#include "interpolation/detection.hpp"

namespace quillmere::interpolation {

class Partner {
  public:
    virtual ~Partner() = default;

    // The other channel's samples [from, to) into `out`, as they stand for this channel's
    // runs handed on at `position`; returns true. Called only for what the frames pushed so
    // far hold. Without `wait`, when the other channel has not got that far yet, it gives
    // them as they stand now and returns false: a guess, to be confirmed.
    virtual bool samples(int64_t position, int64_t from, int64_t to, double* out, bool wait) = 0;
    // Whether a guess of samples() was right: what it would have given with `wait`.
    virtual bool confirm(int64_t position, int64_t from, int64_t to, const double* guess) = 0;
    // This channel repaired a run handed on at `position`: its samples [start, start +
    // length) now hold `values` (every other sample is as it was).
    virtual void repaired(int64_t position, int64_t start, int64_t length,
                          const double* values) = 0;
    // Every run this channel hands on at or before `position` is repaired.
    virtual void passed(int64_t position) = 0;
};

// Detection made ahead of a repairer of one channel, elsewhere (detection.hpp).
class DetectionAhead {
  public:
    virtual ~DetectionAhead() = default;
    // The detection of the block starting at `from` if it is ready (never waits), or null;
    // valid until done() is called for it.
    virtual const BlockDetection* block(int64_t from) = 0;
    // The repairer is finished with the block starting at `from`, and every one before.
    virtual void done(int64_t from) = 0;
};

// The other channel's samples for DamageExtent::crossEnd, however they are held.
class PairedSamples {
  public:
    // Points at the other channel's sample `from`, followed by those up to `to`.
    virtual const double* samples(int64_t from, int64_t to) = 0;

  protected:
    ~PairedSamples() = default;
};

}  // namespace quillmere::interpolation
