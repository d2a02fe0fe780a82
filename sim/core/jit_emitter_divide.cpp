// The emitter's call of a division routine as one host division
// (jit_emitter.h, jit_divide.h).
#include <cstddef>

#include "core/jit_divide.h"
#include "core/jit_emitter.h"

#ifdef GLOWTRIX_JIT

namespace sim::core::compiled {

void Emitter::divide(const JitDivide& routine, uint32_t worst) {
    // jit_divide works on a JitDivided on the host stack. Of the registers
    // compiled code keeps, the host's calling convention lets a call change
    // rdi (the register file), rsi (the budget) and r8-r11 (r0-r3, which the
    // routine's results replace anyway); rsp is 16-byte aligned in compiled
    // code (the entry trampoline pushed seven registers after its return
    // address), and stays so with the two pushes and the room below.
    constexpr int room = 48;
    static_assert(sizeof(JitDivided) <= room, "room for the call's registers");
    const auto at = [&](size_t offset) { return rsp + static_cast<int>(offset); };
    push(rdi);
    push(rsi);
    sub(rsp, room);
    mov(dword[at(offsetof(JitDivided, r))], host(0));
    mov(dword[at(offsetof(JitDivided, r) + 4)], host(1));
    mov(dword[at(offsetof(JitDivided, r12))], host(12));
    mov(rsi, rsp);
    mov(rdi, reinterpret_cast<uintptr_t>(&routine));
    mov(rax, reinterpret_cast<uintptr_t>(&jit_divide));
    call(rax);
    for (unsigned i = 0; i < 4; ++i) mov(host(i), dword[at(offsetof(JitDivided, r) + 4 * i)]);
    mov(host(12), dword[at(offsetof(JitDivided, r12))]);
    mov(ecx, dword[at(offsetof(JitDivided, cycles))]);
    mov(rax, qword[at(offsetof(JitDivided, nz))]);
    mov(edx, dword[at(offsetof(JitDivided, c))]);
    mov(esi, dword[at(offsetof(JitDivided, v))]);
    mov(rdi, qword[rsp + room + 8]);
    mov(qword[rdi + lay.nz], rax);
    mov(dword[rdi + lay.cf], edx);
    mov(dword[rdi + lay.vf], esi);
    add(rsp, room);
    pop(rsi);
    pop(rdi);
    // The block counted the routine's most cycles: the rest back.
    add(rsi, static_cast<uint32_t>(worst));
    sub(rsi, rcx);
}

namespace {
// The call compiled code makes for a 64-bit division: its arguments in the
// host's registers, the routine's sites as two words.
uint32_t long_divide(uint32_t* regs, uint8_t* frame, uint8_t* rem, uint32_t at, uint32_t clzdi2) {
    JitLongDivide routine;
    routine.at = at;
    routine.clzdi2 = clzdi2;
    return jit_long_divide(routine, regs, frame, rem);
}
}  // namespace

void Emitter::long_divide(const JitLongDivide& routine, uint32_t worst, int stack_guess, const Xbyak::Label& out) {
    // A zero divisor goes the routine's own way.
    mov(eax, host(2));
    or_(eax, host(3));
    jz(out, T_NEAR);
    // [SP - 56, SP + 4) in a window it may write (its host address kept in
    // the red zone below rsp, well below what the pushes below take), the
    // remainder's 8 bytes (unless its address is 0) in one too, apart from
    // them.
    constexpr int kept = -64;
    skip_align = false;
    lea(eax, ptr[host(13).cvt64() - static_cast<int>(kLongDivideFrame)]);
    in_window(true, 4, kLongDivideFrame + 4, stack_guess, out);
    mov(qword[rsp + kept], rdx);
    mov(ecx, dword[rdx + static_cast<int>(kLongDivideFrame)]);
    xor_(edx, edx);
    Xbyak::Label none;
    test(ecx, ecx);
    jz(none, T_NEAR);
    // (they overlap when the address lies in (SP - 64, SP + 4))
    lea(eax, ptr[rcx + static_cast<int>(kLongDivideFrame) + 8 - 1]);
    sub(eax, host(13));
    cmp(eax, kLongDivideFrame + 4 + 8 - 1);
    jb(out, T_NEAR);
    mov(eax, ecx);
    in_window(true, 4, 8, -1, out);
    L(none);
    // The registers into the register file, where the routine reads them;
    // rdi and rsi kept across the call (two pushes: rsp stays 16-byte
    // aligned, see divide).
    for (unsigned i = 0; i < 8; ++i) mov(dword[rdi + static_cast<int>(4 * i)], host(i));
    mov(dword[rdi + 4 * 13], host(13));
    push(rdi);
    push(rsi);
    mov(rsi, qword[rsp + 16 + kept]);  // the frame
    mov(ecx, routine.at);
    mov(r8d, routine.clzdi2);
    mov(rax, reinterpret_cast<uintptr_t>(&compiled::long_divide));
    call(rax);
    pop(rsi);
    pop(rdi);
    for (unsigned i = 0; i < 4; ++i) mov(host(i), dword[rdi + static_cast<int>(4 * i)]);
    // The flags of CMP of the remainder's address (now in r3) with 0.
    movsxd(rdx, host(3));
    mov(qword[rdi + lay.nz], rdx);
    mov(dword[rdi + lay.cf], 1);
    mov(dword[rdi + lay.vf], 0);
    add(rsi, static_cast<uint32_t>(worst));
    sub(rsi, rax);
}

}  // namespace sim::core::compiled

#endif
