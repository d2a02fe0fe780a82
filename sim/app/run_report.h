// What glowtrix-sim prints on standard error around a run: the line it
// starts with (image, engine, pacing) and, once it is over, the summary (how
// it ended, simulated time and cycles, bus errors and watchdog resets, all
// since the last power-on: a debugger's reset starts them again) with
// what else there is to know of it (keys dropped, --stats, the core's sleep,
// the counts of the warnings told while it ran).
#pragma once

#include <string>

#include "board/board.h"

namespace sim {

void print_run_start(const std::string& image, Board& board, bool fast);

// How the run loop came to its end, for the summary's first word.
struct RunEnd {
    bool interrupted = false;    // Ctrl-C, SIGTERM, ...
    bool output_closed = false;  // the console's reader went away
    bool killed = false;         // by the GDB client
    bool detached = false;       // the GDB client went (--after-detach exit)
    int status = 0;              // the process's exit status
};

void print_run_summary(Board& board, const RunEnd& end, unsigned long long keys_dropped, bool stats);

}  // namespace sim
