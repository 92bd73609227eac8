// The typical size of a model's prediction error just before or just after a run, in the
// programme the run interrupts: the yardstick of the steps that judge how far a run's damage
// reaches and whether its fill is kept.
#pragma once

#include <cstdint>
#include <vector>

#include "interpolation/design.hpp"
#include "interpolation/signal_window.hpp"

namespace quillmere::interpolation {

class ErrorScale {
  public:
    explicit ErrorScale(const Design& design);

    // The typical size of the forward error of model `a` (of `order`) over the hop before
    // a run starting at `start` (its widening left out), floored; 0 when too little of it
    // is held to tell.
    double before(const SignalWindow& w, int channel, int64_t start, const double* a, int order);
    // The same of the backward error over the hop after a run ending at `end`.
    double after(const SignalWindow& w, int channel, int64_t end, const double* a, int order);

  private:
    Design design_;
    std::vector<double> frameError_, scratch_;
};

}  // namespace quillmere::interpolation
