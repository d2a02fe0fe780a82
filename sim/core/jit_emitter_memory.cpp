// The emitter's loads and stores: the data windows and the accesses in
// them (jit_emitter.h).
#include "core/jit_emitter.h"

#ifdef GLOWTRIX_JIT

namespace sim::core::compiled {

// Expects the address in eax and leaves the host address in rdx, with eax kept for a further test.
// One unsigned compare covers both ends: with base 0x20000000, size 0x1000 and span 4, 0x20000FFC
// passes at offset 0xFFC, 0x20000FFD misses, and 0x1FFFFFFF wraps to 0xFFFFFFFF and misses. The
// size must be at least the span, or the limit would wrap, and w must be an element of windows, as
// its index is taken from its address.
void Emitter::window_test(const JitWindow& w, unsigned span, const Xbyak::Label& miss) {
    lea(edx, ptr[rax + static_cast<int32_t>(0u - w.base)]);
    cmp(edx, w.size - span);
    ja(miss, T_NEAR);
    add(rdx, qword[rdi + lay.wmem + static_cast<int>(8 * (&w - windows.data()))]);
}

// Keeps the guess if that window fits, else takes the first that does, or -1 if none does. `more`
// tells whether another window fits too, so that a miss on the chosen one isn't final.
int Emitter::first_window(bool store, unsigned span, int guess, bool* more) const {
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

// `size` is the alignment asked for, a power of two, and `span` the number of bytes that must lie
// in one window. The address comes in eax; where the code goes on, rdx holds its host address.
void Emitter::in_window(bool store, unsigned size, unsigned span, int guess, const Xbyak::Label& out) {
    if (size > 1 && !skip_align) {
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
    // The tests of the other windows are put off to emit_others, which keeps the likely path
    // short; a hit there jumps to `back` with rdx set as the inline test would. Only the address
    // of `out` is kept, so that label must live until then.
    others.push_back({Xbyak::Label(), Xbyak::Label(), &out, guess, store, span});
    Other& o = others.back();
    window_test(windows[static_cast<size_t>(guess)], span, o.at);
    L(o.back);
}

void Emitter::emit_others() {
    for (Other& o : others) {
        L(o.at);
        if (o.offset) {
            // The address again (32 bits of it), from its offset in the
            // window tested inline.
            lea(eax, ptr[rdx + static_cast<int32_t>(windows[static_cast<size_t>(o.skip)].base)]);
        }
        // eax survives each failed test, so the windows can be tried one after another; when none
        // takes the address, control goes to the access's own `out`.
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

// Returns the host address as an expression for the caller's MOV. The offset is worked out in 64
// bits, which relies on the upper halves of the host registers being zero, as 32-bit writes leave
// them. A sum below the base becomes a huge unsigned number and fails the same compare as one past
// the end.
Xbyak::RegExp Emitter::single_access(const Xbyak::RegExp& at, bool store, unsigned size, int guess,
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
    if (size > 1 && !skip_align) {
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
    // The label comes after the load of rax, because emit_others has already put the whole host
    // address in rax and 0 in rdx.
    if (more) L(others.back().back);
    return rax + rdx;
}

void Emitter::access(const Insn& d, int guess, const Xbyak::Label& out) {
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
    // (SP plus a multiple of 4: aligned when SP is.)
    const bool on_sp = d.rn == 13;
    // An earlier access through SP in this code has tested its alignment, so the test is left out.
    // The setting is cleared again right after, or the next access through another register would
    // go untested.
    skip_align = on_sp && sp_aligned;
    const Xbyak::RegExp m = single_access(at, store, size, guess, out);
    skip_align = false;
    sp_aligned = sp_aligned || on_sp;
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

// The whole span is checked before anything is transferred, so leaving by `out` or `special` finds
// the registers and memory as they were. Bit 8 of the list stands for LR in a PUSH and for PC in a
// POP.
void Emitter::multiple(const Insn& d, int guess, const Xbyak::Label& out, const Xbyak::Label& special,
              const Xbyak::Label& pc_exit) {
    const bool store = d.op == OP_PUSH || d.op == OP_STM;
    const unsigned list = d.reglist() & 0x1FF;
    const unsigned n = static_cast<unsigned>(__builtin_popcount(list));
    const unsigned base_reg = d.op == OP_PUSH || d.op == OP_POP ? 13 : d.rn;
    mov(eax, reg(base_reg));
    if (d.op == OP_PUSH) sub(eax, 4 * n);
    skip_align = base_reg == 13 && sp_aligned;
    in_window(store, 4, 4 * n, guess, out);
    skip_align = false;
    sp_aligned = sp_aligned || base_reg == 13;
    if (d.op == OP_POP && (list & 0x100)) {
        // The new PC is the highest word, read ahead of the other registers so that it can still
        // be refused. A clear bit 0 (not Thumb) or a top nibble of 0xF, where exception returns
        // lie, goes to `special`. ecx holds it until the end, as the loop uses eax for its moves.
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

void Emitter::case_jump(const JitCase& c, uint32_t lr, int table_guess, int stack_guess, const Xbyak::Label& out) {
    // lr has bit 0 set. Word tables start at the next multiple of 4: lr = 0x1003 gives 0x1004, and
    // 0x1001 gives 0x1000.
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
    // The target is tested before the stack is written, so that `out` can still be taken with
    // nothing changed.
    if (c.size != 4) {
        lea(eax, ptr[rcx * 2 + static_cast<int32_t>(lr)]);
        shr(eax, 28);
        cmp(eax, 0xF);
        je(out, T_NEAR);
    }
    // These are the words the routine's push would leave below SP; SP itself isn't moved. The
    // window test uses eax and edx, so the table entry in ecx survives it.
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
        // LEA leaves x86's flags alone and wraps at 32 bits. With lr = 0x1001 and an entry of 8,
        // LR becomes 0x1011 and ecx, the address to go on at, 0x1010.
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

}  // namespace sim::core::compiled

#endif
