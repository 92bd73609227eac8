#include "interpolation/error_scale.hpp"

#include <algorithm>

#include "interpolation/ar_model.hpp"
#include "interpolation/robust_scale.hpp"

namespace quillmere::interpolation {

ErrorScale::ErrorScale(const Design& design)
    : design_(design),
      frameError_(design.frame, 0.0),
      scratch_(std::max(design.frame, design.maxLength + 2 * design.fillOrder), 0.0) {}

// The typical size of a model's forward error over the hop before a run (its widening left
// out), floored; 0 when too little of it is held to tell.
double ErrorScale::before(const SignalWindow& w, int channel, int64_t start, const double* a,
                          int order) {
    const int64_t from = std::max<int64_t>({w.base() + order, order, start - design_.hop});
    const int count = static_cast<int>(start - design_.widen - from);
    if (count < design_.hop / 4) return 0.0;
    forwardError(w.x(channel) + w.index(from), count, a, order, frameError_.data());
    return floored(robustScale(frameError_.data(), count, scratch_.data()));
}

// The typical size of a model's backward error over the hop after a run (its widening
// left out), floored; 0 when too little of it is held to tell. The backward error there
// reads only samples after the run.
double ErrorScale::after(const SignalWindow& w, int channel, int64_t end, const double* a,
                         int order) {
    const int64_t from = end + design_.widen;
    const int64_t to = std::min<int64_t>(w.known() - order, end + design_.hop);
    const int count = static_cast<int>(std::max<int64_t>(0, to - from));
    if (count < design_.hop / 4) return 0.0;
    backwardError(w.x(channel) + w.index(from), count, a, order, frameError_.data());
    return floored(robustScale(frameError_.data(), count, scratch_.data()));
}

}  // namespace quillmere::interpolation
