/*
 * Composes the status line from the run state, a stall if there is one, at most two LEDs and the
 * core's sleep share. Each call stores the board's counters, so the next share covers only the
 * time between the two calls.
 */
#include "app/status_text.h"

#include <cstdio>

#include "app/terminal.h"

namespace sim {

std::string StatusText::next(Board& board, const StallWatch& stall, const std::string& state) {
    const char* names[2];
    double level[2];
    int n = 0;
    for (Led& l : board.wiring().leds())
        if (n < 2) {
            names[n] = l.name();
            level[n++] = l.brightness();
        }
    const std::string stalled = stall.report(true);
    std::string line = (state.empty() ? "" : state + "   ") + (stalled.empty() ? "" : stalled + "   ") +
                       led_status(names, level, n, board.seconds(), 0);
    // A power-on starts the sleep count again.
    if (board.sleep_cycles() < shown_sleep_) shown_sleep_ = 0;
    // Cycles must have advanced, or the division below has no valid divisor. 500 sleep cycles in
    // 2000 new ones show as 25.0%.
    if (board.sleep_cycles() > 0 && board.cycles() > shown_cycles_) {
        char s[32];
        std::snprintf(s, sizeof s, "   core asleep %5.1f%%",
                      100.0 * double(board.sleep_cycles() - shown_sleep_) / double(board.cycles() - shown_cycles_));
        line += s;
    }
    shown_cycles_ = board.cycles();
    shown_sleep_ = board.sleep_cycles();
    return line;
}

}  // namespace sim
