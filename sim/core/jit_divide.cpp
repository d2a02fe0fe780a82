// libgcc's 32-bit division routines (jit_divide.h), known by their code,
// and what they leave behind as a function of their operands.
#include "core/jit_divide.h"

#include <algorithm>
#include <iterator>

#include "core/memory.h"

namespace sim::core {

namespace {

// The unsigned routine, 127 half-words up to its BX LR. movs r2, #0; then
// tests of n >> 1, 4, 8, 12 and 16 against d pick where to start (bit 3, 7,
// 11 or 15 of the quotient, or straight the last step); a quotient of 16
// bits or more marks r2 with 8 or 16 ones (0xFF000000 or 0xFFFF0000) and
// shifts d left by 8 or 16 bits. Each step k is
//   lsrs r3, r0, #k; cmp r3, r1; bcc 1f; lsls r3, r1, #k; subs r0, r0, r3
//   1: adcs r2, r2
// (the quotient's bit k into r2), and after the step of bit 8 a BCS taken
// while the marks shift out of r2 goes back for the next 8 bits, d shifted
// right by 8. The last step: subs r1, r0, r1; bcs 1f; mov r1, r0;
// 1: adcs r2, r2; mov r0, r2; bx lr.
constexpr uint16_t kUnsigned[] = {
    0x2200, 0x0843, 0x428B, 0xD374, 0x0903, 0x428B, 0xD35F, 0x0A03, 0x428B, 0xD344, 0x0B03, 0x428B,
    0xD328, 0x0C03, 0x428B, 0xD30D, 0x22FF, 0x0209, 0xBA12, 0x0C03, 0x428B, 0xD302, 0x1212, 0x0209,
    0xD065, 0x0B03, 0x428B, 0xD319, 0xE000, 0x0A09, 0x0BC3, 0x428B, 0xD301, 0x03CB, 0x1AC0, 0x4152,
    0x0B83, 0x428B, 0xD301, 0x038B, 0x1AC0, 0x4152, 0x0B43, 0x428B, 0xD301, 0x034B, 0x1AC0, 0x4152,
    0x0B03, 0x428B, 0xD301, 0x030B, 0x1AC0, 0x4152, 0x0AC3, 0x428B, 0xD301, 0x02CB, 0x1AC0, 0x4152,
    0x0A83, 0x428B, 0xD301, 0x028B, 0x1AC0, 0x4152, 0x0A43, 0x428B, 0xD301, 0x024B, 0x1AC0, 0x4152,
    0x0A03, 0x428B, 0xD301, 0x020B, 0x1AC0, 0x4152, 0xD2CD, 0x09C3, 0x428B, 0xD301, 0x01CB, 0x1AC0,
    0x4152, 0x0983, 0x428B, 0xD301, 0x018B, 0x1AC0, 0x4152, 0x0943, 0x428B, 0xD301, 0x014B, 0x1AC0,
    0x4152, 0x0903, 0x428B, 0xD301, 0x010B, 0x1AC0, 0x4152, 0x08C3, 0x428B, 0xD301, 0x00CB, 0x1AC0,
    0x4152, 0x0883, 0x428B, 0xD301, 0x008B, 0x1AC0, 0x4152, 0x0843, 0x428B, 0xD301, 0x004B, 0x1AC0,
    0x4152, 0x1A41, 0xD200, 0x4601, 0x4152, 0x4610, 0x4770,
};
constexpr unsigned kUnsignedLength = sizeof kUnsigned / sizeof kUnsigned[0];

// The signed routine: mov r3, r0; orrs r3, r1; bmi (either negative) ...
constexpr uint16_t kSignedHead[] = {0x4603, 0x430B, 0xD47F};
// ... then, both non-negative, the unsigned routine's code itself; after it
// a branch to the division by zero and the path of a negative operand: the
// magnitudes (negs), the signs in r12 (n's sign in every bit, xor d's in
// bit 0), steps of 6 bits per pass (marks 0xFC000000, 0xFFF00000,
// 0xFFFFC000 or 0xFFFFFF00, d shifted left by 6 to 24), the magnitude of
// the quotient in r2 and of the remainder in r1, and the signs applied:
// mov r3, ip; adcs r2, r2; asrs r3, r3, #1; mov r0, r2; bcc 1f; negs r0, r0;
// cmp r3, #0; 1: bpl 2f; negs r1, r1; 2: bx lr.
constexpr uint16_t kSignedTail[] = {
    0xE05D, 0x0FCA, 0xD000, 0x4249, 0x1003, 0xD300, 0x4240, 0x4053, 0x2200, 0x469C, 0x0903, 0x428B,
    0xD32D, 0x0A03, 0x428B, 0xD312, 0x22FC, 0x0189, 0xBA12, 0x0A03, 0x428B, 0xD30C, 0x0189, 0x1192,
    0x428B, 0xD308, 0x0189, 0x1192, 0x428B, 0xD304, 0x0189, 0xD03A, 0x1192, 0xE000, 0x0989, 0x09C3,
    0x428B, 0xD301, 0x01CB, 0x1AC0, 0x4152, 0x0983, 0x428B, 0xD301, 0x018B, 0x1AC0, 0x4152, 0x0943,
    0x428B, 0xD301, 0x014B, 0x1AC0, 0x4152, 0x0903, 0x428B, 0xD301, 0x010B, 0x1AC0, 0x4152, 0x08C3,
    0x428B, 0xD301, 0x00CB, 0x1AC0, 0x4152, 0x0883, 0x428B, 0xD301, 0x008B, 0x1AC0, 0x4152, 0xD2D9,
    0x0843, 0x428B, 0xD301, 0x004B, 0x1AC0, 0x4152, 0x1A41, 0xD200, 0x4601, 0x4663, 0x4152, 0x105B,
    0x4610, 0xD301, 0x4240, 0x2B00, 0xD500, 0x4249, 0x4770,
};
constexpr unsigned kHead = sizeof kSignedHead / sizeof kSignedHead[0];
constexpr unsigned kTail = sizeof kSignedTail / sizeof kSignedTail[0];

constexpr JitDivide kRoutines[] = {
    {"__udivsi3", false, kUnsignedLength},
    {"__divsi3", true, kHead + kUnsignedLength + kTail},
};

bool same(const uint8_t* code, const uint16_t* want, unsigned n) {
    for (unsigned i = 0; i < n; ++i)
        if (ld16(code + 2 * i) != want[i]) return false;
    return true;
}

// The cycles of the unsigned routine for quotient q, up to its BX LR
// included: a test that falls through takes 3 (lsrs, cmp, bcc), one that
// branches 4; each step 5, one more when its bit is 1 (lsls and subs
// instead of the branch taken); the last step and the return 7.
uint32_t unsigned_cycles(uint32_t q) {
    uint32_t c = 1;  // movs r2, #0
    unsigned steps;
    if (q < 2) {
        c += 4;
        steps = 0;
    } else if (q < 16) {
        c += 3 + 4;
        steps = 3;
    } else if (q < 256) {
        c += 6 + 4;
        steps = 7;
    } else if (q < 4096) {
        c += 9 + 4 + 1;  // (+1: the BCS after bit 8, not taken)
        steps = 11;
    } else if (q < 65536) {
        c += 12 + 4 + 1;
        steps = 15;
    } else {
        // Every test falls through; movs, lsls, rev; lsrs, cmp against d << 8.
        c += 15 + 3 + 2;
        const bool wide = q >= 1u << 24;  // d << 16 and 16 marks: three passes
        c += wide ? 1 + 3 : 2;            // bcc not taken, asrs, lsls, beq; or taken
        const bool high = q >= (wide ? 1u << 28 : 1u << 20);  // the first pass from bit 15, not 11
        c += 2 + (high ? 1 + 2 : 2);      // lsrs, cmp; bcc not taken and b, or taken
        const unsigned passes = wide ? 3 : 2;
        steps = 8 * passes - (high ? 0 : 4) + 7;
        c += 3 * (passes - 1) + 1;  // bcs taken and lsrs between passes, not taken after the last
    }
    return c + 5 * steps + jit_divide_ones(q >> 1) + 5 + 2;
}

// The same for the signed routine's path of a negative operand.
uint32_t negative_cycles(uint32_t q, bool q_negative) {
    // mov, orrs, bmi taken; lsrs, beq or negs; asrs, bcc or negs; eors,
    // movs, mov ip.
    uint32_t c = 4 + 3 + 3 + 3;
    unsigned steps;
    if (q < 16) {
        c += 4 + 1;  // (+1: the BCS after bit 2, not taken)
        steps = 3;
    } else if (q < 256) {
        c += 3 + 4 + 1;
        steps = 7;
    } else {
        c += 3 + 3 + 3 + 2;  // tests not taken; movs, lsls, rev; lsrs, cmp against d << 6
        unsigned passes = 2;
        if (q >= 1u << 14) {
            c += 1 + 2 + 1;  // bcc not taken; lsls, asrs; cmp against d << 12
            ++passes;
            if (q >= 1u << 20) {
                c += 1 + 2 + 1;
                ++passes;
                if (q >= 1u << 26) {
                    c += 1 + 1 + 1 + 1;  // bcc not taken; lsls; beq not taken; asrs; (b below)
                    ++passes;
                }
            }
        }
        c += 2;  // the last bcc taken, or the B
        steps = 6 * passes + 1;
        c += 3 * (passes - 1) + 1;
    }
    // subs, bcs or mov, mov r3, ip, adcs, asrs, mov r0; the quotient's sign
    // (bcc not taken, negs, cmp; or taken), the remainder's (bpl), bx lr.
    return c + 5 * steps + jit_divide_ones(q >> 1) + 7 + (q_negative ? 3 : 2) + 2 + 2;
}

}  // namespace

const JitDivide* jit_divide_routine(const uint8_t* code, size_t halfwords) {
    if (halfwords >= kRoutines[1].length && same(code, kSignedHead, kHead) &&
        same(code + 2 * kHead, kUnsigned, kUnsignedLength) &&
        same(code + 2 * (kHead + kUnsignedLength), kSignedTail, kTail))
        return &kRoutines[1];
    if (halfwords >= kUnsignedLength && same(code, kUnsigned, kUnsignedLength)) return &kRoutines[0];
    return nullptr;
}

uint32_t jit_divide_worst(const JitDivide& r) {
    // The longest paths with every bit of the quotient set: an upper bound.
    const uint32_t plain = unsigned_cycles(~0u);
    return r.sign ? std::max(3 + plain, negative_cycles(~0u, true)) : plain;
}

std::vector<uint16_t> jit_divide_code(bool sign) {
    std::vector<uint16_t> code;
    if (sign) code.assign(std::begin(kSignedHead), std::end(kSignedHead));
    code.insert(code.end(), std::begin(kUnsigned), std::end(kUnsigned));
    if (sign) code.insert(code.end(), std::begin(kSignedTail), std::end(kSignedTail));
    return code;
}

void jit_divide(const JitDivide& r, JitDivided* out) {
    const uint32_t n = out->r[0], d = out->r[1];
    const bool negative = r.sign && ((n | d) >> 31);
    if (!negative) {
        // Unsigned, or both non-negative: r0 the quotient, r1 the
        // remainder, r2 the quotient as it was built, r3 what step 1 left
        // (d << 1 when the quotient's bit 1 is set, else the partial
        // remainder before it shifted right by 1). The last ADCS gives the
        // flags: N and V bit 31 of the quotient, Z for a zero one, C 0 (r2
        // was below 2^31).
        const uint32_t q = n / d;
        out->r[0] = q;
        out->r[1] = n % d;
        out->r[2] = q;
        out->r[3] = (q & 2) ? d << 1 : (n - (q & ~3u) * d) >> 1;
        out->nz = static_cast<int32_t>(q);
        out->c = 0;
        out->v = q >> 31;
        out->cycles = (r.sign ? 3 : 0) + unsigned_cycles(q);
        return;
    }
    const bool n_neg = n >> 31, d_neg = d >> 31;
    const uint32_t un = n_neg ? 0u - n : n, ud = d_neg ? 0u - d : d;
    const uint32_t q = un / ud, rem = un % ud;
    out->r[0] = n_neg != d_neg ? 0u - q : q;
    out->r[1] = n_neg ? 0u - rem : rem;
    out->r[2] = q;
    out->r[3] = n_neg ? ~0u : 0u;
    out->r12 = (n_neg ? ~0u : 0u) ^ (d_neg ? 1u : 0u);
    if (n_neg) {
        // The remainder's NEGS is the last to set them.
        out->nz = static_cast<int32_t>(0u - rem);
        out->c = rem == 0;
        out->v = rem == 0x80000000u;
    } else {
        // CMP r3, #0 with r3 = 0 (the quotient negated before it).
        out->nz = 0;
        out->c = 1;
        out->v = 0;
    }
    out->cycles = negative_cycles(q, n_neg != d_neg);
}

}  // namespace sim::core
