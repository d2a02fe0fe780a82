// Where serial channel 0 meets its other end in glowtrix-sim: this terminal
// (the console text on standard output, keys from standard input, raw while
// the board runs), with --pty a pseudo-terminal another program opens, or
// with --serial 0=file:PATH a file (and no keys); and the status line under
// the console text.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/board_messages.h"
#include "app/console_io.h"
#include "app/options.h"
#include "app/terminal.h"
#include "observe/output_file.h"
#include "session/run_session.h"

namespace sim {

class ConsoleTerminal {
public:
    explicit ConsoleTerminal(const CliOptions& opt);
    ~ConsoleTerminal();
    ConsoleTerminal(const ConsoleTerminal&) = delete;
    ConsoleTerminal& operator=(const ConsoleTerminal&) = delete;

    // With --pty: makes the pseudo-terminal; with a console file, opens it.
    // False with a message.
    bool open(std::string* error);
    // With --pty or a console file: the line that says where channel 0 is.
    void announce() const;
    // Closes the console file; false with a message when it could not be written.
    bool close_file(std::string* error);
    // For the run: the terminal's foreground, raw mode for the keys (`msg`
    // then ends its lines for it), the status line when standard output is
    // a terminal.
    void take_over(Messages& msg);
    // Removes the status line and puts the terminal's mode back.
    void give_back();

    // With --pty (and `others`, the pseudo-terminals of other channels), no
    // --pty-no-wait and no debugger (which decides when the board starts):
    // holds the board, before its first cycle, until a program has opened
    // each pseudo-terminal, so it sees everything the firmware sends from
    // reset on.
    void wait_for_client(const std::vector<PseudoTerminal*>& others);

    // Writes channel 0's text out and empties `console`; not emptied when
    // the reader went away (Closed) or the write failed (Failed, errno).
    WriteResult write(std::string& console);
    // Semihosting output goes out next: the console text before it first.
    void write_before_semihosting(std::string& console);
    // Standard output is a pipe whose reader has gone.
    bool reader_gone();
    // Reads what was typed (or piped in) and hands it to the session's
    // channel 0 one key at a time: the rest waits here, so a pipe is read
    // only as fast as the board takes its keys.
    void pass_keys(RunSession& session);
    // Keys read and not yet handed on.
    size_t keys_waiting() const { return keys_.size(); }
    unsigned long long keys_dropped() const { return keys_.dropped(); }

    bool has_status() const { return status_ && status_->open(); }
    void draw_status(const std::string& text) { status_->draw(text); }

    // The console text may end inside a line: the report after the run
    // starts on a fresh one when both go to this terminal.
    void end_console_line() const;

private:
    bool pty_on_;
    bool pty_wait_;
    bool keys_from_stdin_;  // else the pseudo-terminal's, or none (semihosting reads stdin)
    bool gdb_;
    bool stdout_is_pipe_ = false;
    PseudoTerminal pty_;
    std::string file_path_;
    OutputFile file_;  // channel 0's output, when it goes to a file
    KeyQueue keys_;
    std::unique_ptr<ForegroundGroup> foreground_;
    std::unique_ptr<RawMode> raw_;
    std::unique_ptr<StatusLine> status_;
};

}  // namespace sim
