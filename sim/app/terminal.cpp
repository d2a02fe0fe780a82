#include "app/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

namespace {

// What restore_terminal() undoes; plain data so that a signal handler can use it.
struct Saved {
    int fd = -1;
    bool mode = false;
    termios tio{};
    int region_fd = -1;  // a status line changed the scroll region of this terminal
    int region_rows = 0;
    int foreground_fd = -1;  // this terminal's foreground group was taken from...
    pid_t foreground_was = 0;  // ...this group
};
Saved g_saved;
bool g_atexit = false;

void write_all(int fd, const char* s, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, s, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        s += w;
        n -= static_cast<size_t>(w);
    }
}

void write_str(int fd, const char* s) { write_all(fd, s, std::strlen(s)); }

// Async-signal-safe decimal.
void write_int(int fd, int v) {
    char b[12];
    int i = sizeof b;
    do {
        b[--i] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0 && i > 0);
    write_all(fd, b + i, sizeof b - i);
}

void release_region(int fd, int rows) {
    // Save the cursor, full scroll region, clear the status row, back to the cursor.
    write_str(fd, "\0337\033[r\033[");
    write_int(fd, rows);
    write_str(fd, ";1H\033[2K\0338");
}

void at_exit() { restore_terminal(); }

// tcsetpgrp from a background group raises SIGTTOU, which would stop us.
void set_foreground(int fd, pid_t group) {
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &old);
    tcsetpgrp(fd, group);
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

void give_foreground_back() {
    if (g_saved.foreground_fd < 0) return;
    set_foreground(g_saved.foreground_fd, g_saved.foreground_was);
    g_saved.foreground_fd = -1;
}

}  // namespace

void restore_terminal() {
    if (g_saved.region_fd >= 0) {
        release_region(g_saved.region_fd, g_saved.region_rows);
        g_saved.region_fd = -1;
    }
    if (g_saved.mode) {
        tcsetattr(g_saved.fd, TCSAFLUSH, &g_saved.tio);
        g_saved.mode = false;
    }
    give_foreground_back();
}

ForegroundGroup::ForegroundGroup(int fd) {
    const pid_t group = getpgrp();
    if (!isatty(fd) || group == getpid() || tcgetpgrp(fd) != group) return;
    if (setpgid(0, 0) != 0) return;
    set_foreground(fd, getpid());
    if (tcgetpgrp(fd) != getpid()) {
        setpgid(0, group);
        return;
    }
    g_saved.foreground_fd = fd;
    g_saved.foreground_was = group;
    if (!g_atexit) {
        std::atexit(at_exit);
        g_atexit = true;
    }
}

ForegroundGroup::~ForegroundGroup() { give_foreground_back(); }

RawMode::RawMode(int fd) {
    if (!isatty(fd) || tcgetattr(fd, &g_saved.tio) != 0) return;
    termios raw = g_saved.tio;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    raw.c_lflag |= ISIG;  // Ctrl-C still ends the run
    raw.c_cc[VSUSP] = _POSIX_VDISABLE;  // a stopped simulator would leave the terminal raw
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    g_saved.fd = fd;
    if (tcsetattr(fd, TCSAFLUSH, &raw) != 0) return;
    g_saved.mode = true;
    active_ = true;
    if (!g_atexit) {
        std::atexit(at_exit);
        g_atexit = true;
    }
}

RawMode::~RawMode() {
    if (active_ && g_saved.mode) {
        tcsetattr(g_saved.fd, TCSAFLUSH, &g_saved.tio);
        g_saved.mode = false;
    }
}

StatusLine::StatusLine(int fd) : fd_(fd) {
    if (!isatty(fd)) return;
    set_region();
    if (rows_ > 0 && !g_atexit) {
        std::atexit(at_exit);
        g_atexit = true;
    }
}

StatusLine::~StatusLine() { close(); }

void StatusLine::set_region() {
    winsize ws{};
    if (ioctl(fd_, TIOCGWINSZ, &ws) != 0 || ws.ws_row < 3 || ws.ws_col < 10) {
        rows_ = 0;
        return;
    }
    if (rows_ > 0) release_region(fd_, rows_);
    rows_ = ws.ws_row;
    cols_ = ws.ws_col;
    // Make room for the status row below the cursor, then keep the text above it:
    // a line feed (scrolling if the cursor is on the last row) and back up.
    std::string s = "\n\033[A\0337\033[1;" + std::to_string(rows_ - 1) + "r\0338";
    write_all(fd_, s.data(), s.size());
    g_saved.region_fd = fd_;
    g_saved.region_rows = rows_;
}

void StatusLine::draw(const std::string& text) {
    if (rows_ == 0) return;
    winsize ws{};
    if (ioctl(fd_, TIOCGWINSZ, &ws) == 0 && (ws.ws_row != rows_ || ws.ws_col != cols_)) set_region();
    if (rows_ == 0) return;
    const std::string shown = text.substr(0, static_cast<size_t>(cols_ - 1));
    std::string s = "\0337\033[" + std::to_string(rows_) + ";1H\033[2K\033[7m" + shown + "\033[0m\0338";
    write_all(fd_, s.data(), s.size());
}

void StatusLine::close() {
    if (rows_ == 0) return;
    release_region(fd_, rows_);
    rows_ = 0;
    g_saved.region_fd = -1;
}

PseudoTerminal::~PseudoTerminal() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
}

namespace {

// A client that never flushes the line gets the output this long after it
// opened the terminal (picocom flushes within milliseconds of its open).
constexpr double kSetupGrace = 0.3;

double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

bool PseudoTerminal::open(std::string* error) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        *error = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    const char* name = ptsname(master_);
    if (!name) {
        *error = std::string("cannot name the pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    path_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY);
    if (slave_ < 0) {
        *error = "cannot open " + path_ + ": " + std::strerror(errno);
        return false;
    }
    // A serial line passes bytes unchanged; the program that attaches may set its own mode.
    termios t{};
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Packet mode: each read of the master starts with a status byte, which
    // tells when the client flushes the line.
    int one = 1;
    if (ioctl(master_, TIOCPKT, &one) != 0) {
        *error = std::string("cannot put the pseudo-terminal in packet mode: ") + std::strerror(errno);
        return false;
    }
    // Once the slave has been open and no one holds it, the master reports
    // a hang-up, until a client opens the slave.
    ::close(slave_);
    slave_ = -1;
    return true;
}

bool PseudoTerminal::client_attached() {
    if (slave_ >= 0) return true;
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, 0) < 0 || (p.revents & POLLHUP)) return false;
    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
    attached_at_ = monotonic_seconds();
    return true;
}

// Reads the master's packets: the client's bytes (up to `max` kept), and
// whether it flushed the line.
void PseudoTerminal::take_packets(size_t max) {
    char b[257];
    while (typed_.size() < max) {
        const ssize_t r = ::read(master_, b, std::min(sizeof b, max - typed_.size() + 1));
        if (r <= 0) break;
        if (b[0] == TIOCPKT_DATA)
            typed_.append(b + 1, static_cast<size_t>(r - 1));
        else if (b[0] & (TIOCPKT_FLUSHREAD | TIOCPKT_FLUSHWRITE))
            set_up_ = true;
    }
}

bool PseudoTerminal::client_ready() {
    if (!client_attached()) return false;
    if (!set_up_) take_packets(4096);
    return set_up_ || monotonic_seconds() - attached_at_ >= kSetupGrace;
}

void PseudoTerminal::send_held() {
    if (held_.empty() || !client_ready()) return;
    size_t sent = 0;
    while (sent < held_.size()) {
        const ssize_t w = ::write(master_, held_.data() + sent, held_.size() - sent);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;  // the client reads slower than the board sends: the rest waits
        sent += static_cast<size_t>(w);
    }
    held_.erase(0, sent);
}

void PseudoTerminal::write(const char* data, size_t n) {
    held_.append(data, std::min(n, kHeldMax - std::min(kHeldMax, held_.size())));
    send_held();
}

std::string PseudoTerminal::read(size_t max) {
    send_held();  // what waited for the client's set-up goes once it is done
    take_packets(max);
    std::string out = typed_.substr(0, max);
    typed_.erase(0, out.size());
    return out;
}

std::string led_status(const char* const names[], const double brightness[], int count, double seconds,
                       int width) {
    constexpr int kBar = 20;
    std::string s;
    for (int i = 0; i < count; ++i) {
        const double b = brightness[i] < 0 ? 0 : (brightness[i] > 1 ? 1 : brightness[i]);
        const int filled = static_cast<int>(std::lround(b * kBar));
        char pct[16];
        std::snprintf(pct, sizeof pct, "%3d%%", static_cast<int>(std::lround(b * 100)));
        s += std::string(names[i]) + " [" + std::string(filled, '#') + std::string(kBar - filled, '.') + "] " + pct +
             "   ";
    }
    char t[32];
    std::snprintf(t, sizeof t, "t = %.3f s", seconds);
    s += t;
    if (width > 0 && static_cast<int>(s.size()) > width) s.resize(static_cast<size_t>(width));
    return s;
}

}  // namespace sim
