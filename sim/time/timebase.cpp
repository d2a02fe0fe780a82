/*
 * Converts between core cycles and simulated seconds, and fires events when their cycle is due.
 * Time runs in a straight line from the start of the current clock segment, and a change of clock
 * starts a new segment, so seconds already passed stay as they were. next_ holds the earliest
 * armed cycle, with next_stale_ set when find_next must search again.
 */
#include "time/timebase.h"

#include <algorithm>
#include <cmath>

namespace sim {

void Timebase::set_core_hz(double hz) {
    const uint64_t c = now();
    // Worked out before hz_ changes, because the cycles so far ran at the old rate.
    seg_seconds_ = seconds_at(c);
    seg_cycle_ = c;
    hz_ = hz;
    ++clock_changes_;
    // An event armed in seconds keeps its moment, so its cycle moves with the clock, though never
    // to before now; one armed by cycle stays put.
    for (Event* e : events_)
        if (e->armed() && e->in_seconds_) arm(e, std::max(c, cycle_at_seconds(e->at_seconds_)), true);
}

double Timebase::seconds_at(uint64_t cycle) const {
    const double dc = cycle >= seg_cycle_ ? double(cycle - seg_cycle_) : -double(seg_cycle_ - cycle);
    return seg_seconds_ + dc / hz_;
}

uint64_t Timebase::cycle_after(double seconds) const {
    return now() + static_cast<uint64_t>(std::llround(seconds * hz_));
}

uint64_t Timebase::cycle_at_seconds(double seconds) const {
    const double dc = (seconds - seg_seconds_) * hz_;
    if (dc <= 0) return seg_cycle_;
    // std::llround (halves away from zero) without its library call, which
    // WebAssembly makes at every slice: dc - floor(dc) is exact.
    const double whole = std::floor(dc);
    return seg_cycle_ + static_cast<uint64_t>(whole) + (dc - whole >= 0.5 ? 1 : 0);
}

void Timebase::arm(Event* e, uint64_t cycle, bool keep_seconds) {
    // When the earliest event moves later, another may now be first, which only a new search can
    // tell.
    if (e->when_ == next_ && cycle > next_) next_stale_ = true;
    if (cycle < next_) next_ = cycle;
    e->when_ = cycle;
    if (!keep_seconds) e->in_seconds_ = false;
    if (engine_) engine_->set_deadline(cycle);
}

void Timebase::arm_after_seconds(Event* e, double seconds) {
    const double at = seconds_at(now()) + seconds;
    arm(e, cycle_at_seconds(at));
    // Set after arm, which can clear in_seconds_.
    e->in_seconds_ = true;
    e->at_seconds_ = at;
}

void Timebase::find_next() const {
    uint64_t n = Event::kNever;
    for (const Event* e : events_)
        if (e->when_ < n) n = e->when_;
    next_ = n;
    next_stale_ = false;
}

void Timebase::fire_due_events(uint64_t cycle) {
    while (!stop_requested()) {
        Event* first = nullptr;
        for (Event* e : events_)
            if (e->when_ <= cycle && (!first || e->when_ < first->when_)) first = e;
        if (!first) return;
        // Disarmed before the call so that fire_ can arm it again. Each round searches afresh, so
        // an event armed meanwhile for a cycle already due still fires in this call.
        first->when_ = Event::kNever;
        next_stale_ = true;
        first->fire_();
    }
}

void Timebase::restart(double core_hz) {
    hz_ = core_hz;
    seg_cycle_ = engine_ ? engine_->cycles() : 0;
    seg_seconds_ = 0;
    ++clock_changes_;
    for (Event* e : events_) e->when_ = Event::kNever;
    next_ = Event::kNever;
    next_stale_ = false;
}

}  // namespace sim
