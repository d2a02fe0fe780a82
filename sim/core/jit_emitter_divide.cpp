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

}  // namespace sim::core::compiled

#endif
