// The engine's tests reach into its carried state through this one friend, to start from
// known noise states and to inspect the rings, cascades, holds and fades. Nothing outside
// the engine's tests defines or uses it.
#pragma once

#include <cstring>

#include "engine/processing_engine.hpp"

namespace quillmere {

struct EngineTestAccess {
    // Every carried member, writable: lets the tests inspect and set an engine's state and
    // run an implementation of their own on it.
    static CarriedState& state(ProcessingEngine& e) { return e.state_; }
    static const CarriedState& state(const ProcessingEngine& e) { return e.state_; }

    // True when the carried states hold the same bits (the parts have no padding).
    static bool sameState(const CarriedState& a, const CarriedState& b) {
        return std::memcmp(&a, &b, sizeof(CarriedState)) == 0;
    }
    static bool sameState(const ProcessingEngine& a, const ProcessingEngine& b) {
        return sameState(a.state_, b.state_);
    }

    // Copies every carried member from one engine into another.
    static void copyState(const ProcessingEngine& from, ProcessingEngine& to) {
        to.state_ = from.state_;
    }
};

}  // namespace quillmere
