// The work budget of the interpolating repair: the most arithmetic one channel may spend on
// the model refits of detection and the repair of runs within one second of input. High
// orders with long runs at a low threshold (where most frames hold many stretches to take out
// before a refit, and hundreds of runs a second each need large banded systems, solved
// several times over) would otherwise take up to 13 times the recording's duration at
// 44.1 kHz, and 77 times at 96 kHz. In a second whose budget is spent the models are no
// longer refitted and runs are left as they are, reported. The work is counted from lengths
// and model orders only, never measured in time: the output is the same on every machine,
// whatever the threads and the block size.
#pragma once

#include <array>
#include <cstdint>

namespace quillmere::interpolation {

// The work of interpolating `length` samples under a model of order `order`, in
// multiply-adds: building its normal equations (length + 2 order error terms, each adding
// up to min(length, order)^2 / 2 products) and factorising them (length rows of up to
// min(length, order)^2 / 2 products each).
int64_t fillWork(int64_t length, int order);

// A run's repair fills it, looks past its end and fills it again, and judges the fill: it
// costs about this many fills of the run under the fill model (measured on music).
inline constexpr int64_t kRepairFills = 4;

// The budget of a second of one channel at 44.1 kHz, in fill works; at other rates it scales
// with the cube of the rate, as the work of the same settings does (runs, model orders and
// so each fill's length and order all grow with it). The default settings spend at most a
// quarter of it in any second of the reference recordings, at 44.1, 48 and 96 kHz alike. At
// the most demanding settings (order 200, 50 ms runs, threshold 1 to 5) stereo is then
// repaired on one 2020s desktop core at 6 to 20 times real time at 44.1 kHz (without the
// budget: 0.08 to 0.4 times), and at 0.6 to 10 times at 96 kHz (without: 0.013 to 0.23).
inline constexpr int64_t kWorkPerSecondAt44k = 200'000'000;

// The budget of a second at `sampleRate` (at least 1).
int64_t workPerSecond(int64_t sampleRate);

class WorkBudget {
  public:
    // `samplesPerSecond`: the rate the positions count in (at least 1).
    explicit WorkBudget(int64_t samplesPerSecond);

    // Whether the second `position` lies in has spent its budget.
    bool spent(int64_t position);
    // Counts work done at `position`; a second is spent once its work reaches the budget.
    void charge(int64_t position, int64_t work);
    // charge() when the work still fits into the budget of the second of `position`;
    // otherwise that second is spent, and false is returned.
    bool take(int64_t position, int64_t work);

  private:
    struct Second {
        int64_t index = -1;
        int64_t used = 0;
        bool spent = false;
    };
    // Positions counted lie within a second or so of each other (the repair of runs lags
    // the detection by a few frames): the seconds are kept in a ring.
    Second& secondOf(int64_t position);

    int64_t samplesPerSecond_;
    int64_t perSecond_;  // the budget of a second
    std::array<Second, 4> seconds_{};
};

}  // namespace quillmere::interpolation
