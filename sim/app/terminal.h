// The interactive terminal of glowtrix-sim: raw mode for the keyboard while
// the board runs, a live status line under the console text, and a
// pseudo-terminal that other programs can open as the board's serial port.
#pragma once

#include <string>

namespace sim {

// Puts a terminal in raw mode for as long as it lives: keys come one by one
// without echo or line editing, bytes go out unchanged. Ctrl-C still raises
// SIGINT; Ctrl-Z is passed on as a key. The saved mode is restored by the
// destructor, by restore_terminal() (safe in a signal handler) and at exit.
class RawMode {
public:
    explicit RawMode(int fd);
    ~RawMode();
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;
    bool active() const { return active_; }

private:
    bool active_ = false;
};

// Makes glowtrix-sim the terminal's foreground process group while it lives,
// so that Ctrl-C reaches the simulator alone and not the make or script that
// started it (which would die of it: `make run` ending with status 130).
// Nothing happens when `fd` is no terminal, when the simulator leads its own
// group already (started by an interactive shell) or runs in the background.
class ForegroundGroup {
public:
    explicit ForegroundGroup(int fd);
    ~ForegroundGroup();
    ForegroundGroup(const ForegroundGroup&) = delete;
    ForegroundGroup& operator=(const ForegroundGroup&) = delete;
};

// Puts the terminal back as it was: the saved mode, a full scroll region and
// the foreground process group. Async-signal-safe; does nothing when nothing
// was changed.
void restore_terminal();

// A status line on the bottom row of a terminal. The rows above it are made
// the scroll region, so console text scrolls there and never runs over it.
class StatusLine {
public:
    explicit StatusLine(int fd);
    ~StatusLine();
    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;

    // Redraw with `text` (cut to the terminal width). Follows a change of the
    // terminal's size.
    void draw(const std::string& text);
    // Remove the line and give the whole screen back.
    void close();
    bool open() const { return rows_ > 0; }

private:
    void set_region();
    int fd_;
    int rows_ = 0;
    int cols_ = 0;
};

// A pseudo-terminal: the board owns the master side, another program opens
// the slave (its path) as if it were a serial port.
class PseudoTerminal {
public:
    PseudoTerminal() = default;
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // With `wait_for_client`, the slave is not held open here until a client
    // has opened it (client_attached() tells); otherwise it is held from the
    // start, and output written before a client comes waits in the terminal.
    bool open(bool wait_for_client, std::string* error);
    const std::string& path() const { return path_; }
    // A program has opened the slave side (at some time since open()).
    bool client_attached();
    // Non-blocking: bytes that do not fit while nobody reads are dropped, as
    // on a serial line with nothing attached.
    void write(const char* data, size_t n);
    // Non-blocking; returns up to `max` of the bytes waiting (maybe none).
    std::string read(size_t max);

private:
    int master_ = -1;
    int slave_ = -1;  // held open so that the master stays usable between clients
    std::string path_;
};

// Status line text: a bar and a percentage for each LED, and the time.
std::string led_status(const char* const names[], const double brightness[], int count, double seconds,
                       int width);

}  // namespace sim
