/*
 * Writes a run's start line and its closing summary to stderr, apart from the console text that
 * goes to stdout. The summary takes its counts from the board, so it needs the board still alive
 * after the run. Its first line is printed every time, the later ones only when there is something
 * to tell.
 */
#include "app/run_report.h"

#include <algorithm>
#include <cstdio>

#include "app/jit_stats.h"
#include "session/verdict.h"

namespace sim {

void print_run_start(const std::string& image, Board& board, bool fast) {
    std::fprintf(stderr, "glowtrix-sim: %s on the %s engine%s\n", image.c_str(), board.engine().name(),
                 fast ? ", flat out" : ", following the wall clock");
}

void print_run_summary(Board& board, const RunEnd& end, unsigned long long keys_dropped, bool stats) {
    const size_t errors = board.bus().errors().size();
    const unsigned resets = board.watchdog_resets();
    // The first cause that holds names the end: with both interrupted and output_closed set, the
    // line says "interrupted". With no flag set, status kExitOk gives "stopped" and any other
    // status "ended".
    std::fprintf(stderr, "glowtrix-sim: %s after %.6f s simulated (%llu cycles), %zu bus error%s, %u watchdog reset%s\n",
                 end.interrupted     ? "interrupted"
                 : end.output_closed ? "output closed"
                 : end.killed        ? "killed by GDB"
                 : end.detached      ? "GDB detached"
                 : end.status == kExitOk ? "stopped"
                                         : "ended",
                 board.seconds(), static_cast<unsigned long long>(board.cycles_since_power_on()), errors,
                 errors == 1 ? "" : "s",
                 resets, resets == 1 ? "" : "s");
    if (keys_dropped)
        std::fprintf(stderr,
                     "glowtrix-sim: %llu typed keys dropped: they came faster than serial channel 0 takes them "
                     "(give a long text with --send, or pipe it in, to have it all)\n",
                     keys_dropped);
    if (stats) print_jit_stats(board, stderr);
    // Converting to double keeps the fraction: 250 sleep cycles of 1000 give 25.0%, where integer
    // division would give 0. The minimum of 1 keeps the divisor from being zero.
    if (board.sleep_cycles() > 0)
        std::fprintf(stderr, "glowtrix-sim: the core slept %.1f%% of the time (WFI, WFE)\n",
                     100.0 * double(board.sleep_cycles()) / double(std::max<uint64_t>(1, board.cycles_since_power_on())));
    if (const size_t warnings = board.bus().warnings().size())
        std::fprintf(stderr, "glowtrix-sim: %zu kind%s of write to what the board does not have (warnings above)\n",
                     warnings, warnings == 1 ? "" : "s");
    if (const size_t notices = board.irq_notices().size())
        std::fprintf(stderr, "glowtrix-sim: %zu interrupt wiring warning%s (above)\n", notices, notices == 1 ? "" : "s");
}

}  // namespace sim
