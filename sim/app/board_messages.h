// What glowtrix-sim tells on standard error while the board runs: bus errors
// (the first ones as they happen, the rest counted), writes the board does
// not act on, interrupt wiring warnings and, with --trace-bus, every access.
#pragma once

#include <string>

#include "board/board.h"

namespace sim {

// Messages of the simulator while the board runs. With the terminal in raw
// mode a line feed no longer returns the carriage, so it is added here.
class Messages {
public:
    void set_raw(bool raw);
    void say(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // One line with the program's name before it.
    void line(const std::string& text) { say("glowtrix-sim: %s\n", text.c_str()); }

private:
    bool raw_ = false;
};

// Bus errors printed as they happen; the rest are only counted.
constexpr size_t kBusErrorsShown = 20;

// Tells the board's bus errors, warnings and interrupt notices through
// `msg` (both must outlive the run); every access too with `trace_bus`.
void tell_board_events(Board& board, Messages& msg, bool trace_bus);

}  // namespace sim
