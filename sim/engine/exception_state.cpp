/*
 * Keeps pending, active and source exceptions as 64-bit masks indexed by exception number, and
 * derives each decision from them and the priority table. Changes to pending state, priorities or
 * enables report through changed(), so the engine comes back to at_boundary(), which compares the
 * best pending exception with the execution priority. An ordinary take is only reported there; a
 * late arrival is also made active.
 */
#include "engine/exception_state.h"

namespace sim {

// `connected_` and the callbacks are left alone, so lines that models have connected stay
// connected across a reset.
void ExceptionState::reset() {
    locked_ = false;
    entered_ = 0;
    pending_ = 0;
    active_ = 0;
    sources_ = 0;
    enabled_ = 0;
    lines_ = 0;
    for (int& p : prio_) p = 0;
    prio_[1] = -3;  // Reset
    prio_[kNmi] = -2;
    prio_[kHardFault] = -1;
    sleep_on_exit = sleep_deep = sev_on_pend = false;
    event = false;
    changed();
}

void ExceptionState::set_pending(unsigned n, uint64_t at) {
    if (n == 0 || n >= kCount) return;
    const bool was = pending(n);
    // Pending again while already pending keeps the first cycle, which the late-arrival test
    // relies on.
    if (!was) since_[n] = at;
    pending_ |= uint64_t(1) << n;
    // SEVONPEND: an interrupt becoming pending is an event for WFE, even
    // when it is disabled or masked.
    if (!was && sev_on_pend && n >= kFirstIrq) event = true;
    changed();
}

void ExceptionState::clear_pending(unsigned n) {
    if (n >= kCount) return;
    // A level-sensitive interrupt whose line is still high stays pending.
    if (n >= kFirstIrq && line(n - kFirstIrq)) return;
    pending_ &= ~(uint64_t(1) << n);
}

unsigned ExceptionState::active_count() const {
    unsigned c = 0;
    for (uint64_t a = active_; a; a &= a - 1) ++c;
    return c;
}

void ExceptionState::set_priority(unsigned n, uint8_t byte) {
    if (n < 4 || n >= kCount) return;  // Reset, NMI, HardFault are fixed
    prio_[n] = byte & 0xC0;
    changed();
}

void ExceptionState::enable_irqs(uint32_t mask) {
    enabled_ |= mask;
    changed();
}

void ExceptionState::set_line(unsigned irq, bool level) {
    if (irq >= kIrqCount) return;
    const uint32_t bit = 1u << irq;
    // Lowering a line does not clear the pending bit, so a short pulse still leaves its interrupt
    // pending.
    lines_ = level ? (lines_ | bit) : (lines_ & ~bit);
    if (level) set_pending(kFirstIrq + irq);
}

void ExceptionState::set_source(unsigned n, bool can_raise) {
    const uint64_t bit = uint64_t(1) << n;
    sources_ = can_raise ? (sources_ | bit) : (sources_ & ~bit);
}

int ExceptionState::execution_priority(bool primask) const {
    int p = kThreadPriority;
    for (uint64_t a = active_; a; a &= a - 1) {
        const int q = prio_[__builtin_ctzll(a)];
        if (q < p) p = q;
    }
    // PRIMASK only lowers the value to 0, so NMI (-2) and HardFault (-1) can still preempt.
    if (primask && p > 0) p = 0;
    return p;
}

unsigned ExceptionState::best_pending(int below) const {
    unsigned best = 0;
    int best_prio = below;
    for (uint64_t m = pending_; m; m &= m - 1) {
        const unsigned n = static_cast<unsigned>(__builtin_ctzll(m));
        // Lowest number first, so only a strictly lower value replaces it.
        if (can_pend(n) && prio_[n] < best_prio) {
            best = n;
            best_prio = prio_[n];
        }
    }
    return best;
}

ExceptionState::Escalation ExceptionState::escalate(unsigned entering) const {
    // PRIMASK can be ignored: it never makes the priority negative, and only a negative one locks
    // up.
    int p = execution_priority(false);
    if (entering && entering < kCount && prio_[entering] < p) p = prio_[entering];
    if (p >= 0) return {false, kHardFault};
    return {true, p == prio_[kNmi] ? kNmi : kHardFault};
}

bool ExceptionState::wakes(bool primask) const {
    (void)primask;  // PRIMASK keeps the exception from being taken, not from waking
    return best_pending(execution_priority(false)) != 0;
}

bool ExceptionState::can_wake(bool primask) const {
    if (wakes(primask) || event) return true;
    const int ep = execution_priority(false);
    // Puts interrupt n at bit 16 + n, the numbering `sources_` uses.
    const uint64_t sources = sources_ | (uint64_t(connected_) << kFirstIrq);
    for (uint64_t m = sources; m; m &= m - 1) {
        const unsigned n = static_cast<unsigned>(__builtin_ctzll(m));
        if (can_pend(n) && prio_[n] < ep) return true;
    }
    return false;
}

ExceptionState::Boundary ExceptionState::at_boundary(bool primask, uint64_t now, Sleep* sleep) {
    if (*sleep == Sleep::Wfe && event) {
        event = false;
        *sleep = Sleep::None;
    }
    if (*sleep != Sleep::None && wakes(primask)) *sleep = Sleep::None;
    const unsigned n = to_take(primask);
    if (!n) return {};
    // Example: an entry at priority 0x80 ends at cycle 115. A 0x40 exception pending since 110
    // takes it over if `now` is still 115; one pending since 115 nests normally.
    if (entered_ && now == entry_end_ && active(entered_) && prio_[n] < prio_[entered_] && since_[n] < entry_end_) {
        supersede(entered_, n);
        // `entry_end_` stays as it is, so a still more urgent exception can take over this same
        // entry.
        entered_ = n;
        return {n, true};
    }
    return {n, false};
}

void ExceptionState::activate(unsigned n) {
    pending_ &= ~(uint64_t(1) << n);
    active_ |= uint64_t(1) << n;
    if (on_taken) on_taken(n);
}

void ExceptionState::supersede(unsigned from, unsigned to) {
    active_ &= ~(uint64_t(1) << from);
    // Set directly rather than through set_pending(), so `from` keeps its original pending cycle
    // and raises no new event.
    pending_ |= uint64_t(1) << from;
    activate(to);
}

void ExceptionState::deactivate(unsigned n) {
    // Cleared first, so that on_change, run by set_pending(), already sees `n` as inactive.
    active_ &= ~(uint64_t(1) << n);
    if (n >= kFirstIrq && line(n - kFirstIrq)) set_pending(n);
}

}  // namespace sim
