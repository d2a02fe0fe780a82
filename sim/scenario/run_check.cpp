/*
 * Judges a run of the board from serial bytes and LED changes that arrive while it runs, and from
 * update(), called between pieces of the run. A byte or LED change that meets the case under way
 * only marks it satisfied, with the time, and asks the board to stop; update() then passes it and
 * starts the next. A fail text ends the check at once, in serial_byte(). A case starts where the
 * one before it ended, so ends_ alone gives the report its times. Until the first update() starts
 * the check, bytes are kept but not judged.
 */
#include "scenario/run_check.h"

#include <algorithm>
#include <cstdio>

#include "text/escapes.h"
#include "scenario/pin_level.h"

namespace sim {

namespace {

// Limits are compared with a little slack: a run stops at an instruction
// boundary, which may fall a fraction of a cycle before the moment asked.
constexpr double kSlack = 1e-9;

// Serial text kept for matching and the report: a run that prints for
// hours keeps the latest part. Each byte is kept with its time (8 bytes),
// so this bounds the host memory a chatty firmware or a flood of typed
// input that it echoes can take (about 10 MB). The older part is dropped
// in steps of kSerialTrim, so each byte is moved a few times at most.
constexpr size_t kSerialKeep = 1u << 20;
constexpr size_t kSerialTrim = 64u << 10;

}  // namespace

RunCheck::RunCheck(Board& board, CheckSettings settings) : board_(board), set_(std::move(settings)) {
    // Room for the most ever kept, so that neither grows by doubling.
    serial_.reserve(kSerialKeep + kSerialTrim);
    times_.reserve(kSerialKeep + kSerialTrim);
    if (set_.has_scenario) {
        suite_ = set_.scenario.name;
        // A timeout in the settings wins over the scenario's own. If both are negative, the run as
        // a whole has no limit.
        if (set_.timeout < 0) set_.timeout = set_.scenario.timeout;
        count_ = set_.scenario.steps.size();
    } else {
        suite_ = "glowtrix-sim";
        count_ = set_.expect_texts.size();
    }
    ends_.reserve(count_);
    // The callback holds this object's address and is not taken back here, so the check has to
    // stay alive for as long as the board may report LED changes.
    board_.wiring().on_led_change.push_back([this](const Led& l) { led_changed(l); });
}

// Fail texts or a timeout alone make the check active although they give no case: count_ is then
// 0.
bool RunCheck::active() const {
    return set_.has_scenario || !set_.expect_texts.empty() || !set_.fail_texts.empty() || set_.timeout >= 0;
}

std::string RunCheck::case_name(size_t i) const {
    if (set_.has_scenario) return std::to_string(i + 1) + ": " + describe(set_.scenario.steps[i]);
    return "expect-text " + quoted(set_.expect_texts[i]);
}

// The failed case is tested first because current_ stays on it. With four cases and a failure in
// the second, current_ is 1: case 0 passed, 1 failed, 2 and 3 are skipped.
CheckCase::State RunCheck::case_state(size_t i) const {
    if (failed_ && i == current_) return CheckCase::State::Failed;
    if (i < current_) return CheckCase::State::Passed;
    return failed_ ? CheckCase::State::Skipped : CheckCase::State::Pending;
}

CheckCase RunCheck::case_at(size_t i) const {
    CheckCase c;
    c.name = case_name(i);
    c.state = case_state(i);
    // The case just after the last recorded end has a start but no end yet. Beyond it case_start()
    // would read past ends_, so those cases keep 0.
    if (started_ && i <= ends_.size()) c.start = case_start(i);
    c.end = i < ends_.size() ? ends_[i] : c.start;
    if (c.state == CheckCase::State::Failed) c.message = failure_;
    if (c.state == CheckCase::State::Skipped) c.message = "not reached";
    return c;
}

// The result points into set_ or step_, so it is good only until start_case() loads another step.
// Null means that the case under way waits for no text.
const std::string* RunCheck::wanted_text() const {
    if (current_ >= count_) return nullptr;
    if (!set_.has_scenario) return &set_.expect_texts[current_];
    return step_.kind == StepKind::WaitSerial ? &step_.text : nullptr;
}

bool RunCheck::waiting_for_serial() const { return started_ && !finished_ && !satisfied_ && wanted_text(); }

// The wanted text in what came after the cursor; moves the cursor past it.
bool RunCheck::find_wanted(double* at) {
    // Call this only while wanted_text() gives a text; the pointer is used unchecked.
    const std::string* w = wanted_text();
    const size_t pos = serial_.find(*w, cursor_);
    if (pos == std::string::npos) return false;
    // The next search starts after this match, so the same bytes never satisfy two cases. With
    // "boot ok" received and "ok" wanted from cursor 0, the match is at 5, the cursor becomes 7
    // and the time is that of byte 6.
    cursor_ = pos + w->size();
    *at = times_[cursor_ - 1];
    return true;
}

void RunCheck::serial_byte(uint8_t byte, double seconds) {
    // At 1114112 bytes the oldest 65536 go and 1048576 stay. Both containers must lose the same
    // number, since a position in the text is also the index of its time, and the cursor moves
    // back with them, to 0 if its place was dropped.
    if (serial_.size() >= kSerialKeep + kSerialTrim) {
        const size_t cut = serial_.size() - kSerialKeep;
        serial_.erase(0, cut);
        times_.erase(times_.begin(), times_.begin() + static_cast<std::ptrdiff_t>(cut));
        cursor_ = cursor_ > cut ? cursor_ - cut : 0;
    }
    serial_.push_back(static_cast<char>(byte));
    times_.push_back(seconds);
    if (finished_ || !started_) return;
    // Comparing just the tail is enough, as this runs for each byte: a fail text is seen when its
    // last byte comes. It is looked for before the wanted text, so a byte that completes both
    // fails the run.
    for (const std::string& f : set_.fail_texts)
        if (serial_.size() >= f.size() && serial_.compare(serial_.size() - f.size(), f.size(), f) == 0) {
            fail(kExitFailText, "no " + quoted(f) + " on serial channel 0, but it appeared", seconds);
            return;
        }
    // Text that comes while another kind of step is under way is not searched here. The cursor
    // stays before it, and start_case() finds it when a waiting step begins.
    if (waiting_for_serial() && find_wanted(&satisfied_at_)) {
        satisfied_ = true;
        board_.request_stop();
    }
}

std::string RunCheck::take_input() {
    std::string s;
    // The swap leaves input_ empty, which is how a write-serial step sees that its text has been
    // handed out.
    s.swap(input_);
    return s;
}

bool RunCheck::led_condition(const Step& s) const {
    const double pct = board_.led(s.led).brightness() * 100;
    // Both comparisons are strict: a brightness of exactly 50% is neither above nor below 50.
    return s.above ? pct > s.level : pct < s.level;
}

void RunCheck::led_changed(const Led& led) {
    if (!started_ || finished_ || satisfied_ || !set_.has_scenario || current_ >= count_) return;
    const Step& s = step_;
    if (s.kind != StepKind::WaitLed || s.led != led.channel() || !led_condition(s)) return;
    // The mark stays even if the brightness goes back before update() runs, so a short peak is
    // enough to pass the step.
    satisfied_ = true;
    satisfied_at_ = board_.timebase().seconds();
    board_.request_stop();
}

void RunCheck::start_case(size_t i, double now) {
    current_ = i;
    satisfied_ = false;
    // Past the last case only current_ moves on; current_ equal to count_ is what tells update()
    // that nothing is left.
    if (i >= count_) return;
    if (i == 0) first_start_ = now;
    if (set_.has_scenario) step_ = set_.scenario.steps[i];
    if (wanted_text()) {
        // The text may have come before this case began. If it came at 1.2 s during a delay that
        // ended at 2 s, the case is met at 2 s, not before its own start.
        satisfied_ = find_wanted(&satisfied_at_);
        if (satisfied_) satisfied_at_ = std::max(satisfied_at_, now);
    } else if (set_.has_scenario && step_.kind == StepKind::WaitLed && led_condition(step_)) {
        satisfied_ = true;
        satisfied_at_ = now;
    }
}

// The next case starts at this end and not at the time of the update() call, so the size of the
// pieces the board runs in does not shift later limits.
void RunCheck::pass_case(double at) {
    const double end = std::max(at, case_start(current_));
    ends_.push_back(end);
    start_case(current_ + 1, end);
}

std::string RunCheck::where(const Step& s) const {
    return "step " + std::to_string(current_ + 1) + " at " + escape_c(set_.scenario.file) + ":" +
           std::to_string(s.line) + ":" + std::to_string(s.column);
}

namespace {

// The steps that wait for the board, each up to its limit.
bool waits(const Step& s) {
    return s.kind == StepKind::WaitSerial || s.kind == StepKind::WaitLed || s.kind == StepKind::WriteSerial;
}

}  // namespace

double RunCheck::case_deadline() const {
    // Expected texts have no limit of their own; only the run's timeout bounds them.
    if (!set_.has_scenario || current_ >= count_) return kNever;
    const Step& s = step_;
    const double start = case_start(current_);
    if (s.kind == StepKind::Delay) return start + s.seconds;
    if (waits(s)) return start + step_limit(set_.scenario, s);
    return kNever;
}

double RunCheck::next_moment() const {
    if (finished_) return kNever;
    // Before the start, 0 asks for an update() at once, which queues the text to send and opens
    // the first case.
    if (!started_) return 0;
    double t = case_deadline();
    if (set_.timeout >= 0) t = std::min(t, set_.timeout);
    return t;
}

void RunCheck::fail(int status, const std::string& expected, double at) {
    const std::string what = "expected " + expected + "; last serial output: \"" + escaped_tail(serial_) + "\"";
    failure_ = what;
    failed_ = true;
    failed_at_ = at;
    // The case under way failed; those after it are skipped (case_state).
    if (current_ < count_) ends_.push_back(std::max(at, case_start(current_)));
    finished_ = true;
    status_ = status;
    board_.request_stop();
}

void RunCheck::finish_pass(double at) {
    (void)at;
    finished_ = true;
    status_ = 0;
    board_.request_stop();
}

void RunCheck::update() {
    if (finished_) return;
    const double now = board_.seconds();
    if (!started_) {
        started_ = true;
        // Queued before the first step starts, so the text to send goes out ahead of that of a
        // write-serial step.
        input_ += set_.send;
        start_case(0, now);
    }
    // One call may pass several cases. A break inside the switch leaves only the switch; the
    // waiting flag is what ends the loop.
    while (current_ < count_) {
        if (!set_.has_scenario) {
            if (!satisfied_) break;
            pass_case(satisfied_at_);
            continue;
        }
        // A copy: passing the step moves step_ on to the next.
        const Step s = step_;
        const double start = case_start(current_);
        bool waiting = false;
        switch (s.kind) {
            case StepKind::WaitSerial:
            case StepKind::WaitLed:
                // Looked at before the limit, so a condition met in the piece just run still
                // passes when the limit has been reached too.
                if (satisfied_) {
                    pass_case(satisfied_at_);
                    break;
                }
                if (now + kSlack >= start + step_limit(set_.scenario, s)) {
                    std::string expected;
                    if (s.kind == StepKind::WaitSerial) {
                        expected = quoted(s.text) + " on serial channel 0";
                    } else {
                        char b[96];
                        std::snprintf(b, sizeof b, "%s %s %g%% (it was at %.1f%%)", s.led_name,
                                      s.above ? "above" : "below", s.level, board_.led(s.led).brightness() * 100);
                        expected = b;
                    }
                    // The failure carries the moment of the limit, not the moment it was noticed.
                    fail(set_.timeout_status, expected + " " + within_step_limit(set_.scenario, s, where(s)),
                         start + step_limit(set_.scenario, s));
                    return;
                }
                waiting = true;
                break;
            case StepKind::WriteSerial:
                // Done when its last byte is on the line: a run that ends
                // first fails here, with the text not all sent.
                if (!typed_) {
                    // update() may look at this step many times; typed_ keeps its text from being
                    // queued again.
                    input_ += s.text;
                    typed_ = true;
                }
                // Counts what take_input() has not fetched plus what the front end still holds.
                if (const size_t left = input_.size() + (unsent_ ? unsent_() : 0)) {
                    // The firmware does not take its input (the receiver
                    // off, or never read): the step's limit ends the wait.
                    if (now + kSlack >= start + step_limit(set_.scenario, s)) {
                        typed_ = false;
                        // Earlier input may be waiting as well, so the count is capped at this
                        // step's text: with 14 bytes left and a text of 4, it says 4 of 4.
                        const std::string taken = std::to_string(std::min(left, s.text.size())) + " of " +
                                                  std::to_string(s.text.size()) + " bytes not taken, ";
                        fail(set_.timeout_status,
                             quoted(s.text) + " typed into serial channel 0, " + taken +
                                 within_step_limit(set_.scenario, s, where(s)),
                             start + step_limit(set_.scenario, s));
                        return;
                    }
                    waiting = true;
                    break;
                }
                typed_ = false;
                pass_case(now);
                break;
            case StepKind::Delay:
                if (now + kSlack < start + s.seconds) {
                    waiting = true;
                    break;
                }
                // Ends at the exact sum, so delays in a row do not drift.
                pass_case(start + s.seconds);
                break;
            case StepKind::ExpectLed: {
                const double pct = board_.led(s.led).brightness() * 100;
                // Both ends are included: duty 30 with tolerance 1 accepts 29 to 31. The unrounded
                // value is compared, while the message shows one decimal.
                if (pct < s.duty - s.tolerance || pct > s.duty + s.tolerance) {
                    char b[128];
                    std::snprintf(b, sizeof b, "%s at %g%% +-%g%%, it is at %.1f%%", s.led_name, s.duty,
                                  s.tolerance, pct);
                    fail(kExitCheckFailed, std::string(b) + " (" + where(s) + ")", now);
                    return;
                }
                pass_case(now);
                break;
            }
            case StepKind::ExpectPin: {
                const PinLevel p = pin_level(board_, s.port, s.bit);
                // A pin that is not steady fails whichever value was expected.
                if (!p.steady || p.level != s.value) {
                    const std::string seen =
                        p.steady ? "it is at " + std::to_string(p.level) + " (" + p.what + ")" : "it is driven by " + p.what;
                    fail(kExitCheckFailed,
                         std::string(s.pin_name) + " at " + std::to_string(s.value) + ", " + seen + " (" + where(s) + ")", now);
                    return;
                }
                pass_case(now);
                break;
            }
            case StepKind::Reset:
                // Only the chip is reset: the check keeps its serial text, cursor and queued
                // input.
                board_.chip_reset();
                pass_case(now);
                break;
        }
        if (waiting) break;
    }
    // With no cases there is nothing to complete, so such a run must not pass here; it goes on
    // until a fail text, the timeout or abandon() ends it.
    if (current_ >= count_ && count_ > 0) {
        finish_pass(now);
        return;
    }
    // Measured from power-on and looked at last, so a run whose final case passes in this same
    // call passes.
    if (set_.timeout >= 0 && now + kSlack >= set_.timeout) {
        std::string expected = "the run to pass";
        if (const std::string* w = wanted_text()) expected = quoted(*w) + " on serial channel 0";
        else if (current_ < count_) expected = case_name(current_);
        fail(set_.timeout_status, expected + " within the timeout of " + duration_text(set_.timeout), set_.timeout);
    }
}

bool RunCheck::abandon(const std::string& why, int status) {
    if (finished_) return false;
    // status_ keeps its initial 0 here, so the check counts as passed.
    if (current_ >= count_) {
        // Nothing was awaited: only fail texts or a timeout, and neither struck.
        finished_ = true;
        return false;
    }
    std::string expected = "the run to go on";
    if (const std::string* w = wanted_text()) {
        expected = quoted(*w);
        // Every text that never came, the one awaited first.
        if (!set_.has_scenario)
            for (size_t i = current_ + 1; i < set_.expect_texts.size(); ++i) expected += " then " + quoted(set_.expect_texts[i]);
        expected += " on serial channel 0";
    } else {
        expected = case_name(current_);
    }
    fail(status, expected + ", but " + why, board_.seconds());
    return true;
}

}  // namespace sim
