// A stream of items through a fixed sequence of stages, each stage on a thread of its own,
// the items handed from stage to stage through a ring of slots. The caller owns the slots'
// storage; the pipeline hands out slot numbers. Item k uses slot k % slots: the source fills
// it, every later stage works on it in turn, and the source reuses it only once the last
// stage is done with it (back-pressure). Every stage sees the items in stream order.
//
// The hand-over is one counter per stage: the number of items it has finished, raised with a
// release store after the slot's work and read with an acquire load before the next stage
// starts on it, so everything a stage wrote to a slot is visible to the stages after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace quillmere::pipeline {

// Fills the given slot with the next item; false when the stream has ended (the slot is
// then not used).
using Source = std::function<bool(std::size_t slot)>;
// Works on the item in the given slot.
using Stage = std::function<void(std::size_t slot)>;

// Runs the source and then the stages over the whole stream, with `slots` slots (at least
// 1). The last stage runs on the calling thread, the source and the others on threads of
// their own. Returns the number of items once every stage has handled every item. When the
// source or a stage throws, the others stop at their next hand-over, every thread ends, and
// the first exception is rethrown here.
uint64_t run(std::size_t slots, const Source& source, const std::vector<Stage>& stages);

}  // namespace quillmere::pipeline
