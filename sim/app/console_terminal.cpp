/*
 * Connects serial channel 0 to a file, a pseudo-terminal or this process's standard streams, as
 * chosen in the constructor's options. open() has to come before take_over(), which looks at
 * whether the file is open to decide about raw mode. During the run write() carries the board's
 * text out and pass_keys() brings keys in; give_back() then removes the status line before it
 * restores the terminal's mode.
 */
#include "app/console_terminal.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/stop_signals.h"

namespace sim {

ConsoleTerminal::ConsoleTerminal(const CliOptions& opt)
    : pty_on_(opt.pty), pty_wait_(opt.pty_wait),
      keys_from_stdin_(!opt.pty && !opt.ci.semihosting && opt.console_file.empty()), gdb_(opt.gdb.enabled()),
      file_path_(opt.console_file) {}

ConsoleTerminal::~ConsoleTerminal() = default;

bool ConsoleTerminal::open(std::string* error) {
    if (!file_path_.empty() && !file_.open(file_path_, error)) {
        *error = "--serial 0: " + *error;
        return false;
    }
    return !pty_on_ || pty_.open(error);
}

bool ConsoleTerminal::close_file(std::string* error) {
    if (!file_.is_open() || file_.close()) return true;
    *error = file_.error();
    return false;
}

void ConsoleTerminal::announce() const {
    if (file_.is_open()) std::fprintf(stderr, "glowtrix-sim: serial channel 0 goes to %s\n", file_path_.c_str());
    if (pty_on_)
        std::fprintf(stderr, "glowtrix-sim: serial channel 0 is on %s%s\n", pty_.path().c_str(),
                     pty_wait_ && !gdb_ ? "; the board waits, halted, until a program opens it" : "");
}

void ConsoleTerminal::take_over(Messages& msg) {
    // Kept for reader_gone(), which then polls standard output only when it is a pipe that carries
    // channel 0.
    stdout_is_pipe_ = !pty_on_ && !file_.is_open() && is_pipe(1);
    foreground_ = std::make_unique<ForegroundGroup>(0);
    // Keys from this terminal (or a pipe) go to channel 0 unless the
    // pseudo-terminal has it.
    if (!pty_on_ && !file_.is_open()) raw_ = std::make_unique<RawMode>(0);
    msg.set_raw(raw_ && raw_->active());
    if (isatty(1)) status_ = std::make_unique<StatusLine>(1);
}

void ConsoleTerminal::give_back() {
    if (status_) status_->close();
    raw_.reset();
}

// Waits for the terminals one after the other, channel 0's first. One that was opened early passes
// at once when its turn comes, so the order in which programs attach does not matter.
void ConsoleTerminal::wait_for_client(const std::vector<PseudoTerminal*>& others) {
    if (!pty_wait_ || gdb_) return;
    std::vector<PseudoTerminal*> terminals = others;
    if (pty_on_) terminals.insert(terminals.begin(), &pty_);
    for (PseudoTerminal* t : terminals) {
        bool shown = false;
        while (!interrupted() && !t->client_attached()) {
            if (has_status() && !shown) {
                status_->draw("waiting, halted, for a program to open " + t->path());
                shown = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The loop above also ends on an interrupt; without this test a terminal nobody opened
        // would be announced as opened.
        if (interrupted()) return;
        // What the board sends waits in the pseudo-terminal until the
        // program has set the line up (PseudoTerminal): no need to wait here.
        std::fprintf(stderr, "glowtrix-sim: %s opened%s\n", t->path().c_str(),
                     t == terminals.back() ? ", the board starts" : "");
    }
}

WriteResult ConsoleTerminal::write(std::string& console) {
    if (console.empty()) return WriteResult::Ok;
    if (file_.is_open()) {
        file_.write(console);
        if (!file_.ok()) return WriteResult::Failed;
    } else if (pty_on_) {
        pty_.write(console.data(), console.size());
    } else {
        const WriteResult w = write_all(1, console.data(), console.size());
        if (w != WriteResult::Ok) return w;
    }
    console.clear();
    return WriteResult::Ok;
}

// Just the standard output route shares its stream with semihosting, so the other two have no
// order to keep. After a failed write the text stays in `console`, and the next write() meets the
// failure and can report it.
void ConsoleTerminal::write_before_semihosting(std::string& console) {
    if (!pty_on_ && !file_.is_open() && !console.empty() &&
        write_all(1, console.data(), console.size()) == WriteResult::Ok)
        console.clear();
}

bool ConsoleTerminal::reader_gone() { return stdout_is_pipe_ && sim::reader_gone(1); }

void ConsoleTerminal::pass_keys(RunSession& session) {
    if (pty_on_) keys_.push(pty_.read(keys_.room()));
    else if (keys_from_stdin_) keys_.read_from(0);
    // One key moves on when the session's own queue is empty. Of "abc", 'a' goes over while 'b'
    // and 'c' stay in keys_ and take up room, which is what slows the reading of a pipe down to
    // the board's pace.
    if (!keys_.empty() && session.keys().empty()) {
        session.keys().type(std::string(1, keys_.front()));
        keys_.pop();
    }
    // Called even when no key was added, since the session may still hold one from an earlier
    // call.
    session.feed_keys();
}

void ConsoleTerminal::end_console_line() const {
    if (isatty(1) && isatty(2) && !pty_on_ && !file_.is_open()) std::fputc('\n', stderr);
}

}  // namespace sim
