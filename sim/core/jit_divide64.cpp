// libgcc's 64-bit unsigned division with remainder (jit_divide.h): known by
// its code and that of the two routines it calls, and what a call leaves
// behind, worked out by following its paths with the cycles of each.
#include <cstring>
#include <utility>
#include <iterator>

#include "core/jit_divide.h"
#include "core/memory.h"
#include "engine/armv6m.h"

namespace sim::core {

namespace {

// __udivmoddi4(n = r1:r0, d = r3:r2, rp = the word at SP), as gcc compiles
// it for Thumb-1: r4-r11 and LR saved (LR's place holds r11 on the way,
// r11 being saved as LR), the count of leading zeros of d and of n by
// __clzdi2 when d <= n, d shifted up to n's top bit, one subtraction, a
// loop of shift-and-subtract steps leaving the quotient's low bits in n,
// the quotient and the remainder put together, the remainder stored at rp.
// A half-word of 0 stands for either half of a BL (to __clzdi2).
constexpr uint16_t kUdivmoddi4[] = {
    0xB5F0, 0x4657, 0x464E, 0x4645, 0x46DE, 0xB5E0, 0x0004, 0x000D, 0x4692, 0x4699, 0xB083, 0x428B,
    0xD830, 0xD02D, 0x4649, 0x4650, 0x0000, 0x0000, 0x0029, 0x0006, 0x0020, 0x0000, 0x0000, 0x1A33,
    0x4698, 0x3B20, 0xD434, 0x469B, 0x4653, 0x465A, 0x4093, 0x4642, 0x001F, 0x4653, 0x4093, 0x001E,
    0x42AF, 0xD83B, 0x42AF, 0xD100, 0xE079, 0x465B, 0x1BA4, 0x41BD, 0x2B00, 0xDA00, 0xE076, 0x2200,
    0x2300, 0x9200, 0x9301, 0x2301, 0x465A, 0x4093, 0x9301, 0x2301, 0x4642, 0x4093, 0x9300, 0xE029,
    0x4282, 0xD9CF, 0x2200, 0x2300, 0x9200, 0x9301, 0x9B0C, 0x2B00, 0xD001, 0x601C, 0x605D, 0x9800,
    0x9901, 0xB003, 0xBCF0, 0x46BB, 0x46B2, 0x46A9, 0x46A0, 0xBDF0, 0x4642, 0x469B, 0x2320, 0x1A9B,
    0x4652, 0x40DA, 0x4641, 0x0013, 0x464A, 0x408A, 0x0017, 0x4642, 0x431F, 0x4653, 0x4093, 0x001E,
    0x42AF, 0xD9C3, 0x2200, 0x2300, 0x9200, 0x9301, 0x4643, 0x2B00, 0xD0D8, 0x07FB, 0x0872, 0x431A,
    0x4646, 0x087B, 0xE00E, 0x42AB, 0xD101, 0x42A2, 0xD80C, 0x1AA4, 0x419D, 0x2001, 0x1924, 0x416D,
    0x2100, 0x3E01, 0x1824, 0x414D, 0x2E00, 0xD006, 0x42AB, 0xD9EE, 0x3E01, 0x1924, 0x416D, 0x2E00,
    0xD1F8, 0x9800, 0x9901, 0x465B, 0x1900, 0x4169, 0x2B00, 0xDB24, 0x002B, 0x465A, 0x4644, 0x40D3,
    0x002A, 0x40E2, 0x001C, 0x465B, 0x0015, 0x2B00, 0xDB2A, 0x0026, 0x409E, 0x0033, 0x0026, 0x4647,
    0x40BE, 0x0032, 0x1A80, 0x4199, 0x9000, 0x9101, 0xE79E, 0x42A3, 0xD8BC, 0xE782, 0x4642, 0x2320,
    0x2100, 0x1A9B, 0x2200, 0x9100, 0x9201, 0x2201, 0x40DA, 0x9201, 0xE785, 0x4642, 0x2320, 0x1A9B,
    0x002A, 0x4646, 0x409A, 0x0023, 0x40F3, 0x4644, 0x4313, 0x002A, 0x40E2, 0x001C, 0x465B, 0x0015,
    0x2B00, 0xDAD4, 0x4642, 0x002F, 0x2320, 0x0026, 0x4097, 0x1A9B, 0x40DE, 0x003B, 0x4333, 0xE7CD,
};
constexpr unsigned kClzCalls[] = {16, 21};  // the BLs to __clzdi2 (half-word indices)
// __clzdi2(r1:r0): push {r4, lr}; the high word's count, or the low
// word's plus 32 when the high word is 0 (BLs to __clzsi2); pop {r4, pc}.
constexpr uint16_t kClzdi2[] = {0xB510, 0x2900, 0xD103, 0x0000, 0x0000, 0x3020,
                                0xE002, 0x0008, 0x0000, 0x0000, 0xBD10};
constexpr unsigned kClzsiCalls[] = {3, 8};
// __clzsi2(r0): 28 less 16, 8 and 4 for each test of the value against
// 2^16, 2^8 and 2^4 that it is not below (shifting it down), plus a table's
// count for the nibble left; the table (16 bytes) follows the code at a
// word boundary.
constexpr uint16_t kClzsi2[] = {0x211C, 0x2301, 0x041B, 0x4298, 0xD301, 0x0C00, 0x3910, 0x0A1B, 0x4298, 0xD301,
                                0x0A00, 0x3908, 0x091B, 0x4298, 0xD301, 0x0900, 0x3904, 0xA202, 0x5C10, 0x1840,
                                0x4770, 0x46C0, 0x0304, 0x0202, 0x0101, 0x0101, 0x0000, 0x0000, 0x0000, 0x0000};
constexpr uint32_t kClzsiTable = 0x2C;  // the table's offset
constexpr uint8_t kNibbleZeros[16] = {4, 3, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};

// Code at `at` of `n` half-words equal to `want`, the half-word pairs at
// `calls` being BLs that all go to one address (into *to).
bool matches(const uint8_t* mem, uint32_t base, uint32_t size, uint32_t at, const uint16_t* want, size_t n,
             const unsigned* calls, size_t ncalls, uint32_t* to) {
    if (at - base >= size || size - (at - base) < 2 * n) return false;
    const uint8_t* code = mem + (at - base);
    for (size_t i = 0; i < n; ++i) {
        bool bl = false;
        for (size_t k = 0; k < ncalls; ++k) bl = bl || i == calls[k] || i == calls[k] + 1;
        if (!bl && ld16(code + 2 * i) != want[i]) return false;
    }
    for (size_t k = 0; k < ncalls; ++k) {
        const uint32_t pc = at + 2 * calls[k];
        const uint16_t hw1 = ld16(code + 2 * calls[k]), hw2 = ld16(code + 2 * calls[k] + 2);
        if (!armv6m::is_bl(hw1, hw2)) return false;
        const uint32_t target = pc + 4 + static_cast<uint32_t>(armv6m::branch_offset_bl(hw1, hw2));
        if (k == 0)
            *to = target;
        else if (target != *to)
            return false;
    }
    return true;
}

uint32_t lsl(uint32_t x, uint32_t n) {
    n &= 0xFF;
    return n >= 32 ? 0 : x << n;
}
uint32_t lsr(uint32_t x, uint32_t n) {
    n &= 0xFF;
    return n >= 32 ? 0 : x >> n;
}

// __clzsi2(x): the count and its cycles up to its BX LR included.
uint32_t clzsi2(uint32_t x, uint32_t* cycles) {
    uint32_t zeros = 28, c = 3;  // movs, movs, lsls
    for (const uint32_t step : {16u, 8u, 4u}) {
        // (lsrs r3 before the second and third test) cmp, bcc taken; or
        // not taken, lsrs, subs
        if (step != 16) c += 1;
        if (x < (1u << step)) {
            c += 3;
        } else {
            x >>= step;
            zeros -= step;
            c += 4;
        }
    }
    *cycles += c + 6;  // adr, ldrb, adds, bx lr
    return kNibbleZeros[x] + zeros;
}

// __clzdi2(hi:lo) from a BL (its 3 cycles included); `lr` becomes what its
// own BL left in LR.
uint32_t clzdi2(uint32_t lo, uint32_t hi, uint32_t clzdi2_at, uint32_t* lr, uint32_t* cycles) {
    *cycles += 3 + 3 + 1;  // bl; push {r4, lr}; cmp
    uint32_t zeros;
    if (hi) {
        *cycles += 2 + 1 + 3;  // bne taken, movs, bl
        zeros = clzsi2(hi, cycles);
        *lr = (clzdi2_at + 0x14) | 1;
    } else {
        *cycles += 1 + 3;  // bne not taken, bl
        zeros = clzsi2(lo, cycles) + 32;
        *cycles += 1 + 2;  // adds, b
        *lr = (clzdi2_at + 0xA) | 1;
    }
    *cycles += 4;  // pop {r4, pc}
    return zeros;
}

}  // namespace

const JitDivide kJitLongDivide{"__udivmoddi4", false, std::size(kUdivmoddi4), true};

bool jit_long_divide_routine(const uint8_t* mem, uint32_t base, uint32_t size, uint32_t at, JitLongDivide* out) {
    uint32_t clzdi2_at = 0, clzsi2_at = 0;
    if (!matches(mem, base, size, at, kUdivmoddi4, std::size(kUdivmoddi4), kClzCalls, std::size(kClzCalls),
                 &clzdi2_at) ||
        !matches(mem, base, size, clzdi2_at, kClzdi2, std::size(kClzdi2), kClzsiCalls, std::size(kClzsiCalls),
                 &clzsi2_at) ||
        clzsi2_at % 4 != 0 || !matches(mem, base, size, clzsi2_at, kClzsi2, std::size(kClzsi2), nullptr, 0, nullptr))
        return false;
    out->at = at;
    out->clzdi2 = clzdi2_at;
    out->clzsi2 = clzsi2_at;
    return true;
}

std::vector<std::pair<uint32_t, unsigned>> jit_long_divide_code(const JitLongDivide& r) {
    return {{r.at, static_cast<unsigned>(std::size(kUdivmoddi4))},
            {r.clzdi2, static_cast<unsigned>(std::size(kClzdi2))},
            {r.clzsi2, static_cast<unsigned>(kClzsiTable / 2)}};
}

std::vector<std::pair<uint32_t, uint16_t>> jit_long_divide_image(uint32_t at) {
    const uint32_t clzdi2_at = at + 2 * static_cast<uint32_t>(std::size(kUdivmoddi4));
    const uint32_t clzsi2_at = (clzdi2_at + 2 * static_cast<uint32_t>(std::size(kClzdi2)) + 3) & ~3u;
    std::vector<std::pair<uint32_t, uint16_t>> image;
    auto place = [&](uint32_t from, const uint16_t* code, size_t n, const unsigned* calls, size_t ncalls,
                     uint32_t to) {
        for (size_t i = 0; i < n; ++i) image.emplace_back(from + 2 * static_cast<uint32_t>(i), code[i]);
        for (size_t k = 0; k < ncalls; ++k) {
            // BL: S and imm10, then J1, J2 (I1 and I2 each xor not S) and imm11.
            const uint32_t pc = from + 2 * calls[k], off = to - (pc + 4);
            const uint32_t s = off >> 24 & 1, i1 = off >> 23 & 1, i2 = off >> 22 & 1;
            const uint32_t j1 = !i1 ^ s, j2 = !i2 ^ s;
            image[image.size() - n + calls[k]].second = static_cast<uint16_t>(0xF000 | s << 10 | (off >> 12 & 0x3FF));
            image[image.size() - n + calls[k] + 1].second =
                static_cast<uint16_t>(0xD000 | j1 << 13 | j2 << 11 | (off >> 1 & 0x7FF));
        }
    };
    place(at, kUdivmoddi4, std::size(kUdivmoddi4), kClzCalls, std::size(kClzCalls), clzdi2_at);
    place(clzdi2_at, kClzdi2, std::size(kClzdi2), kClzsiCalls, std::size(kClzsiCalls), clzsi2_at);
    place(clzsi2_at, kClzsi2, std::size(kClzsi2), nullptr, 0, 0);
    return image;
}

uint32_t jit_long_divide_worst() {
    // Every path but the loop's is below 300 cycles (the two counts of
    // zeros about 30 each); each of the loop's at most 63 turns at most 18.
    return 300 + 63 * 18;
}

uint32_t jit_long_divide(const JitLongDivide& routine, uint32_t* regs, uint8_t* frame, uint8_t* rem) {
    // frame: the host bytes of [SP - 56, SP + 4); the routine's SP after its
    // pushes and its 12 bytes of locals is at frame + 8.
    uint32_t r[16];
    std::memcpy(r, regs, sizeof r);
    const uint32_t lr_in = r[14];
    uint32_t c = 6 + 4 + 5 + 4 + 1;  // push (5 words); mov x4; push (4); movs, movs, mov, mov; sub sp
    uint8_t* const sp = frame + 8;
    // (push {r4, r5, r6, r7, lr}, then r8, r9, r10 and r11)
    st32(frame + 36, r[4]);
    st32(frame + 40, r[5]);
    st32(frame + 44, r[6]);
    st32(frame + 48, r[7]);
    st32(frame + 52, lr_in);
    st32(frame + 20, r[8]);
    st32(frame + 24, r[9]);
    st32(frame + 28, r[10]);
    st32(frame + 32, r[11]);
    uint32_t lr = r[11];  // mov lr, fp
    const uint32_t r0 = r[0], r1 = r[1];
    uint32_t r2 = r[2], r3 = r[3];
    uint32_t r4 = r0, r5 = r1, r6 = r[6], r7 = r[7], r8 = r[8], fp = r[11];
    const uint32_t sl = r2, r9 = r3;
    uint32_t q_lo = 0, q_hi = 0;
    enum { Zero, Loop, Done } next = Zero;
    c += 2;  // cmp r3, r1; bhi
    bool d_above = r3 > r1;
    if (!d_above) {
        c += 1;  // beq
        if (r3 == r1) {
            c += 1 + 1 + 1;  // (beq taken) cmp r2, r0; bls
            d_above = r2 > r0;
            if (!d_above) c += 1;  // (bls taken)
        }
    } else {
        c += 1;  // (bhi taken)
    }
    if (!d_above) {
        // d <= n: the counts of leading zeros, r4 and the return address
        // pushed by __clzdi2 below the locals (the second call's stay).
        c += 2;  // mov r1, r9; mov r0, sl
        const uint32_t zd = clzdi2(sl, r9, routine.clzdi2, &lr, &c);
        c += 3;  // movs r1, r5; movs r6, r0; movs r0, r4
        const uint32_t zn = clzdi2(r4, r5, routine.clzdi2, &lr, &c);
        st32(frame + 0, r4);
        st32(frame + 4, (routine.at + 0x2E) | 1);
        r8 = zd - zn;  // the shift
        fp = r8 - 32;
        c += 3 + 1;  // subs, mov r8, subs #32; bmi
        uint32_t d_hi, d_lo;
        if (static_cast<int32_t>(fp) >= 0) {
            c += 9;
            d_hi = lsl(sl, fp);
            d_lo = lsl(sl, r8);
            r2 = r8;
        } else {
            c += 1 + 16;  // (bmi taken) and the 64-bit shift
            d_hi = lsl(r9, r8) | lsr(sl, 32 - r8);
            d_lo = lsl(sl, r8);
            r2 = r8;
        }
        r7 = d_hi;
        r6 = d_lo;
        r3 = d_lo;
        // cmp r7, r5, then bhi (to "below") after the first shift, bls
        // (past it) after the second
        c += 2;
        bool below = false;  // n below the shifted d
        if (r7 > r5) {
            if (static_cast<int32_t>(fp) >= 0) c += 1;
            below = true;
        } else {
            if (static_cast<int32_t>(fp) < 0) c += 1;
            c += 2;  // cmp r7, r5; bne
            if (r7 != r5) {
                c += 1;
            } else {
                c += 2 + 2;  // b; cmp r3, r4; bhi
                if (r3 > r4) {
                    c += 1;
                    below = true;
                } else {
                    c += 2;  // b
                }
            }
        }
        if (below) {
            c += 2 + 4;  // movs, movs; str, str
            q_lo = q_hi = 0;
            r2 = r3 = 0;
        } else {
            // n -= d << shift, and the quotient's bit for it.
            c += 3 + 1 + 1;  // mov r3, fp; subs; sbcs; cmp; bge
            const uint64_t n = (uint64_t(r5) << 32 | r4) - (uint64_t(r7) << 32 | r6);
            r4 = static_cast<uint32_t>(n);
            r5 = static_cast<uint32_t>(n >> 32);
            if (static_cast<int32_t>(fp) >= 0) {
                c += 1 + 2 + 4 + 1 + 1 + 1 + 2;  // (bge taken) movs x2; str x2; movs, mov, lsls; str
                q_hi = lsl(1, fp);
            } else {
                c += 2 + 5 + 4 + 2 + 2 + 2;  // b; mov, movs x3, subs, movs; str x2; movs, lsrs; str; b
                q_hi = lsr(1, 32 - r8);
            }
            c += 3 + 2 + 2;  // movs, mov, lsls; str; b
            q_lo = lsl(1, r8);
            r3 = q_lo;
            r2 = r8;
        }
        c += 2 + 1;  // mov r3, r8; cmp; beq
        r3 = r8;
        next = r8 == 0 ? Done : Loop;
        if (next == Done) c += 1;
    }
    if (d_above) {
        c += 2 + 4;  // movs, movs; str, str
        q_lo = q_hi = 0;
        r2 = r3 = 0;
        next = Done;
    }
    if (next == Loop) {
        // d >> 1 in r3:r2, the count in r6; each turn n = 2n - d + 1 when
        // n >= d, else 2n.
        c += 5 + 2;
        r2 = (r7 << 31) | (r6 >> 1);
        r3 = r7 >> 1;
        r6 = r8;
        const uint64_t d = uint64_t(r3) << 32 | r2;
        uint64_t n = uint64_t(r5) << 32 | r4;
        // A turn takes 2 (cmp r3, r5; bls not taken) and, when the high
        // words allow n >= d ("le": bls taken), 4 more (cmp r3, r5; bne
        // taken), or 6 less one for a subtraction when they are equal
        // ("eq": bne not taken, cmp r2, r4; bhi taken or not); then the
        // subtraction's way 11 (its BEQ taken on the last turn: 12) or the
        // shift's 6 (its BNE not taken on the last: 5). The turns' counts
        // are summed outside the loop, which has no branch on the data (the
        // host would mispredict it half the time): which turns subtracted
        // is in n's low bits at the end.
        const uint32_t turns = r6;
        uint32_t les = 0, eqs = 0, eq_takes = 0;
        for (uint32_t turn = turns; turn > 0; --turn) {
            const uint32_t n_hi = static_cast<uint32_t>(n >> 32);
            const uint32_t eq = r3 == n_hi, take = d <= n;
            les += r3 <= n_hi;
            eqs += eq;
            eq_takes += eq & take;
            n = (n << 1) - ((d << 1) & (0 - uint64_t(take))) + take;
        }
        const uint64_t bits = turns >= 64 ? ~0ull : (uint64_t(1) << turns) - 1;
        const uint32_t takes = jit_divide_ones(n & bits), last_take = n & 1;
        c += 8 * turns + 4 * les + 2 * eqs - eq_takes - 1 + 5 * takes + 2 * last_take;
        r4 = static_cast<uint32_t>(n);
        r5 = static_cast<uint32_t>(n >> 32);
        // The quotient plus n; the remainder n's upper part, shifted down.
        c += 4 + 1 + 2 + 1 + 1;  // ldr x2; mov r3, fp; adds, adcs; cmp; blt
        const uint64_t q = (uint64_t(q_hi) << 32 | q_lo) + n;
        uint32_t q0 = static_cast<uint32_t>(q), q1 = static_cast<uint32_t>(q >> 32);
        uint32_t rem_lo, rem_hi;
        if (static_cast<int32_t>(fp) >= 0) {
            c += 10 + 1;  // blt not taken
            rem_lo = lsr(r5, fp);
            rem_hi = lsr(r5, r8);
            c += 3;
            r3 = lsl(rem_lo, fp);
        } else {
            c += 1 + 16 + 1;  // (blt taken) ...; bge not taken
            rem_lo = lsr(r4, r8) | lsl(r5, 32 - r8);
            rem_hi = lsr(r5, r8);
            c += 9 + 2;
            r7 = lsl(rem_hi, r8);
            r3 = r7 | lsr(rem_lo, 32 - r8);
        }
        c += 4 + 2 + 4 + 2;  // movs, mov, lsls, movs; subs, sbcs; str x2; b
        r2 = lsl(rem_lo, r8);
        const uint64_t back = (uint64_t(q1) << 32 | q0) - (uint64_t(r3) << 32 | r2);
        q_lo = static_cast<uint32_t>(back);
        q_hi = static_cast<uint32_t>(back >> 32);
        r4 = rem_lo;
        r5 = rem_hi;
    }
    // The remainder stored, the quotient loaded, everything restored.
    const uint32_t at_sp = ld32(frame + 56);
    c += 2 + 1 + 1;  // ldr r3, [sp, #48]; cmp; beq
    if (at_sp) {
        st32(rem, r4);
        st32(rem + 4, r5);
        c += 4;
    } else {
        c += 1;
    }
    st32(sp, q_lo);
    st32(sp + 4, q_hi);
    c += 4 + 1 + 5 + 4 + 7;  // ldr x2; add sp; pop; mov x4; pop {.., pc}
    regs[0] = q_lo;
    regs[1] = q_hi;
    regs[2] = r2;
    regs[3] = at_sp;
    regs[14] = lr;
    return c;
}

}  // namespace sim::core
