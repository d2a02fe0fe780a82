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
#include <utility>
#include <vector>

namespace sim::core {

struct JitDivide {
    const char* name;
    bool sign;        // __divsi3
    unsigned length;  // half-words of code, up to its BX LR
    bool wide = false;  // the 64-bit routine below (JitLongDivide)
};
// The 64-bit one's entry (the JitLongDivide of each call site says where
// its code lies).
extern const JitDivide kJitLongDivide;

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

// The bits set in `v` (both work out cycles from them, per quotient bit;
// without a population count instruction the builtin is a library call).
inline unsigned jit_divide_ones(uint64_t v) {
    v = v - ((v >> 1) & 0x5555555555555555ull);
    v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<unsigned>((v * 0x0101010101010101ull) >> 56);
}

// libgcc's 64-bit unsigned division with remainder, __udivmoddi4 (which
// __aeabi_uldivmod calls with the remainder's address on the stack), known
// by its code and that of the __clzdi2 and __clzsi2 it calls
// (jit_divide64.cpp): its paths depend on the operands alone, so a call can
// be worked out on the host too, with everything it leaves: r0 to r3 and LR,
// the flags, the words it pushes and its locals below SP, the remainder
// stored, and its cycles.
struct JitLongDivide {
    uint32_t at = 0, clzdi2 = 0, clzsi2 = 0;  // where the three routines start
};
// Whether the code at `at`, in the `size` bytes at `mem` (from address
// `base`), is the routine (and *out where it and the two it calls lie).
bool jit_long_divide_routine(const uint8_t* mem, uint32_t base, uint32_t size, uint32_t at, JitLongDivide* out);
// The code its call may run: (first address, half-words) of each routine.
std::vector<std::pair<uint32_t, unsigned>> jit_long_divide_code(const JitLongDivide& routine);
// What the stack below SP takes (and the word at SP, the remainder's
// address, read), in bytes: [SP - kLongDivideFrame, SP + 4).
constexpr uint32_t kLongDivideFrame = 56;
// A call with a non-zero divisor: `regs` the register file (r0-r11 and LR
// read; r0-r3 and LR written), `frame` the host bytes of [SP - 56, SP + 4),
// `rem` those of the 8 bytes at the remainder's address (or null when the
// address is 0). The flags it leaves are those of CMP of that address with
// 0. Returns its cycles.
uint32_t jit_long_divide(const JitLongDivide& routine, uint32_t* regs, uint8_t* frame, uint8_t* rem);
// The most cycles a call can take.
uint32_t jit_long_divide_worst();
// The three routines laid out from `at` on, each half-word with its address
// (for images that hold them without the toolchain's library).
std::vector<std::pair<uint32_t, uint16_t>> jit_long_divide_image(uint32_t at);

}  // namespace sim::core
