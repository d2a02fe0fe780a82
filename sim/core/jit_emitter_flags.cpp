// The emitter's flags, storing them and branching on them (jit_emitter.h).
#include "core/jit_emitter.h"

#ifdef GLOWTRIX_JIT

namespace sim::core::compiled {

void Emitter::set_nz(const Xbyak::Reg32& r) {
    result = &r;
    if (!(need & kNZ)) return;
    movsxd(rdx, r);
    mov(qword[rdi + lay.nz], rdx);
}

void Emitter::set_c_carry(bool borrow) {
    if (!(need & kC)) return;
    if (borrow)
        setnc(byte[rdi + lay.cf]);
    else
        setc(byte[rdi + lay.cf]);
}

void Emitter::set_v_overflow() {
    if (!(need & kV)) return;
    seto(byte[rdi + lay.vf]);
}

void Emitter::set_c_bit31(const Xbyak::Reg32& r) {
    if (!(need & kC)) return;
    mov(edx, r);
    shr(edx, 31);
    mov(dword[rdi + lay.cf], edx);
}

namespace {
// x86's condition codes (the low nibble of Jcc, SETcc and CMOVcc).
enum X86Cond : int { kO, kNO, kB, kAE, kE, kNE, kBE, kA, kS, kNS, kP, kNP, kL, kGE, kLE, kG };

// The x86 condition that tells Thumb's condition `cond` from x86's flags
// after `xf` (x86_tells): C is a borrow after a subtraction.
X86Cond x86_cond(XFlags xf, unsigned cond) {
    const bool borrow = xf == XFlags::Sub;
    static constexpr X86Cond kDirect[14] = {kE, kNE, kB, kAE, kS, kNS, kO, kNO, kA, kBE, kGE, kL, kG, kLE};
    if (cond == 0x2) return borrow ? kAE : kB;  // CS
    if (cond == 0x3) return borrow ? kB : kAE;  // CC
    return kDirect[cond];
}
}  // namespace

bool Emitter::jump_x86(XFlags xf, unsigned cond, const Xbyak::Label& to) {
    if (!x86_tells(xf, cond)) return false;
    switch (x86_cond(xf, cond)) {
        case kE: je(to, T_NEAR); break;
        case kNE: jne(to, T_NEAR); break;
        case kB: jb(to, T_NEAR); break;
        case kAE: jae(to, T_NEAR); break;
        case kS: js(to, T_NEAR); break;
        case kNS: jns(to, T_NEAR); break;
        case kO: jo(to, T_NEAR); break;
        case kNO: jno(to, T_NEAR); break;
        case kA: ja(to, T_NEAR); break;   // HI: no borrow and not zero
        case kBE: jbe(to, T_NEAR); break;  // LS
        case kGE: jge(to, T_NEAR); break;
        case kL: jl(to, T_NEAR); break;
        case kG: jg(to, T_NEAR); break;
        default: jle(to, T_NEAR); break;
    }
    return true;
}

bool Emitter::set_if(XFlags xf, unsigned cond, const Xbyak::Operand& to) {
    X86Cond cc;
    if (x86_tells(xf, cond)) {
        cc = x86_cond(xf, cond);
    } else if (cond <= 0x7) {
        // One stored flag: Z (the low word of N and Z), N (its sign), C or V.
        static constexpr int kAt[4] = {0, 1, 0, 2};  // nz, cf, nz, vf
        const int at[3] = {lay.nz, lay.cf, lay.vf};
        const int flag = kAt[cond >> 1];
        if (cond >> 1 == 2)
            cmp(qword[rdi + at[flag]], 0);
        else if (flag == 0)
            cmp(dword[rdi + at[flag]], 0);
        else
            cmp(byte[rdi + at[flag]], 0);
        static constexpr X86Cond kStored[8] = {kE, kNE, kNE, kE, kL, kGE, kNE, kE};
        cc = kStored[cond];
    } else {
        return false;
    }
    switch (cc) {
        case kE: sete(to); break;
        case kNE: setne(to); break;
        case kB: setb(to); break;
        case kAE: setae(to); break;
        case kS: sets(to); break;
        case kNS: setns(to); break;
        case kO: seto(to); break;
        case kNO: setno(to); break;
        case kA: seta(to); break;
        case kBE: setbe(to); break;
        case kGE: setge(to); break;
        case kL: setl(to); break;
        case kG: setg(to); break;
        default: setle(to); break;
    }
    return true;
}

void Emitter::jump_if(unsigned cond, const Xbyak::Label& to) {
    // C and V are read by their low byte, as they are stored (a word read
    // of a byte just stored waits for the store: x86 forwards a store only
    // to a load it contains).
    const Xbyak::Address z32 = dword[rdi + lay.nz], n64 = qword[rdi + lay.nz], c = byte[rdi + lay.cf],
                         v = byte[rdi + lay.vf];
    Xbyak::Label no;
    auto n_into_eax = [&] {
        mov(rax, n64);
        shr(rax, 63);
    };
    switch (cond) {
        case 0x0:  // EQ
            cmp(z32, 0);
            je(to, T_NEAR);
            break;
        case 0x1:  // NE
            cmp(z32, 0);
            jne(to, T_NEAR);
            break;
        case 0x2:  // CS
            cmp(c, 0);
            jne(to, T_NEAR);
            break;
        case 0x3:  // CC
            cmp(c, 0);
            je(to, T_NEAR);
            break;
        case 0x4:  // MI
            cmp(n64, 0);
            jl(to, T_NEAR);
            break;
        case 0x5:  // PL
            cmp(n64, 0);
            jge(to, T_NEAR);
            break;
        case 0x6:  // VS
            cmp(v, 0);
            jne(to, T_NEAR);
            break;
        case 0x7:  // VC
            cmp(v, 0);
            je(to, T_NEAR);
            break;
        case 0x8:  // HI: C and not Z
            cmp(c, 0);
            je(no, T_NEAR);
            cmp(z32, 0);
            jne(to, T_NEAR);
            break;
        case 0x9:  // LS: not C or Z
            cmp(c, 0);
            je(to, T_NEAR);
            cmp(z32, 0);
            je(to, T_NEAR);
            break;
        case 0xA:  // GE: N == V
            n_into_eax();
            cmp(al, v);
            je(to, T_NEAR);
            break;
        case 0xB:  // LT: N != V
            n_into_eax();
            cmp(al, v);
            jne(to, T_NEAR);
            break;
        case 0xC:  // GT: not Z and N == V
            cmp(z32, 0);
            je(no, T_NEAR);
            n_into_eax();
            cmp(al, v);
            je(to, T_NEAR);
            break;
        case 0xD:  // LE: Z or N != V
            cmp(z32, 0);
            je(to, T_NEAR);
            n_into_eax();
            cmp(al, v);
            jne(to, T_NEAR);
            break;
        default:
            jmp(to, T_NEAR);
            break;
    }
    L(no);
}

void Emitter::store_flags(unsigned mask, XFlags xf, const Xbyak::Reg32& res) {
    if (mask & kNZ) {
        movsxd(rdx, res);
        mov(qword[rdi + lay.nz], rdx);
    }
    if (mask & kC) {
        if (xf == XFlags::Sub)
            setnc(byte[rdi + lay.cf]);
        else
            setc(byte[rdi + lay.cf]);
    }
    if (mask & kV) seto(byte[rdi + lay.vf]);
}

void Emitter::redo_flags(const FlagSource& f, unsigned mask) {
    using Op = FlagSource::Op;
    if (f.a_const)
        mov(eax, f.a_imm);
    else
        mov(eax, reg(f.a));
    // The second operand, a constant or its register.
    auto add_op = [&] {
        if (f.b_const)
            add(eax, f.b_imm);
        else
            add(eax, reg(f.b));
    };
    auto sub_op = [&] {
        if (f.b_const)
            sub(eax, f.b_imm);
        else
            sub(eax, reg(f.b));
    };
    switch (f.op) {
        case Op::Result:
            break;
        case Op::Add:
            if (f.undo) sub_op();  // the operand again, from the result
            add_op();
            break;
        case Op::Sub:
            if (f.undo) add_op();
            sub_op();
            break;
        case Op::And:
            and_(eax, reg(f.b));
            break;
        case Op::Shl:
            shl(eax, static_cast<uint8_t>(f.b_imm));
            break;
        case Op::Shr:
            shr(eax, static_cast<uint8_t>(f.b_imm));
            break;
        case Op::Sar:
            sar(eax, static_cast<uint8_t>(f.b_imm));
            break;
    }
    if (mask & kC) {
        if (f.op == Op::Sub)
            setnc(byte[rdi + lay.cf]);
        else
            setc(byte[rdi + lay.cf]);
    }
    if (mask & kV) seto(byte[rdi + lay.vf]);
    if (mask & kNZ) {
        movsxd(rdx, eax);
        mov(qword[rdi + lay.nz], rdx);
    }
}

}  // namespace sim::core::compiled

#endif
