// The emitter's registers and flags kept aside while code that may be
// undone runs (jit_emitter.h): an if's skipped instructions.
#include "core/jit_emitter.h"

#ifdef GLOWTRIX_JIT

namespace sim::core::compiled {

// The order of the list decides the slots: keep and put_back both walk it from the front, so they
// need the same list and base. Bits 13 and up of regs are ignored.
std::vector<Emitter::Kept> Emitter::kept_of(unsigned regs, unsigned flags) {
    std::vector<Kept> k;
    for (unsigned r = 0; r < 13; ++r)
        if (regs & (1u << r)) k.push_back({static_cast<int>(r), 0});
    for (const unsigned f : {kNZ, kC, kV})
        if (flags & f) k.push_back({-1, f});
    return k;
}

Xbyak::Address Emitter::flag_at(unsigned f) {
    if (f == kNZ) return qword[rdi + lay.nz];
    return byte[rdi + (f == kC ? lay.cf : lay.vf)];
}

// The slots lie below rsp, 8 bytes apart going down from rsp - base, and rsp itself doesn't move.
// A push or call before put_back could overwrite them, and a changed rsp would make it read other
// places.
void Emitter::keep(const std::vector<Kept>& k, int base) {
    int slot = base;
    for (const Kept& x : k) {
        const Xbyak::Address at = qword[rsp - slot];
        slot += 8;
        if (x.reg >= 0 && mapped(static_cast<unsigned>(x.reg))) {
            mov(at, host(static_cast<unsigned>(x.reg)).cvt64());
            continue;
        }
        if (x.reg >= 0)
            mov(eax, reg(static_cast<unsigned>(x.reg)));
        else if (x.flag == kNZ)
            mov(rax, flag_at(x.flag));
        else
            movzx(eax, flag_at(x.flag));
        mov(at, rax);
    }
}

// With only_if the values return just where x86's zero flag is clear. The loop emits moves and
// CMOVs alone, which keep the flags, so one test made beforehand serves the whole list.
void Emitter::put_back(const std::vector<Kept>& k, int base, bool only_if) {
    int slot = base;
    for (const Kept& x : k) {
        const Xbyak::Address at64 = qword[rsp - slot], at32 = dword[rsp - slot];
        slot += 8;
        if (x.reg >= 0 && mapped(static_cast<unsigned>(x.reg))) {
            if (only_if)
                cmovne(host(static_cast<unsigned>(x.reg)), at32);
            else
                mov(host(static_cast<unsigned>(x.reg)), at32);
            continue;
        }
        // Through eax: the register file's word, N and Z's quadword, C's
        // or V's byte.
        const bool wide = x.reg < 0 && x.flag == kNZ;
        const Xbyak::Reg& r = wide ? static_cast<const Xbyak::Reg&>(rax) : eax;
        if (only_if) {
            // The current value is loaded first, so that when the CMOV doesn't take the kept one,
            // the store below writes back what was there.
            if (x.reg >= 0)
                mov(eax, reg(static_cast<unsigned>(x.reg)));
            else if (wide)
                mov(rax, flag_at(x.flag));
            else
                movzx(eax, flag_at(x.flag));
            cmovne(r, wide ? at64 : at32);
        } else {
            mov(r, wide ? at64 : at32);
        }
        if (x.reg >= 0)
            mov(reg(static_cast<unsigned>(x.reg)), eax);
        else if (wide)
            mov(flag_at(x.flag), rax);
        else
            mov(flag_at(x.flag), al);
    }
}

}  // namespace sim::core::compiled

#endif
