// How a run of the board ended: one value, from which every front end derives
// what it shows. The exit status, the failure lines on standard error, the
// JUnit report and the web page's status are each one function of it, so they
// cannot tell different stories about the same run.
//
// A run can go wrong in more than one way at once (bus errors early on, then
// an expected text that never comes): each way is a Failure, kept in the order
// found. Of several, the lowest status is the run's exit status.
#pragma once

#include <string>
#include <vector>

#include "board/board.h"

namespace sim {

// Exit statuses (the table --help and README.md show is in app/options.cpp).
constexpr int kExitOk = 0;         // passed; with nothing to check: the time limit, Ctrl-C, output closed
constexpr int kExitUsage = 1;      // bad option, an image that cannot run, an output that fails
constexpr int kExitTrap = 2;       // CPU stuck in an exception handler or asleep for good, lockup, engine failure
constexpr int kExitBusError = 3;   // the run made accesses that no model accepts
constexpr int kExitResetLoop = 4;  // reset (watchdog) before main, and main not reached since
constexpr int kExitTimeoutDefault = 42;  // a wait ran out of (simulated) time
constexpr int kExitFailText = 43;        // a --fail-text appeared
constexpr int kExitCheckFailed = 44;     // an expect-led/expect-pin did not hold, or the firmware
                                         // exited before everything expected had happened

// The ways a board run ends that leave nothing more to run: the CPU stuck in
// a handler, locked up, asleep with nothing to wake it, or the engine failed.
// The one list every front end asks.
bool ended_badly(const RunOutcome& o);

enum class Ending {
    Stuck,        // ended_badly(): CPU stuck, lockup, asleep for good, engine error
    BusErrors,    // accesses no model accepted
    ResetLoop,    // reset before main, main not reached since
    Check,        // an expected text, a scenario step, a fail text or a time limit
    FirmwareExit, // the firmware ended the run (semihosting) with a status that is not 0
    Output,       // an output could not be written (console, waveforms, serial log)
    Internal,     // the simulator itself failed
};

struct Failure {
    Ending ending = Ending::Internal;
    int status = kExitTrap;
    double seconds = 0;  // simulated time at which it happened
    std::string reason;  // one line: what went wrong and where
};

// Why the run loop stopped where it did. `bad`: the stop is a failure of
// its own (the CPU stuck, an output that failed); otherwise (a time limit,
// Ctrl-C, the console's reader gone) it fails only a check still waiting.
struct Stop {
    bool bad = false;
    Ending ending = Ending::Stuck;
    int status = kExitOk;  // for a bad stop
    double seconds = 0;
    std::string why;
};

class Verdict {
public:
    void fail(Ending ending, int status, double seconds, std::string reason);
    void fail(Failure f) { failures_.push_back(std::move(f)); }

    bool passed() const { return failures_.empty(); }
    const std::vector<Failure>& failures() const { return failures_; }
    bool has(Ending e) const;

private:
    std::vector<Failure> failures_;
};

// The failure that gives the run its exit status (the first with the lowest
// status other than 0), null when it passed.
const Failure* deciding_failure(const Verdict& v);
// The process's exit status: 0, or the lowest status of the failures.
int exit_status(const Verdict& v);
// "failed at 0.123456 s simulated: <reason>": the line standard error shows
// for a failure (after the program's name).
std::string failure_line(const Failure& f);
// What a front end shows as the run's end (the web page's status): the
// deciding failure's line, empty when the run has not failed.
std::string verdict_line(const Verdict& v);

}  // namespace sim
