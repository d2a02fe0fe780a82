// libgcc's 32-bit division routines for Thumb-1 (__udivsi3, which
// __aeabi_uidiv and __aeabi_uidivmod reach, and __divsi3, reached by
// __aeabi_idiv and __aeabi_idivmod), known by their code: a core without a
// divide instruction spends most of an ordinary program's arithmetic in
// them. Each is a chain of shift-compare-subtract steps whose path depends
// only on the quotient, so a block can run a call of one as a single host
// division: the registers (r0 to r3, r12), the flags and the cycles are
// those the routine's instructions would leave, worked out from the
// operands (jit_divide.cpp). A division by zero is not done this way: the
// routine's own path to __aeabi_idiv0 runs interpreted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim::core {

struct JitDivide {
    const char* name;
    bool sign;        // __divsi3
    unsigned length;  // half-words of code, up to its BX LR
};

// The routine whose code starts at `code` (`halfwords` of it readable), or
// null.
const JitDivide* jit_divide_routine(const uint8_t* code, size_t halfwords);

// A call's registers: r[0] and r[1] the dividend and the (non-zero) divisor
// on the way in, and r12; on the way out what the routine leaves in r0 to
// r3 and r12, N and Z as the core keeps them (the last result, sign
// extended), C and V as 0 or 1, and the cycles from its first instruction
// to its BX LR included.
struct JitDivided {
    uint32_t r[4];
    uint32_t r12;
    uint32_t c, v;
    uint32_t cycles;
    int64_t nz;
};
void jit_divide(const JitDivide& routine, JitDivided* io);
// The most cycles a call can take.
uint32_t jit_divide_worst(const JitDivide& routine);
// The code the unsigned (or the signed) routine is known by, up to its BX
// LR (for images that hold it without the toolchain's library).
std::vector<uint16_t> jit_divide_code(bool sign);

}  // namespace sim::core
