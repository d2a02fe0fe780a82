// The block compiler of our core: straight runs of Thumb instructions that
// need no call, in read-only code, translated to x86-64 (with Xbyak) and run
// as one call instead of one dispatch per instruction.
//
// A block is what the interpreter would do from its first instruction on,
// with nothing it cannot do: no exception, no system instruction, and only
// the memory accesses of the interpreter's fast path: a literal of the
// read-only code region (a constant), and single loads and stores inside
// the current data windows (core/memory.h), aligned, a store not to code.
// Any other access leaves the block before its instruction, which the
// interpreter then runs (the slow path, a fault, a watchpoint).
// Conditional branches inside a block are side exits; a block ends at its
// first B or BL, or before the first instruction it cannot do, which the
// interpreter then runs. A branch back to the block's start runs it again
// inside while its longest path still fits before the limit. Each exit returns the next PC and the cycles of the
// path taken (the same per-instruction timing as the interpreter). The core
// enters a block only when the cycles of its longest path fit before the
// run's limit, so a run still ends exactly where the interpreter's would;
// otherwise it interprets the first instruction. Guest registers and flags
// stay in the core's members (the code addresses them from the register
// file), with C and V stored as 0/1: the core settles its lazy C/V before
// the call.
//
// Hosts other than x86-64, or builds without Xbyak (WebAssembly), have no
// block compiler: available() is false and the interpreter runs alone.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/decoder.h"

namespace sim::core {

// One instruction of a block: its address and what decode() made of it
// (for a literal load, imm is the word loaded).
struct JitStep {
    uint32_t pc;
    Insn d;
};

// Where the flags and the data windows (the last-read and last-written
// region: base, size, host bytes, decode slots) lie, as byte offsets from
// the register file (r0).
struct JitLayout {
    int32_t nz, cf, vf;
    int32_t rbase, rsize, rmem;
    int32_t wbase, wsize, wmem, wcode;
};

class JitBuffer;

class Jit {
public:
    // The compiled code, given the cycles left before the limit (at least
    // the longest path): returns (cycles << 32) | next PC.
    using Fn = uint64_t (*)(uint32_t* regs, int64_t left);

    static bool available();
    // Whether the instruction can be part of a block.
    static bool supported(const Insn& d);
    // Whether it is a load or store (which a block cannot start with: it
    // may have to leave before it).
    static bool memory(const Insn& d);

    explicit Jit(JitLayout layout);
    ~Jit();

    // Compiles `steps` (run in order; the last one is followed by `end_pc`)
    // and gives the cycles of its longest path in `worst`. Null when the
    // code buffer is full (reset() and compile again) or there is no JIT.
    Fn compile(const std::vector<JitStep>& steps, uint32_t end_pc, uint32_t* worst);
    // Forgets every block compiled.
    void reset();

private:
    [[maybe_unused]] JitLayout layout_;  // unused without a block compiler
    std::unique_ptr<JitBuffer> buf_;
};

// A compiled block as the core keeps it: the code, the cycles of its longest
// path, where it starts, and the slot its first instruction had (run from
// the interpreter when the block does not fit before the limit).
struct JitBlock {
    Jit::Fn fn = nullptr;
    uint32_t worst = 0;
    uint32_t head = 0;
    Slot real{};
};

}  // namespace sim::core
