// What decides whether a run of the board passes: texts expected on serial
// channel 0 in order, texts that fail the run when they appear, a scenario's
// steps, and time limits. All of it is measured in simulated time, so the
// same image and inputs give the same verdict at the same moment.
//
// The caller runs the board in pieces and calls update() after each; the
// check tells when it must be looked at next (next_moment) and asks the
// board to stop early when something it waits for has happened.
#pragma once

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "board/board.h"
#include "scenario/scenario.h"
#include "session/verdict.h"

namespace sim {

struct CheckCase {
    enum class State { Pending, Passed, Failed, Skipped };
    std::string name;
    State state = State::Pending;
    double start = 0;  // simulated seconds
    double end = 0;
    std::string message;  // why it failed or was skipped
};

struct CheckSettings {
    std::vector<std::string> expect_texts;  // escapes already resolved
    std::vector<std::string> fail_texts;
    std::string send;                       // typed into channel 0 once the run starts
    bool has_scenario = false;
    Scenario scenario;
    double timeout = -1;  // simulated seconds since power-on; < 0: none
    int timeout_status = kExitTimeoutDefault;
};

class RunCheck {
public:
    RunCheck(Board& board, CheckSettings settings);
    RunCheck(const RunCheck&) = delete;
    RunCheck& operator=(const RunCheck&) = delete;

    // True when there is anything to pass or fail (texts, a scenario, a timeout).
    bool active() const;

    // A byte that channel 0 sent on its pin, at the end of its frame.
    void serial_byte(uint8_t byte, double seconds);
    // Bytes to type into channel 0 now; each is handed out once.
    std::string take_input();
    // How many bytes handed out are still on their way (queued by the front
    // end, not yet on the line): a write-serial step ends once its last byte
    // has reached the board. Without it, a step ends as its text is handed out.
    void set_unsent(std::function<size_t()> unsent) { unsent_ = std::move(unsent); }

    // Looks at the board now: moves the steps on, checks the time limits.
    void update();
    // The next moment (simulated seconds) update() must run at; infinity
    // when only the board's own events matter.
    double next_moment() const;

    bool finished() const { return finished_; }
    // Valid once finished(): 0 passed, else the status of the failure.
    int status() const { return status_; }
    // True once the check has failed; failure() then says how, when and with
    // which status (an Ending::Check for the run's verdict).
    bool failed() const { return failed_; }
    Failure failure() const { return Failure{Ending::Check, status_, failed_at_, failure_}; }

    // The run ended for another reason before the check finished (`why`:
    // the time limit, a CPU stuck in a handler, an exit call). Fails the
    // case under way with `status`, skips the rest; true when something was
    // still awaited (the failure then names `why`).
    bool abandon(const std::string& why, int status);

    // The cases of the report: one per scenario step or expected text. Made
    // when asked, from the steps and the end time kept for each case done
    // (8 bytes a case), so a run of a million steps keeps no million cases.
    size_t case_count() const { return count_; }
    CheckCase case_at(size_t i) const;
    CheckCase::State case_state(size_t i) const;
    const std::string& suite_name() const { return suite_; }
    // Everything channel 0 sent.
    const std::string& serial() const { return serial_; }

private:
    static constexpr double kNever = std::numeric_limits<double>::infinity();
    bool waiting_for_serial() const;
    const std::string* wanted_text() const;
    bool find_wanted(double* at);
    void led_changed(const Led& led);
    bool led_condition(const Step& s) const;
    void start_case(size_t i, double now);
    void pass_case(double at);
    void fail(int status, const std::string& expected, double at);
    void finish_pass(double at);
    double case_deadline() const;
    double case_start(size_t i) const { return i == 0 ? first_start_ : ends_[i - 1]; }
    std::string case_name(size_t i) const;
    std::string where(const Step& s) const;

    Board& board_;
    CheckSettings set_;
    size_t count_ = 0;          // cases
    std::vector<double> ends_;  // the end of each case done; the next starts there
    double first_start_ = 0;
    Step step_;                 // the scenario's step under way
    std::string suite_;
    size_t current_ = 0;  // the case under way
    bool started_ = false;
    std::string serial_;
    std::vector<double> times_;  // end of each byte's frame
    size_t cursor_ = 0;          // serial text before this has been matched
    bool satisfied_ = false;     // the current case's condition was met at satisfied_at_
    double satisfied_at_ = 0;
    std::string input_;
    std::function<size_t()> unsent_;
    bool typed_ = false;  // the write-serial step under way has handed out its text
    bool finished_ = false;
    int status_ = 0;
    bool failed_ = false;
    double failed_at_ = 0;
    std::string failure_;  // what was expected, what came last
};

}  // namespace sim
