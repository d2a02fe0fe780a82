#include "session/run_session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sim {

RunSession::RunSession(Board& board, SessionSettings settings, Say say)
    : board_(board), uart_(board.uart(0)), set_(settings), say_(std::move(say)) {
    if (set_.watch_main) main_ = board_.find_symbol("main");
    if (main_) board_.engine().add_breakpoint(main_->value);
    resets_seen_ = board_.watchdog_resets();
    // Whether the board reaches main after each reset: one reset before it
    // got there, and main not reached since, is a reset loop.
    board_.on_reset.push_back([this] {
        if (main_ && !main_reached_) ++resets_before_main_;
        main_reached_ = false;
        if (main_) board_.engine().add_breakpoint(main_->value);
    });
    uart_.on_transmit = [this](const MfsUart::TxFrame& f) {
        for (auto& t : on_transmit) t(f);
        for (RunObserver* o : observers_) o->transmitted(f);
        if (f.on_pin) console_.push_back(static_cast<char>(f.data));
    };
}

void RunSession::restart() {
    keys_.clear();
    console_.clear();
    last_ = RunOutcome{};
    stop_ = Stop{};
    ended_ = false;
    outside_.clear();
    main_reached_ = false;
    resets_before_main_ = 0;
    resets_seen_ = board_.watchdog_resets();
    // The old run's bus errors are not the new one's to fail on.
    board_.bus().clear_errors();
}

bool RunSession::next_slice(double* seconds, double until) {
    if (ended_) return false;
    for (RunObserver* o : observers_)
        if (o->over()) return false;
    const double limit = set_.seconds >= 0 ? std::min(until, set_.seconds) : until;
    double slice = set_.slice_seconds;
    if (limit != std::numeric_limits<double>::infinity()) {
        const uint64_t now = board_.cycles();
        const uint64_t end = end_cycle(limit);
        if (now >= end) return false;
        // Short of a whole slice (in cycles, with two to spare for rounding)
        // the slice ends at the limit; further away a whole one fits.
        if (end - now <= slice_cycles_ + 2) slice = std::min(slice, limit - board_.seconds());
    }
    for (RunObserver* o : observers_) keys_.type(o->take_input());
    for (RunObserver* o : observers_) slice = o->slice(slice);
    *seconds = slice;
    return true;
}

uint64_t RunSession::end_cycle(double limit) {
    // Worked out again when the end moved or the clock switched since (the
    // end is a moment in simulated time; its cycle follows the core clock).
    const Timebase& tb = board_.timebase();
    if (limit != end_seconds_ || tb.clock_changes() != end_clock_) {
        end_seconds_ = limit;
        end_clock_ = tb.clock_changes();
        end_cycle_ = tb.cycle_at_seconds(limit);
        slice_cycles_ = static_cast<uint64_t>(std::llround(set_.slice_seconds * tb.core_hz()));
    }
    return end_cycle_;
}

void RunSession::told() {
    const RunOutcome& o = last_;
    char b[128];
    if (board_.watchdog_resets() != resets_seen_) {
        resets_seen_ = board_.watchdog_resets();
        std::snprintf(b, sizeof b, "the hardware watchdog reset the board (%u so far) at %.6f s", resets_seen_,
                      board_.seconds());
        say_(b);
    }
    if (o.what == Outcome::Reached && main_) {
        if (!main_reached_) {
            std::snprintf(b, sizeof b, "main entered after %llu cycles (%.6f s)",
                          static_cast<unsigned long long>(board_.cycles()), board_.seconds());
            say_(b);
            main_reached_ = true;
            resets_before_main_ = 0;
            board_.engine().remove_breakpoint(main_->value);
        }
        return;
    }
    if (ended_badly(o)) end(true, Ending::Stuck, kExitTrap, describe(o));
}

void RunSession::end(bool bad, Ending ending, int status, std::string why) {
    if (ended_) return;
    ended_ = true;
    stop_ = Stop{bad, ending, status, board_.seconds(), std::move(why)};
}

void RunSession::fail(Ending ending, int status, std::string reason) {
    outside_.push_back(Failure{ending, status, board_.seconds(), std::move(reason)});
}

Verdict RunSession::finish() {
    Verdict v;
    for (const Failure& f : outside_) v.fail(f);
    const std::vector<BusError>& errors = board_.bus().errors();
    if (!errors.empty()) {
        const BusError& e = errors.front();
        char b[64];
        std::snprintf(b, sizeof b, "%zu bus error%s, the first: ", errors.size(), errors.size() == 1 ? "" : "s");
        v.fail(Ending::BusErrors, kExitBusError, board_.timebase().seconds_at(e.access.cycle),
               b + e.message + " (" + format_access(e.access) + ", in " + board_.image().describe(e.access.pc) + ")");
    }
    if (resets_before_main_ > 0)
        v.fail(Ending::ResetLoop, kExitResetLoop, board_.seconds(),
               "reset loop: the board was reset " + std::to_string(resets_before_main_) + " time" +
                   (resets_before_main_ == 1 ? "" : "s") + " in a row before it reached main, and not since");
    Stop stop = stop_;
    if (!ended_) stop = Stop{false, Ending::Check, kExitOk, board_.seconds(), "the run reached its time limit"};
    bool covered = false;  // an observer's failure tells how the run stopped
    for (RunObserver* o : observers_) covered |= o->finish(&v, stop);
    if (stop.bad && !covered) v.fail(stop.ending, stop.status, stop.seconds, stop.why);
    return v;
}

}  // namespace sim
