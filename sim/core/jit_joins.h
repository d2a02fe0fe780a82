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

}  // namespace sim::core::compiled
