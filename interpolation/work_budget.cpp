/*
 * Prices a fill from its length and order and tallies work per second of input; queries and
 * charges alike reach their tally through secondOf, which also resets reused slots.
 */
#include "interpolation/work_budget.hpp"

#include <algorithm>
#include <cmath>

namespace quillmere::interpolation {

// Length 100 at order 32 costs 132 * 32 * 32 = 135168; a length of zero or less costs 0.
int64_t fillWork(int64_t length, int order) {
    const int64_t n = std::max<int64_t>(0, length);
    const int64_t q = std::max(1, order);
    const int64_t reach = std::min(n, q);
    return (n + q) * reach * reach;  // (n + 2q) m^2 / 2 to build, n m^2 / 2 to factorise
}

int64_t workPerSecond(int64_t sampleRate) {
    // Products of doubles in one order: the same budget on every machine.
    const double ratio = static_cast<double>(std::max<int64_t>(1, sampleRate)) / 44100.0;
    // Twice 44.1 kHz gives eight times the budget; very low rates would round to 0, hence the
    // floor.
    return std::max<int64_t>(
        1, std::llround(static_cast<double>(kWorkPerSecondAt44k) * ratio * ratio * ratio));
}

WorkBudget::WorkBudget(int64_t samplesPerSecond)
    : samplesPerSecond_(std::max<int64_t>(1, samplesPerSecond)),
      perSecond_(workPerSecond(samplesPerSecond_)) {}

WorkBudget::Second& WorkBudget::secondOf(int64_t position) {
    const int64_t index = std::max<int64_t>(0, position) / samplesPerSecond_;
    Second& s = seconds_[static_cast<std::size_t>(index % static_cast<int64_t>(seconds_.size()))];
    // Second 5 takes slot 1 from second 1, whose tally is lost.
    if (s.index != index) s = Second{index, 0, false};
    return s;
}

bool WorkBudget::spent(int64_t position) {
    return secondOf(position).spent;
}

void WorkBudget::charge(int64_t position, int64_t work) {
    Second& s = secondOf(position);
    s.used = std::min(perSecond_, s.used + std::max<int64_t>(0, work));
    s.spent = s.spent || s.used >= perSecond_;
}

bool WorkBudget::take(int64_t position, int64_t work) {
    Second& s = secondOf(position);
    // Comparing with the remainder avoids overflowing a sum; one refusal also closes the second to
    // smaller requests.
    if (s.spent || work > perSecond_ - s.used) {
        s.spent = true;
        return false;
    }
    charge(position, work);
    return true;
}

}  // namespace quillmere::interpolation
