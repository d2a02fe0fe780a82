// The text of glowtrix-sim's status line while the board runs: whether a
// debugger holds it halted, where the CPU has polled one register for a
// while (first: on a narrow terminal the LEDs are cut), each LED's
// brightness with the time, and the share of the time the core slept since
// the line was last drawn.
#pragma once

#include <cstdint>
#include <string>

#include "app/stall_watch.h"
#include "board/board.h"

namespace sim {

class StatusText {
public:
    // The line for now, `state` first ("halted by GDB"; "" while it runs);
    // the sleep share counts from the last call.
    std::string next(Board& board, const StallWatch& stall, const std::string& state = "");

private:
    uint64_t shown_cycles_ = 0, shown_sleep_ = 0;
};

}  // namespace sim
