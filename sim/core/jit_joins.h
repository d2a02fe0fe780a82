// Branches that stay inside a block: the conditional branches that land on
// a later step of the same block (an if skipping a few instructions: the
// unrolled steps of libgcc's division, a clamp, a conditional update) jump
// there in compiled code instead of leaving the block. Their cycles: exits
// count the cycles of the path they are on, so where branches land the
// count goes down to the least of the ways there, each way taking the rest
// off the budget as it goes.
#pragma once

#include <cstdint>
#include <vector>

#include "core/jit.h"

namespace sim::core::compiled {

struct Joins {
    std::vector<size_t> to;      // the step branch i lands on (0: it leaves the block)
    std::vector<bool> target;    // a step some branch lands on
    std::vector<uint32_t> at;    // the cycles counted when each step starts
    uint32_t most = 0;           // the cycles of the longest path through the block
};
Joins joins_of(const std::vector<JitStep>& steps);

// Whether conditional branch `i`, which lands on a later step, skips only
// a few plain instructions (an if with no else: a conditional subtraction,
// a clamp, a bit folded in) that the block may run either way and then
// undo when the branch is taken: register operations with no memory
// access, no branch and no write to SP, LR or the PC. Such a branch costs
// the host no jump of its own, which it would mispredict as often as the
// data decides it at random (each step of libgcc's division, a CRC's bit).
bool converts(const std::vector<JitStep>& steps, const Joins& joins, size_t i);
// At most this many instructions skipped.
constexpr size_t kMaxIfBody = 4;

}  // namespace sim::core::compiled
