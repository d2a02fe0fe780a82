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

// Exception timing, the same on both engines.
// Entry: from the instruction boundary at which the exception is taken to
// the first instruction of its handler, 15 cycles (the Cortex-M0+ interrupt
// latency with zero-wait-state memory: eight words stacked, the vector read,
// the pipeline refilled). A late-arriving, more urgent exception that became
// pending during an entry takes it over: its handler starts when the first
// one's would have, and the first stays pending.
constexpr unsigned kExceptionEntryCycles = 15;
// Return: on top of the cycles of the instruction that loads EXC_RETURN into
// the PC (BX 2, POP 3 + N), 10 cycles: eight words unstacked and the pipeline
// refilled. Arm does not state this figure for the M0+; it is ours, from the
// bus transfers the return needs.
constexpr unsigned kExceptionReturnCycles = 10;
// Tail-chaining: an exception return that finds a pending exception able to
// preempt the context it would return to enters it at once, without
// unstacking and stacking again: 6 cycles (vector read and refill; again our
// figure).
constexpr unsigned kTailChainCycles = 6;

}  // namespace sim
