/*
 * Carries the checks of an unattended run from the options to a verdict, a serial log and a JUnit
 * report. prepare_checks builds the settings a CiRun is constructed with. While the board runs,
 * transmitted feeds sent bytes to the log and the checks, slice limits how far to run, and over
 * tells when to stop. finish then settles the verdict, and report comes after it because it prints
 * and writes that verdict.
 */
#include "app/ci_run.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "text/escapes.h"
#include "scenario/junit.h"

namespace sim {

namespace {

// Semihosting reads the host's standard input a byte at a time, waiting
// for it as a console would.
int read_stdin_byte() {
    // Unsigned, so that byte 0xFF returns 255 and stays distinct from the -1 for end of input or a
    // read error.
    unsigned char c;
    for (;;) {
        const ssize_t r = ::read(0, &c, 1);
        if (r == 1) return c;
        if (r < 0 && errno == EINTR) continue;
        return -1;
    }
}

}  // namespace

bool prepare_checks(const CiOptions& ci, CheckSettings* out, std::string* error) {
    // Filled locally and moved to *out at the very end, so a rejected option leaves *out
    // unchanged.
    CheckSettings s;
    auto texts = [&](const std::vector<std::string>& in, std::vector<std::string>* to, const char* opt) {
        for (const std::string& t : in) {
            std::string r, e;
            if (!unescape_c(t, &r, &e)) return *error = std::string(opt) + ": " + e, false;
            if (r.empty()) return *error = std::string(opt) + " needs a text that is not empty", false;
            to->push_back(r);
        }
        return true;
    };
    if (!texts(ci.expect_texts, &s.expect_texts, "--expect-text")) return false;
    if (!texts(ci.fail_texts, &s.fail_texts, "--fail-text")) return false;
    std::string e;
    if (!unescape_c(ci.send, &s.send, &e)) return *error = "--send: " + e, false;
    if (!ci.scenario.empty()) {
        // Only expected texts clash with a scenario; fail texts may be combined with one.
        if (!s.expect_texts.empty()) return *error = "--expect-text and --scenario do not go together", false;
        if (!load_scenario(ci.scenario, &s.scenario, error)) return false;
        s.has_scenario = true;
    }
    s.timeout = ci.timeout;
    s.timeout_status = ci.timeout_exit_code;
    *out = std::move(s);
    return true;
}

CiRun::CiRun(Board& board, const CiOptions& ci, CheckSettings checks, const std::string& image, Say say,
             std::function<void(int, const std::string&)> write_out)
    : board_(board),
      ci_(ci),
      check_(board, std::move(checks)),
      image_(image),
      say_(std::move(say)),
      write_out_(std::move(write_out)) {
    // The report callback keeps this, so the object must stay at its address while semihost_ can
    // call it.
    if (ci_.semihosting) {
        Semihosting::Host host;
        host.write = write_out_;
        host.read_char = read_stdin_byte;
        host.report = [this](const std::string& m) { say_("glowtrix-sim: " + m); };
        semihost_ = std::make_unique<Semihosting>(board_, host);
    }
}

CiRun::~CiRun() = default;

bool CiRun::open(std::string* error) {
    // An empty name means no log is wanted and counts as success; log_ then stays closed, and the
    // is_open tests further down skip it.
    if (ci_.serial_log.empty() || log_.open(ci_.serial_log, error)) return true;
    *error = "serial log: " + *error;
    return false;
}

void CiRun::transmitted(const MfsUart::TxFrame& f) {
    // Frames that did not reach the pin go neither to the log nor to the checks. The others are
    // timed by the end of the frame.
    if (!f.on_pin) return;
    if (log_.is_open()) log_.write(std::string(1, static_cast<char>(f.data)));
    check_.serial_byte(static_cast<uint8_t>(f.data), board_.timebase().seconds_at(f.end));
}

// Shortens want so that the run pauses at the checks' next moment: with want 0.010, the board at
// 1.000 and the next moment at 1.004, the result is 0.004. A moment already past gives 0, not a
// negative time.
double CiRun::slice(double want) const {
    const double next = check_.next_moment();
    return std::max(0.0, std::min(want, next - board_.seconds()));
}

bool CiRun::over() {
    // Tested before update, so an exit by the firmware leaves open checks for finish to abandon.
    if (semihost_exited()) return true;
    check_.update();
    return check_.finished();
}

bool CiRun::finish(Verdict* verdict, const Stop& stop) {
    const double now = board_.seconds();
    bool covered = false;  // the check's failure tells how the run stopped
    if (semihost_exited()) {
        // An exit status of 0 does not excuse open checks: they are abandoned with
        // kExitCheckFailed instead. A nonzero status gets its own failure only if no check's
        // failure covers it.
        const int exit_status = semihost_->exit_status();
        // What was still awaited when the firmware ended the run did not happen.
        covered = check_.abandon("the firmware exited first (" + semihost_->exit_message() + ")",
                                 exit_status ? exit_status : kExitCheckFailed);
        if (exit_status == 0) say_("glowtrix-sim: " + semihost_->exit_message());
        else if (!covered) verdict->fail(Ending::FirmwareExit, exit_status, now, semihost_->exit_message());
    } else if (!check_.finished()) {
        // The run stopped with checks still open: a bad stop passes on its own status, any other
        // the timeout exit code.
        covered = check_.abandon(stop.why, stop.bad ? stop.status : ci_.timeout_exit_code);
    }
    if (check_.failed()) verdict->fail(check_.failure());
    if (log_.is_open() && !log_.close()) verdict->fail(Ending::Output, kExitUsage, now, log_.error());
    return covered;
}

void CiRun::report(Verdict* verdict) {
    // The verdict has passed, so n serves as both the passed count and the total; without cases
    // nothing is said.
    if (const size_t n = check_.case_count(); verdict->passed() && n > 0) {
        char b[448];
        std::snprintf(b, sizeof b, "glowtrix-sim: passed: %zu of %zu checks at %.6f s simulated", n, n,
                      check_.case_at(n - 1).end);
        say_(b);
    }
    if (ci_.junit.empty()) return;
    OutputFile f;
    std::string error;
    if (f.open(ci_.junit, &error)) {
        write_junit([&f](const std::string& piece) { f.write(piece); }, *verdict, check_, image_,
                    board_.engine().name(), board_.seconds());
        if (!f.close()) error = f.error();
    }
    // A report that cannot be written fails the run too, but only after write_junit has used the
    // verdict, so the file itself cannot show this failure.
    if (!error.empty()) {
        say_("glowtrix-sim: JUnit report: " + error);
        verdict->fail(Ending::Output, kExitUsage, board_.seconds(), "JUnit report: " + error);
    }
}

}  // namespace sim
