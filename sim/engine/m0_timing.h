// Cortex-M0+ instruction timings (zero wait-state memory, fast multiplier).
//
// Both engines take their cycle counts from here, so the per-block count of
// the Unicorn engine and the per-instruction count of our own core agree by
// construction on the static part; the one dynamic part is the extra cycle
// of a taken conditional branch.
#pragma once

#include <cstdint>

namespace sim {

struct ThumbTiming {
    uint8_t size;         // 2 or 4 bytes
    uint8_t cycles;       // cycles when it does not branch (or always branches)
    bool cond_branch;     // B<cond>: one more cycle when taken
    bool ends_block;      // changes the flow of control (branch, PC write, SVC...)
    bool self_loop;       // a branch to its own address ("b .")
};

// Timing of the instruction whose first half-word is `hw1` (and second half
// word `hw2` for 32-bit encodings) at address `addr`.
ThumbTiming thumb_timing(uint32_t addr, uint16_t hw1, uint16_t hw2);

// Cycles taken by exception entry (worst case of the core).
constexpr unsigned kExceptionEntryCycles = 15;

}  // namespace sim
