#include "app/stop_signals.h"

#include "app/terminal.h"

namespace sim {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

// The first Ctrl-C ends the run cleanly; a second one ends the program at
// once, the terminal put back first.
void on_sigint(int sig) {
    if (g_interrupted) {
        restore_terminal();
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return;
    }
    g_interrupted = 1;
}

// A crash must not leave the terminal raw either.
void on_crash(int sig) {
    restore_terminal();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

}  // namespace

void install_stop_signals() {
    std::signal(SIGINT, on_sigint);
    std::signal(SIGTERM, on_sigint);
    std::signal(SIGHUP, on_sigint);
    std::signal(SIGQUIT, on_sigint);  // Ctrl-\ in raw mode: end as cleanly as Ctrl-C
    // A reader that goes away (`| head`) shows as EPIPE on the next write: the
    // run then ends with its summary and the terminal put back.
    std::signal(SIGPIPE, SIG_IGN);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGILL}) std::signal(sig, on_crash);
}

const volatile std::sig_atomic_t* stop_requested() { return &g_interrupted; }

}  // namespace sim
