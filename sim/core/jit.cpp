// The block compiler (jit.h): Thumb to x86-64 through Xbyak.
//
// Register use in the compiled code: rdi holds the address of r0 (the
// register file), rsi the cycles left before the limit (each exit takes the
// cycles of its path off), eax, ecx and edx are scratch, and the ten others
// hold guest registers in every block: r8-r15 the low registers r0-r7, ebx
// r12 and ebp SP; the rest are addressed in the register file. The entry trampoline saves the host's
// callee-saved registers and the starting budget, the return path gives
// back the cycles spent and the next PC. Each Thumb instruction becomes the
// x86 instruction of the same operation; x86 computes N, Z, C and V the way
// Thumb does for add, add with carry, shifts and rotations, and C inverted
// for subtractions (a borrow), which is stored as it is meant.
#include "core/jit.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <iterator>
#include <unordered_map>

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
        case OP_REV16:
        case OP_REVSH:
        case OP_LSL_R:
        case OP_LSR_R:
        case OP_ASR_R:
        case OP_MOV_PC:
        case OP_ADD_PC:
        case OP_BCOND:
        case OP_B:
        case OP_BL:
        case OP_BX:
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
        case OP_PUSH:
        case OP_POP:
        case OP_STM:
        case OP_LDM:
            return true;
        default:
            return false;
    }
}

namespace {
// A branch that ends a block: B, BL, BX, POP, MOV or ADD into the PC.
bool ends_block(const Insn& d) {
    return d.op == OP_B || d.op == OP_BL || d.op == OP_BX || d.op == OP_MOV_PC || d.op == OP_ADD_PC ||
           (d.op == OP_POP && (d.reglist() & 0x100));
}
}  // namespace

const char* jit_exit_text(JitExit why) {
    switch (why) {
        case JitExit::Uncompiled: return "on to code not compiled (yet)";
        case JitExit::Stop: return "before an instruction blocks cannot do";
        case JitExit::Memory: return "before a load or store outside the data windows (I/O, fault, watched, code)";
        case JitExit::Return: return "into the PC, to an address with no block";
        case JitExit::Special: return "into the PC, to an exception return or out of Thumb";
        case JitExit::Limit: return "the block does not fit before the run's limit";
        default: return "?";
    }
}

bool Jit::ends(const Insn& d) {
    return ends_block(d);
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
        case OP_ROR:  // and C, unless the amount is 0 (the same for the shifts by a register)
        case OP_LSL_R:
        case OP_LSR_R:
        case OP_ASR_R:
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

// What x86's own flags say after the emitted code of an instruction: after
// a subtraction they are Thumb's with C inverted, after an addition Thumb's,
// after a logical operation N and Z, after a shift N, Z and C.
enum class XFlags { None, Sub, Add, Logic, Shift };
XFlags x86_flags(const Insn& d) {
    switch (d.op) {
        case OP_SUBS_R: case OP_SUBS_I: case OP_CMP_I: case OP_CMP_R: case OP_CMP_HI: case OP_SBC: case OP_RSB:
            return XFlags::Sub;
        case OP_ADDS_R: case OP_ADDS_I: case OP_CMN: case OP_ADC:
            return XFlags::Add;
        case OP_AND: case OP_EOR: case OP_ORR: case OP_TST: case OP_BIC:
            return XFlags::Logic;
        case OP_LSL_I: case OP_LSR_I: case OP_ASR_I:
            // #32 takes C from bit 31 by a shift of its own
            return d.imm >= 1 && d.imm <= 31 ? XFlags::Shift : XFlags::None;
        default:
            return XFlags::None;
    }
}

// For each step, the flags it sets that something can see: a later step
// reading them, or any exit (where all flags are visible) before another
// step sets them again (`need`). The others need not be stored. For a step
// followed by a conditional branch, `past` is the part of it seen past the
// branch when it is not taken (the exit of the branch sees them all).
struct LiveFlags {
    std::vector<unsigned> need, past;
};
LiveFlags live_flags(const std::vector<JitStep>& steps) {
    const size_t n = steps.size();
    std::vector<unsigned> live_in(n + 1, kAll);  // the flags live before each step
    LiveFlags f{std::vector<unsigned>(n, 0), std::vector<unsigned>(n, 0)};
    for (size_t i = n; i-- > 0;) {
        const unsigned op = steps[i].d.op;
        if (steps[i].through) {
            live_in[i] = live_in[i + 1];
            continue;
        }
        if (op == OP_BCOND || ends_block(steps[i].d) || Jit::memory(steps[i].d)) continue;  // an exit: all
        const unsigned set = flags_set(op);
        const bool c_maybe = op == OP_ROR || op == OP_LSL_R || op == OP_LSR_R || op == OP_ASR_R;
        f.need[i] = (set | (c_maybe ? kC : 0)) & live_in[i + 1];
        f.past[i] = i + 2 <= n ? (set | (c_maybe ? kC : 0)) & live_in[i + 2] : f.need[i];
        live_in[i] = (live_in[i + 1] & ~set) | flags_read(op);
    }
    return f;
}

// The most code one instruction can need, with its exit, with margin (a
// multiple load or store of nine registers is the longest).
constexpr size_t kMaxInsnCode = 256;
class Emitter : public Xbyak::CodeGenerator {
public:
    explicit Emitter(size_t capacity) : Xbyak::CodeGenerator(capacity), capacity(capacity) {
        for (unsigned i = 0; i < 16; ++i) mem_.push_back(dword[rdi + static_cast<int>(4 * i)]);
        const Xbyak::Reg32* const low[8] = {&r8d, &r9d, &r10d, &r11d, &r12d, &r13d, &r14d, &r15d};
        for (unsigned i = 0; i < 8; ++i) host_[i] = low[i];
        host_[12] = &ebx;
        host_[13] = &ebp;
    }

    const size_t capacity;  // bytes of code
    JitLayout lay{};
    // The flags the instruction being emitted must store (see live_flags).
    unsigned need = 0;

    // Every block keeps the low registers, r12 and SP in host registers
    // (so that going from block to block costs no loads and stores); the
    // others are addressed in the register file. Loaded on entry, stored
    // on the way back.
    void load_mapped() {
        for (unsigned i = 0; i < 15; ++i)
            if (host_[i]) mov(*host_[i], mem_[i]);
    }
    void store_mapped() {
        for (unsigned i = 0; i < 15; ++i)
            if (host_[i]) mov(mem_[i], *host_[i]);
    }

    const Xbyak::Operand& reg(unsigned i) const {
        if (host_[i]) return *host_[i];
        return mem_[i];
    }
    bool mapped(unsigned i) const { return host_[i] != nullptr; }
    const Xbyak::Reg32& host(unsigned i) const { return *host_[i]; }

    std::vector<Xbyak::Address> mem_;    // each guest register's word
    const Xbyak::Reg32* host_[16] = {};  // or its host register

    // An operand as the PC-relative rules read it: the PC reads as the
    // instruction's address + 4.
    void load(const Xbyak::Reg32& dst, unsigned i, uint32_t pc) {
        if (i == 15)
            mov(dst, pc + 4);
        else
            mov(dst, reg(i));
    }
    // A byte or half-word view of guest register `i`, zero- or
    // sign-extended into `dst`.
    void extend(const Xbyak::Reg32& dst, unsigned i, unsigned bits, bool sign) {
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
    // N and Z from the result in `r`.
    void set_nz(const Xbyak::Reg32& r) {
        result = &r;
        if (!(need & kNZ)) return;
        movsxd(rdx, r);
        mov(qword[rdi + lay.nz], rdx);
    }
    void set_nz() { set_nz(eax); }
    // C from x86's carry (inverted: from a borrow). C and V are stored as
    // 0 or 1, so setting their low byte sets them.
    void set_c_carry(bool borrow) {
        if (!(need & kC)) return;
        if (borrow)
            setnc(byte[rdi + lay.cf]);
        else
            setc(byte[rdi + lay.cf]);
    }
    void set_v_overflow() {
        if (!(need & kV)) return;
        seto(byte[rdi + lay.vf]);
    }
    // C as bit 31 of `r` (kept).
    void set_c_bit31(const Xbyak::Reg32& r) {
        if (!(need & kC)) return;
        mov(edx, r);
        shr(edx, 31);
        mov(dword[rdi + lay.cf], edx);
    }
    void set_c_bit31() { set_c_bit31(eax); }
    // Jumps to `to` when condition `cond` holds, from x86's flags when
    // they tell it directly (no load of the stored flags on the branch's
    // path); false when they do not.
    // Whether x86's flags after `xf` tell condition `cond` directly.
    static bool x86_tells(XFlags xf, unsigned cond) {
        const bool nz = cond == 0x0 || cond == 0x1 || cond == 0x4 || cond == 0x5;
        const bool c = cond == 0x2 || cond == 0x3;
        return !(xf == XFlags::None || (!nz && xf == XFlags::Logic) || (!nz && !c && xf == XFlags::Shift) ||
                 (xf == XFlags::Add && (cond == 0x8 || cond == 0x9)));
    }
    bool jump_x86(XFlags xf, unsigned cond, const Xbyak::Label& to) {
        if (!x86_tells(xf, cond)) return false;
        const bool borrow = xf == XFlags::Sub;
        switch (cond) {
            case 0x0: je(to, T_NEAR); break;
            case 0x1: jne(to, T_NEAR); break;
            case 0x2: borrow ? jae(to, T_NEAR) : jb(to, T_NEAR); break;  // CS
            case 0x3: borrow ? jb(to, T_NEAR) : jae(to, T_NEAR); break;  // CC
            case 0x4: js(to, T_NEAR); break;
            case 0x5: jns(to, T_NEAR); break;
            case 0x6: jo(to, T_NEAR); break;
            case 0x7: jno(to, T_NEAR); break;
            case 0x8: ja(to, T_NEAR); break;   // HI: no borrow and not zero
            case 0x9: jbe(to, T_NEAR); break;  // LS
            case 0xA: jge(to, T_NEAR); break;
            case 0xB: jl(to, T_NEAR); break;
            case 0xC: jg(to, T_NEAR); break;
            default: jle(to, T_NEAR); break;
        }
        return true;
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

    // The data windows of the block being compiled (see JitWindow), and
    // the checks of the windows other than an access's first guess, placed
    // out of line after the block.
    std::vector<JitWindow> windows;
    struct Other {
        Xbyak::Label at, back;
        const Xbyak::Label* out;
        int skip;  // the window checked inline
        bool store;
        unsigned span;
        // For single_access: rdx holds the address's offset in window `skip`
        // (else eax holds the address, as in_window leaves it).
        bool offset = false;
    };
    std::deque<Other> others;

    // Whether window `w` can take an access of `span` bytes.
    bool fits(const JitWindow& w, bool store, unsigned span) const { return (!store || w.store) && w.size >= span; }
    // The window that holds `addr` (-1: none).
    int window_of(uint32_t addr) const {
        for (size_t i = 0; i < windows.size(); ++i)
            if (addr - windows[i].base < windows[i].size) return static_cast<int>(i);
        return -1;
    }
    // Tests one window for the address in eax: on a hit rdx is the host
    // address of its first byte; on a miss, to `miss`.
    void window_test(const JitWindow& w, unsigned span, const Xbyak::Label& miss) {
        lea(edx, ptr[rax + static_cast<int32_t>(0u - w.base)]);
        cmp(edx, w.size - span);
        ja(miss, T_NEAR);
        add(rdx, qword[rdi + lay.wmem + static_cast<int>(8 * (&w - windows.data()))]);
    }
    // The window an access of `span` bytes is tested in first: `guess` when
    // it can take it, else the first that can (-1: none); `more` says
    // whether others can take it too.
    int first_window(bool store, unsigned span, int guess, bool* more) const {
        if (guess < 0 || !fits(windows[static_cast<size_t>(guess)], store, span)) {
            guess = -1;
            for (size_t i = 0; i < windows.size() && guess < 0; ++i)
                if (fits(windows[i], store, span)) guess = static_cast<int>(i);
        }
        *more = false;
        for (size_t i = 0; i < windows.size() && guess >= 0; ++i)
            *more = *more || (static_cast<int>(i) != guess && fits(windows[i], store, span));
        return guess;
    }
    // The address in eax, accessed `size` bytes at a time over `span` bytes:
    // aligned and inside one data window (for a store, one it may write),
    // or else to `out` (leaving the block before the instruction). Then rdx
    // is its host address. Window `guess` (the one the address is likely in)
    // is tested inline, the others out of line.
    void in_window(bool store, unsigned size, unsigned span, int guess, const Xbyak::Label& out) {
        if (size > 1) {
            test(eax, size - 1);
            jnz(out, T_NEAR);
        }
        bool more = false;
        guess = first_window(store, span, guess, &more);
        if (guess < 0) {
            jmp(out, T_NEAR);
            return;
        }
        if (!more) {
            window_test(windows[static_cast<size_t>(guess)], span, out);
            return;
        }
        others.push_back({Xbyak::Label(), Xbyak::Label(), &out, guess, store, span});
        Other& o = others.back();
        window_test(windows[static_cast<size_t>(guess)], span, o.at);
        L(o.back);
    }
    // The out-of-line window checks (after the block's exits).
    void emit_others() {
        for (Other& o : others) {
            L(o.at);
            if (o.offset) {
                // The address again (32 bits of it), from its offset in the
                // window tested inline.
                lea(eax, ptr[rdx + static_cast<int32_t>(windows[static_cast<size_t>(o.skip)].base)]);
            }
            for (size_t i = 0; i < windows.size(); ++i) {
                if (static_cast<int>(i) == o.skip || !fits(windows[i], o.store, o.span)) continue;
                Xbyak::Label next;
                window_test(windows[i], o.span, next);
                if (o.offset) {
                    // single_access's form: rax + rdx.
                    mov(rax, rdx);
                    xor_(edx, edx);
                }
                jmp(o.back, T_NEAR);
                L(next);
            }
            jmp(*o.out, T_NEAR);
        }
        others.clear();
    }

    // One access of `size` bytes at the guest address `at` (a sum of
    // zero-extended registers and an offset, of which the guest takes 32
    // bits): aligned and inside one data window (for a store, one it may
    // write), or else to `out`. Returns where its host bytes are. The sum
    // is taken in 64 bits, so that the host address is one addition away
    // from the registers (a sum past 32 bits fails the inline test, and the
    // out-of-line tests take its 32 bits).
    Xbyak::RegExp single_access(const Xbyak::RegExp& at, bool store, unsigned size, int guess,
                                const Xbyak::Label& out) {
        bool more = false;
        guess = first_window(store, size, guess, &more);
        if (guess < 0) {
            jmp(out, T_NEAR);
            return rdx;
        }
        const JitWindow& w = windows[static_cast<size_t>(guess)];
        if ((w.base & (size - 1)) || w.base > 0x7FFFFFFFu) {
            // (A window that starts off the size's alignment, or in the upper
            // half of the address space: tested as multiples are.)
            lea(eax, ptr[at]);
            in_window(store, size, size, guess, out);
            return rdx;
        }
        lea(rdx, ptr[at - static_cast<int64_t>(w.base)]);
        if (size > 1) {
            test(dl, size - 1);  // (the window starts aligned)
            jnz(out, T_NEAR);
        }
        cmp(rdx, static_cast<uint32_t>(w.size - size));
        if (more) {
            others.push_back({Xbyak::Label(), Xbyak::Label(), &out, guess, store, size, true});
            ja(others.back().at, T_NEAR);
        } else {
            ja(out, T_NEAR);
        }
        mov(rax, qword[rdi + lay.wmem + static_cast<int>(8 * static_cast<size_t>(guess))]);
        if (more) L(others.back().back);
        return rax + rdx;
    }

    // A load or store: in a data window, aligned, or else to `out` (leaving
    // the block before the instruction). `guess` is the window its address
    // is likely in.
    void access(const Insn& d, int guess, const Xbyak::Label& out) {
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
        // Rn and Rm are low registers or SP, all in host registers.
        const Xbyak::RegExp at = reg_offset ? host(d.rn).cvt64() + host(d.rm).cvt64()
                                            : host(d.rn).cvt64() + static_cast<int32_t>(d.imm);
        const Xbyak::RegExp m = single_access(at, store, size, guess, out);
        const Xbyak::Reg32& rt = host(d.rt());  // Rt is a low register
        if (store) {
            if (size == 4)
                mov(dword[m], rt);
            else if (size == 2)
                mov(word[m], rt.cvt16());
            else
                mov(byte[m], rt.cvt8());
            return;
        }
        if (size == 4)
            mov(rt, dword[m]);
        else if (size == 2 && sign)
            movsx(rt, word[m]);
        else if (size == 2)
            movzx(rt, word[m]);
        else if (sign)
            movsx(rt, byte[m]);
        else
            movzx(rt, byte[m]);
    }

    // A load or store multiple: the whole range in one data window, aligned,
    // or else to `out` (leaving the block before the instruction). A POP
    // into the PC leaves with the target in ecx through `pc_exit`, unless
    // the target is not Thumb or may be an exception return (then the
    // interpreter runs it: `special`).
    void multiple(const Insn& d, int guess, const Xbyak::Label& out, const Xbyak::Label& special,
                  const Xbyak::Label& pc_exit) {
        const bool store = d.op == OP_PUSH || d.op == OP_STM;
        const unsigned list = d.reglist() & 0x1FF;
        const unsigned n = static_cast<unsigned>(__builtin_popcount(list));
        const unsigned base_reg = d.op == OP_PUSH || d.op == OP_POP ? 13 : d.rn;
        mov(eax, reg(base_reg));
        if (d.op == OP_PUSH) sub(eax, 4 * n);
        in_window(store, 4, 4 * n, guess, out);
        if (d.op == OP_POP && (list & 0x100)) {
            mov(ecx, dword[rdx + static_cast<int>(4 * (n - 1))]);
            test(cl, 1);
            jz(special, T_NEAR);
            mov(eax, ecx);
            shr(eax, 28);
            cmp(eax, 0xF);
            je(special, T_NEAR);
        }
        int at = 0;
        for (unsigned i = 0; i < 8; ++i) {
            if (!(list & (1u << i))) continue;
            if (store) {
                if (mapped(i)) {
                    mov(dword[rdx + at], host(i));
                } else {
                    mov(eax, reg(i));
                    mov(dword[rdx + at], eax);
                }
            } else if (mapped(i)) {
                mov(host(i), dword[rdx + at]);
            } else {
                mov(eax, dword[rdx + at]);
                mov(reg(i), eax);
            }
            at += 4;
        }
        if (d.op == OP_PUSH && (list & 0x100)) {
            mov(eax, reg(14));
            mov(dword[rdx + at], eax);
        }
        // Write-back: the stored base is the original one (stores come
        // first); LDM with the base in the list keeps the loaded value.
        if (d.op == OP_PUSH)
            sub(reg(13), 4 * n);
        else if (d.op == OP_POP || d.op == OP_STM || !(list & (1u << d.rn)))
            add(reg(base_reg), 4 * n);
        if (d.op == OP_POP && (list & 0x100)) {
            and_(ecx, ~1u);
            jmp(pc_exit, T_NEAR);
        }
    }

    // A BL to case helper `c` (JitCase) whose return address is `lr`: the
    // entry at index r0, the words the helper pushes, the flags and LR as
    // it leaves them; then ecx is the target. To `out` (before the BL,
    // nothing done yet) when the entry or the stack words lie outside the
    // data windows, or when the helper's BX LR could be an exception return.
    void case_jump(const JitCase& c, uint32_t lr, int table_guess, int stack_guess, const Xbyak::Label& out) {
        const uint32_t table = c.size == 4 ? (lr + 2) & ~3u : lr & ~1u;
        const int32_t at = static_cast<int32_t>(table);
        if (c.size == 1)
            lea(eax, ptr[host(0).cvt64() + at]);
        else
            lea(eax, ptr[host(0).cvt64() * static_cast<int>(c.size) + at]);
        in_window(false, c.size, c.size, table_guess, out);
        if (c.size == 4)
            mov(ecx, dword[rdx]);
        else if (c.size == 2 && c.sign)
            movsx(ecx, word[rdx]);
        else if (c.size == 2)
            movzx(ecx, word[rdx]);
        else if (c.sign)
            movsx(ecx, byte[rdx]);
        else
            movzx(ecx, byte[rdx]);
        if (c.size != 4) {
            lea(eax, ptr[rcx * 2 + static_cast<int32_t>(lr)]);
            shr(eax, 28);
            cmp(eax, 0xF);
            je(out, T_NEAR);
        }
        lea(eax, ptr[host(13).cvt64() - static_cast<int>(4 * c.pushed)]);
        in_window(true, 4, 4 * c.pushed, stack_guess, out);
        if (c.pushed == 2) {
            mov(dword[rdx], host(0));
            mov(dword[rdx + 4], host(1));
        } else {
            mov(dword[rdx], host(1));
        }
        if (c.size != 4) {
            shl(ecx, 1);  // LSLS r1, r1, #1
            set_c_carry(false);
            set_nz(ecx);
            lea(eax, ptr[rcx + static_cast<int32_t>(lr)]);
            mov(reg(14), eax);                                  // ADD LR, r1
            lea(ecx, ptr[rcx + static_cast<int32_t>(lr - 1)]);  // BX LR
        } else {
            add(ecx, table);  // ADDS r0, r0, r1
            set_c_carry(false);
            set_v_overflow();
            set_nz(ecx);
            mov(reg(14), ecx);  // MOV LR, r0
            and_(ecx, ~1u);     // MOV PC, LR
        }
    }

    // LSLS, LSRS, ASRS by the bottom byte of Rm: 0 keeps the value and C;
    // 1 to 31 as x86 shifts (C is the last bit out); 32 and more: LSL and
    // LSR give 0 with C the last bit out at 32 (bit 0 or bit 31) and 0
    // beyond, ASR gives the sign with C the sign.
    void shift_by_register(const Insn& d) {
        if (amount >= 0) return shift_by(d, static_cast<unsigned>(amount));
        Xbyak::Label big, done;
        mov(eax, reg(d.rdn()));
        mov(ecx, reg(d.rm));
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

    // The same by an amount known when compiling (Rm set by a MOVS before).
    void shift_by(const Insn& d, unsigned n) {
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
            if (n & 31) ror(rd, static_cast<uint8_t>(n & 31));
            set_c_bit31(rd);
        } else if (d.op == OP_ASR_R) {
            set_c_bit31(rd);
            sar(rd, 31);
        } else {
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

    // The amount of the shift by register being emitted when it is known
    // (-1: not known).
    int amount = -1;
    // The register that holds the result of the instruction emitted last.
    const Xbyak::Reg32* result = nullptr;

    // Stores flags `mask` of the instruction emitted last from x86's flags
    // after it (`xf`) and its result.
    void store_flags(unsigned mask, XFlags xf, const Xbyak::Reg32& res) {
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

    // One instruction that is not a branch.
    void insn(const JitStep& s) {
        const Insn& d = s.d;
        switch (d.op) {
            // The data-processing instructions of Thumb-1 name low registers
            // only, which all live in host registers: they work on them in
            // place, x86's flags then being those of the operation.
            case OP_LSL_I:
            case OP_LSR_I:
            case OP_ASR_I: {
                const Xbyak::Reg32& rd = host(d.rd);
                if (d.rd != d.rm) mov(rd, host(d.rm));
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
                set_nz(rd);
                break;
            }
            case OP_TST:
                mov(eax, reg(d.rn));
                and_(eax, reg(d.rm));
                set_nz();
                break;
            case OP_BIC:
                mov(ecx, reg(d.rm));
                not_(ecx);
                mov(eax, reg(d.rdn()));
                and_(eax, ecx);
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
            case OP_SBC:
                mov(eax, reg(d.rdn()));
                if (d.op == OP_ADC) {
                    bt(dword[rdi + lay.cf], 0);  // x86 carry = C
                    adc(eax, reg(d.rm));
                } else {
                    cmp(dword[rdi + lay.cf], 1);  // x86 carry = not C, the borrow
                    sbb(eax, reg(d.rm));
                }
                set_c_carry(d.op == OP_SBC);
                set_v_overflow();
                mov(reg(d.rdn()), eax);
                set_nz();
                break;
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
                set_c_bit31();
                L(keep);
                mov(reg(d.rdn()), eax);
                set_nz();
                break;
            }
            case OP_RSB:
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
                load(eax, d.rn, s.pc);
                load(ecx, d.rm, s.pc);
                add(eax, ecx);
                mov(reg(d.rd), eax);
                break;
            case OP_MOV_HI:
                load(eax, d.rm, s.pc);
                mov(reg(d.rd), eax);
                break;
            case OP_CMP_HI:
                load(eax, d.rn, s.pc);
                load(ecx, d.rm, s.pc);
                sub(eax, ecx);
                set_c_carry(true);
                set_v_overflow();
                set_nz();
                break;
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
                mov(eax, reg(d.rm));
                bswap(eax);
                ror(eax, 16);
                mov(reg(d.rd), eax);
                break;
            case OP_REVSH:
                mov(eax, reg(d.rm));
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
};

}  // namespace

class JitBuffer {
public:
    explicit JitBuffer(size_t capacity) : gen(capacity) {}
    Emitter gen;
    // The entry trampoline and the common return path, at the start of the
    // buffer (emitted again after each reset).
    const uint8_t* enter = nullptr;
    const uint8_t* ret = nullptr;
    // Each block's entry by its first address, and the links waiting for a
    // block at an address: the offsets of their jumps' rel32 fields.
    std::unordered_map<uint32_t, const uint8_t*> entries;
    std::unordered_map<uint32_t, std::vector<size_t>> pending;
    // The same entries by the address's low bits, for exits whose target is
    // known only when they run (BX, POP into the PC): the compiled code
    // looks there, and returns to the interpreter when the slot holds
    // another address. An odd address marks an empty slot.
    struct Entry {
        uint32_t pc;
        const uint8_t* code;
    };
    static constexpr uint32_t kTableSize = 4096;
    std::unique_ptr<Entry[]> table{new Entry[kTableSize]};
    static uint32_t slot_of(uint32_t pc) { return (pc >> 1) & (kTableSize - 1); }
    void clear_table() {
        for (uint32_t i = 0; i < kTableSize; ++i) table[i] = {1, nullptr};
    }

    void start() {
        clear_table();
        Emitter& g = gen;
        // enter(regs = rdi, left = rsi, code = rdx)
        g.align(16);
        enter = g.getCurr();
        // The host's callee-saved registers, which hold guest registers.
        const Xbyak::Reg64* const saved[] = {&g.rbx, &g.rbp, &g.r12, &g.r13, &g.r14, &g.r15};
        for (const Xbyak::Reg64* r : saved) g.push(*r);
        g.push(g.rsi);  // the starting budget, at [rsp]
        g.load_mapped();
        g.jmp(g.rdx);
        // ret: ecx = the next PC; rsi = what is left of the budget.
        g.align(16);
        ret = g.getCurr();
        g.store_mapped();
        g.mov(g.rax, g.qword[g.rsp]);
        g.sub(g.rax, g.rsi);
        g.shl(g.rax, 32);
        g.mov(g.ecx, g.ecx);
        g.or_(g.rax, g.rcx);
        g.add(g.rsp, 8);
        for (size_t i = std::size(saved); i-- > 0;) g.pop(*saved[i]);
        g.ret();
    }
    // Points the rel32 jump whose field is at `site` to `to`.
    void patch(size_t site, const uint8_t* to) {
        uint8_t* field = const_cast<uint8_t*>(gen.getCode()) + site;
        const int32_t rel = static_cast<int32_t>(to - (field + 4));
        std::memcpy(field, &rel, 4);
    }
};

bool Jit::available() {
    return true;
}

Jit::Jit(JitLayout layout, size_t capacity) : layout_(layout), capacity_(capacity) {}
Jit::~Jit() = default;

void Jit::reset() {
    if (!buf_) return;
    buf_->gen.reset();
    buf_->entries.clear();
    buf_->pending.clear();
    buf_->start();
}

uint64_t Jit::run(Code code, uint32_t* regs, int64_t left) const {
    using Enter = uint64_t (*)(uint32_t*, int64_t, Code);
    return reinterpret_cast<Enter>(const_cast<uint8_t*>(buf_->enter))(regs, left, code);
}

Jit::Code Jit::compile(const std::vector<JitStep>& steps, uint32_t end_pc, bool stopped,
                       const std::vector<JitWindow>& windows, const uint32_t* regs, uint32_t* worst) {
    if (!buf_) {
        buf_ = std::make_unique<JitBuffer>(capacity_);
        buf_->gen.lay = layout_;
        buf_->start();
    }
    JitBuffer& jb = *buf_;
    Emitter& g = jb.gen;
    const size_t per_insn = kMaxInsnCode + 32 * windows.size();
    const size_t cases = static_cast<size_t>(
        std::count_if(steps.begin(), steps.end(), [](const JitStep& s) { return s.jcase != nullptr; }));
    if (g.getSize() + (steps.size() + 2 * cases + 4) * per_insn + 64 * 16 > g.capacity) return nullptr;
    const uint32_t head = steps.front().pc;
    g.windows = windows;

    // The longest path first: the budget a block needs to be entered.
    uint32_t most = 0;
    {
        uint32_t c = 0;
        for (const JitStep& s : steps) {
            if (s.d.op == OP_BCOND) most = std::max(most, c + s.d.cyc + 1u);
            c += s.d.cyc + s.case_cycles;
            if (ends_block(s.d) && !s.through) break;
        }
        most = std::max(most, c);
    }

    // Every exit is placed after the straight path. An exit back to the
    // block's start runs it again when that fits what is left (as entering
    // it again would), keeping the registers in the host's.
    enum class Kind { Static, Before, Dynamic };
    struct Exit {
        Xbyak::Label at;
        uint32_t pc, cycles;
        Kind kind;
        JitExit why;
        // Flags of the instruction before a branch stored only on the
        // branch's way out (from x86's flags and the result, still there).
        unsigned defer = 0;
        XFlags defer_xf = XFlags::None;
        const Xbyak::Reg32* defer_reg = nullptr;
    };
    std::deque<Exit> exits;
    auto leave = [&](uint32_t pc, uint32_t cycles, Kind kind, JitExit why) -> Xbyak::Label& {
        exits.push_back({Xbyak::Label(), pc, cycles, kind, why});
        return exits.back().at;
    };
    auto note = [&](JitExit why) { g.mov(g.dword[g.rdi + g.lay.why], static_cast<uint32_t>(why)); };

    // What each register likely holds when an access reads it (its value
    // when the block is compiled, or a constant the block put there), to
    // test the data window the address is likely in first.
    uint32_t value[16];
    bool known[16];
    for (unsigned i = 0; i < 16; ++i) {
        value[i] = regs[i];
        known[i] = i < 15;
    }
    auto guess = [&](const Insn& d) -> int {
        switch (d.op) {
            case OP_LDR_R: case OP_LDRB_R: case OP_LDRH_R: case OP_LDRSB_R: case OP_LDRSH_R:
            case OP_STR_R: case OP_STRB_R: case OP_STRH_R:
                if (known[d.rn] && known[d.rm]) {
                    const int w = g.window_of(value[d.rn] + value[d.rm]);
                    if (w >= 0) return w;
                }
                if (known[d.rm] && !known[d.rn]) return g.window_of(value[d.rm]);
                break;
            default:
                break;
        }
        const unsigned base = d.op == OP_PUSH || d.op == OP_POP ? 13 : d.rn;
        return known[base] ? g.window_of(value[base] + (Jit::memory(d) && d.op < OP_PUSH ? d.imm : 0)) : -1;
    };
    // What the block itself put into a register, known for certain (a
    // shift by a register set by a MOVS before it is a shift by a constant).
    uint32_t fixed[16] = {};
    bool certain[16] = {};
    auto track = [&](const Insn& d) {
        switch (d.op) {
            case OP_LDR_LIT: case OP_ADR: case OP_MOVS_I:
                fixed[d.rd] = d.imm;
                break;
            case OP_MOV_HI: case OP_MOVS_R: {
                const unsigned from = d.rm;
                fixed[d.rd] = fixed[from];
                certain[d.rd] = certain[from] && from != 15;
                break;
            }
            case OP_ADDS_I: case OP_SUBS_I:
                fixed[d.rd] = d.op == OP_ADDS_I ? fixed[d.rn] + d.imm : fixed[d.rn] - d.imm;
                certain[d.rd] = certain[d.rn];
                break;
            default:
                break;
        }
        if (d.op == OP_LDR_LIT || d.op == OP_ADR || d.op == OP_MOVS_I) certain[d.rd] = true;
        switch (d.op) {
            case OP_LDR_LIT: case OP_ADR: case OP_MOVS_I:
                value[d.rd] = d.imm;
                known[d.rd] = true;
                return;
            case OP_MOV_HI: case OP_MOVS_R: {
                const unsigned from = d.rm;
                value[d.rd] = value[from];
                known[d.rd] = known[from] && from != 15;
                return;
            }
            case OP_ADD_SUB_SP:
                value[13] += d.imm;
                return;
            case OP_PUSH:
                value[13] -= 4 * static_cast<uint32_t>(__builtin_popcount(d.reglist() & 0x1FF));
                return;
            case OP_POP: case OP_LDM:
                for (unsigned i = 0; i < 8; ++i)
                    if (d.reglist() & (1u << i)) known[i] = certain[i] = false;
                certain[d.rn] = false;
                if (d.op == OP_POP) value[13] += 4 * static_cast<uint32_t>(__builtin_popcount(d.reglist() & 0x1FF));
                else known[d.rn] = false;
                return;
            case OP_STM:
                known[d.rn] = certain[d.rn] = false;
                return;
            case OP_CMP_I: case OP_CMP_R: case OP_CMN: case OP_TST: case OP_CMP_HI: case OP_BCOND: case OP_NOP:
            case OP_STR_I: case OP_STR_R: case OP_STR_SP: case OP_STRB_I: case OP_STRB_R: case OP_STRH_I:
            case OP_STRH_R:
                return;
            case OP_ADDS_I: case OP_SUBS_I:
                value[d.rd] = d.op == OP_ADDS_I ? value[d.rn] + d.imm : value[d.rn] - d.imm;
                known[d.rd] = known[d.rn];
                return;
            case OP_BL:
                known[14] = certain[14] = false;
                return;
            default:
                known[d.rd] = certain[d.rd] = false;
                return;
        }
    };

    g.align(16);
    const uint8_t* entry = g.getCurr();
    {
        Xbyak::Label fits;
        g.cmp(g.rsi, static_cast<uint32_t>(most));
        g.jge(fits, Xbyak::CodeGenerator::T_NEAR);
        note(JitExit::Limit);
        g.mov(g.ecx, head);
        g.jmp(jb.ret, Xbyak::CodeGenerator::T_NEAR);
        g.L(fits);
    }
    Xbyak::Label start;
    g.L(start);
    const LiveFlags live = live_flags(steps);
    // Flags the instruction before the next branch leaves to that branch's exit.
    unsigned defer = 0;
    uint32_t cycles = 0;
    bool ended = false;
    XFlags xf = XFlags::None;  // what x86's flags hold now
    for (size_t i = 0; i < steps.size() && !ended; ++i) {
        const JitStep& s = steps[i];
        const Insn& d = s.d;
        if (d.op == OP_BCOND) {
            // Taken: one cycle more than falling through. A jump on x86's
            // flags keeps them for the next branch.
            Xbyak::Label& to = leave(d.target(), cycles + d.cyc + 1, Kind::Static, JitExit::Uncompiled);
            if (defer) {
                exits.back().defer = defer;
                exits.back().defer_xf = xf;
                exits.back().defer_reg = g.result;
                defer = 0;
            }
            if (!g.jump_x86(xf, d.cond(), to)) {
                g.jump_if(d.cond(), to);
                xf = XFlags::None;  // its compares change x86's flags
            }
            cycles += d.cyc;
            continue;
        }
        if (s.through) {
            // A B to the next step: its cycles only (x86's flags stay).
            cycles += d.cyc;
            continue;
        }
        xf = XFlags::None;
        if (s.jcase) {
            // A call of a case helper, as one indexed jump.
            const JitCase& c = *s.jcase;
            const uint32_t lr = (s.pc + 4) | 1;
            const uint32_t table = c.size == 4 ? (lr + 2) & ~3u : lr & ~1u;
            const int table_guess = g.window_of(known[0] ? table + value[0] * c.size : table);
            const int stack_guess = known[13] ? g.window_of(value[13] - 4 * c.pushed) : -1;
            g.need = kAll;
            g.case_jump(c, lr, table_guess, stack_guess, leave(s.pc, cycles, Kind::Before, JitExit::Memory));
            cycles += d.cyc + s.case_cycles;
            g.jmp(leave(0, cycles, Kind::Dynamic, JitExit::Return), Xbyak::CodeGenerator::T_NEAR);
            ended = true;
        } else if (d.op == OP_B || d.op == OP_BL) {
            if (d.op == OP_BL) g.mov(g.reg(14), (s.pc + 4) | 1);
            cycles += d.cyc;
            g.jmp(leave(d.target(), cycles, Kind::Static, JitExit::Uncompiled), Xbyak::CodeGenerator::T_NEAR);
            ended = true;
        } else if (d.op == OP_BX) {
            // To Thumb code only; an exception return or a switch to ARM
            // state is the interpreter's.
            Xbyak::Label& out = leave(s.pc, cycles, Kind::Before, JitExit::Special);
            g.load(g.ecx, d.rm, s.pc);
            g.test(g.cl, 1);
            g.jz(out, Xbyak::CodeGenerator::T_NEAR);
            g.mov(g.eax, g.ecx);
            g.shr(g.eax, 28);
            g.cmp(g.eax, 0xF);
            g.je(out, Xbyak::CodeGenerator::T_NEAR);
            g.and_(g.ecx, ~1u);
            cycles += d.cyc;
            g.jmp(leave(0, cycles, Kind::Dynamic, JitExit::Return), Xbyak::CodeGenerator::T_NEAR);
            ended = true;
        } else if (d.op == OP_MOV_PC || d.op == OP_ADD_PC) {
            // A plain branch (bit 0 dropped, no interworking, no exception
            // return): a jump table's MOV PC, Rm.
            g.load(g.ecx, d.rm, s.pc);
            if (d.op == OP_ADD_PC) g.add(g.ecx, s.pc + 4);
            g.and_(g.ecx, ~1u);
            cycles += d.cyc;
            g.jmp(leave(0, cycles, Kind::Dynamic, JitExit::Return), Xbyak::CodeGenerator::T_NEAR);
            ended = true;
        } else if (d.op == OP_PUSH || d.op == OP_POP || d.op == OP_STM || d.op == OP_LDM) {
            Xbyak::Label& out = leave(s.pc, cycles, Kind::Before, JitExit::Memory);
            const bool to_pc = d.op == OP_POP && (d.reglist() & 0x100);
            const int w = guess(d);
            cycles += d.cyc;
            if (to_pc) {
                Xbyak::Label& special = leave(s.pc, cycles - d.cyc, Kind::Before, JitExit::Special);
                g.multiple(d, w, out, special, leave(0, cycles, Kind::Dynamic, JitExit::Return));
                ended = true;
            } else {
                g.multiple(d, w, out, out, out);
            }
        } else if (Jit::memory(d)) {
            g.access(d, guess(d), leave(s.pc, cycles, Kind::Before, JitExit::Memory));
            cycles += d.cyc;
        } else {
            g.need = live.need[i];
            // Before a branch on x86's flags (not a second one), the flags
            // only the branch's exit sees are stored there.
            if (i + 1 < steps.size() && steps[i + 1].d.op == OP_BCOND &&
                Emitter::x86_tells(x86_flags(d), steps[i + 1].d.cond()) &&
                !(i + 2 < steps.size() && steps[i + 2].d.op == OP_BCOND)) {
                defer = live.need[i] & ~live.past[i];
                g.need = live.past[i];
            }
            const bool by_reg = d.op == OP_LSL_R || d.op == OP_LSR_R || d.op == OP_ASR_R || d.op == OP_ROR;
            g.amount = by_reg && certain[d.rm] ? static_cast<int>(fixed[d.rm] & 0xFF) : -1;
            g.insn(s);
            xf = x86_flags(d);
            cycles += d.cyc;
        }
        track(d);
    }
    if (!ended)
        g.jmp(leave(end_pc, cycles, Kind::Static, stopped ? JitExit::Stop : JitExit::Uncompiled),
              Xbyak::CodeGenerator::T_NEAR);
    for (Exit& x : exits) {
        g.L(x.at);
        if (x.defer) g.store_flags(x.defer, x.defer_xf, *x.defer_reg);
        if (x.cycles) g.sub(g.rsi, static_cast<uint32_t>(x.cycles));
        if (x.pc == head && x.kind == Kind::Static) {
            g.cmp(g.rsi, static_cast<uint32_t>(most));
            g.jge(start, Xbyak::CodeGenerator::T_NEAR);
        }
        if (x.kind == Kind::Dynamic) {
            // ecx = the target: into its block when the table has it.
            static_assert(sizeof(JitBuffer::Entry) == 16, "table slots are 16 bytes");
            Xbyak::Label miss;
            g.mov(g.eax, g.ecx);
            g.shr(g.eax, 1);
            g.and_(g.eax, JitBuffer::kTableSize - 1);
            g.shl(g.eax, 4);
            g.mov(g.rdx, reinterpret_cast<uintptr_t>(jb.table.get()));
            g.add(g.rdx, g.rax);
            g.cmp(g.dword[g.rdx], g.ecx);
            g.jne(miss, Xbyak::CodeGenerator::T_NEAR);
            g.jmp(g.qword[g.rdx + 8]);
            g.L(miss);
            note(x.why);
            g.jmp(jb.ret, Xbyak::CodeGenerator::T_NEAR);
            continue;
        }
        if (x.kind == Kind::Static) {
            // A link to the block at the target: straight there when it is
            // compiled, else (rel32 = 0) on to the return below until it is.
            const auto it = jb.entries.find(x.pc);
            g.db(0xE9);
            const size_t site = g.getSize();
            g.dd(0);
            if (it != jb.entries.end())
                jb.patch(site, it->second);
            else
                jb.pending[x.pc].push_back(site);
        }
        note(x.pc == head && x.kind == Kind::Static ? JitExit::Limit : x.why);
        g.mov(g.ecx, x.pc);
        g.jmp(jb.ret, Xbyak::CodeGenerator::T_NEAR);
    }
    g.emit_others();
    // Links that waited for this block.
    jb.entries[head] = entry;
    jb.table[JitBuffer::slot_of(head)] = {head, entry};
    const auto waiting = jb.pending.find(head);
    if (waiting != jb.pending.end()) {
        for (const size_t site : waiting->second) jb.patch(site, entry);
        jb.pending.erase(waiting);
    }
    *worst = most;
    return entry;
}

#else  // no block compiler on this host

class JitBuffer {};

bool Jit::available() {
    return false;
}

Jit::Jit(JitLayout layout, size_t capacity) : layout_(layout), capacity_(capacity) {}
Jit::~Jit() = default;

void Jit::reset() {}

Jit::Code Jit::compile(const std::vector<JitStep>&, uint32_t, bool, const std::vector<JitWindow>&, const uint32_t*,
                       uint32_t*) {
    return nullptr;
}

uint64_t Jit::run(Code, uint32_t*, int64_t) const {
    return 0;
}

#endif

}  // namespace sim::core
