// The dispatch loop of our core (CoreEngine::execute): the handlers that
// fetch, decode, stop the run or raise an exception are here; the
// instructions' own handlers are in the exec_*.inc files included at the
// end, by instruction class.
//
// The position in the code is the slot pointer `e` into the decode slots of
// the current code region (cbase_, csize_, cache_); the PC is derived from
// it only when something needs it (PC-relative operands are resolved at
// decode time). Straight-line handlers step `e` to the next slot; the two
// slots past the end of a region send the fetch back to the region lookup.
// Branches resolve their target through the region bounds. Every handler
// ends by counting its cycles against limit_ (the deadline, or 0 once a
// stop is wanted) and jumping straight to the next slot's handler. Only the
// cycle count and `e` live in locals; the rest of the state stays in the
// members, so nothing needs writing back around calls.
//
// The cycle count is kept as `left`, the cycles still to go before `lim`
// minus one: counting an instruction is one subtract, and the run has
// reached `lim` exactly when `left` turns negative. `lim` is limit_, capped
// at 2^62 cycles ahead so `left` always fits the signed range (reaching the
// cap just rebases and goes on). limit_ only changes inside calls the loop
// makes (I/O handlers may lower it or ask for a stop; a lockup zeroes it),
// so `left` is rebased after each of them.
//
// GCC would merge the identical dispatch tails of the handlers into one
// shared indirect jump, which the host branch predictor then cannot tell
// apart; turning off cross-jumping for this function keeps one per handler.
#include "core/core.h"

namespace sim::core {

__attribute__((optimize("no-crossjumping", "no-gcse", "no-tree-slp-vectorize"))) void
CoreEngine::execute(bool init) {
    static void* const kLabels[OP_COUNT] = {
#define CORE_LABEL(name) &&L_##name,
#define CORE_LABEL_B(c) &&L_B##c,
#define CORE_LABEL_CI(c) &&L_CMPI_B##c,
#define CORE_LABEL_CR(c) &&L_CMPR_B##c,
#define CORE_LABEL_LB(c) &&L_LB##c,
#define CORE_LABEL_LCI(c) &&L_LCMPI_B##c,
#define CORE_LABEL_LCR(c) &&L_LCMPR_B##c,
        CORE_OPS(CORE_LABEL) CORE_CONDS(CORE_LABEL_B) CORE_CONDS(CORE_LABEL_CI)
            CORE_CONDS(CORE_LABEL_CR) CORE_CONDS(CORE_LABEL_LB) CORE_CONDS(CORE_LABEL_LCI)
                CORE_CONDS(CORE_LABEL_LCR)
#undef CORE_LABEL
#undef CORE_LABEL_B
#undef CORE_LABEL_CI
#undef CORE_LABEL_CR
#undef CORE_LABEL_LB
#undef CORE_LABEL_LCI
#undef CORE_LABEL_LCR
    };
    if (init) {
        labels_ = kLabels;
        return;
    }

#define R r_
    uint64_t lim = 0, left = 0;
    constexpr uint64_t kSpan = uint64_t(1) << 62;
    // The current cycle count; and `left` recomputed for count `c` and the
    // current limit_ (at or past it: -1, so the next check stops the run).
#define CYC() (lim - 1 - left)
#define REBASE(c)                                             \
    do {                                                      \
        const uint64_t c_ = (c);                              \
        const uint64_t span_ = limit_ > c_ ? limit_ - c_ : 0; \
        lim = c_ + (span_ > kSpan ? kSpan : span_);           \
        left = lim - 1 - c_;                                  \
    } while (0)
#define REACHED() (__builtin_expect(static_cast<int64_t>(left) < 0, 0))
    REBASE(cycles_);
    const uint32_t start_pc = pc_;
    bool bp_skipped = false;

    cbase_ = 1;  // empty: the first dispatch looks the region up
    csize_ = 0;
    // Slots for one instruction that is not cached (code in an I/O window, a
    // 32-bit instruction straddling the end of a region, the instruction
    // under a breakpoint being stepped over): it is placed in tmp[0] and run
    // as a region of its own; tmp[1..2] send the next fetch back to the
    // region lookup.
    Slot tmp[3];
    tmp[1].label = tmp[2].label = kLabels[OP_REFETCH];
    const Slot* e = nullptr;
    uint32_t pc = pc_;  // only valid in transit between a branch and its dispatch
    FaultKind fk = FaultKind::None;
    uint32_t faddr = 0;

    // Fills a slot from a decoded instruction.
    auto fill = [&](Slot* s, const Insn& d) {
        unsigned op = d.op;
        if (op == OP_BCOND)
            op = OP_BEQ + d.cond();
        else if (op == OP_CMP_I_BCOND)
            op = OP_CMPI_BEQ + d.cond();
        else if (op == OP_CMP_R_BCOND)
            op = OP_CMPR_BEQ + d.cond();
        s->label = kLabels[op];
        static_cast<Operands&>(*s) = d;
    };

#define PC() (cbase_ + static_cast<uint32_t>(e - cache_) * 2u)
#define SAVE_STATE() (cycles_ = CYC())
#define LOAD_STATE() REBASE(cycles_)
    // Straight-line: `n` slots on (1 for a 16-bit, 2 for a 32-bit instruction).
#define STEP(n)                      \
    do {                             \
        left -= e->cyc;              \
        e += (n);                    \
        if (REACHED()) goto L_LIMIT; \
        goto * e->label;             \
    } while (0)
    // Continue at address `target` (cycles already counted).
#define JUMP(target)                                           \
    do {                                                       \
        pc = (target);                                         \
        if (REACHED()) goto L_LIMIT_PC;                        \
        const uint32_t off_ = pc - cbase_;                     \
        if (__builtin_expect(off_ >= csize_, 0)) goto L_FETCH; \
        e = cache_ + (off_ >> 1);                              \
        goto * e->label;                                       \
    } while (0)
    // Anything that can take an exception or change mode works on the
    // members: write the state back, call, continue at whatever pc_ is then.
#define SYSTEM(stmt)  \
    do {              \
        pc_ = PC();   \
        SAVE_STATE(); \
        stmt;         \
        LOAD_STATE(); \
        JUMP(pc_);    \
    } while (0)
#define SETNZ(res) (nz_ = static_cast<int32_t>(res))
    // Memory accesses: the window, then the page table inline, everything
    // else through slow_read/slow_write; a fault goes to L_DATA_FAULT.
    // A watched byte in the access: stop before the instruction.
#define WATCHED(addr, sz, write)                                                               \
    do {                                                                                       \
        if (__builtin_expect(!watches_.empty(), 0) &&                                          \
            watches_.hit((addr), (addr) + (sz), (write), &watch_addr_)) {                      \
            watch_kind_ = (write) ? WatchKind::Write : WatchKind::Read;                        \
            goto L_WATCH;                                                                      \
        }                                                                                      \
    } while (0)
#define LOADN(hp, sz) ld_n(hp, sz)
#define READ(addr, sz, dst)                               \
    do {                                                  \
        const uint32_t wo_ = (addr)-rwin_.base;           \
        if (__builtin_expect(wo_ < rwin_.size, 1)) {      \
            dst = LOADN(rwin_.mem + wo_, sz);             \
            break;                                        \
        }                                                 \
        const Page& pg_ = page(addr);                     \
        if (__builtin_expect(pg_.rd != nullptr, 1)) {     \
            dst = LOADN(pg_.rd + ((addr)&kPageMask), sz); \
            if (pg_.alone) set_window(&rwin_, pg_.alone); \
        } else {                                          \
            uint32_t v_ = 0;                              \
            WATCHED(addr, sz, false);                     \
            fk = slow_read(addr, sz, &v_, PC(), CYC());   \
            REBASE(CYC());                                \
            if (fk != FaultKind::None) {                  \
                faddr = (addr);                           \
                goto L_DATA_FAULT;                        \
            }                                             \
            dst = v_;                                     \
        }                                                 \
    } while (0)
#define STOREN(hp, sz, val) st_n(hp, sz, val)
#define KILL_SLOTS(slots, off, sz)                       \
    do {                                                 \
        Slot* s_ = (slots) + ((off) >> 1);               \
        s_[-1].label = kLabels[OP_DECODE];               \
        s_[0].label = kLabels[OP_DECODE];                \
        if ((sz) == 4) s_[1].label = kLabels[OP_DECODE]; \
    } while (0)
#define WRITE(addr, sz, val)                                          \
    do {                                                              \
        const uint32_t wo_ = (addr)-wwin_.base;                       \
        if (__builtin_expect(wo_ < wwin_.size, 1)) {                  \
            STOREN(wwin_.mem + wo_, sz, val);                         \
            if (wwin_.code) KILL_SLOTS(wwin_.code, wo_, sz);          \
            break;                                                    \
        }                                                             \
        const Page& pg_ = page(addr);                                 \
        if (__builtin_expect(pg_.wr != nullptr, 1)) {                 \
            STOREN(pg_.wr + ((addr)&kPageMask), sz, val);             \
            if (pg_.code) KILL_SLOTS(pg_.code, (addr)&kPageMask, sz); \
            if (pg_.alone) set_window(&wwin_, pg_.alone);             \
        } else {                                                      \
            WATCHED(addr, sz, true);                                  \
            fk = slow_write(addr, sz, (val), PC(), CYC());            \
            REBASE(CYC());                                            \
            if (fk != FaultKind::None) {                              \
                faddr = (addr);                                       \
                goto L_DATA_FAULT;                                    \
            }                                                         \
        }                                                             \
    } while (0)
#define ALIGNED(addr, mask)                         \
    do {                                            \
        if (__builtin_expect((addr) & (mask), 0)) { \
            fk = FaultKind::Unaligned;              \
            faddr = (addr);                         \
            goto L_DATA_FAULT;                      \
        }                                           \
    } while (0)
    // Word accesses: the window's aligned-word test first (see Window), then
    // the alignment check and the general path above.
#define ROR2(x) (((x) >> 2) | ((x) << 30))
#define ROL2(x) (((x) << 2) | ((x) >> 30))
    // The fast path indexes by the rotated offset (the word number), and the
    // checked path recovers the address from it, so nothing else stays live.
#define READ_W(addr, dst)                                                   \
    do {                                                                    \
        uint64_t wn_ = ROR2(static_cast<uint32_t>((addr)-rwin_.base));      \
        __asm__("" : "+r"(wn_)); /* keeps the address from staying live */  \
        if (__builtin_expect(wn_ < rwin_.words, 1)) {                       \
            dst = ld32(rwin_.mem + wn_ * 4);                                \
            break;                                                          \
        }                                                                   \
        const uint32_t wa_ = ROL2(static_cast<uint32_t>(wn_)) + rwin_.base; \
        ALIGNED(wa_, 3);                                                    \
        READ(wa_, 4, dst);                                                  \
    } while (0)
#define WRITE_W(addr, val)                                                  \
    do {                                                                    \
        uint64_t wn_ = ROR2(static_cast<uint32_t>((addr)-wwin_.base));      \
        __asm__("" : "+r"(wn_)); /* keeps the address from staying live */  \
        if (__builtin_expect(wn_ < wwin_.words, 1)) {                       \
            st32(wwin_.mem + wn_ * 4, (val));                               \
            break;                                                          \
        }                                                                   \
        const uint32_t wa_ = ROL2(static_cast<uint32_t>(wn_)) + wwin_.base; \
        ALIGNED(wa_, 3);                                                    \
        WRITE(wa_, 4, (val));                                               \
    } while (0)
    // A branch within the current region: e->imm is the distance to the
    // target's slot in bytes (cycles already counted).
#define LOCAL_JUMP()                                                         \
    do {                                                                     \
        e = reinterpret_cast<const Slot*>(reinterpret_cast<const char*>(e) + \
                                          static_cast<int32_t>(e->imm));     \
        if (REACHED()) goto L_LIMIT;                                         \
        goto * e->label;                                                     \
    } while (0)
    // Runs tmp[0], the instruction at `pc`, as a region of its own.
#define RUN_TMP()        \
    do {                 \
        cbase_ = pc;     \
        csize_ = 0;      \
        cache_ = tmp;    \
        e = tmp;         \
        goto * e->label; \
    } while (0)
    // The PC as an operand reads as the instruction address + 4.
#define RV(i) ((i) == 15 ? PC() + 4 : R[i])
    // The second half-word of the 32-bit instruction at `pc` through the
    // slow path (code in an I/O window, or its first half at the end of a
    // region); a fault there is a fetch fault.
#define FETCH_SLOW_HW2(dst)                                        \
    do {                                                           \
        uint32_t v_ = 0;                                           \
        const FaultKind k_ = slow_read(pc + 2, 2, &v_, pc, CYC()); \
        REBASE(CYC());                                             \
        if (k_ != FaultKind::None) {                               \
            fk = FaultKind::FetchUnmapped;                         \
            faddr = pc + 2;                                        \
            goto L_FETCH_FAULT;                                    \
        }                                                          \
        dst = static_cast<uint16_t>(v_);                           \
    } while (0)

    JUMP(pc_);

L_FETCH : {
    // `pc` is the address to run next and lies outside the current region.
    Region* rg = find_region(pc, 2);
    if (rg && !rg->io) {
        ensure_code_cache(rg);
        cbase_ = rg->base;
        csize_ = rg->size;
        cmem_ = rg->mem.get();
        cregion_ = rg;
        cache_ = rg->code_slots();
        e = cache_ + ((pc - cbase_) >> 1);
        goto * e->label;
    }
    if (rg && rg->io) {
        // Code in an I/O window is fetched through its handler every time.
        access_pc_ = pc;
        access_cycle_ = CYC();
        const uint16_t hw1 = static_cast<uint16_t>(rg->io->io_read(pc, 2));
        REBASE(CYC());
        uint16_t hw2 = 0;
        if (is_32bit(hw1)) FETCH_SLOW_HW2(hw2);
        Insn d;
        decode(pc, hw1, hw2, &d);
        fill(&tmp[0], d);
        cmem_ = nullptr;
        cregion_ = nullptr;
        goto L_RUN_TMP;
    }
    fk = FaultKind::FetchUnmapped;
    faddr = pc;
    goto L_FETCH_FAULT;
}

L_RUN_TMP:
    // tmp[0] holds the instruction at `pc`.
    if (!breakpoints_.empty() && breakpoints_.count(pc) && !(pc == start_pc && !bp_skipped)) {
        bp_real_[pc] = tmp[0];
        tmp[0].label = kLabels[OP_BPSTOP];
    }
    RUN_TMP();

L_REFETCH:
    pc = PC();
    goto L_FETCH;

L_FETCH_FAULT:
    // No instruction ran: the fault is taken with `pc` as return address.
    pc_ = pc;
    SAVE_STATE();
    raise_fault(fk, pc, faddr, 0);
    LOAD_STATE();
    JUMP(pc_);

L_DATA_FAULT:
    SYSTEM(raise_fault(fk, PC(), faddr, e->cyc));

L_DECODE : {
    Slot* slot = const_cast<Slot*>(e);
    const uint32_t off = static_cast<uint32_t>(e - cache_) * 2u;
    pc = cbase_ + off;
    const uint16_t hw1 = ld16(cmem_ + off);
    uint16_t hw2 = 0;
    Insn d;
    if (is_32bit(hw1)) {
        if (off + 2 >= csize_) {
            // The second half-word lies past the end of this region.
            FETCH_SLOW_HW2(hw2);
            decode(pc, hw1, hw2, &d);
            fill(&tmp[0], d);
            goto L_RUN_TMP;
        }
        hw2 = ld16(cmem_ + off + 2);
    }
    decode(pc, hw1, hw2, &d);
    // A literal in the code's own region (the usual literal pool) is read
    // straight from its host bytes; imm becomes its offset.
    if (d.op == OP_LDR_LIT && cregion_->alone && d.imm - cbase_ < csize_) {
        d.op = OP_LDR_LIT_LOCAL;
        d.imm -= cbase_;
    }
    // A compare followed by a conditional branch (the end of most loops)
    // becomes one slot that does both; the branch keeps its own slot for
    // when it is reached directly. Not across a breakpoint on the branch.
    if ((d.op == OP_CMP_I || d.op == OP_CMP_R) && off + 2 < csize_ &&
        !(breakpoints_.count(pc + 2))) {
        Insn br;
        decode(pc + 2, ld16(cmem_ + off + 2), 0, &br);
        if (br.op == OP_BCOND && br.cyc == 1) {
            // Rn stays; rm becomes the compare's immediate for CMP #imm.
            if (d.op == OP_CMP_I) d.rm = static_cast<uint8_t>(d.imm);
            d.rd = br.cond();
            d.imm = br.target();
            d.op = d.op == OP_CMP_I ? OP_CMP_I_BCOND : OP_CMP_R_BCOND;
        }
    }
    fill(slot, d);
    if (!breakpoints_.empty() && breakpoints_.count(pc)) {
        // Run from tmp[0] when stepped over: keeps the absolute target.
        bp_real_[pc] = *slot;
        slot->label = kLabels[OP_BPSTOP];
    } else {
        // A backward branch in code the CPU cannot write may close a waiting
        // loop; its first instruction becomes a LOOP slot (loop_skip.h).
        // A compare fused with a branch back to itself is such a loop's
        // first instruction: noting the loop reset this very slot, which is
        // filled again (what the loop's entry runs is a copy of it).
        if (loop_skip_ && !cregion_->writable && d.target() <= pc && d.target() - cbase_ < csize_ &&
            (d.op == OP_B || d.op == OP_BCOND || d.op == OP_CMP_I_BCOND || d.op == OP_CMP_R_BCOND)) {
            note_loop(d.target());
            fill(slot, d);
        }
        if (!loops_.empty()) {
            const auto loop = loops_.find(pc);
            if (loop != loops_.end()) {
                loop->second.real = *slot;  // the absolute form, as tmp[0] runs it
                slot->label = kLabels[OP_LOOP];
                goto * e->label;
            }
        }
        // Read-only code starts a compiled block here when it can (jit.h).
        if (jit_on_ && !cregion_->writable && cache_ != tmp) {
            const int block = jit_note(pc, *slot);  // the absolute form, as tmp[0] runs it
            slot->label = kLabels[OP_JIT];
            slot->imm = static_cast<uint32_t>(block);
            goto * e->label;
        }
        // A branch to an address in this region goes straight to the target
        // slot: imm becomes the distance in slot bytes (see LOCAL_JUMP).
        unsigned lop = OP_COUNT;
        if (d.op == OP_B)
            lop = OP_B_LOCAL;
        else if (d.op == OP_BL)
            lop = OP_BL_LOCAL;
        else if (d.op == OP_BCOND)
            lop = OP_LBEQ + d.cond();
        else if (d.op == OP_CMP_I_BCOND)
            lop = OP_LCMPI_BEQ + d.cond();
        else if (d.op == OP_CMP_R_BCOND)
            lop = OP_LCMPR_BEQ + d.cond();
        if (lop != OP_COUNT && d.target() - cbase_ < csize_) {
            slot->label = kLabels[lop];
            slot->imm = static_cast<uint32_t>(static_cast<int32_t>(d.target() - pc) / 2 *
                                              static_cast<int32_t>(sizeof(Slot)));
        }
    }
    goto * e->label;
}

L_BPSTOP:
    // A breakpoint stops before the instruction, except at the PC the run
    // started from (that is how the host steps off a breakpoint): then the
    // instruction it stands for runs from tmp[0]. (cmem_ stays that of the
    // current region, which a literal load from there needs.)
    pc = PC();
    if (pc == start_pc && !bp_skipped && step_off_bp_) {
        bp_skipped = true;
        tmp[0] = bp_real_[pc];
        RUN_TMP();
    }
    stop_reason_ = StopReason::Breakpoint;
    goto L_EXIT;

L_LOOP:
    // The first instruction of a waiting loop: skip the turns that can be
    // skipped, then run the instruction itself from tmp[0].
    pc = PC();
    pc_ = pc;
    SAVE_STATE();
    {
        const Slot* real = skip_at_loop(pc);
        LOAD_STATE();
        if (REACHED()) goto L_LIMIT_PC;
        if (!real) JUMP(pc);  // not a loop any more: its slot decodes again
        tmp[0] = *real;
    }
    RUN_TMP();

L_JIT: {
    // A block: compiled once it has been reached JitBlock::kHot times; then
    // run when its longest path fits before `lim` (then every instruction
    // of it starts before the limit, as when interpreted), and the blocks it
    // leads to. When it does not fit, its first instruction runs from
    // tmp[0]; when it leaves before that instruction, or is not worth
    // compiling, the slot becomes the instruction.
    JitBlock& b = jit_blocks_[e->imm];
    // (Not while the run is one instruction long, as when stepped: no block
    // could run then.)
    if (!b.code && left > 0 && ++b.runs >= JitBlock::kHot) {
        switch (jit_build(e->imm)) {
            case JitBuild::Built:
                break;
            case JitBuild::NotWorth:
                // The slot is the instruction from now on.
                *const_cast<Slot*>(e) = b.real;
                goto * e->label;
            case JitBuild::Dropped:
                goto * e->label;  // decodes again
        }
    }
    if (b.code && static_cast<int64_t>(left) >= static_cast<int64_t>(b.worst)) {
        if (fk_ != kFlagsStored) set_cv(flag_c(), flag_v());
        // At most 2^30 cycles a call, so the count it returns fits 32 bits.
        const uint64_t res = jit_->run(b.code, r_, std::min<int64_t>(static_cast<int64_t>(left), int64_t(1) << 30));
        const uint32_t used = static_cast<uint32_t>(res >> 32), next = static_cast<uint32_t>(res);
        jit_cycles_ += used;
        if (__builtin_expect(jit_stats_, 0)) ++jit_exits_[uint64_t(jit_why_) << 32 | next];
        if (__builtin_expect(b.entries < JitBlock::kProbe, 0) && cache_ != tmp) {
            b.entry_cycles += used;
            // Not worth entering from here: the slot is the instruction again
            // (blocks that link to this one still do).
            if (++b.entries == JitBlock::kProbe && b.entry_cycles < uint64_t(JitBlock::kProbe) * JitBlock::kWorthCycles)
                *const_cast<Slot*>(e) = b.real;
        }
        if (used != 0 || next != b.head) {
            left -= used;
            JUMP(next);
        }
        // It left before its first instruction, a load or store it cannot
        // do (I/O, as a rule): from now on the slot is that instruction.
        if (cache_ != tmp) {
            *const_cast<Slot*>(e) = b.real;
            goto * e->label;
        }
    }
    pc = PC();
    tmp[0] = b.real;
    RUN_TMP();
}

L_WATCH:
    // Nothing of the instruction is done yet (registers change only after
    // all its accesses; a multiple store may have stored words before the
    // watched one, which it stores again, the same, when it runs).
    stop_reason_ = StopReason::Watchpoint;
    goto L_EXIT;

L_LIMIT:
    // `lim` reached: the end of the run, unless that was only the cap.
    if (CYC() < limit_) {
        REBASE(CYC());
        goto * e->label;
    }
    goto L_EXIT;

L_LIMIT_PC:
    if (CYC() < limit_) {
        REBASE(CYC());
        JUMP(pc);
    }
    goto L_EXIT_PC;

L_EXIT:
    pc_ = PC();
    SAVE_STATE();
    return;

L_EXIT_PC:
    pc_ = pc;
    SAVE_STATE();
    return;

L_UNDEF:
    SYSTEM(raise_fault(FaultKind::UndefinedInstruction, PC(), PC(), e->cyc));

L_BKPT:
    SYSTEM(bkpt(PC(), static_cast<uint8_t>(e->imm), e->cyc));

L_SVC:
    left -= e->cyc;
    SYSTEM(svc(PC()));

L_WFI:
    left -= e->cyc;
    SYSTEM(wait(PC(), false));

L_WFE:
    left -= e->cyc;
    SYSTEM(wait(PC(), true));

L_SEV:
    exceptions_.event = true;
    STEP(1);

L_NOP:  // hints and barriers; imm is the size in slots
    STEP(e->imm);

L_SELFLOOP:
    stop_reason_ = StopReason::SelfLoop;
    goto L_EXIT;

L_SELFLOOP_COND:
    if (condition_passed(e->cond(), nz_, flag_c(), flag_v())) {
        stop_reason_ = StopReason::SelfLoop;
        goto L_EXIT;
    }
    STEP(1);

    // The handler groups in the order the loop was tuned with (the order
    // places the handlers in the code).
    // clang-format off
#include "core/exec_data_processing.inc"
#include "core/exec_load_store.inc"
#include "core/exec_misc.inc"
#include "core/exec_load_store_multiple.inc"
#include "core/exec_branches.inc"
#include "core/exec_system.inc"
    // clang-format on

#undef PC
#undef SAVE_STATE
#undef CYC
#undef REBASE
#undef REACHED
#undef LOAD_STATE
#undef STEP
#undef JUMP
#undef LOCAL_JUMP
#undef RUN_TMP
#undef SYSTEM
#undef SETNZ
#undef READ
#undef READ_W
#undef WRITE_W
#undef ROR2
#undef ROL2
#undef WRITE
#undef LOADN
#undef STOREN
#undef KILL_SLOTS
#undef ALIGNED
#undef RV
#undef FETCH_SLOW_HW2
#undef R
}

}  // namespace sim::core
