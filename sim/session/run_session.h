// One run of the board, as every front end makes it (glowtrix-sim, the web
// page, the benchmark): the board run in slices of simulated time, typed keys
// fed to serial channel 0 between slices one at a time, what channel 0 sends
// kept for the front end's output, the observers that have a say in the run
// asked before and after each slice, main and watchdog resets told as
// notices, and at the end the verdict (session/verdict.h).
//
// A front end loops:
//   double slice;
//   while (session.next_slice(&slice)) { session.run(slice); ...its own I/O... }
//   Verdict v = session.finish();
// and derives everything it shows from `v`. A debugger that runs the board
// itself hands each slice's outcome to took() instead of calling run().
#pragma once

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/typed_keys.h"
#include "session/verdict.h"

namespace sim {

// A part of the run with a say in when it ends and whether it passed (the
// checks of a CI run, semihosting). Every hook has a default that does nothing.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    // Each frame channel 0 sent (on its pin or not).
    virtual void transmitted(const MfsUart::TxFrame&) {}
    // Before each slice: true when the run is over.
    virtual bool over() { return false; }
    // Keys to type into channel 0 now.
    virtual std::string take_input() { return {}; }
    // How long the next slice may be, at most `want` seconds.
    virtual double slice(double want) const { return want; }
    // The run has ended with `stop`: adds the observer's failures to
    // `verdict`. True when one of them tells how the run stopped (the stop
    // is then not a failure of its own).
    virtual bool finish(Verdict* /*verdict*/, const Stop& /*stop*/) { return false; }
};

struct SessionSettings {
    double seconds = -1;  // the run's time limit (simulated seconds); < 0: none
    // Tell when main is entered, and take a reset before main with none
    // since as a reset loop. Off under a debugger, whose breakpoints these are.
    bool watch_main = true;
    // The longest slice: how often the front end looks at its keys, its
    // output and the clock.
    double slice_seconds = kFrontEndSliceSeconds;
};

class RunSession {
public:
    // A notice for the person watching, one line without the program's name.
    using Say = std::function<void(const std::string& line)>;

    RunSession(Board& board, SessionSettings settings, Say say);
    RunSession(const RunSession&) = delete;
    RunSession& operator=(const RunSession&) = delete;

    // Observers are asked in the order added.
    void add(RunObserver* o) { observers_.push_back(o); }
    // Called with each frame channel 0 sends (waveforms).
    std::vector<std::function<void(const MfsUart::TxFrame&)>> on_transmit;

    // Keys on their way to channel 0, fed one at a time as it takes them.
    TypedKeys& keys() { return keys_; }
    void feed_keys() {
        if (!keys_.empty()) keys_.feed(uart_);
    }
    // What channel 0 sent that the front end has not taken out yet.
    std::string& console() { return console_; }

    // Whether the run goes on, and how long its next slice may be; false
    // also once simulated time reaches `until` (a front end's own portion).
    bool next_slice(double* seconds, double until = std::numeric_limits<double>::infinity());
    // Runs one slice of `seconds` on the board.
    void run(double seconds) {
        last_ = board_.run_for(seconds);
        after_slice();
    }
    // A slice run by someone else (a debugger) ended with `o`.
    void took(RunOutcome o) {
        last_ = std::move(o);
        after_slice();
    }
    const RunOutcome& last() const { return last_; }

    // The front end ends the run: `bad` (an output failed) or not (Ctrl-C,
    // the console's reader gone: `why` then fails only a check still waiting).
    void end(bool bad, Ending ending, int status, std::string why);
    bool ended() const { return ended_; }

    // Adds what the front end found wrong outside the run (an output file).
    void fail(Ending ending, int status, std::string reason);
    // The verdict, once the run is over: bus errors, a reset loop, how the
    // run stopped, and each observer's failures.
    Verdict finish();

    // The board was powered on again (the web page's reset, a debugger's):
    // a fresh run, with no keys, output or bus errors of the old one.
    void restart();

    Board& board() { return board_; }

private:
    // After each slice: the next key fed, and what last_ calls for.
    void after_slice() {
        feed_keys();
        // The usual slice ran its time out with no reset: nothing to tell.
        if (last_.what != Outcome::TimeUp || board_.watchdog_resets() != resets_seen_) told();
    }
    // Resets and main told, a stuck CPU ended.
    void told();
    // The cycle at which simulated time reaches `limit`.
    uint64_t end_cycle(double limit);

    Board& board_;
    MfsUart& uart_;  // channel 0
    SessionSettings set_;
    Say say_;
    std::vector<RunObserver*> observers_;
    TypedKeys keys_;
    std::string console_;
    RunOutcome last_;
    // end_cycle() of end_seconds_, and a whole slice's cycles, while the
    // clock is as it was then.
    double end_seconds_ = std::numeric_limits<double>::quiet_NaN();
    unsigned end_clock_ = 0;
    uint64_t end_cycle_ = 0;
    uint64_t slice_cycles_ = 0;
    Stop stop_;
    bool ended_ = false;
    std::vector<Failure> outside_;  // fail()
    std::optional<Symbol> main_;
    bool main_reached_ = false;        // since the last reset
    unsigned resets_before_main_ = 0;  // in a row, main not reached in between
    unsigned resets_seen_ = 0;
};

}  // namespace sim
