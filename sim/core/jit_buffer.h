// The code buffer of compiled blocks: the emitter, the entry trampoline and
// the common return path, each block's entry by its address, and the links
// waiting for a block (jit.h).
#pragma once

#include "core/jit_emitter.h"

#ifdef GLOWTRIX_JIT

#include <cstring>
#include <iterator>
#include <memory>
#include <unordered_map>
#include <vector>

namespace sim::core {

class JitBuffer {
public:
    explicit JitBuffer(size_t capacity) : gen(capacity) {}
    compiled::Emitter gen;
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
        compiled::Emitter& g = gen;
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

}  // namespace sim::core

#endif
