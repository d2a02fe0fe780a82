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
// step sets them again (`need`); the others need not be stored. `after` is
// what is live after each step. A branch that lands on step `lands[i]` of
// the block (0: it leaves, see jit_joins.h) sees what is live there and what
// its condition reads.
struct LiveFlags {
    std::vector<unsigned> need, after;
};
LiveFlags live_flags(const std::vector<JitStep>& steps, const std::vector<size_t>& lands);

// Where the flags of an instruction can be worked out again on an exit path
// instead of being stored when it runs: the same x86 operation done again on
// its operands, still in their registers (or its result, for N and Z). The
// first operand is register `a` (or the constant `a_imm`); with `undo`, `a`
// holds the result and the operand is the result minus the second (for an
// add) or plus it (for a subtraction). The second is register `b` or the
// constant `b_imm`; a shift's amount is b_imm. Without `redo`, only x86's
// own flags right after the instruction tell them (ADCS, SBCS, and forms
// whose operands the result overwrites), at a branch that tests them.
struct FlagSource {
    enum class Op : uint8_t { Result, Add, Sub, And, Shl, Shr, Sar };
    Op op = Op::Result;
    bool redo = true, a_const = false, undo = false, b_const = false;
    uint8_t a = 0, b = 0;
    uint32_t a_imm = 0, b_imm = 0;
    unsigned flags = 0;  // the flags it gives (kNZ, kC, kV)
    unsigned regs = 0;   // the registers it reads, a bit each
};
// False when the instruction's flags have to be stored when it runs. The
// registers may be high ones (CMP with a high register).
bool flag_source(const Insn& d, FlagSource* f);
// The registers an instruction writes, a bit each.
unsigned regs_written(const JitStep& s);
// The flags condition `cond` (B<cond> encoding) reads; N and Z are stored
// together.
unsigned cond_reads(unsigned cond);

// For each step, the live flags it sets that it must store when it runs:
// those a later step reads from the stored flags (a branch that cannot test
// x86's own flags, ADCS, SBCS, a shift by a register for C), those with no
// FlagSource, and those whose source registers a later step overwrites
// while an exit may still see them. The rest are worked out again on each
// way out that may see them.
// `landing`: the steps branches of the block land on (jit_joins.h), where
// every flag live is stored.
std::vector<unsigned> stored_flags(const std::vector<JitStep>& steps, const LiveFlags& live,
                                   const std::vector<bool>& landing);

}  // namespace sim::core::compiled
