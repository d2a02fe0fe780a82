#include "engine/m0_timing.h"

#include "engine/armv6m.h"

namespace sim {

using armv6m::popcount8;

ThumbTiming thumb_timing(uint32_t addr, uint16_t hw1, uint16_t hw2) {
    ThumbTiming t{2, 1, false, false, false};

    if (armv6m::is_32bit(hw1)) {
        t.size = 4;
        if (armv6m::is_bl(hw1, hw2)) {
            t.cycles = 3;  // BL
            t.ends_block = true;
        } else {
            // MSR, MRS, DMB, DSB, ISB; anything else is undefined and faults.
            t.cycles = 3;
        }
        return t;
    }

    const unsigned top5 = hw1 >> 11;
    const unsigned top4 = hw1 >> 12;

    if (top4 == 0x5 || (top5 >= 0x09 && top5 <= 0x11) || top4 == 0x9) {
        // LDR literal, load/store register offset, immediate offset, byte,
        // half-word and SP-relative forms.
        t.cycles = 2;
        return t;
    }
    if (top4 == 0xC) {  // LDM / STM
        t.cycles = static_cast<uint8_t>(1 + popcount8(hw1 & 0xFF));
        return t;
    }
    if ((hw1 & 0xFE00) == 0xB400) {  // PUSH
        t.cycles = static_cast<uint8_t>(1 + popcount8(hw1 & 0xFF) + ((hw1 >> 8) & 1));
        return t;
    }
    if ((hw1 & 0xFE00) == 0xBC00) {  // POP
        const bool pc = (hw1 >> 8) & 1;
        t.cycles = static_cast<uint8_t>((pc ? 3 : 1) + popcount8(hw1 & 0xFF));
        t.ends_block = pc;
        return t;
    }
    if ((hw1 & 0xF000) == 0xD000) {
        const unsigned cond = (hw1 >> 8) & 0xF;
        if (cond == 0xF) {  // SVC
            t.ends_block = true;
            return t;
        }
        if (cond == 0xE) {  // UDF
            t.ends_block = true;
            return t;
        }
        const int32_t off = armv6m::branch_offset_cond(hw1);
        t.cond_branch = true;
        t.ends_block = true;
        t.self_loop = (addr + 4 + off) == addr;
        return t;
    }
    if (top5 == 0x1C) {  // B (unconditional)
        const int32_t off = armv6m::branch_offset_b(hw1);
        t.cycles = 2;
        t.ends_block = true;
        t.self_loop = (addr + 4 + off) == addr;
        return t;
    }
    if ((hw1 & 0xFF00) == 0x4700) {  // BX, BLX (register)
        t.cycles = 2;
        t.ends_block = true;
        return t;
    }
    if ((hw1 & 0xFC00) == 0x4400) {  // ADD/MOV (high registers); CMP is 0x45xx
        const unsigned op = (hw1 >> 8) & 3;
        const unsigned rd = (hw1 & 7) | ((hw1 >> 4) & 8);
        if (op != 1 && rd == 15) {
            t.cycles = 2;
            t.ends_block = true;
        }
        return t;
    }
    if ((hw1 & 0xFF00) == 0xBE00) {  // BKPT
        t.ends_block = true;
        return t;
    }
    // Data processing, shifts, MOV/CMP/ADD/SUB immediates, ADR, ADD/SUB SP,
    // extends, REV, CPS, hints: one cycle. MULS with the fast multiplier too.
    return t;
}

}  // namespace sim
