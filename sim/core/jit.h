// The block compiler of our core: runs of Thumb instructions that need no
// call, in read-only code, translated to x86-64 (with Xbyak) and run as
// host code instead of one dispatch per instruction.
//
// A block is what the interpreter would do from its first instruction on,
// with nothing it cannot do: no exception, no system instruction, and only
// the memory accesses of the interpreter's fast path: a literal of the
// read-only code region (a constant), and loads and stores (single, of
// every width, and multiple) inside the data windows (JitWindow: every
// plain region nothing overlaps and no watchpoint covers, flash and RAM
// alike), aligned, a store not to a region holding decoded code. Any other
// access (I/O, a fault, a watched byte) leaves the block before its
// instruction, which the interpreter then runs. A conditional branch to a
// later instruction of the block jumps there (jit_joins.h), or, over a few
// plain register instructions, becomes no jump at all: they run either way
// and are undone by conditional moves when it is taken; the others are
// side exits; a block goes on through a B to code it does not
// hold yet, through a BL into the function called and through that
// function's BX LR back while LR holds what the BL put there; it ends at its
// first other B, BX, or BLX, POP, MOV or ADD into the PC, after its 96th
// instruction, or before the first instruction it cannot do, which
// the interpreter then runs. Each path out of a block has the cycles of the
// instructions on it (the interpreter's per-instruction timing), and each
// way back to the interpreter leaves its reason (JitExit) for --stats.
//
// Registers: inside compiled code the low registers, r12 and SP live in
// host registers, loaded when the interpreter enters a block and stored back
// when it gets control again. Flags stay in the core's members, with C and V stored as 0/1 (the
// core settles its lazy C/V before the call); those only a way out could see
// are worked out on that way out (jit_flags.h, FlagSource).
//
// Chaining: an exit to an address where another block starts jumps straight
// into that block (the link is patched in when the block is compiled), so
// code that goes from block to block runs without the interpreter. A block
// is entered, from the interpreter or from another block, only when the
// cycles of its longest path fit in what is left before the run's limit, so
// a run still ends exactly where the interpreter's would; a block that does
// not fit leaves at once, and the interpreter runs its first instruction.
//
// Hosts other than x86-64, or builds without Xbyak (WebAssembly), have no
// block compiler: available() is false and the interpreter runs alone.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/decoder.h"

namespace sim::core {

// The compiler's Thumb-1 case helpers (gcc's __gnu_thumb1_case_uqi, _sqi,
// _uhi, _shi and _si, from libgcc): a switch built for size calls one with
// the index in r0, and the table of the cases follows the BL. The helper
// pushes r1 (or r0 and r1), reads the entry at the return address (for _si
// at the return address rounded up to a word), pops them again and
// returns past the table: to the return address plus twice the entry, or
// for _si to the table's address plus the entry (by MOV PC, LR). A block
// compiles such a call as one indexed jump with the same effects: the
// pushed words in RAM, LR and the flags as the helper leaves them, and the
// cycles of its instructions.
struct JitCase {
    const char* name;
    unsigned size;     // bytes per entry: 1, 2 or 4
    bool sign;         // the entries are signed
    unsigned pushed;   // words pushed: 1 (r1) or 2 (r0, r1)
    unsigned length;   // half-words of the helper's code
    uint16_t code[11];
};
// The helper whose code starts at `code` (`halfwords` of it readable), or
// null.
const JitCase* jit_case_helper(const uint8_t* code, size_t halfwords);

struct JitDivide;

// One instruction of a block: its address and what decode() made of it
// (for a literal load, imm is the word loaded). A BL to a case helper has
// the helper and the cycles of its instructions. A B, BL or BX LR the
// block goes through is `through`: the step after it is its target. A
// call of a division routine (jit_divide.h) reached with LR set by a BL of
// the block is one step at the routine's first address, `jdiv`, with no
// instruction of its own (d is a NOP of no cycles) and the routine's most
// cycles in case_cycles; the step after it is at the return address.
struct JitStep {
    uint32_t pc;
    Insn d;
    const JitCase* jcase = nullptr;
    uint32_t case_cycles = 0;
    bool through = false;
    const JitDivide* jdiv = nullptr;
    // For the 64-bit division (jdiv->wide): the routine and the
    // __clzdi2 it calls.
    uint32_t long_at = 0, long_clzdi2 = 0;
};

// Where the flags and the exit reason lie, as byte offsets from the
// register file (r0).
struct JitLayout {
    int32_t nz, cf, vf;
    int32_t why;   // a uint32_t: the JitExit of the last way back to the interpreter
    int32_t wmem;  // kMaxWindows pointers: the host bytes of each data window
};

// A data window of compiled code: a plain region that no other mapping
// overlaps and no watchpoint covers, with its host bytes. Loads may use
// every window; stores only those marked `store` (writable, and holding no
// decoded code whose slots a store would have to reset).
struct JitWindow {
    uint32_t base, size;
    uint8_t* mem;
    bool store;
};

// At most this many data windows (the first regions of the map).
constexpr size_t kMaxJitWindows = 8;

// Why compiled code gave control back to the interpreter.
enum class JitExit : uint32_t {
    Uncompiled,  // a branch or the way on to an address where no block is compiled (yet)
    Stop,        // before an instruction blocks cannot do, which the interpreter runs
    Memory,      // before a load or store outside the data windows (I/O, a fault, a watched byte)
    Return,      // a BX, BLX, MOV or POP into the PC to an address with no block in the block table
    Special,     // a BX, BLX or POP into the PC that may return from an exception, or leaves Thumb
    Limit,       // the block does not fit before the run's limit
    Count
};
const char* jit_exit_text(JitExit why);

class JitBuffer;

class Jit {
public:
    // A block's code (its entry).
    using Code = const void*;

    static bool available();
    // Whether the instruction can be part of a block.
    static bool supported(const Insn& d);
    // Whether it is a load or store (which may leave the block before it).
    static bool memory(const Insn& d);
    // Whether it is the branch that ends a block (B, BL, BX, BLX, POP, MOV or
    // ADD into the PC).
    static bool ends(const Insn& d);

    // Room for compiled code: 4 MiB, thousands of blocks.
    static constexpr size_t kCapacity = size_t(4) << 20;
    explicit Jit(JitLayout layout, size_t capacity = kCapacity);
    ~Jit();

    // Compiles `steps` (run in order; the last one is followed by `end_pc`,
    // which the block stops before when `stopped`) with its loads and stores
    // in `windows` (`regs`: the registers now, to guess which window an
    // access reaches), and gives the cycles of its longest path in `worst`;
    // exits to other blocks are linked to them. Null when the code buffer is
    // full (reset() and compile again) or there is no JIT.
    Code compile(const std::vector<JitStep>& steps, uint32_t end_pc, bool stopped,
                 const std::vector<JitWindow>& windows, const uint32_t* regs, uint32_t* worst);
    // Runs the block at `code` (whose longest path fits in `left`) and the
    // blocks it leads to: returns (cycles << 32) | next PC. `left` is at
    // most 2^30, so the cycles fit their 32 bits.
    uint64_t run(Code code, uint32_t* regs, int64_t left) const;
    // Forgets every block compiled.
    void reset();

private:
    [[maybe_unused]] JitLayout layout_;  // unused without a block compiler
    [[maybe_unused]] size_t capacity_;
    std::unique_ptr<JitBuffer> buf_;
};

// A compiled block as the core keeps it: the code, the cycles of its longest
// path, where it starts, and the slot its first instruction had (run from
// the interpreter when the block does not fit before the limit). Until it
// has been reached often enough to be worth compiling, it has no code and
// counts its runs; once compiled, it counts its first kProbe entries from
// the interpreter and the cycles they ran in compiled code.
struct JitBlock {
    // Runs before a block is compiled: enough to tell code that loops or is
    // called again and again from start-up code that runs once.
    static constexpr uint32_t kHot = 8;
    // Entering compiled code and leaving it costs about what the interpreter
    // takes for a few dozen cycles of code: a block whose first kProbe entries
    // from the interpreter ran fewer than kWorthCycles each on average (a
    // short way to an I/O access, as a rule) is left to the interpreter.
    static constexpr uint32_t kProbe = 64, kWorthCycles = 32;
    Jit::Code code = nullptr;
    uint32_t worst = 0;
    uint32_t head = 0;
    uint32_t runs = 0;
    uint32_t entries = 0;
    uint64_t entry_cycles = 0;
    Slot real{};
};

}  // namespace sim::core
