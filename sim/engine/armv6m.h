// The rules of the ARMv6-M architecture that more than one part of the
// simulator needs, written once: the condition codes, AddWithCarry, the
// exception numbers, the EXC_RETURN values, the exception frame and the
// Thumb encodings' lengths and fields. Plain arithmetic on plain values, no
// CPU: both engines, the waiting-loop skip, the stepping logic and the
// board's reports use it.
#pragma once

#include <cstdint>

namespace sim::armv6m {

// --- condition codes ------------------------------------------------------
// ConditionPassed(): condition `cond` (in encoding order; 0xE and 0xF:
// always) on the flags N, Z, C and V.
constexpr bool condition_passed(unsigned cond, bool n, bool z, bool c, bool v) {
    switch (cond) {
        case 0x0: return z;                // EQ
        case 0x1: return !z;               // NE
        case 0x2: return c;                // CS
        case 0x3: return !c;               // CC
        case 0x4: return n;                // MI
        case 0x5: return !n;               // PL
        case 0x6: return v;                // VS
        case 0x7: return !v;               // VC
        case 0x8: return c && !z;          // HI
        case 0x9: return !c || z;          // LS
        case 0xA: return n == v;           // GE
        case 0xB: return n != v;           // LT
        case 0xC: return !z && n == v;     // GT
        case 0xD: return z || n != v;      // LE
        default: return true;              // AL
    }
}
// Which flags a condition reads.
constexpr bool condition_reads_nz(unsigned cond) { return cond != 0x2 && cond != 0x3 && cond != 0x6 && cond != 0x7; }
constexpr bool condition_reads_c(unsigned cond) { return cond == 0x2 || cond == 0x3 || cond == 0x8 || cond == 0x9; }
constexpr bool condition_reads_v(unsigned cond) { return cond >= 0xA || cond == 0x6 || cond == 0x7; }

// --- AddWithCarry -----------------------------------------------------------
// AddWithCarry(x, y, carry_in): the sum and its carry out and signed
// overflow, as 0 or 1. A subtraction x - y is x + NOT(y) + 1.
struct AddResult {
    uint32_t result, carry, overflow;
};
constexpr AddResult add_with_carry(uint32_t x, uint32_t y, uint32_t carry_in) {
    const uint64_t u = uint64_t(x) + y + carry_in;
    const uint32_t r = static_cast<uint32_t>(u);
    return {r, static_cast<uint32_t>(u >> 32), ((x ^ r) & (y ^ r)) >> 31};
}
// The carry and overflow of x + y and of x - y (ADDS, SUBS, CMP, CMN).
constexpr uint32_t add_carry(uint32_t x, uint32_t y) { return x + y < x; }
constexpr uint32_t add_overflow(uint32_t x, uint32_t y) { return (~(x ^ y) & (x ^ (x + y))) >> 31; }
constexpr uint32_t sub_carry(uint32_t x, uint32_t y) { return x >= y; }
constexpr uint32_t sub_overflow(uint32_t x, uint32_t y) { return ((x ^ y) & (x ^ (x - y))) >> 31; }

// --- exceptions ---------------------------------------------------------------
// Exception numbers: IPSR's value while the handler runs.
constexpr unsigned kReset = 1;
constexpr unsigned kNmi = 2;
constexpr unsigned kHardFault = 3;
constexpr unsigned kSvCall = 11;
constexpr unsigned kPendSv = 14;
constexpr unsigned kSysTick = 15;
constexpr unsigned kFirstIrq = 16;  // external interrupt n is 16 + n

// xPSR: flags in 31:28, EPSR.T in 24, IPSR (the exception number) in 8:0;
// bit 9 of a stacked xPSR records that the frame was realigned to 8 bytes.
constexpr uint32_t kXpsrT = 1u << 24;
constexpr uint32_t kIpsrMask = 0x1FF;
constexpr uint32_t kXpsrRealigned = 1u << 9;

// EXC_RETURN: loaded into the PC in handler mode, a value with bits 31:28
// set returns from the exception; these three are the valid ones.
constexpr uint32_t kExcReturnHandler = 0xFFFFFFF1u;    // to handler mode, main stack
constexpr uint32_t kExcReturnThreadMsp = 0xFFFFFFF9u;  // to thread mode, main stack
constexpr uint32_t kExcReturnThreadPsp = 0xFFFFFFFDu;  // to thread mode, process stack
constexpr bool is_exc_return(uint32_t v) { return (v >> 28) == 0xF; }
constexpr bool valid_exc_return(uint32_t v) {
    return v == kExcReturnHandler || v == kExcReturnThreadMsp || v == kExcReturnThreadPsp;
}
constexpr bool exc_return_to_psp(uint32_t v) { return (v & 0xF) == 0xD; }
constexpr bool exc_return_to_handler(uint32_t v) { return (v & 0xF) == 0x1; }
// The EXC_RETURN an exception entry leaves in LR: where it came from.
constexpr uint32_t exc_return_for(bool handler_mode, bool on_psp) {
    return handler_mode ? kExcReturnHandler : on_psp ? kExcReturnThreadPsp : kExcReturnThreadMsp;
}

// The exception frame: eight words stacked at an 8-byte aligned address
// below the stack pointer.
enum FrameWord : unsigned { kFrameR0, kFrameR1, kFrameR2, kFrameR3, kFrameR12, kFrameLr, kFramePc, kFrameXpsr };
constexpr unsigned kFrameWords = 8;
constexpr uint32_t kFrameBytes = 4 * kFrameWords;
constexpr uint32_t kFramePcOffset = 4 * kFramePc;  // where the return address sits
// Where the frame goes for a stack pointer `sp`, and whether it was
// realigned (the xPSR bit it stacks).
constexpr uint32_t frame_address(uint32_t sp) { return ((sp & ~3u) - kFrameBytes) & ~7u; }
constexpr bool frame_realigned(uint32_t sp) { return (sp >> 2) & 1; }
// The stack pointer after unstacking the frame at `frame` with its xPSR.
constexpr uint32_t sp_after_frame(uint32_t frame, uint32_t stacked_xpsr) {
    return frame + kFrameBytes + ((stacked_xpsr & kXpsrRealigned) ? 4 : 0);
}

// --- Thumb encodings ------------------------------------------------------------
// 0b11101, 0b11110 and 0b11111 in bits 15:11 start a 32-bit encoding.
constexpr bool is_32bit(uint16_t hw1) { return (hw1 >> 11) >= 0x1D; }
constexpr unsigned insn_size(uint16_t hw1) { return is_32bit(hw1) ? 4 : 2; }
// Registers in the 8-bit list of LDM, STM, PUSH and POP.
constexpr unsigned popcount8(unsigned v) {
    unsigned n = 0;
    for (v &= 0xFF; v; v &= v - 1) ++n;
    return n;
}
// The branch offsets: B<cond> (imm8), B (imm11), BL (S:I1:I2:imm10:imm11).
constexpr int32_t branch_offset_cond(uint16_t hw) { return static_cast<int8_t>(hw & 0xFF) * 2; }
constexpr int32_t branch_offset_b(uint16_t hw) {
    int32_t off = (hw & 0x7FF) << 1;
    return (off & 0x800) ? off - 0x1000 : off;
}
constexpr int32_t branch_offset_bl(uint16_t hw1, uint16_t hw2) {
    const uint32_t s = (hw1 >> 10) & 1;
    const uint32_t i1 = ~(((hw2 >> 13) & 1) ^ s) & 1;
    const uint32_t i2 = ~(((hw2 >> 11) & 1) ^ s) & 1;
    uint32_t off = (s << 24) | (i1 << 23) | (i2 << 22) | ((hw1 & 0x3FFu) << 12) | ((hw2 & 0x7FFu) << 1);
    if (s) off |= 0xFE000000u;
    return static_cast<int32_t>(off);
}
constexpr bool is_bl(uint16_t hw1, uint16_t hw2) { return (hw1 & 0xF800) == 0xF000 && (hw2 & 0xD000) == 0xD000; }

}  // namespace sim::armv6m
