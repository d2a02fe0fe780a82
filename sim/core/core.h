// Our ARMv6-M (Cortex-M0+) interpreter: the class its parts share.
//
// The parts, one file each:
// - memory.{h,cpp}: regions, the page table, the data windows, the slow path
//   to I/O handlers, the decode cache's storage and invalidation;
// - decoder.{h,cpp}: what an encoding means (decode() and the list of ops);
// - dispatch.cpp: the dispatch loop (execute()), with its handlers by
//   instruction class in the exec_*.inc files it includes;
// - exceptions.cpp: exception entry and return after the architecture's
//   pseudocode (PushStack, ExceptionTaken, PopStack, ExceptionReturn) and
//   lockup;
// - registers.cpp: core and special registers (the host's view, MSR/MRS);
// - breakpoints.cpp: breakpoints, placed in the decode slots;
// - loop_skip.{h,cpp}: waiting loops, recognised and skipped exactly;
//   loop_skip_core.cpp connects them to the decode slots and the state;
// - jit.{h,cpp}: straight runs of code that needs no call, compiled to host code;
//   jit_core.cpp finds the runs and places them in the decode slots;
// - core_engine.cpp: running (run, deadline, stop) and the factory.
//
// Flags: N and Z live in one signed 64-bit value `nz_` (N = nz_ < 0, Z = its
// low 32 bits are zero), so the common "flags from the result" is a single
// sign extension. C and V are computed when read: an add or subtract that
// sets them only records its operands (fa_, fb_, with fk_ telling which);
// everything else stores them as 0/1 in cf_/vf_.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/decoder.h"
#include "core/jit.h"
#include "core/loop_skip.h"
#include "core/memory.h"
#include "engine/armv6m.h"
#include "engine/engine.h"
#include "engine/watch_list.h"

namespace sim::core {

// ConditionPassed() on the core's flags: N and Z from nz (see below), C and V.
inline bool condition_passed(unsigned cond, int64_t nz, uint32_t cf, uint32_t vf) {
    return armv6m::condition_passed(cond, nz < 0, static_cast<uint32_t>(nz) == 0, cf != 0, vf != 0);
}

class CoreEngine final : public Engine, private LoopHost {
public:
    CoreEngine();

    const char* name() const override { return "core"; }

    // --- memory (memory.cpp) ----------------------------------------------
    void map_memory(uint32_t base, uint32_t size, bool writable) override;
    void map_io(uint32_t base, uint32_t size, IoHandler* handler) override;
    bool write_memory(uint32_t addr, const void* data, size_t n) override;
    bool read_memory(uint32_t addr, void* data, size_t n) override;
    void flush_code_cache() override;

    // --- registers (registers.cpp) ----------------------------------------
    uint32_t reg(Reg r) override;
    void set_reg(Reg r, uint32_t v) override;

    void set_vtor(uint32_t base) override { vtor_ = base; }
    uint32_t vtor() const override { return vtor_; }

    // --- running (core_engine.cpp) ----------------------------------------
    RunResult run(uint64_t deadline) override;
    void set_deadline(uint64_t deadline) override;
    void request_stop() override;

    // --- breakpoints (breakpoints.cpp) ------------------------------------
    void add_breakpoint(uint32_t addr) override;
    void remove_breakpoint(uint32_t addr) override;
    bool add_watchpoint(uint32_t addr, uint32_t len, WatchKind kind) override;
    void remove_watchpoint(uint32_t addr, uint32_t len, WatchKind kind) override;

    uint64_t cycles() const override { return cycles_; }
    void add_cycles(uint64_t n) override { cycles_ += n; }

    uint32_t access_pc() const override { return access_pc_; }
    uint64_t access_cycle() const override { return access_cycle_; }
    bool exact_access_timing() const override { return true; }

    // --- exceptions (exceptions.cpp) --------------------------------------
    void exception_entry(unsigned number, uint32_t return_pc) override;
    const std::vector<FaultInfo>& faults() const override { return faults_; }
    void clear_faults() override { faults_.clear(); }

    // --- waiting loops (loop_skip_core.cpp) -------------------------------
    void set_loop_skip(bool on) override;
    uint64_t skipped_turns() const override { return skipped_turns_; }

    // --- compiled blocks (jit_core.cpp) -----------------------------------
    void set_jit(bool on) override;
    // Room for compiled code (Jit::kCapacity); a smaller one fills, and is
    // emptied, sooner. Drops every block.
    void set_jit_capacity(size_t bytes);
    // Times the code buffer was full and every block was dropped.
    uint64_t jit_refills() const { return jit_refills_; }
    uint64_t jit_cycles() const override { return jit_cycles_; }
    // Calls of the compiler's case helpers compiled as indexed jumps
    // (JitCase), one for each call site in each block compiled.
    uint64_t jit_case_calls() const { return jit_case_calls_; }
    // Calls of libgcc's division routines compiled as one host division
    // (JitDivide), one for each call site in each block compiled.
    uint64_t jit_divide_calls() const { return jit_divide_calls_; }
    // Counting where and why compiled code gives control back to the
    // interpreter (off by default: a count per exit).
    struct JitExitCount {
        JitExit why;
        uint32_t pc;  // where the interpreter goes on
        uint64_t count;
    };
    void set_jit_stats(bool on) { jit_stats_ = on; }
    // The exits counted, the most frequent first.
    std::vector<JitExitCount> jit_exits() const;

private:
    // ---------------------------------------------------------------------
    // memory plumbing (memory.cpp; what the dispatch loop uses inline is here)

    Page& page(uint32_t addr) { return l1_[addr >> 20][(addr >> kPageBits) & (kL2Size - 1)]; }
    Page* l2_for(uint32_t addr);
    void rebuild_pages();

    // The last-mapped region that holds [addr, addr+n).
    Region* find_region(uint32_t addr, uint32_t n) {
        for (auto it = regions_.rbegin(); it != regions_.rend(); ++it)
            if ((*it)->contains(addr, n)) return it->get();
        return nullptr;
    }
    Region* find_plain(uint32_t addr, uint32_t n) {
        Region* r = find_region(addr, n);
        return r && !r->io ? r : nullptr;
    }
    bool host_span_ok(uint32_t addr, size_t n);

    // Reset the decode slots covering [addr, addr+n) and the one before.
    void invalidate(Region* r, uint32_t addr, uint32_t n);
    // The region's decode slots, made on its first fetch (checked here:
    // every run of the dispatch starts with a fetch, and a call is dear in
    // WebAssembly).
    void ensure_code_cache(Region* r) {
        if (!r->code) make_code_cache(r);
    }
    void make_code_cache(Region* r);

    FaultKind slow_read(uint32_t addr, unsigned size, uint32_t* v, uint32_t pc, uint64_t cyc);
    FaultKind slow_write(uint32_t addr, unsigned size, uint32_t v, uint32_t pc, uint64_t cyc);
    FaultKind read_word(uint32_t addr, uint32_t* v);
    FaultKind write_word(uint32_t addr, uint32_t v);

    void set_window(Window* w, Region* r) {
        w->base = r->base;
        w->size = r->size;
        w->mem = r->mem.get();
        w->code = r->code_slots();
        const bool word_path = (r->base & 3) == 0 && !(w == &wwin_ && w->code);
        w->words = word_path ? r->size / 4 : 0;
    }

    // The decode slot at a breakpoint address (breakpoints.cpp).
    void invalidate_slot(uint32_t addr);

    // ---------------------------------------------------------------------
    // system state (registers.cpp)

    bool psp_active() const { return ipsr_ == 0 && (control_ & 2); }
    bool privileged() const { return ipsr_ != 0 || !(control_ & 1); }

    // Changes IPSR and CONTROL, swapping the banked stack pointer when the
    // selection of MSP/PSP changes.
    void set_mode(uint32_t ipsr, uint32_t control);

    void set_apsr(uint32_t v) {
        nz_ = static_cast<int64_t>(((v & 0x80000000u) ? 0x8000000000000000ull : 0) |
                                   ((v & 0x40000000u) ? 0 : 1));
        set_cv((v >> 29) & 1, (v >> 28) & 1);
    }
    uint32_t xpsr(bool tbit) const {
        return (nz_ < 0 ? 0x80000000u : 0) | (static_cast<uint32_t>(nz_) == 0 ? 0x40000000u : 0) |
               (flag_c() << 29) | (flag_v() << 28) | (tbit ? 0x01000000u : 0) | ipsr_;
    }

    // C and V (see the top of the file).
    enum : uint8_t { kFlagsStored, kFlagsAdd, kFlagsSub };
    uint32_t flag_c() const {
        if (fk_ == kFlagsAdd) return armv6m::add_carry(fa_, fb_);
        if (fk_ == kFlagsSub) return armv6m::sub_carry(fa_, fb_);
        return cf_;
    }
    uint32_t flag_v() const {
        if (fk_ == kFlagsAdd) return armv6m::add_overflow(fa_, fb_);
        if (fk_ == kFlagsSub) return armv6m::sub_overflow(fa_, fb_);
        return vf_;
    }
    void set_cv(uint32_t c, uint32_t v) {
        cf_ = c;
        vf_ = v;
        fk_ = kFlagsStored;
    }
    // A shift: C from the shifter, V unchanged.
    void set_c(uint32_t c) {
        if (fk_ != kFlagsStored) vf_ = flag_v();
        cf_ = c;
        fk_ = kFlagsStored;
    }
    void flags_add(uint32_t a, uint32_t b) {
        fa_ = a;
        fb_ = b;
        fk_ = kFlagsAdd;
    }
    void flags_sub(uint32_t a, uint32_t b) {
        fa_ = a;
        fb_ = b;
        fk_ = kFlagsSub;
    }

    void msr(unsigned sysm, uint32_t v);
    uint32_t mrs(unsigned sysm);

    // ---------------------------------------------------------------------
    // exceptions (exceptions.cpp)

    void lockup(uint32_t pc, const std::string& reason);
    void escalate(const FaultInfo& f, uint32_t return_pc, bool tbit, unsigned entering = 0);
    void raise_fault(FaultKind kind, uint32_t pc, uint32_t addr, unsigned insn_cycles,
                     bool tbit = true);
    void enter_exception(unsigned number, uint32_t return_pc, bool tbit);
    bool push_stack(unsigned number, uint32_t return_pc, bool tbit);
    void exception_taken(unsigned number, uint32_t return_pc, bool tbit);

    static bool valid_exc_return(uint32_t v) { return armv6m::valid_exc_return(v); }
    void exception_return(uint32_t exc_return, uint32_t insn_pc);
    void pop_stack(uint32_t frame, uint32_t exc_return, uint32_t insn_pc);
    void bx_write_pc(uint32_t target, uint32_t insn_pc);
    // SVC at `pc`: pends SVCall, or escalates to HardFault at or above its
    // priority.
    void svc(uint32_t pc);
    // BKPT at `pc`: served by the host if it takes it (semihosting), and
    // execution goes on after it; with no debugger it escalates to HardFault.
    void bkpt(uint32_t pc, uint8_t imm, unsigned insn_cycles);
    // WFI (or WFE) at `pc`: sleeps unless something wakes the core now.
    void wait(uint32_t pc, bool wfe);
    // At an instruction boundary: wake, and take the exception that
    // preempts (late arrival included). True when a handler was entered.
    bool take_interrupts();
    // Stop the dispatch at the next boundary to look at pending exceptions.
    void request_irq_check() {
        irq_check_ = true;
        limit_ = 0;
    }

    // ---------------------------------------------------------------------
    // waiting loops (loop_skip_core.cpp)

    // The decoder met a backward branch to `head` in read-only code.
    void note_loop(uint32_t head);
    // At a LOOP slot: skip what can be skipped of the loop at `head`. The
    // slot it stands for (to run its instruction from), or null when it is
    // no loop any more (its slot decodes again).
    const Slot* skip_at_loop(uint32_t head);
    // Forget every loop found (code changed, or the skip was turned off).
    void forget_loops();
    // The decode slot `s`, of `size` bytes of code written or to be looked
    // at again, and the one before (a 32-bit instruction, or a compare fused
    // with a branch, may start there) decode again.
    void redecode(Slot* s, unsigned size);
    // The slot of the instruction at `addr` and the one before decode again,
    // with the code unchanged (what the slot stands for changed: a loop's
    // first instruction, or no longer), so compiled blocks stay.
    void redecode_at(uint32_t addr);

    bool loop_read(uint32_t addr, unsigned size, uint32_t* v) override;
    bool loop_can_write(uint32_t addr, unsigned size) override;
    void loop_write(uint32_t addr, unsigned size, uint32_t v) override;
    bool loop_peek_io(uint32_t addr, unsigned size, uint32_t* v) override;
    void loop_skipped_reads(const SkippedRead* reads, size_t n, uint64_t first_cycle, uint64_t period,
                            uint64_t turns) override;

    // ---------------------------------------------------------------------
    // compiled blocks (jit_core.cpp)

    // A block that may start at `head` in the current code region
    // (read-only), whose first slot is `real`: its index in jit_blocks_.
    int jit_note(uint32_t head, const Slot& real);
    // Compiles block `index` (once it is hot): Built, NotWorth (too short,
    // or its first instruction cannot be compiled), or Dropped (the code
    // buffer was full: every block is gone, their slots decode again).
    enum class JitBuild { Built, NotWorth, Dropped };
    JitBuild jit_build(size_t index);
    // Makes `s`, a BL in region `rg`, a call of a case helper when it is one
    // (JitCase).
    void jit_case_call(const Region* rg, JitStep* s);
    // A division routine at `at`: its step appended to `steps` (true).
    bool jit_divide_call(const Region* rg, uint32_t at, std::vector<JitStep>* steps);
    // Drops every compiled block (code or what a block may assume changed).
    void jit_drop_all();

    // ---------------------------------------------------------------------
    // the dispatch loop (dispatch.cpp)

    // Runs until the limit; with `init`, only fetches the handler table.
    void execute(bool init = false);

    // ---------------------------------------------------------------------
    uint32_t r_[16] = {};  // r13 is the active stack pointer; r15 unused (pc_)
    uint32_t other_sp_ = 0;
    uint32_t pc_ = 0;
    int64_t nz_ = 1;
    uint32_t cf_ = 0, vf_ = 0;
    uint32_t fa_ = 0, fb_ = 0;
    uint8_t fk_ = kFlagsStored;
    uint32_t ipsr_ = 0;
    uint32_t primask_ = 0;
    uint32_t control_ = 0;
    uint32_t vtor_ = 0;

    uint64_t cycles_ = 0;
    uint64_t limit_ = 0;  // what the dispatch loop compares with: deadline, or 0 to stop
    uint64_t deadline_ = 0;  // the run's deadline (limit_ drops to 0 for an interrupt check)
    bool irq_check_ = false;
    // Whether the dispatch steps off a breakpoint it starts on (not after
    // an exception entry at the start of a run).
    bool step_off_bp_ = true;
    using Sleep = ExceptionState::Sleep;
    Sleep sleep_ = Sleep::None;
    uint32_t sleep_pc_ = 0;
    bool stop_requested_ = false;
    StopReason stop_reason_ = StopReason::Deadline;

    uint32_t access_pc_ = 0;
    uint64_t access_cycle_ = 0;

    std::vector<FaultInfo> faults_;
    std::unordered_set<uint32_t> breakpoints_;
    uint64_t bp_generation_ = 1;  // counts changes of breakpoints_ (LoopShape::bp_generation)
    // Watched bytes: their pages and regions leave the fast paths, so every
    // access to them reaches the slow-path branch of READ/WRITE, which
    // checks them before the access (breakpoints.cpp).
    WatchList watches_;
    uint32_t watch_addr_ = 0;
    WatchKind watch_kind_ = WatchKind::Write;

    std::vector<std::unique_ptr<Region>> regions_;
    Window rwin_, wwin_;
    const uint8_t* cmem_ = nullptr;  // host bytes of the current code region
    Region* cregion_ = nullptr;      // the current code region (null: uncached code)
    // The current code region as the dispatch sees it: its base, size and
    // slots (empty when the next fetch must look the region up).
    uint32_t cbase_ = 1, csize_ = 0;
    Slot* cache_ = nullptr;
    const void* const* labels_ = nullptr;         // handler addresses, by Op
    std::unordered_map<uint32_t, Slot> bp_real_;  // what a breakpoint slot stands for

    bool loop_skip_ = true;
    // A waiting loop found, and what the LOOP slot at its first instruction
    // stands for (one lookup at each skip finds both).
    struct Loop {
        LoopShape shape;
        Slot real;
    };
    std::unordered_map<uint32_t, Loop> loops_;  // by first instruction
    std::unordered_set<uint32_t> no_skip_;           // loops found not to be skippable
    IoHandler* peek_io_ = nullptr;                   // the handler of the loop's stable reads
    uint64_t skipped_turns_ = 0;
    bool jit_on_ = false;
    uint64_t jit_cycles_ = 0;
    uint32_t jit_why_ = 0;  // the JitExit of the last return from compiled code
    uint8_t* jit_wmem_[kMaxJitWindows] = {};  // the data windows' host bytes (JitLayout::wmem)
    bool jit_stats_ = false;
    std::unordered_map<uint64_t, uint64_t> jit_exits_;  // by (why << 32 | pc)
    std::unique_ptr<Jit> jit_;
    size_t jit_capacity_ = Jit::kCapacity;
    uint64_t jit_refills_ = 0;
    uint64_t jit_case_calls_ = 0;
    uint64_t jit_divide_calls_ = 0;
    std::vector<JitBlock> jit_blocks_;  // by the index in their JIT slot's imm
    std::vector<Region*> jit_regions_;  // the region of each block
    Page* l1_[1u << (32 - 20)];
    std::unique_ptr<Page[]> empty_l2_;
    std::vector<std::unique_ptr<Page[]>> l2_store_;
};

}  // namespace sim::core
