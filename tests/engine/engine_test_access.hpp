// The engine's tests reach into its carried state through this one friend, to start from
// known noise states and to inspect the rings, cascades, holds and fades. Nothing outside
// the engine's tests defines or uses it.
#pragma once

#include <cstdint>
#include <cstring>

#include "processing_engine.hpp"

namespace quillmere {

struct EngineTestAccess {
    static uint32_t& seedL(ProcessingEngine& e) { return e.ditherSeedL; }
    static uint32_t& seedR(ProcessingEngine& e) { return e.ditherSeedR; }
    static int32_t& historyIndex(ProcessingEngine& e) { return e.historyIndex; }
    static const double* dryL(const ProcessingEngine& e) { return e.dryHistoryL; }
    static const double* dryR(const ProcessingEngine& e) { return e.dryHistoryR; }
    static const double* filteredL(const ProcessingEngine& e) { return e.filteredHistoryL; }
    static const double* filteredR(const ProcessingEngine& e) { return e.filteredHistoryR; }
    static const double* envelope(const ProcessingEngine& e) { return e.envelopeHistory; }
    static const double* cascadeAL(const ProcessingEngine& e) { return e.cascadeAL; }
    static const double* cascadeBL(const ProcessingEngine& e) { return e.cascadeBL; }
    static const double* cascadeAR(const ProcessingEngine& e) { return e.cascadeAR; }
    static const double* cascadeBR(const ProcessingEngine& e) { return e.cascadeBR; }
    static const double* envelopeCascade(const ProcessingEngine& e) { return e.envelopeCascade; }
    static double& holdL(ProcessingEngine& e) { return e.holdL; }
    static double& holdR(ProcessingEngine& e) { return e.holdR; }
    static double& fadeL(ProcessingEngine& e) { return e.fadeL; }
    static double& fadeR(ProcessingEngine& e) { return e.fadeR; }
    static double& surfaceL(ProcessingEngine& e) { return e.surfaceStateL; }
    static double& surfaceR(ProcessingEngine& e) { return e.surfaceStateR; }

    // Every carried member, writable: lets the tests run an implementation of their own on
    // an engine's state.
    struct Carried {
        double* dryL;
        double* dryR;
        double* filteredL;
        double* filteredR;
        double* envelope;
        int32_t& historyIndex;
        double* cascadeAL;
        double* cascadeBL;
        double* cascadeAR;
        double* cascadeBR;
        double* envelopeCascade;
        double& holdL;
        double& holdR;
        double& fadeL;
        double& fadeR;
        double& surfaceL;
        double& surfaceR;
        uint32_t& seedL;
        uint32_t& seedR;
    };
    static Carried carried(ProcessingEngine& e) {
        return {e.dryHistoryL,
                e.dryHistoryR,
                e.filteredHistoryL,
                e.filteredHistoryR,
                e.envelopeHistory,
                e.historyIndex,
                e.cascadeAL,
                e.cascadeBL,
                e.cascadeAR,
                e.cascadeBR,
                e.envelopeCascade,
                e.holdL,
                e.holdR,
                e.fadeL,
                e.fadeR,
                e.surfaceStateL,
                e.surfaceStateR,
                e.ditherSeedL,
                e.ditherSeedR};
    }

    // Applies op to every carried member of two engines (parameters excluded), pairwise.
    template <typename Op>
    static void forEachMember(ProcessingEngine& a, ProcessingEngine& b, Op op) {
        op(a.dryHistoryL, b.dryHistoryL);
        op(a.filteredHistoryL, b.filteredHistoryL);
        op(a.dryHistoryR, b.dryHistoryR);
        op(a.filteredHistoryR, b.filteredHistoryR);
        op(a.envelopeHistory, b.envelopeHistory);
        op(a.historyIndex, b.historyIndex);
        op(a.cascadeAL, b.cascadeAL);
        op(a.cascadeAR, b.cascadeAR);
        op(a.cascadeBL, b.cascadeBL);
        op(a.cascadeBR, b.cascadeBR);
        op(a.envelopeCascade, b.envelopeCascade);
        op(a.holdL, b.holdL);
        op(a.holdR, b.holdR);
        op(a.fadeL, b.fadeL);
        op(a.fadeR, b.fadeR);
        op(a.surfaceStateL, b.surfaceStateL);
        op(a.surfaceStateR, b.surfaceStateR);
        op(a.ditherSeedL, b.ditherSeedL);
        op(a.ditherSeedR, b.ditherSeedR);
    }

    // True when every carried member holds the same bits in both engines.
    static bool sameState(ProcessingEngine& a, ProcessingEngine& b) {
        bool same = true;
        forEachMember(
            a, b, [&](auto& x, auto& y) { same = same && std::memcmp(&x, &y, sizeof(x)) == 0; });
        return same;
    }

    // Copies every carried member from one engine into another.
    static void copyState(ProcessingEngine& from, ProcessingEngine& to) {
        forEachMember(from, to, [](auto& x, auto& y) { std::memcpy(&y, &x, sizeof(x)); });
    }
};

}  // namespace quillmere
