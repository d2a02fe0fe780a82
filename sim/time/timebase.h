// Simulated time. The core counts cycles; seconds follow the core clock that
// the clock unit is running at the moment (the clock unit tells us when it
// switches). Models that need something to happen at a later time arm an
// Event; the board runs the CPU up to the next armed event.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "engine/engine.h"

namespace sim {

class Timebase;

class Event {
public:
    explicit Event(std::function<void()> fire) : fire_(std::move(fire)) {}
    bool armed() const { return when_ != kNever; }
    uint64_t when() const { return when_; }

private:
    friend class Timebase;
    static constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
    uint64_t when_ = kNever;
    // Armed for a moment in simulated seconds: its cycle moves with the clock.
    bool in_seconds_ = false;
    double at_seconds_ = 0;
    std::function<void()> fire_;
};

class Timebase {
public:
    explicit Timebase(double core_hz) : hz_(core_hz) {}

    void attach(Engine* engine) { engine_ = engine; }

    // The current cycle: inside a bus access the cycle of that access.
    uint64_t now() const {
        if (in_access_) return access_cycle_;
        return engine_ ? engine_->cycles() : 0;
    }
    // A bus access at `cycle` (the engine's access_cycle()) begins or ends.
    // The cycle is kept here: the models ask for now() several times in an
    // access, and each would be a call into the engine.
    void begin_access(uint64_t cycle) {
        in_access_ = true;
        access_cycle_ = cycle;
    }
    void end_access() { in_access_ = false; }

    double core_hz() const { return hz_; }
    // The core clock changes at now().
    void set_core_hz(double hz);
    double seconds_at(uint64_t cycle) const;
    double seconds() const { return seconds_at(now()); }
    // The cycle at which `seconds` of simulated time will have passed from
    // now, at the current clock.
    uint64_t cycle_after(double seconds) const;
    uint64_t cycle_at_seconds(double seconds) const;
    // Changes whenever cycles and seconds are paired afresh (a clock switch,
    // a power-on): a cycle worked out from seconds before still holds while
    // this stays the same.
    unsigned clock_changes() const { return clock_changes_; }

    void add(Event* e) {
        events_.push_back(e);
        if (e->when_ < next_) next_ = e->when_;
    }
    // Fire at a core cycle (models clocked by the core clock).
    void arm(Event* e, uint64_t cycle) { arm(e, cycle, false); }
    // Fire once `seconds` of simulated time have passed, whatever the core
    // clock does meanwhile (models with a clock of their own).
    void arm_after_seconds(Event* e, double seconds);
    void disarm(Event* e) {
        if (e->when_ == next_) next_stale_ = true;
        e->when_ = Event::kNever;
    }
    uint64_t next_event() const {
        if (next_stale_) find_next();
        return next_;
    }
    // Fire every event due at or before `cycle`, in time order. Returns early
    // once a stop is requested: events that keep re-arming themselves at the
    // same cycle must not hold the run.
    void fire_due(uint64_t cycle) {
        if (next_event() <= cycle) fire_due_events(cycle);  // mostly nothing is due: no call
    }

    // A flag (set by a signal handler, say) that asks the run to stop; null: none.
    void set_stop_flag(const volatile std::sig_atomic_t* flag) { stop_flag_ = flag; }
    bool stop_requested() const { return stop_flag_ && *stop_flag_; }

    // Power-on: time starts again at 0 with this clock.
    void restart(double core_hz);

private:
    void arm(Event* e, uint64_t cycle, bool keep_seconds);
    // next_ worked out again from every event.
    void find_next() const;
    void fire_due_events(uint64_t cycle);

    Engine* engine_ = nullptr;
    bool in_access_ = false;
    uint64_t access_cycle_ = 0;  // while in_access_
    double hz_;
    uint64_t seg_cycle_ = 0;   // cycle at which the current clock started
    double seg_seconds_ = 0;   // simulated seconds at that cycle
    unsigned clock_changes_ = 0;
    std::vector<Event*> events_;
    // The earliest armed event's cycle, kept as events are armed and fire
    // (the board asks for it, and fires what is due, at every slice): when
    // it may be too early (the earliest was disarmed or moved later),
    // next_stale_ says it is to be worked out again.
    mutable uint64_t next_ = Event::kNever;
    mutable bool next_stale_ = false;
    const volatile std::sig_atomic_t* stop_flag_ = nullptr;
};

}  // namespace sim
