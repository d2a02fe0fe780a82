// Two boards that must run the same: their whole state compared (every
// register, the flags, the cycle count, all of RAM and the bus log access by
// access with its cycle and PC), and both run in slices of simulated time
// with the comparison after each. Used where two ways of running the core
// must be exactly equal (waiting loops skipped or stepped, compiled blocks
// or the interpreter).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "board/board.h"

namespace test {

// `a` and `b` name the two boards in the failure message.
::testing::AssertionResult same_state(sim::Board& x, sim::Board& y, const char* a, const char* b);

// Runs both boards in slices that do not divide any loop's turn evenly until
// `seconds` have passed on `y` (or, with a `stop_pc`, until both reach it),
// comparing after every slice.
void run_both(sim::Board& x, sim::Board& y, double seconds, const char* a, const char* b,
              std::optional<uint32_t> stop_pc = std::nullopt);

}  // namespace test
