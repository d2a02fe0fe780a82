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
//
// What the board sends is held here until a program has opened the slave
// and set the line up: programs such as picocom flush what waits in the
// terminal right after opening it, and would lose the board's first output.
// The master runs in packet mode, so the client's flush shows on it; a
// client that never flushes gets the output kSetupGrace after it opened.
class PseudoTerminal {
public:
    // What is held for a client that has not come yet, at most; more is
    // dropped, as on a serial line with nothing attached.
    static constexpr size_t kHeldMax = 64 * 1024;

    PseudoTerminal() = default;
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool open(std::string* error);
    const std::string& path() const { return path_; }
    // A program has opened the slave side (at some time since open()).
    bool client_attached();
    // Non-blocking: held until the client is ready, then written as fast as
    // it reads.
    void write(const char* data, size_t n);
    // Non-blocking; returns up to `max` of the bytes the client typed (maybe none).
    std::string read(size_t max);

private:
    void take_packets(size_t max);
    bool client_ready();
    void send_held();

    int master_ = -1;
    int slave_ = -1;  // held open once a client came, so that the master stays usable between clients
    std::string path_;
    std::string held_;   // the board's output not yet written to the master
    std::string typed_;  // the client's bytes, read from the master, not yet taken
    bool set_up_ = false;  // the client has flushed the line: from then on nothing written is lost
    double attached_at_ = -1;  // when client_attached() first saw the client (monotonic seconds)
};

// Status line text: a bar and a percentage for each LED, and the time.
std::string led_status(const char* const names[], const double brightness[], int count, double seconds,
                       int width);

}  // namespace sim
