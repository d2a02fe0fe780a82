// How a run of glowtrix-sim is stopped from outside: Ctrl-C (also SIGTERM,
// SIGHUP and Ctrl-\) ends it cleanly with its summary, a second Ctrl-C ends
// the program at once; a crash puts the terminal back before it dies.
#pragma once

#include <csignal>

namespace sim {

// Installs the handlers (and ignores SIGPIPE: a reader that goes away shows
// as EPIPE on the next write).
void install_stop_signals();
// Set once the run was asked to stop; the board checks it while it runs.
const volatile std::sig_atomic_t* stop_requested();
inline bool interrupted() { return *stop_requested() != 0; }

}  // namespace sim
