/*
 * Starts child processes in four ways and collects their output, exit status or memory use.
 * run_sim goes through a shell, while Session, run_piped and run_measured fork, rewire the
 * standard descriptors and end in exec_args. sim_args supplies the binary and engine for run_sim;
 * the forking ones run exactly the argv they are given. A Session is read with read_until or
 * read_some while the child runs, and finish then drains it and reaps the child.
 */
#include "support/sim_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace test {

namespace {
// Follows the shell's convention: a process killed by SIGKILL (9) gives 137. The shell reports its
// own child that way too, so run_sim returns the same number whichever of the two the signal
// ended.
int exit_status(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st); }
}  // namespace

std::vector<std::string> sim_args(std::vector<std::string> args) {
    std::vector<std::string> all = {GLOWTRIX_SIM_PATH};
    if (const char* e = std::getenv("GLOWTRIX_ENGINE")) {
        all.push_back("--engine");
        all.push_back(e);
    }
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

// The pointers refer to the strings in args, which live until execv replaces the process. execv
// does not search PATH, so the first element has to be a path.
void exec_args(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // _exit skips the exit handlers and stdio buffers that the forked child copied from the test
    // process.
    _exit(127);
}

SimResult run_sim(const std::string& args) {
    std::string cmd;
    for (const std::string& a : sim_args({})) cmd += a + " ";
    // stderr to the pipe first, so that `args` may send stdout elsewhere.
    cmd += "2>&1 " + args;
    FILE* p = popen(cmd.c_str(), "r");
    SimResult r{-1, ""};
    if (!p) return r;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    r.status = exit_status(pclose(p));
    return r;
}

Session::Session(const std::vector<std::string>& args, unsigned short rows, unsigned short cols) {
    winsize ws{rows, cols, 0, 0};
    termios t{};
    // Starting from zeroed settings leaves the control characters disabled on Linux, so only those
    // set below work; Ctrl-D, for one, does not end the input.
    cfmakeraw(&t);
    // A terminal as a shell leaves it: line editing, echo, signals, CR LF output.
    t.c_iflag |= ICRNL;
    t.c_oflag |= OPOST | ONLCR;
    t.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    t.c_cc[VINTR] = 0x03;
    t.c_cc[VSUSP] = 0x1A;
    t.c_cc[VMIN] = 1;
    // The mode is read before the child starts: once it runs, it may have
    // switched the terminal to raw already.
    int slave = -1;
    // On failure pid and master keep their -1, and the destructor then has nothing to release.
    if (openpty(&master, &slave, nullptr, &t, &ws) != 0) return;
    tcgetattr(master, &before);
    pid = fork();
    if (pid == 0) {
        close(master);
        // Makes the slave the controlling terminal and descriptors 0 to 2 of a new session, so
        // that a typed Ctrl-C raises SIGINT in the child.
        login_tty(slave);
        exec_args(args);
    }
    // While the parent held the slave open, the master would not report the end of output after
    // the child exits.
    close(slave);
}

Session::~Session() {
    // finish sets pid to -1 once the child is reaped, so a pid that may have been reused is not
    // killed here.
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (master >= 0) close(master);
}

// Searches everything collected since the start, so text that was already read matches at once.
bool Session::read_until(const std::string& text, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (output.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end) return false;
        if (!read_some(50)) return output.find(text) != std::string::npos;
    }
    return true;
}

bool Session::read_some(int ms) {
    pollfd p{master, POLLIN, 0};
    // A quiet interval is not the end: it returns true so that the callers can check their
    // deadlines.
    if (poll(&p, 1, ms) <= 0) return true;
    char b[4096];
    const ssize_t r = read(master, b, sizeof b);
    // On Linux, reading the master fails with EIO once the slave is closed everywhere, so an error
    // counts as the end of output.
    if (r <= 0) return false;
    output.append(b, static_cast<size_t>(r));
    return true;
}

int Session::finish(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (read_some(20))
        if (std::chrono::steady_clock::now() > end) {
            // The waitpid below then finds a child ended by a signal, which gives the -1 for a
            // timeout.
            kill(pid, SIGKILL);
            break;
        }
    int st = 0;
    waitpid(pid, &st, 0);
    pid = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

termios Session::mode() const {
    termios t{};
    tcgetattr(master, &t);
    return t;
}

::testing::AssertionResult same_mode(const termios& a, const termios& b) {
    if (a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cflag == b.c_cflag &&
        a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VSUSP] == b.c_cc[VSUSP])
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << std::hex << "iflag " << a.c_iflag << "/" << b.c_iflag << " oflag "
                                         << a.c_oflag << "/" << b.c_oflag << " lflag " << a.c_lflag << "/"
                                         << b.c_lflag;
}

std::pair<std::string, int> run_piped(const std::vector<std::string>& args, const std::string& input,
                                      std::string* err) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return {"", -1};
    // stderr goes to a file instead of a third pipe, so the child cannot stall on it while the
    // parent reads only stdout.
    const std::string err_path = ::testing::TempDir() + "glowtrix_piped_stderr_" + std::to_string(getpid());
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        const int e = err ? open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600) : open("/dev/null", O_WRONLY);
        dup2(e, 2);
        close(in[1]);
        close(out[0]);
        exec_args(args);
    }
    close(in[0]);
    // The read loop below sees the end of output only when no write end is open, the parent's own
    // included.
    close(out[1]);
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) input.size();
    // Gives the child its end of file on stdin.
    close(in[1]);
    std::string got;
    char b[4096];
    ssize_t r;
    while ((r = read(out[0], b, sizeof b)) > 0) got.append(b, static_cast<size_t>(r));
    close(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    // Read after waitpid, when the child has written all it will.
    if (err) {
        std::ifstream f(err_path);
        err->assign(std::istreambuf_iterator<char>(f), {});
        std::remove(err_path.c_str());
    }
    return {got, WIFEXITED(st) ? WEXITSTATUS(st) : -1};
}

MeasuredRun run_measured(const std::vector<std::string>& args, const std::string& input) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
        const int null = open("/dev/null", O_WRONLY);
        dup2(in, 0);
        dup2(null, 1);
        dup2(null, 2);
        exec_args(args);
    }
    int st = 0;
    rusage use{};
    // wait4 reports the usage of this one child, unaffected by larger ones run earlier; Linux
    // gives ru_maxrss in KiB.
    wait4(pid, &st, 0, &use);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, use.ru_maxrss};
}

}  // namespace test
