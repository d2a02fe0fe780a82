// Testers in the manner of Renode's: wait for a line on a serial channel,
// hold an LED's duty over a window of virtual time. Both run the board.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "board/board.h"

namespace test {

// Reads what a serial channel of the board sends, from the moment it is made.
class UartTester {
public:
    UartTester(sim::Board& board, unsigned channel);

    // Runs until the channel has sent a whole line (ended by LF, a CR before
    // it dropped) equal to `line`, skipping earlier lines; the text after it
    // is left for the next wait.
    ::testing::AssertionResult wait_for_line(const std::string& line, double max_seconds);
    // Runs until the channel has sent exactly `bytes` next.
    ::testing::AssertionResult wait_for_bytes(const std::string& bytes, double max_seconds);
    // What has been sent and not yet consumed by a wait.
    std::string unread() const;
    // Cycle at which the frame holding the first byte of the last match began.
    uint64_t last_match_start() const { return match_start_; }

private:
    sim::Board& board_;
    sim::MfsUart& uart_;
    size_t cursor_;  // frames before this index have been consumed
    uint64_t match_start_ = 0;
};

// Runs the board for `seconds` and checks that the LED timer's duty is
// `duty` at the start and is not written with another value, and that the
// LED keeps one state, throughout.
::testing::AssertionResult duty_holds(sim::Board& board, unsigned channel, uint16_t duty, double seconds);

// Puts the CPU on a branch to itself in the erased flash below the image,
// so that running the board lets the models' time pass without the
// firmware's main going on (calls still work from there).
void park_cpu(sim::Board& board);

// Printable form of bytes for messages.
std::string printable(const std::string& bytes);

}  // namespace test
