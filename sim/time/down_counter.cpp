/*
 * Works out a down-counter's value, and when it shows a given value, by arithmetic on the core
 * cycles since an anchor. position turns a cycle into a number of count-clock edges, the sums are
 * done in edges, and next_arrival turns its answer back into a cycle.
 */
#include "time/down_counter.h"

namespace sim {

void DownCounter::load(uint64_t cycle, uint32_t value, uint32_t reload, uint64_t tick) {
    anchor_ = cycle;
    start_ = value;
    reload_ = reload;
    tick_ = tick;
}

void DownCounter::rebase(uint64_t cycle, uint32_t reload, uint64_t tick) {
    const uint64_t p = position(cycle);
    start_ = value_at(p);
    // Anchoring at the last edge keeps the part of a tick already run: anchor 100, tick 10 and
    // cycle 125 give 120.
    anchor_ = tick_ ? anchor_ + p * tick_ : cycle;
    reload_ = reload;
    tick_ = tick;
}

uint64_t DownCounter::position(uint64_t cycle) const {
    if (tick_ == 0 || cycle <= anchor_) return 0;
    return (cycle - anchor_) / tick_;
}

uint32_t DownCounter::value_at(uint64_t pos) const {
    if (pos <= start_) return static_cast<uint32_t>(start_ - pos);
    if (!periodic()) return 0;
    // Start 2 with reload 3 shows 2 1 0 3 2 1 0 3. The 64-bit sum keeps the largest reload from
    // making the divisor 0.
    return static_cast<uint32_t>(reload_ - (pos - start_ - 1) % (uint64_t(reload_) + 1));
}

uint64_t DownCounter::arrivals(uint32_t value, uint64_t pos) const {
    uint64_t n = 0;
    if (value <= start_ && start_ - value <= pos) ++n;  // on the way down from the start
    if (periodic() && value <= reload_) {
        const uint64_t first = uint64_t(start_) + 1 + (reload_ - value);
        if (pos >= first) n += 1 + (pos - first) / (uint64_t(reload_) + 1);
    }
    return n;
}

uint64_t DownCounter::next_arrival(uint32_t value, uint64_t cycle) const {
    if (tick_ == 0) return kNever;
    const uint64_t p = position(cycle);
    uint64_t next = kNever;
    if (value <= start_ && start_ - value > p) next = start_ - value;
    if (periodic() && value <= reload_) {
        const uint64_t period = uint64_t(reload_) + 1;
        const uint64_t first = uint64_t(start_) + 1 + (reload_ - value);
        // The answer must lie strictly after p: with first 3 and period 4, p = 3 gives 7.
        const uint64_t q = first > p ? first : first + ((p - first) / period + 1) * period;
        if (q < next) next = q;
    }
    return next == kNever ? kNever : anchor_ + next * tick_;
}

}  // namespace sim
