// The emitter's data-processing instructions (jit_emitter.h).
#include "core/jit_emitter.h"

#ifdef GLOWTRIX_JIT

namespace sim::core::compiled {

// r15 reads as the instruction's address plus 4, which is known while emitting, so it becomes an
// immediate.
void Emitter::load(const Xbyak::Reg32& dst, unsigned i, uint32_t pc) {
    if (i == 15)
        mov(dst, pc + 4);
    else
        mov(dst, reg(i));
}

// A register without a host register is read straight from its slot in the register file: x86 is
// little-endian, so the byte or halfword at 4 * i is the low part of the word. Any width other
// than 8 is taken as 16.
void Emitter::extend(const Xbyak::Reg32& dst, unsigned i, unsigned bits, bool sign) {
    if (mapped(i) && bits == 8) {
        if (sign)
            movsx(dst, host(i).cvt8());
        else
            movzx(dst, host(i).cvt8());
        return;
    }
    if (mapped(i)) {
        if (sign)
            movsx(dst, host(i).cvt16());
        else
            movzx(dst, host(i).cvt16());
        return;
    }
    const Xbyak::Address m = bits == 8 ? byte[rdi + static_cast<int>(4 * i)] : word[rdi + static_cast<int>(4 * i)];
    if (sign)
        movsx(dst, m);
    else
        movzx(dst, m);
}

// A known amount goes to shift_by, which needs no branches. Otherwise the count is tested at run
// time: x86 shifts by the count modulo 32 while Thumb uses the whole bottom byte, so counts from
// 32 up take a path of their own.
void Emitter::shift_by_register(const Insn& d) {
    if (amount >= 0) return shift_by(d, static_cast<unsigned>(amount));
    Xbyak::Label big, done;
    mov(eax, reg(d.rdn()));
    mov(ecx, reg(d.rm));
    // The AND also sets x86's zero flag. For a count of 0 the jump to done passes over the code
    // that stores C, so C keeps its value, while N and Z are still taken from the unshifted value.
    and_(ecx, 0xFF);
    jz(done, T_NEAR);
    cmp(ecx, 32);
    jae(big, T_NEAR);
    if (d.op == OP_LSL_R)
        shl(eax, cl);
    else if (d.op == OP_LSR_R)
        shr(eax, cl);
    else
        sar(eax, cl);
    set_c_carry(false);
    jmp(done, T_NEAR);
    L(big);
    if (d.op == OP_ASR_R) {
        set_c_bit31(eax);  // C is the sign, as every bit of the result
        sar(eax, 31);
    } else {
        if (need & kC) {
            // At exactly 32 the bit out is bit 0 (LSL) or bit 31 (LSR).
            if (d.op == OP_LSL_R)
                and_(eax, 1);
            else
                shr(eax, 31);
            // XOR changes x86's flags, so edx is cleared before the compare. A count over 32
            // leaves that 0: LSL of 0x80000001 by 32 stores C = 1, by 33 C = 0, and the result is
            // 0 both times.
            xor_(edx, edx);
            cmp(ecx, 32);
            cmove(edx, eax);
            mov(dword[rdi + lay.cf], edx);
        }
        xor_(eax, eax);
    }
    L(done);
    mov(reg(d.rdn()), eax);
    set_nz();
}

// The amount is known here, so the case is chosen while emitting and the host register is shifted
// in place. An amount of 0 emits no shift and leaves C alone; N and Z are still set at the end.
void Emitter::shift_by(const Insn& d, unsigned n) {
    const Xbyak::Reg32& rd = host(d.rdn());
    if (n == 0) {
    } else if (n < 32) {
        if (d.op == OP_LSL_R)
            shl(rd, static_cast<uint8_t>(n));
        else if (d.op == OP_LSR_R)
            shr(rd, static_cast<uint8_t>(n));
        else if (d.op == OP_ASR_R)
            sar(rd, static_cast<uint8_t>(n));
        else
            ror(rd, static_cast<uint8_t>(n));
        if (d.op == OP_ROR)
            set_c_bit31(rd);
        else
            set_c_carry(false);
    } else if (d.op == OP_ROR) {
        // A rotation by 40 is one by 8. A multiple of 32 leaves the value as it is, but C still
        // becomes its bit 31.
        if (n & 31) ror(rd, static_cast<uint8_t>(n & 31));
        set_c_bit31(rd);
    } else if (d.op == OP_ASR_R) {
        set_c_bit31(rd);
        sar(rd, 31);
    } else {
        // C must be taken before rd is cleared. At 32 it is the last bit shifted out, bit 0 for
        // LSL and bit 31 for LSR; beyond 32 it is 0.
        if (need & kC) {
            mov(edx, rd);
            if (n > 32)
                xor_(edx, edx);
            else if (d.op == OP_LSL_R)
                and_(edx, 1);
            else
                shr(edx, 31);
            mov(dword[rdi + lay.cf], edx);
        }
        xor_(rd, rd);
    }
    set_nz(rd);
}

// The calls that store C and V from x86's flags have to follow the operation with nothing between
// them that changes those flags. MOV, MOVSXD and SETcc leave them alone, which is why results can
// be moved and flags stored in between.
void Emitter::insn(const JitStep& s) {
    const Insn& d = s.d;
    // carry_in tells what x86's carry holds as this instruction begins. It is cleared at once so
    // that a stale value can't reach a later instruction; ADC and SBC are the cases that use it.
    const XFlags carry = carry_in;  // (for this instruction only)
    carry_in = XFlags::None;
    switch (d.op) {
        // The data-processing instructions of Thumb-1 name low registers
        // only, which all live in host registers: they work on them in
        // place, x86's flags then being those of the operation.
        case OP_LSL_I:
        case OP_LSR_I:
        case OP_ASR_I: {
            const Xbyak::Reg32& rd = host(d.rd);
            if (d.rd != d.rm) mov(rd, host(d.rm));
            // x86 takes the count modulo 32, so a shift by 32 would do nothing. The bit shifted
            // out is bit 31 for LSR and ASR alike, and is read before LSR's result of 0 replaces
            // it.
            if (d.imm == 32) {
                set_c_bit31(rd);
                if (d.op == OP_LSR_I)
                    xor_(rd, rd);
                else
                    sar(rd, 31);
            } else {
                if (d.op == OP_LSL_I)
                    shl(rd, static_cast<uint8_t>(d.imm));
                else if (d.op == OP_LSR_I)
                    shr(rd, static_cast<uint8_t>(d.imm));
                else
                    sar(rd, static_cast<uint8_t>(d.imm));
                set_c_carry(false);
            }
            set_nz(rd);
            break;
        }
        case OP_MOVS_R:
            if (d.rd != d.rm) mov(host(d.rd), host(d.rm));
            set_nz(host(d.rd));
            break;
        case OP_ADDS_R:
        case OP_SUBS_R:
        case OP_ADDS_I:
        case OP_SUBS_I: {
            // Rd = Rn + Rm (or Rm + Rn: the same sum and flags), Rn -
            // Rm, Rn +/- imm; a subtraction into Rm is made in eax.
            const bool sub_r = d.op == OP_SUBS_R;
            // In place, moving Rn into Rd would destroy Rm before it is subtracted: SUBS r1, r0,
            // r1 has to read the old r1. With all three the same register no move is made, so that
            // case stays in place.
            const bool in_eax = sub_r && d.rd == d.rm && d.rd != d.rn;
            const Xbyak::Reg32& rd = in_eax ? eax : host(d.rd);
            if (d.op == OP_ADDS_R && d.rd == d.rm) {
                add(rd, host(d.rn));
            } else {
                if (in_eax || d.rd != d.rn) mov(rd, host(d.rn));
                if (d.op == OP_ADDS_R)
                    add(rd, host(d.rm));
                else if (sub_r)
                    sub(rd, host(d.rm));
                else if (d.op == OP_SUBS_I)
                    sub(rd, static_cast<uint32_t>(d.imm));
                else
                    add(rd, static_cast<uint32_t>(d.imm));
            }
            // After a subtraction x86's carry is a borrow, the inverse of Thumb's C: 5 - 3 borrows
            // nothing and stores C = 1, 3 - 5 stores C = 0.
            set_c_carry(sub_r || d.op == OP_SUBS_I);
            set_v_overflow();
            if (in_eax) mov(host(d.rd), eax);
            set_nz(rd);
            break;
        }
        case OP_CMP_I:
            mov(eax, host(d.rn));
            sub(eax, static_cast<uint32_t>(d.imm));
            set_c_carry(true);
            set_v_overflow();
            set_nz();
            break;
        case OP_MOVS_I:
            mov(reg(d.rd), static_cast<uint32_t>(d.imm));
            // The quadword is a non-negative number as it stands, so no sign extension is needed:
            // N is clear, and Z is set just for 0.
            if (need & kNZ) mov(qword[rdi + lay.nz], static_cast<uint32_t>(d.imm));  // imm is 0..255
            break;
        case OP_AND:
        case OP_EOR:
        case OP_ORR:
        case OP_MUL: {
            const Xbyak::Reg32& rd = host(d.rdn());
            if (d.op == OP_AND)
                and_(rd, host(d.rm));
            else if (d.op == OP_EOR)
                xor_(rd, host(d.rm));
            else if (d.op == OP_ORR)
                or_(rd, host(d.rm));
            else
                imul(rd, host(d.rm));
            // N and Z come from the value in rd and not from x86's sign and zero flags, which IMUL
            // leaves undefined. C and V keep their values.
            set_nz(rd);
            break;
        }
        case OP_TST:
            mov(eax, reg(d.rn));
            and_(eax, reg(d.rm));
            set_nz();
            break;
        case OP_BIC:
            mov(edx, reg(d.rm));
            not_(edx);
            mov(eax, reg(d.rdn()));
            and_(eax, edx);
            mov(reg(d.rdn()), eax);
            set_nz();
            break;
        case OP_MVN:
            mov(eax, reg(d.rm));
            not_(eax);
            mov(reg(d.rdn()), eax);
            set_nz();
            break;
        case OP_ADC:
        case OP_SBC: {
            // x86's carry as ADC wants it (C) or SBB (a borrow: not C).
            const bool borrow = d.op == OP_SBC;
            mov(eax, reg(d.rdn()));
            if (carry == XFlags::Add || carry == XFlags::Shift) {
                if (borrow) cmc();  // (x86's carry is C)
            } else if (carry == XFlags::Sub) {
                if (!borrow) cmc();  // (it is a borrow)
            } else {
                // C read by its low byte, as it is stored (see jump_if):
                // the compare sets x86's carry when C is 0.
                cmp(byte[rdi + lay.cf], 1);
                if (!borrow) cmc();
            }
            // SBC of 5 and 3 with C = 0: the borrow in is 1, the result is 1, and as nothing is
            // borrowed C becomes 1.
            if (borrow)
                sbb(eax, reg(d.rm));
            else
                adc(eax, reg(d.rm));
            set_c_carry(borrow);
            set_v_overflow();
            mov(reg(d.rdn()), eax);
            set_nz();
            break;
        }
        case OP_ROR: {
            if (amount >= 0) {
                shift_by(d, static_cast<unsigned>(amount));
                break;
            }
            // By the bottom byte of Rm: 0 keeps C; otherwise C is bit 31
            // of the result (x86 rotates by the count modulo 32 too).
            Xbyak::Label keep;
            mov(eax, reg(d.rdn()));
            mov(ecx, reg(d.rm));
            and_(ecx, 0xFF);
            jz(keep, T_NEAR);
            ror(eax, cl);
            // At a count such as 32 x86 rotates by 0 and leaves its carry as it was, so C is taken
            // from the result instead.
            set_c_bit31();
            L(keep);
            mov(reg(d.rdn()), eax);
            set_nz();
            break;
        }
        case OP_RSB:
            // In 0 - Rm, C ends up set only for Rm = 0, the one value that borrows nothing, and V
            // only for 0x80000000, whose negative doesn't fit in 32 bits.
            xor_(eax, eax);
            sub(eax, reg(d.rm));
            set_c_carry(true);
            set_v_overflow();
            mov(reg(d.rd), eax);
            set_nz();
            break;
        case OP_CMP_R:
        case OP_CMN:
            mov(eax, reg(d.rn));
            if (d.op == OP_CMP_R)
                sub(eax, reg(d.rm));
            else
                add(eax, reg(d.rm));
            set_c_carry(d.op == OP_CMP_R);
            set_v_overflow();
            set_nz();
            break;
        case OP_ADD_HI:
            // Rdn += Rm in place when one of the two lives in a host
            // register (x86 adds a register to memory or memory to a
            // register), else through eax.
            if (d.rm == 15) {
                // This form of ADD sets no flags in Thumb, so none are stored, whatever x86's ADD
                // leaves behind.
                add(reg(d.rd), s.pc + 4);
            } else if (mapped(d.rd) || mapped(d.rm)) {
                add(reg(d.rd), reg(d.rm));
            } else {
                mov(eax, reg(d.rn));
                add(eax, reg(d.rm));
                mov(reg(d.rd), eax);
            }
            break;
        case OP_MOV_HI:
            if (d.rm == 15)
                mov(reg(d.rd), s.pc + 4);
            else if (mapped(d.rd) || mapped(d.rm))
                mov(reg(d.rd), reg(d.rm));
            else {
                mov(eax, reg(d.rm));
                mov(reg(d.rd), eax);
            }
            break;
        case OP_CMP_HI:
            // Either operand may be the PC: load handles it for Rn, and the constant below does
            // for Rm.
            load(eax, d.rn, s.pc);
            if (d.rm == 15)
                sub(eax, s.pc + 4);
            else
                sub(eax, reg(d.rm));
            set_c_carry(true);
            set_v_overflow();
            set_nz();
            break;
        // d.imm is already the value the register gets, so the emitted code reads no memory for
        // it.
        case OP_LDR_LIT:
        case OP_ADR:
            mov(reg(d.rd), static_cast<uint32_t>(d.imm));
            break;
        case OP_ADD_SP_I:
            mov(eax, reg(13));
            add(eax, static_cast<uint32_t>(d.imm));
            mov(reg(d.rd), eax);
            break;
        case OP_ADD_SUB_SP:
            // The sum wraps at 32 bits, so a negative imm subtracts: -8 is added as 0xFFFFFFF8.
            add(reg(13), static_cast<uint32_t>(d.imm));
            break;
        case OP_SXTH:
            extend(eax, d.rm, 16, true);
            mov(reg(d.rd), eax);
            break;
        case OP_SXTB:
            extend(eax, d.rm, 8, true);
            mov(reg(d.rd), eax);
            break;
        case OP_UXTH:
            extend(eax, d.rm, 16, false);
            mov(reg(d.rd), eax);
            break;
        case OP_UXTB:
            extend(eax, d.rm, 8, false);
            mov(reg(d.rd), eax);
            break;
        case OP_REV:
            mov(eax, reg(d.rm));
            bswap(eax);
            mov(reg(d.rd), eax);
            break;
        case OP_REV16:
            // 0x11223344 becomes 0x44332211 by BSWAP and 0x22114433 by the rotation: the bytes
            // trade places inside each halfword, and the halfwords stay where they were.
            mov(eax, reg(d.rm));
            bswap(eax);
            ror(eax, 16);
            mov(reg(d.rd), eax);
            break;
        case OP_REVSH:
            mov(eax, reg(d.rm));
            // For 0x00001280 the rotation makes AX 0x8012, and the sign extension gives
            // 0xFFFF8012. The top half of Rm has no effect.
            rol(ax, 8);
            movsx(eax, ax);
            mov(reg(d.rd), eax);
            break;
        case OP_LSL_R:
        case OP_LSR_R:
        case OP_ASR_R:
            shift_by_register(d);
            break;
        default:  // OP_NOP
            break;
    }
}

}  // namespace sim::core::compiled

#endif
