#include "core/decoder.h"

#include "engine/m0_timing.h"

namespace sim::core {

void decode(uint32_t addr, uint16_t hw, uint16_t hw2, Insn* out) {
    Insn d{};
    d.cyc = thumb_timing(addr, hw, hw2).cycles;
    const uint32_t pc4 = addr + 4;
    const uint8_t lo0 = hw & 7, lo3 = (hw >> 3) & 7, lo6 = (hw >> 6) & 7, r8 = (hw >> 8) & 7;
    // The handler and its operands, in the order Rd (Rt, Rdn or the
    // condition), Rn, Rm, imm (decoder.h).
    auto op = [&](Op o, uint8_t rd = 0, uint8_t rn = 0, uint8_t rm = 0, uint32_t imm = 0) {
        d.op = o;
        d.rd = rd;
        d.rn = rn;
        d.rm = rm;
        d.imm = imm;
    };

    switch (hw >> 11) {
        case 0x00: {  // LSLS #imm; #0 is MOVS Rd, Rm (C unchanged)
            const unsigned sh = (hw >> 6) & 31;
            if (sh)
                op(OP_LSL_I, lo0, 0, lo3, sh);
            else
                op(OP_MOVS_R, lo0, 0, lo3);
            break;
        }
        case 0x01:  // LSRS (immediate); #0 means 32
            op(OP_LSR_I, lo0, 0, lo3, ((hw >> 6) & 31) ? ((hw >> 6) & 31) : 32);
            break;
        case 0x02:  // ASRS (immediate); #0 means 32
            op(OP_ASR_I, lo0, 0, lo3, ((hw >> 6) & 31) ? ((hw >> 6) & 31) : 32);
            break;
        case 0x03:  // ADDS/SUBS (register), ADDS/SUBS (immediate, 3 bits)
            switch ((hw >> 9) & 3) {
                case 0:
                    op(OP_ADDS_R, lo0, lo3, lo6);
                    break;
                case 1:
                    op(OP_SUBS_R, lo0, lo3, lo6);
                    break;
                case 2:
                    op(OP_ADDS_I, lo0, lo3, 0, lo6);
                    break;
                default:
                    op(OP_SUBS_I, lo0, lo3, 0, lo6);
                    break;
            }
            break;
        case 0x04:  // MOVS (immediate)
            op(OP_MOVS_I, r8, 0, 0, hw & 0xFF);
            break;
        case 0x05:  // CMP (immediate)
            op(OP_CMP_I, 0, r8, 0, hw & 0xFF);
            break;
        case 0x06:  // ADDS (immediate, 8 bits)
            op(OP_ADDS_I, r8, r8, 0, hw & 0xFF);
            break;
        case 0x07:  // SUBS (immediate, 8 bits)
            op(OP_SUBS_I, r8, r8, 0, hw & 0xFF);
            break;
        case 0x08:  // data processing (register); special data and branch and exchange
            if ((hw & 0xFC00) == 0x4000) {
                static const Op kDp[16] = {OP_AND, OP_EOR, OP_LSL_R, OP_LSR_R, OP_ASR_R, OP_ADC,
                                           OP_SBC, OP_ROR, OP_TST,   OP_RSB,   OP_CMP_R, OP_CMN,
                                           OP_ORR, OP_MUL, OP_BIC,   OP_MVN};
                op(kDp[(hw >> 6) & 15], lo0, lo0, lo3);
            } else {
                const uint8_t rm = (hw >> 3) & 15;
                const uint8_t rdn = (hw & 7) | ((hw >> 4) & 8);
                switch ((hw >> 8) & 3) {
                    case 0:
                        op(rdn == 15 ? OP_ADD_PC : OP_ADD_HI, rdn, rdn, rm);
                        break;
                    case 1:
                        op(OP_CMP_HI, 0, rdn, rm);
                        break;
                    case 2:
                        op(rdn == 15 ? OP_MOV_PC : OP_MOV_HI, rdn, 0, rm);
                        break;
                    default:
                        // Bits 2:0 should be zero; with any of them set the
                        // encoding is treated as undefined.
                        if (hw & 7)
                            op(OP_UNDEF);
                        else
                            op((hw & 0x80) ? OP_BLX : OP_BX, 0, 0, rm);
                        break;
                }
            }
            break;
        case 0x09:  // LDR (literal)
            op(OP_LDR_LIT, r8, 0, 0, (pc4 & ~3u) + (hw & 0xFF) * 4);
            break;
        case 0x0A:
        case 0x0B: {  // load/store (register offset)
            static const Op kLs[8] = {OP_STR_R, OP_STRH_R, OP_STRB_R, OP_LDRSB_R,
                                      OP_LDR_R, OP_LDRH_R, OP_LDRB_R, OP_LDRSH_R};
            op(kLs[(hw >> 9) & 7], lo0, lo3, lo6);
            break;
        }
        case 0x0C:  // STR (immediate)
            op(OP_STR_I, lo0, lo3, 0, ((hw >> 6) & 31) * 4);
            break;
        case 0x0D:  // LDR (immediate)
            op(OP_LDR_I, lo0, lo3, 0, ((hw >> 6) & 31) * 4);
            break;
        case 0x0E:  // STRB (immediate)
            op(OP_STRB_I, lo0, lo3, 0, (hw >> 6) & 31);
            break;
        case 0x0F:  // LDRB (immediate)
            op(OP_LDRB_I, lo0, lo3, 0, (hw >> 6) & 31);
            break;
        case 0x10:  // STRH (immediate)
            op(OP_STRH_I, lo0, lo3, 0, ((hw >> 6) & 31) * 2);
            break;
        case 0x11:  // LDRH (immediate)
            op(OP_LDRH_I, lo0, lo3, 0, ((hw >> 6) & 31) * 2);
            break;
        case 0x12:  // STR (immediate), SP-relative
            op(OP_STR_SP, r8, 13, 0, (hw & 0xFF) * 4);
            break;
        case 0x13:  // LDR (immediate), SP-relative
            op(OP_LDR_SP, r8, 13, 0, (hw & 0xFF) * 4);
            break;
        case 0x14:  // ADR
            op(OP_ADR, r8, 0, 0, (pc4 & ~3u) + (hw & 0xFF) * 4);
            break;
        case 0x15:  // ADD (SP plus immediate) to a low register
            op(OP_ADD_SP_I, r8, 13, 0, (hw & 0xFF) * 4);
            break;
        case 0x16:
        case 0x17:  // miscellaneous 16-bit instructions
            switch ((hw >> 8) & 15) {
                case 0x0: {  // ADD (SP plus immediate) / SUB (SP minus immediate)
                    const uint32_t imm = (hw & 0x7F) * 4;
                    op(OP_ADD_SUB_SP, 13, 13, 0, (hw & 0x80) ? 0u - imm : imm);
                    break;
                }
                case 0x2: {  // SXTH, SXTB, UXTH, UXTB
                    static const Op kExt[4] = {OP_SXTH, OP_SXTB, OP_UXTH, OP_UXTB};
                    op(kExt[(hw >> 6) & 3], lo0, 0, lo3);
                    break;
                }
                case 0x4:
                case 0x5:  // PUSH
                    // An empty list is unpredictable; we treat it as undefined.
                    if (hw & 0x1FF)
                        op(OP_PUSH, 0, 13, 0, hw & 0x1FF);
                    else
                        op(OP_UNDEF);
                    break;
                case 0x6:  // CPS
                    // CPSIE/CPSID i is 1011 0110 011m 0010: imm is the value
                    // PRIMASK gets (m: 1 for CPSID). Bit 1 (I) selects
                    // PRIMASK; bit 0 (F, FAULTMASK on ARMv7-M) has nothing to
                    // act on here, so without the I bit the instruction does
                    // nothing; bits 3:2 set make the encoding undefined.
                    // 1011 0110 010x (SETEND on other profiles) is undefined.
                    if ((hw & 0xFFEC) != 0xB660)
                        op(OP_UNDEF);
                    else if (hw & 2)
                        op(OP_CPS, 0, 0, 0, (hw >> 4) & 1);
                    else
                        op(OP_NOP, 0, 0, 0, 1);
                    break;
                case 0xA:  // REV, REV16, REVSH
                    switch ((hw >> 6) & 3) {
                        case 0:
                            op(OP_REV, lo0, 0, lo3);
                            break;
                        case 1:
                            op(OP_REV16, lo0, 0, lo3);
                            break;
                        case 3:
                            op(OP_REVSH, lo0, 0, lo3);
                            break;
                        default:
                            op(OP_UNDEF);
                            break;
                    }
                    break;
                case 0xC:
                case 0xD:  // POP
                    if (hw & 0x1FF)
                        op(OP_POP, 0, 13, 0, hw & 0x1FF);
                    else
                        op(OP_UNDEF);
                    break;
                case 0xE:  // BKPT
                    op(OP_BKPT, 0, 0, 0, hw & 0xFF);
                    break;
                case 0xF:
                    // Hints: WFE, WFI and SEV sleep and signal; NOP, YIELD
                    // and the unallocated ones execute as NOP. A non-zero
                    // low nibble is the ARMv7-M IT instruction: undefined
                    // on ARMv6-M.
                    if (hw & 0xF)
                        op(OP_UNDEF);
                    else if (hw == 0xBF20)
                        op(OP_WFE);
                    else if (hw == 0xBF30)
                        op(OP_WFI);
                    else if (hw == 0xBF40)
                        op(OP_SEV);
                    else
                        op(OP_NOP, 0, 0, 0, 1);
                    break;
                default:
                    op(OP_UNDEF);
                    break;  // CBZ/CBNZ space etc.: ARMv7-M only
            }
            break;
        case 0x18:  // STM (STMIA)
            if (hw & 0xFF)
                op(OP_STM, 0, r8, 0, hw & 0xFF);
            else
                op(OP_UNDEF);
            break;
        case 0x19:  // LDM (LDMIA)
            if (hw & 0xFF)
                op(OP_LDM, 0, r8, 0, hw & 0xFF);
            else
                op(OP_UNDEF);
            break;
        case 0x1A:
        case 0x1B: {  // B<cond>, UDF, SVC
            const unsigned cond = (hw >> 8) & 15;
            if (cond == 0xE) {
                op(OP_UNDEF);  // UDF
            } else if (cond == 0xF) {
                op(OP_SVC, 0, 0, 0, hw & 0xFF);
            } else {
                const uint32_t target = pc4 + static_cast<uint32_t>(armv6m::branch_offset_cond(hw));
                op(target == addr ? OP_SELFLOOP_COND : OP_BCOND, cond, 0, 0, target);
            }
            break;
        }
        case 0x1C: {  // B
            const uint32_t target = pc4 + static_cast<uint32_t>(armv6m::branch_offset_b(hw));
            op(target == addr ? OP_SELFLOOP : OP_B, 0xE, 0, 0, target);
            break;
        }
        case 0x1D:
            op(OP_UNDEF);
            break;  // 32-bit encodings 11101: none on ARMv6-M
        default: {  // 11110 / 11111: 32-bit
            if (armv6m::is_bl(hw, hw2)) {
                op(OP_BL, 0, 0, 0, pc4 + static_cast<uint32_t>(armv6m::branch_offset_bl(hw, hw2)));
            } else if ((hw & 0xF800) == 0xF000 && (hw2 & 0xD000) == 0x8000) {
                // Branch and miscellaneous control. Encodings whose should-be
                // bits do not match, or that name a special register ARMv6-M
                // does not have, are unpredictable; they are treated as
                // undefined so that broken code faults where it goes wrong.
                auto sysm_ok = [](unsigned sysm) {
                    return sysm <= 3 || (sysm >= 5 && sysm <= 9) || sysm == 16 || sysm == 20;
                };
                const unsigned sysm = hw2 & 0xFF;
                if ((hw & 0xFFF0) == 0xF380 && (hw2 & 0xFF00) == 0x8800 && sysm_ok(sysm)) {  // MSR
                    const uint8_t rn = hw & 15;
                    if (rn == 13 || rn == 15)
                        op(OP_UNDEF);
                    else
                        op(OP_MSR, 0, rn, 0, sysm);
                } else if (hw == 0xF3EF && (hw2 & 0xF000) == 0x8000 && sysm_ok(sysm)) {  // MRS
                    const uint8_t rd = (hw2 >> 8) & 15;
                    if (rd == 13 || rd == 15)
                        op(OP_UNDEF);
                    else
                        op(OP_MRS, rd, 0, 0, sysm);
                } else if (hw == 0xF3BF && (hw2 & 0xFF00) == 0x8F00 && ((hw2 >> 4) & 15) >= 4 &&
                           ((hw2 >> 4) & 15) <= 6) {  // DSB, DMB, ISB (any option)
                    op(OP_NOP, 0, 0, 0, 2);
                } else {
                    op(OP_UNDEF);
                }
            } else {
                op(OP_UNDEF);
            }
            break;
        }
    }
    *out = d;
}

}  // namespace sim::core
