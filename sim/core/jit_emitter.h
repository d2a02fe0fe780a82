// The emitter of compiled blocks: Thumb instructions as x86-64 code,
// through Xbyak (jit.h).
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
#pragma once

#if defined(__x86_64__) && __has_include(<xbyak/xbyak.h>)
#define GLOWTRIX_JIT 1
#include <xbyak/xbyak.h>
#endif

#ifdef GLOWTRIX_JIT

#include <deque>
#include <vector>

#include "core/jit.h"
#include "core/jit_divide.h"
#include "core/jit_flags.h"

namespace sim::core::compiled {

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
    void load(const Xbyak::Reg32& dst, unsigned i, uint32_t pc);
    // A byte or half-word view of guest register `i`, zero- or
    // sign-extended into `dst`.
    void extend(const Xbyak::Reg32& dst, unsigned i, unsigned bits, bool sign);
    // N and Z from the result in `r`.
    void set_nz(const Xbyak::Reg32& r);
    void set_nz() { set_nz(eax); }
    // C from x86's carry (inverted: from a borrow). C and V are stored as
    // 0 or 1, so setting their low byte sets them.
    void set_c_carry(bool borrow);
    void set_v_overflow();
    // C as bit 31 of `r` (kept).
    void set_c_bit31(const Xbyak::Reg32& r);
    void set_c_bit31() { set_c_bit31(eax); }
    // Jumps to `to` when condition `cond` holds, from x86's flags when
    // they tell it directly (no load of the stored flags on the branch's
    // path); false when they do not.
    bool jump_x86(XFlags xf, unsigned cond, const Xbyak::Label& to);
    // Sets byte `to` to 1 when condition `cond` holds, else to 0, without
    // a branch: from x86's flags when they tell it, or from the stored flag
    // when it reads only one (EQ to VC); false for the others.
    bool set_if(XFlags xf, unsigned cond, const Xbyak::Operand& to);
    // Jumps to `to` when condition `cond` (B<cond> encoding) holds on the
    // stored flags.
    void jump_if(unsigned cond, const Xbyak::Label& to);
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
    void window_test(const JitWindow& w, unsigned span, const Xbyak::Label& miss);
    // The window an access of `span` bytes is tested in first: `guess` when
    // it can take it, else the first that can (-1: none); `more` says
    // whether others can take it too.
    int first_window(bool store, unsigned span, int guess, bool* more) const;
    // The address in eax, accessed `size` bytes at a time over `span` bytes:
    // aligned and inside one data window (for a store, one it may write),
    // or else to `out` (leaving the block before the instruction). Then rdx
    // is its host address. Window `guess` (the one the address is likely in)
    // is tested inline, the others out of line.
    void in_window(bool store, unsigned size, unsigned span, int guess, const Xbyak::Label& out);
    // The out-of-line window checks (after the block's exits).
    void emit_others();
    // One access of `size` bytes at the guest address `at` (a sum of
    // zero-extended registers and an offset, of which the guest takes 32
    // bits): aligned and inside one data window (for a store, one it may
    // write), or else to `out`. Returns where its host bytes are. The sum
    // is taken in 64 bits, so that the host address is one addition away
    // from the registers (a sum past 32 bits fails the inline test, and the
    // out-of-line tests take its 32 bits).
    Xbyak::RegExp single_access(const Xbyak::RegExp& at, bool store, unsigned size, int guess,
                                const Xbyak::Label& out);
    // A load or store: in a data window, aligned, or else to `out` (leaving
    // the block before the instruction). `guess` is the window its address
    // is likely in.
    void access(const Insn& d, int guess, const Xbyak::Label& out);
    // A load or store multiple: the whole range in one data window, aligned,
    // or else to `out` (leaving the block before the instruction). A POP
    // into the PC leaves with the target in ecx through `pc_exit`, unless
    // the target is not Thumb or may be an exception return (then the
    // interpreter runs it: `special`).
    void multiple(const Insn& d, int guess, const Xbyak::Label& out, const Xbyak::Label& special,
                  const Xbyak::Label& pc_exit);
    // A BL to case helper `c` (JitCase) whose return address is `lr`: the
    // entry at index r0, the words the helper pushes, the flags and LR as
    // it leaves them; then ecx is the target. To `out` (before the BL,
    // nothing done yet) when the entry or the stack words lie outside the
    // data windows, or when the helper's BX LR could be an exception return.
    void case_jump(const JitCase& c, uint32_t lr, int table_guess, int stack_guess, const Xbyak::Label& out);
    // A call of division routine `routine` (jit_divide.h) with a non-zero
    // divisor in r1: r0 to r3, r12 and the flags as it leaves them, and the
    // cycles it takes less `worst` (counted for it) given back to the budget.
    void divide(const JitDivide& routine, uint32_t worst);
    // A call of the 64-bit division `routine` (jit_divide.h) with the
    // registers as the routine reads them: r0-r3 and LR, the flags, the
    // stack below SP and the remainder as it leaves them, and the cycles
    // less `worst` given back. To `out` (nothing done) for a zero divisor,
    // or when the stack or the remainder's words lie outside the windows
    // it may write, or overlap.
    void long_divide(const JitLongDivide& routine, uint32_t worst, int stack_guess, const Xbyak::Label& out);

    // LSLS, LSRS, ASRS by the bottom byte of Rm: 0 keeps the value and C;
    // 1 to 31 as x86 shifts (C is the last bit out); 32 and more: LSL and
    // LSR give 0 with C the last bit out at 32 (bit 0 or bit 31) and 0
    // beyond, ASR gives the sign with C the sign.
    void shift_by_register(const Insn& d);
    // The same by an amount known when compiling (Rm set by a MOVS before).
    void shift_by(const Insn& d, unsigned n);
    // Whether SP's alignment has been checked already on the way here (an
    // access relative to SP, PUSH or POP), SP changing since only by
    // multiples of 4: accesses at SP plus a multiple of 4 then need no test
    // of their own. Set false where other ways join and when SP is written
    // otherwise.
    bool sp_aligned = false;
    bool skip_align = false;  // (for the access being emitted)
    // The amount of the shift by register being emitted when it is known
    // (-1: not known).
    int amount = -1;
    // What x86's flags hold before the instruction insn() emits next (see
    // XFlags; insn() sets it back to None): an ADCS or SBCS after an add, a subtraction or a shift by an
    // immediate reads C from x86's carry (inverted after a subtraction)
    // rather than from where it is stored, so that a chain of them (64-bit
    // arithmetic) does not wait for a store and a load each time.
    XFlags carry_in = XFlags::None;
    // The register that holds the result of the instruction emitted last.
    const Xbyak::Reg32* result = nullptr;

    // Stores flags `mask` of the instruction emitted last from x86's flags
    // after it (`xf`) and its result.
    void store_flags(unsigned mask, XFlags xf, const Xbyak::Reg32& res);
    // Stores flags `mask` as source `f` gives them, working them out again
    // (eax and rdx are scratch).
    void redo_flags(const FlagSource& f, unsigned mask);

    // One instruction that is not a branch. Those that are plain
    // (jit_joins.h) leave ecx as it was.
    void insn(const JitStep& s);

    // Registers (r0-r12) and flags (kNZ, kC, kV) kept aside in the red
    // zone below the stack pointer (nothing in an if calls out, so it is
    // its own), 8 bytes each from `base` bytes below it on, while code
    // that may be undone runs (an if's skipped instructions).
    struct Kept {
        int reg;        // or -1: flag
        unsigned flag;  // kNZ (a quadword), kC or kV (a byte)
    };
    static std::vector<Kept> kept_of(unsigned regs, unsigned flags);
    void keep(const std::vector<Kept>& k, int base);
    // Puts them back; `only_if`: where x86's flags say not equal (after a
    // compare of a condition byte with 0), by conditional moves.
    void put_back(const std::vector<Kept>& k, int base, bool only_if);
    Xbyak::Address flag_at(unsigned f);
};

}  // namespace sim::core::compiled

#endif
