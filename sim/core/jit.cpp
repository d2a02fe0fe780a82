// The block compiler (jit.h): Thumb to x86-64 through Xbyak.
//
// Register use in the compiled code: rdi holds the address of r0 (the
// register file), rsi the cycles left before the limit, r8 the cycles of
// the turns run so far (a block that branches back to its start runs on
// inside); eax, ecx and edx are scratch. Each
// Thumb instruction becomes the x86 instruction of the same operation on
// the register file in memory; x86 computes N, Z, C and V the way Thumb
// does for add, add with carry, shifts and rotations, and C inverted for
// subtractions (a borrow), which is stored as it is meant.
#include "core/jit.h"

#include <algorithm>
#include <deque>

#if defined(__x86_64__) && __has_include(<xbyak/xbyak.h>)
#define GLOWTRIX_JIT 1
#include <xbyak/xbyak.h>
#endif

namespace sim::core {

bool Jit::supported(const Insn& d) {
    switch (d.op) {
        case OP_LSL_I:
        case OP_LSR_I:
        case OP_ASR_I:
        case OP_MOVS_R:
        case OP_ADDS_R:
        case OP_SUBS_R:
        case OP_ADDS_I:
        case OP_SUBS_I:
        case OP_MOVS_I:
        case OP_CMP_I:
        case OP_AND:
        case OP_EOR:
        case OP_ORR:
        case OP_BIC:
        case OP_MVN:
        case OP_TST:
        case OP_MUL:
        case OP_ADC:
        case OP_SBC:
        case OP_ROR:
        case OP_RSB:
        case OP_CMP_R:
        case OP_CMN:
        case OP_ADD_HI:
        case OP_MOV_HI:
        case OP_CMP_HI:
        case OP_LDR_LIT:
        case OP_ADR:
        case OP_ADD_SP_I:
        case OP_ADD_SUB_SP:
        case OP_SXTH:
        case OP_SXTB:
        case OP_UXTH:
        case OP_UXTB:
        case OP_REV:
        case OP_BCOND:
        case OP_B:
        case OP_BL:
            return true;
        case OP_NOP:
            return d.imm == 1;  // the 16-bit hints (the barriers are 32-bit)
        default:
            return memory(d);
    }
}

bool Jit::memory(const Insn& d) {
    switch (d.op) {
        case OP_LDR_I:
        case OP_LDR_R:
        case OP_LDR_SP:
        case OP_LDRB_I:
        case OP_LDRB_R:
        case OP_LDRH_I:
        case OP_LDRH_R:
        case OP_LDRSB_R:
        case OP_LDRSH_R:
        case OP_STR_I:
        case OP_STR_R:
        case OP_STR_SP:
        case OP_STRB_I:
        case OP_STRB_R:
        case OP_STRH_I:
        case OP_STRH_R:
            return true;
        default:
            return false;
    }
}

#ifdef GLOWTRIX_JIT

namespace {

constexpr unsigned kNZ = 1, kC = 2, kV = 4, kAll = 7;

// The flags an instruction always sets, and those it reads.
unsigned flags_set(unsigned op) {
    switch (op) {
        case OP_LSL_I:
        case OP_LSR_I:
        case OP_ASR_I:
            return kNZ | kC;
        case OP_MOVS_R:
        case OP_MOVS_I:
        case OP_AND:
        case OP_EOR:
        case OP_ORR:
        case OP_BIC:
        case OP_MVN:
        case OP_TST:
        case OP_MUL:
        case OP_ROR:  // and C, unless the amount is 0
            return kNZ;
        case OP_ADDS_R:
        case OP_SUBS_R:
        case OP_ADDS_I:
        case OP_SUBS_I:
        case OP_CMP_I:
        case OP_ADC:
        case OP_SBC:
        case OP_RSB:
        case OP_CMP_R:
        case OP_CMN:
        case OP_CMP_HI:
            return kAll;
        default:
            return 0;
    }
}
unsigned flags_read(unsigned op) {
    return op == OP_ADC || op == OP_SBC ? kC : 0;
}

// For each step, the flags it sets that something can see: a later step
// reading them, or any exit (where all flags are visible) before another
// step sets them again. The others need not be stored.
std::vector<unsigned> live_flags(const std::vector<JitStep>& steps) {
    std::vector<unsigned> need(steps.size(), 0);
    unsigned live = kAll;
    for (size_t i = steps.size(); i-- > 0;) {
        const unsigned op = steps[i].d.op;
        if (op == OP_BCOND || op == OP_B || op == OP_BL || Jit::memory(steps[i].d)) {
            live = kAll;  // an exit, or one before this instruction
            continue;
        }
        const unsigned set = flags_set(op);
        need[i] = (set | (op == OP_ROR ? kC : 0)) & live;
        live = (live & ~set) | flags_read(op);
    }
    return need;
}

constexpr size_t kBufferSize = size_t(4) << 20;
// The most code one instruction can need, with its exit, with margin.
constexpr size_t kMaxInsnCode = 128;

class Emitter : public Xbyak::CodeGenerator {
public:
    Emitter() : Xbyak::CodeGenerator(kBufferSize) {}

    JitLayout lay{};
    // The flags the instruction being emitted must store (see live_flags).
    unsigned need = 0;

    Xbyak::Address reg(unsigned i) { return dword[rdi + static_cast<int>(4 * i)]; }

    // An operand as the PC-relative rules read it: the PC reads as the
    // instruction's address + 4.
    void load(const Xbyak::Reg32& dst, unsigned i, uint32_t pc) {
        if (i == 15)
            mov(dst, pc + 4);
        else
            mov(dst, reg(i));
    }
    void set_nz() {
        if (!(need & kNZ)) return;
        movsxd(rdx, eax);
        mov(qword[rdi + lay.nz], rdx);
    }
    // C from x86's carry (inverted: from a borrow).
    void set_c_carry(bool borrow) {
        if (!(need & kC)) return;
        if (borrow)
            setnc(dl);
        else
            setc(dl);
        movzx(edx, dl);
        mov(dword[rdi + lay.cf], edx);
    }
    void set_v_overflow() {
        if (!(need & kV)) return;
        seto(dl);
        movzx(edx, dl);
        mov(dword[rdi + lay.vf], edx);
    }
    // C as bit 31 of eax (eax kept).
    void set_c_bit31() {
        if (!(need & kC)) return;
        mov(edx, eax);
        shr(edx, 31);
        mov(dword[rdi + lay.cf], edx);
    }
    // Jumps to `to` when condition `cond` (B<cond> encoding) holds on the
    // stored flags.
    void jump_if(unsigned cond, const Xbyak::Label& to) {
        const Xbyak::Address z32 = dword[rdi + lay.nz], n64 = qword[rdi + lay.nz], c = dword[rdi + lay.cf],
                             v = dword[rdi + lay.vf];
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
                cmp(eax, v);
                je(to, T_NEAR);
                break;
            case 0xB:  // LT: N != V
                n_into_eax();
                cmp(eax, v);
                jne(to, T_NEAR);
                break;
            case 0xC:  // GT: not Z and N == V
                cmp(z32, 0);
                je(no, T_NEAR);
                n_into_eax();
                cmp(eax, v);
                je(to, T_NEAR);
                break;
            case 0xD:  // LE: Z or N != V
                cmp(z32, 0);
                je(to, T_NEAR);
                n_into_eax();
                cmp(eax, v);
                jne(to, T_NEAR);
                break;
            default:
                jmp(to, T_NEAR);
                break;
        }
        L(no);
    }

    // A load or store: in the data window, aligned (and a store not to
    // code), or else to `out` (leaving the block before the instruction).
    void access(const Insn& d, const Xbyak::Label& out) {
        unsigned size = 4;
        bool store = false, sign = false, reg_offset = false;
        switch (d.op) {
            case OP_LDR_R: reg_offset = true; break;
            case OP_LDRB_I: size = 1; break;
            case OP_LDRB_R: size = 1; reg_offset = true; break;
            case OP_LDRH_I: size = 2; break;
            case OP_LDRH_R: size = 2; reg_offset = true; break;
            case OP_LDRSB_R: size = 1; sign = true; reg_offset = true; break;
            case OP_LDRSH_R: size = 2; sign = true; reg_offset = true; break;
            case OP_STR_I: case OP_STR_SP: store = true; break;
            case OP_STR_R: store = true; reg_offset = true; break;
            case OP_STRB_I: size = 1; store = true; break;
            case OP_STRB_R: size = 1; store = true; reg_offset = true; break;
            case OP_STRH_I: size = 2; store = true; break;
            case OP_STRH_R: size = 2; store = true; reg_offset = true; break;
            default: break;  // LDR_I, LDR_SP
        }
        mov(eax, reg(d.b));
        if (reg_offset)
            add(eax, reg(d.c));
        else if (d.imm)
            add(eax, static_cast<uint32_t>(d.imm));
        if (size > 1) {
            test(eax, size - 1);
            jnz(out, T_NEAR);
        }
        sub(eax, dword[rdi + (store ? lay.wbase : lay.rbase)]);
        cmp(eax, dword[rdi + (store ? lay.wsize : lay.rsize)]);
        jae(out, T_NEAR);
        mov(rdx, qword[rdi + (store ? lay.wmem : lay.rmem)]);
        if (store) {
            cmp(qword[rdi + lay.wcode], 0);
            jne(out, T_NEAR);
            mov(ecx, reg(d.a));
            if (size == 4)
                mov(dword[rdx + rax], ecx);
            else if (size == 2)
                mov(word[rdx + rax], cx);
            else
                mov(byte[rdx + rax], cl);
            return;
        }
        if (size == 4)
            mov(ecx, dword[rdx + rax]);
        else if (size == 2 && sign)
            movsx(ecx, word[rdx + rax]);
        else if (size == 2)
            movzx(ecx, word[rdx + rax]);
        else if (sign)
            movsx(ecx, byte[rdx + rax]);
        else
            movzx(ecx, byte[rdx + rax]);
        mov(reg(d.a), ecx);
    }

    // One instruction that is not a branch.
    void insn(const JitStep& s) {
        const Insn& d = s.d;
        switch (d.op) {
            case OP_LSL_I:
                mov(eax, reg(d.b));
                shl(eax, static_cast<uint8_t>(d.imm));
                set_c_carry(false);
                mov(reg(d.a), eax);
                set_nz();
                break;
            case OP_LSR_I:
            case OP_ASR_I:
                mov(eax, reg(d.b));
                if (d.imm == 32) {
                    set_c_bit31();
                    if (d.op == OP_LSR_I)
                        xor_(eax, eax);
                    else
                        sar(eax, 31);
                } else {
                    if (d.op == OP_LSR_I)
                        shr(eax, static_cast<uint8_t>(d.imm));
                    else
                        sar(eax, static_cast<uint8_t>(d.imm));
                    set_c_carry(false);
                }
                mov(reg(d.a), eax);
                set_nz();
                break;
            case OP_MOVS_R:
                mov(eax, reg(d.b));
                mov(reg(d.a), eax);
                set_nz();
                break;
            case OP_ADDS_R:
            case OP_SUBS_R:
            case OP_ADDS_I:
            case OP_SUBS_I:
            case OP_CMP_I: {
                const bool is_sub = d.op == OP_SUBS_R || d.op == OP_SUBS_I || d.op == OP_CMP_I;
                mov(eax, reg(d.b));
                if (d.op == OP_ADDS_R)
                    add(eax, reg(d.c));
                else if (d.op == OP_SUBS_R)
                    sub(eax, reg(d.c));
                else if (is_sub)
                    sub(eax, static_cast<uint32_t>(d.imm));
                else
                    add(eax, static_cast<uint32_t>(d.imm));
                set_c_carry(is_sub);
                set_v_overflow();
                if (d.op != OP_CMP_I) mov(reg(d.a), eax);
                set_nz();
                break;
            }
            case OP_MOVS_I:
                mov(reg(d.a), static_cast<uint32_t>(d.imm));
                if (need & kNZ) mov(qword[rdi + lay.nz], static_cast<uint32_t>(d.imm));  // imm is 0..255
                break;
            case OP_AND:
            case OP_EOR:
            case OP_ORR:
            case OP_TST:
            case OP_MUL:
                mov(eax, reg(d.a));
                if (d.op == OP_AND || d.op == OP_TST)
                    and_(eax, reg(d.c));
                else if (d.op == OP_EOR)
                    xor_(eax, reg(d.c));
                else if (d.op == OP_ORR)
                    or_(eax, reg(d.c));
                else
                    imul(eax, reg(d.c));
                if (d.op != OP_TST) mov(reg(d.a), eax);
                set_nz();
                break;
            case OP_BIC:
                mov(ecx, reg(d.c));
                not_(ecx);
                mov(eax, reg(d.a));
                and_(eax, ecx);
                mov(reg(d.a), eax);
                set_nz();
                break;
            case OP_MVN:
                mov(eax, reg(d.c));
                not_(eax);
                mov(reg(d.a), eax);
                set_nz();
                break;
            case OP_ADC:
            case OP_SBC:
                mov(eax, reg(d.a));
                if (d.op == OP_ADC) {
                    bt(dword[rdi + lay.cf], 0);  // x86 carry = C
                    adc(eax, reg(d.c));
                } else {
                    cmp(dword[rdi + lay.cf], 1);  // x86 carry = not C, the borrow
                    sbb(eax, reg(d.c));
                }
                set_c_carry(d.op == OP_SBC);
                set_v_overflow();
                mov(reg(d.a), eax);
                set_nz();
                break;
            case OP_ROR: {
                // By the bottom byte of Rm: 0 keeps C; otherwise C is bit 31
                // of the result (x86 rotates by the count modulo 32 too).
                Xbyak::Label keep;
                mov(eax, reg(d.a));
                mov(ecx, reg(d.c));
                and_(ecx, 0xFF);
                jz(keep, T_NEAR);
                ror(eax, cl);
                set_c_bit31();
                L(keep);
                mov(reg(d.a), eax);
                set_nz();
                break;
            }
            case OP_RSB:
                xor_(eax, eax);
                sub(eax, reg(d.c));
                set_c_carry(true);
                set_v_overflow();
                mov(reg(d.a), eax);
                set_nz();
                break;
            case OP_CMP_R:
            case OP_CMN:
                mov(eax, reg(d.a));
                if (d.op == OP_CMP_R)
                    sub(eax, reg(d.c));
                else
                    add(eax, reg(d.c));
                set_c_carry(d.op == OP_CMP_R);
                set_v_overflow();
                set_nz();
                break;
            case OP_ADD_HI:
                load(eax, d.b, s.pc);
                load(ecx, d.c, s.pc);
                add(eax, ecx);
                mov(reg(d.a), eax);
                break;
            case OP_MOV_HI:
                load(eax, d.c, s.pc);
                mov(reg(d.a), eax);
                break;
            case OP_CMP_HI:
                load(eax, d.b, s.pc);
                load(ecx, d.c, s.pc);
                sub(eax, ecx);
                set_c_carry(true);
                set_v_overflow();
                set_nz();
                break;
            case OP_LDR_LIT:
            case OP_ADR:
                mov(reg(d.a), static_cast<uint32_t>(d.imm));
                break;
            case OP_ADD_SP_I:
                mov(eax, reg(13));
                add(eax, static_cast<uint32_t>(d.imm));
                mov(reg(d.a), eax);
                break;
            case OP_ADD_SUB_SP:
                add(reg(13), static_cast<uint32_t>(d.imm));
                break;
            case OP_SXTH:
                movsx(eax, word[rdi + static_cast<int>(4 * d.c)]);
                mov(reg(d.a), eax);
                break;
            case OP_SXTB:
                movsx(eax, byte[rdi + static_cast<int>(4 * d.c)]);
                mov(reg(d.a), eax);
                break;
            case OP_UXTH:
                movzx(eax, word[rdi + static_cast<int>(4 * d.c)]);
                mov(reg(d.a), eax);
                break;
            case OP_UXTB:
                movzx(eax, byte[rdi + static_cast<int>(4 * d.c)]);
                mov(reg(d.a), eax);
                break;
            case OP_REV:
                mov(eax, reg(d.c));
                bswap(eax);
                mov(reg(d.a), eax);
                break;
            default:  // OP_NOP
                break;
        }
    }
};

}  // namespace

class JitBuffer {
public:
    Emitter gen;
};

bool Jit::available() {
    return true;
}

Jit::Jit(JitLayout layout) : layout_(layout) {}
Jit::~Jit() = default;

void Jit::reset() {
    if (buf_) buf_->gen.reset();
}

Jit::Fn Jit::compile(const std::vector<JitStep>& steps, uint32_t end_pc, uint32_t* worst) {
    if (!buf_) {
        buf_ = std::make_unique<JitBuffer>();
        buf_->gen.lay = layout_;
    }
    Emitter& g = buf_->gen;
    if (g.getSize() + (steps.size() + 2) * kMaxInsnCode > kBufferSize) return nullptr;
    g.align(16);
    const Fn fn = reinterpret_cast<Fn>(const_cast<uint8_t*>(g.getCurr()));
    // Every exit is placed after the straight path, once the longest path
    // is known: an exit back to the block's start runs it again when that
    // fits what is left before the limit (as entering it again would).
    struct Exit {
        Xbyak::Label at;
        uint32_t pc, cycles;
        bool branch;  // a branch (not leaving before an instruction)
    };
    std::deque<Exit> exits;
    auto leave = [&](uint32_t pc, uint32_t cycles, bool branch = true) -> Xbyak::Label& {
        exits.push_back({Xbyak::Label(), pc, cycles, branch});
        return exits.back().at;
    };
    Xbyak::Label start;
    g.xor_(g.r8d, g.r8d);  // the cycles of the turns run so far
    g.L(start);
    const uint32_t head = steps.front().pc;
    const std::vector<unsigned> need = live_flags(steps);
    uint32_t cycles = 0, most = 0;
    bool ended = false;
    for (size_t i = 0; i < steps.size() && !ended; ++i) {
        const JitStep& s = steps[i];
        const Insn& d = s.d;
        if (d.op == OP_BCOND) {
            // Taken: one cycle more than falling through.
            g.jump_if(d.a, leave(d.imm, cycles + d.cyc + 1));
            most = std::max(most, cycles + d.cyc + 1);
            cycles += d.cyc;
        } else if (d.op == OP_B || d.op == OP_BL) {
            if (d.op == OP_BL) g.mov(g.reg(14), (s.pc + 4) | 1);
            cycles += d.cyc;
            g.jmp(leave(d.imm, cycles), Xbyak::CodeGenerator::T_NEAR);
            ended = true;  // a block ends at its first B or BL
        } else if (Jit::memory(d)) {
            g.access(d, leave(s.pc, cycles, false));
            cycles += d.cyc;
        } else {
            g.need = need[i];
            g.insn(s);
            cycles += d.cyc;
        }
    }
    if (!ended) g.jmp(leave(end_pc, cycles), Xbyak::CodeGenerator::T_NEAR);
    most = std::max(most, cycles);
    for (Exit& x : exits) {
        g.L(x.at);
        g.add(g.r8, static_cast<uint32_t>(x.cycles));
        if (x.pc == head && x.branch) {
            g.mov(g.rax, g.rsi);
            g.sub(g.rax, g.r8);
            g.cmp(g.rax, static_cast<uint32_t>(most));
            g.jge(start, Xbyak::CodeGenerator::T_NEAR);
        }
        g.mov(g.rax, g.r8);
        g.shl(g.rax, 32);
        g.mov(g.ecx, x.pc);
        g.or_(g.rax, g.rcx);
        g.ret();
    }
    *worst = most;
    return fn;
}

#else  // no block compiler on this host

class JitBuffer {};

bool Jit::available() {
    return false;
}

Jit::Jit(JitLayout layout) : layout_(layout) {}
Jit::~Jit() = default;

void Jit::reset() {}

Jit::Fn Jit::compile(const std::vector<JitStep>&, uint32_t, uint32_t*) {
    return nullptr;
}

#endif

}  // namespace sim::core
