// The level a pin of the board holds, as a logic probe on it would see it.
#pragma once

#include <string>

#include "board/board.h"

namespace sim {

struct PinLevel {
    bool steady = false;  // false: the pin drives nothing or keeps switching
    int level = 0;        // 0 or 1 when steady
    std::string what;     // what drives it, for messages ("GPIO output", "PWM of LED2, 30% low", ...)
};

PinLevel pin_level(Board& board, unsigned port, unsigned bit);

}  // namespace sim
