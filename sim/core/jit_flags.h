// Flag liveness in a block: which flags each instruction sets and reads,
// what x86's own flags say after its emitted code, and which of the flags
// it sets something can see (the others need not be stored).
#pragma once

#include <vector>

#include "core/jit.h"

namespace sim::core::compiled {

constexpr unsigned kNZ = 1, kC = 2, kV = 4, kAll = 7;

// The flags an instruction always sets, and those it reads.
unsigned flags_set(unsigned op);
unsigned flags_read(unsigned op);

// What x86's own flags say after the emitted code of an instruction: after
// a subtraction they are Thumb's with C inverted, after an addition Thumb's,
// after a logical operation N and Z, after a shift N, Z and C.
enum class XFlags { None, Sub, Add, Logic, Shift };
XFlags x86_flags(const Insn& d);
// Whether x86's flags after `xf` tell condition `cond` directly.
bool x86_tells(XFlags xf, unsigned cond);

// For each step, the flags it sets that something can see: a later step
// reading them, or any exit (where all flags are visible) before another
// step sets them again (`need`). The others need not be stored. For a step
// followed by a conditional branch, `past` is the part of it seen past the
// branch when it is not taken (the exit of the branch sees them all). A
// branch that lands on step `lands[i]` of the block (0: it leaves, see
// jit_joins.h) sees what is live there and what its condition reads.
struct LiveFlags {
    std::vector<unsigned> need, past;
};
LiveFlags live_flags(const std::vector<JitStep>& steps, const std::vector<size_t>& lands);

}  // namespace sim::core::compiled
