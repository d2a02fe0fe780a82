// A timer's down-counter, worked out from the cycles instead of stepped per
// clock: SysTick and the base timers count this way.
//
// At core cycle `anchor` (a count-clock edge) it shows `start`; every `tick`
// core cycles it steps down by one; the count clock after it showed 0 loads
// the reload value (an underflow), so from then on it runs through
// reload + 1 values a period. A tick of 0 stops it: it keeps its value.
//
// With `zero_reload_stops` (SysTick) a reload value of 0 leaves it at 0 with
// no further wraps; without it (the base timers) every clock at 0 is an
// underflow that loads 0 again.
#pragma once

#include <cstdint>

namespace sim {

class DownCounter {
public:
    static constexpr uint64_t kNever = UINT64_MAX;

    explicit DownCounter(bool zero_reload_stops = false) : zero_reload_stops_(zero_reload_stops) {}

    // Shows `value` from `cycle` on.
    void load(uint64_t cycle, uint32_t value, uint32_t reload, uint64_t tick);
    // Carries on from the value it shows at `cycle` (from the count-clock
    // edge at or before it) with a new reload value and count clock.
    void rebase(uint64_t cycle, uint32_t reload, uint64_t tick);

    uint32_t reload() const { return reload_; }
    uint64_t tick() const { return tick_; }
    uint64_t anchor() const { return anchor_; }

    // Count-clock edges from the anchor up to `cycle`.
    uint64_t position(uint64_t cycle) const;
    uint32_t value_at(uint64_t pos) const;
    uint32_t value(uint64_t cycle) const { return value_at(position(cycle)); }
    // How often it came to show `value` at the edges 0 to `pos` (the anchor
    // counts when it shows it there).
    uint64_t arrivals(uint32_t value, uint64_t pos) const;
    // Underflows (loads of the reload value) at the edges 1 to `pos`.
    uint64_t underflows(uint64_t pos) const { return pos == 0 || !periodic() ? 0 : arrivals(0, pos - 1); }
    // The first cycle after `cycle` at which it comes to show `value`
    // (kNever: stopped, or never again).
    uint64_t next_arrival(uint32_t value, uint64_t cycle) const;

private:
    // The reload makes it go round again.
    bool periodic() const { return !(zero_reload_stops_ && reload_ == 0); }

    bool zero_reload_stops_;
    uint64_t anchor_ = 0;
    uint32_t start_ = 0;
    uint32_t reload_ = 0;
    uint64_t tick_ = 0;
};

}  // namespace sim
