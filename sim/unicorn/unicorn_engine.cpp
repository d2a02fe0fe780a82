#include "unicorn/unicorn_engine.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "unicorn/exception_frame.h"
#include "engine/armv6m.h"
#include "engine/m0_timing.h"
#include "engine/thumb_flow.h"
#include "engine/watch_list.h"

namespace sim {

namespace {

constexpr uint16_t kWfi = 0xBF30, kWfe = 0xBF20, kSev = 0xBF40, kYield = 0xBF10;

// Unicorn's interrupt numbers (QEMU's EXCP_*) seen in UC_HOOK_INTR.
constexpr uint32_t kIntrSwi = 2;
constexpr uint32_t kIntrBkpt = 7;
constexpr uint32_t kIntrExceptionExit = 8;

int uc_reg_id(Reg r) {
    switch (r) {
        case Reg::R0: return UC_ARM_REG_R0;
        case Reg::R1: return UC_ARM_REG_R1;
        case Reg::R2: return UC_ARM_REG_R2;
        case Reg::R3: return UC_ARM_REG_R3;
        case Reg::R4: return UC_ARM_REG_R4;
        case Reg::R5: return UC_ARM_REG_R5;
        case Reg::R6: return UC_ARM_REG_R6;
        case Reg::R7: return UC_ARM_REG_R7;
        case Reg::R8: return UC_ARM_REG_R8;
        case Reg::R9: return UC_ARM_REG_R9;
        case Reg::R10: return UC_ARM_REG_R10;
        case Reg::R11: return UC_ARM_REG_R11;
        case Reg::R12: return UC_ARM_REG_R12;
        case Reg::SP: return UC_ARM_REG_SP;
        case Reg::LR: return UC_ARM_REG_LR;
        case Reg::PC: return UC_ARM_REG_PC;
        case Reg::XPSR: return UC_ARM_REG_XPSR;
        case Reg::MSP: return UC_ARM_REG_MSP;
        case Reg::PSP: return UC_ARM_REG_PSP;
        case Reg::PRIMASK: return UC_ARM_REG_PRIMASK;
        case Reg::CONTROL: return UC_ARM_REG_CONTROL;
    }
    return UC_ARM_REG_INVALID;
}

struct BlockInfo {
    uint32_t addr = 0xFFFFFFFF;
    uint32_t size = 0;
    uint32_t cycles = 0;
    bool ends_cond = false;
    bool self_loop = false;
    bool has_sev = false;
    bool ends_wfe = false;
};

class UnicornEngine;

struct IoWindow {
    uint32_t base;
    uint32_t size;
    IoHandler* handler;
    UnicornEngine* engine;
};

struct Region {
    uint32_t base;
    uint32_t size;
};

class UnicornEngine final : public Engine {
public:
    UnicornEngine() {
        if (uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_) != UC_ERR_OK)
            throw std::runtime_error("unicorn: cannot open an ARM M-class engine");
        uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M0);
        uc_hook h;
        uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&UnicornEngine::on_block), this, 1, 0);
        uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&UnicornEngine::on_intr), this, 1, 0);
        uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT,
                    reinterpret_cast<void*>(&UnicornEngine::on_unmapped), this, 1, 0);
        // Every instruction tells its address (Unicorn's own PC is that of
        // the translated block until it ends): I/O accesses and faults are
        // placed at their instruction, and run_to() stops at its address.
        uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&UnicornEngine::on_step), this, 1, 0);
        uc_ctl_exits_enable(uc_);
        blocks_.resize(kBlockCacheSize);
        // Anything that may let an exception in makes the next block hook
        // look; nothing is checked per instruction.
        exceptions_.on_change = [this] { irq_check_ = true; };
        exceptions_.clock = [this] { return cycles_; };
    }
    ~UnicornEngine() override { uc_close(uc_); }

    const char* name() const override { return "unicorn"; }

    void map_memory(uint32_t base, uint32_t size, bool writable) override {
        // Code is fetched from flash; RAM is mapped without execute, which
        // is Unicorn 2.0.1's fastest mapping for stores.
        uint32_t perms = writable ? (UC_PROT_READ | UC_PROT_WRITE) : (UC_PROT_READ | UC_PROT_EXEC);
        if (uc_mem_map(uc_, base, size, perms) != UC_ERR_OK)
            throw std::runtime_error("unicorn: cannot map memory at " + std::to_string(base));
        regions_.push_back({base, size});
    }

    void map_io(uint32_t base, uint32_t size, IoHandler* handler) override {
        io_.push_back(std::make_unique<IoWindow>(IoWindow{base, size, handler, this}));
        IoWindow* w = io_.back().get();
        if (uc_mmio_map(uc_, base, size, &UnicornEngine::on_mmio_read, w, &UnicornEngine::on_mmio_write,
                        w) != UC_ERR_OK)
            throw std::runtime_error("unicorn: cannot map an I/O window");
    }

    bool write_memory(uint32_t addr, const void* data, size_t n) override {
        if (!in_plain_memory(addr, n)) return false;
        return uc_mem_write(uc_, addr, data, n) == UC_ERR_OK;
    }
    bool read_memory(uint32_t addr, void* data, size_t n) override {
        if (!in_plain_memory(addr, n)) return false;
        return uc_mem_read(uc_, addr, data, n) == UC_ERR_OK;
    }

    uint32_t reg(Reg r) override {
        uint32_t v = 0;
        uc_reg_read(uc_, uc_reg_id(r), &v);
        if (r == Reg::PC) v &= ~1u;
        return v;
    }
    void set_reg(Reg r, uint32_t value) override {
        if (r == Reg::PC) {
            value |= 1;  // Unicorn needs the Thumb bit to start
            // A host PC write (a reset, a call) ends any sleep and a lockup.
            sleep_ = Sleep::None;
            exceptions_.release();
            wfe_pending_ = false;
            exceptions_.forget_entry();
        }
        uc_reg_write(uc_, uc_reg_id(r), &value);
        if (r == Reg::XPSR) {
            // The exception number is written separately, which also moves
            // QEMU's core into or out of handler mode.
            uint32_t ipsr = value & armv6m::kIpsrMask;
            uc_reg_write(uc_, UC_ARM_REG_IPSR, &ipsr);
        }
    }

    void set_vtor(uint32_t base) override { vtor_ = base; }
    uint32_t vtor() const override { return vtor_; }

    RunResult run(uint64_t deadline) override;

    void set_deadline(uint64_t d) override { deadline_ = std::min(deadline_, d); }
    void request_stop() override { stop_requested_ = true; }

    void add_breakpoint(uint32_t addr) override {
        addr &= ~1u;
        if (std::find(breakpoints_.begin(), breakpoints_.end(), addr) == breakpoints_.end()) {
            breakpoints_.push_back(addr);
            exits_ = breakpoints_;
            apply_exits(exits_);
            uc_ctl_remove_cache(uc_, addr, addr + 2);
        }
    }
    void remove_breakpoint(uint32_t addr) override {
        addr &= ~1u;
        auto it = std::find(breakpoints_.begin(), breakpoints_.end(), addr);
        if (it != breakpoints_.end()) {
            breakpoints_.erase(it);
            exits_ = breakpoints_;
            apply_exits(exits_);
            uc_ctl_remove_cache(uc_, addr, addr + 2);
        }
    }

    // A changed exit address costs a new translation of the code around it,
    // which a run per instruction (the lockstep) would pay at every step.
    // Here the code hook that runs at every instruction (on_step) watches
    // for `pc`.
    RunResult run_to(uint32_t pc, uint64_t deadline) override {
        target_ = pc & ~1u;
        const RunResult r = run(deadline);
        target_ = kNoTarget;
        return r;
    }

    // Watchpoints need the registers before each load or store, so a code
    // hook runs while any is set (and costs nothing when none is).
    bool add_watchpoint(uint32_t addr, uint32_t len, WatchKind kind) override {
        watches_.add(addr, len, kind);
        if (!code_hook_) {
            uc_hook_add(uc_, &code_hook_, UC_HOOK_CODE, reinterpret_cast<void*>(&UnicornEngine::on_code), this, 1, 0);
            flush_code_cache();  // code translated before has no call to the hook
        }
        return true;
    }
    void remove_watchpoint(uint32_t addr, uint32_t len, WatchKind kind) override {
        watches_.remove(addr, len, kind);
        if (watches_.empty() && code_hook_) {
            uc_hook_del(uc_, code_hook_);
            code_hook_ = 0;
            flush_code_cache();
        }
    }

    uint64_t cycles() const override { return cycles_; }
    void add_cycles(uint64_t n) override { cycles_ += n; }
    uint32_t access_pc() const override { return access_pc_; }
    uint64_t access_cycle() const override { return access_cycle_; }
    bool exact_access_timing() const override { return false; }

    void exception_entry(unsigned number, uint32_t return_pc) override;
    const std::vector<FaultInfo>& faults() const override { return faults_; }
    void clear_faults() override { faults_.clear(); }

    void flush_code_cache() override {
        for (auto& b : blocks_) b = BlockInfo{};
        for (const Region& r : regions_) uc_ctl_remove_cache(uc_, r.base, r.base + r.size);
    }

private:
    static constexpr size_t kBlockCacheSize = 1 << 14;

    bool in_plain_memory(uint32_t addr, size_t n) const {
        for (const Region& r : regions_)
            if (addr >= r.base && uint64_t(addr) + n <= uint64_t(r.base) + r.size) return true;
        return false;
    }

    uint16_t fetch16(uint32_t addr) {
        uint16_t v = 0;
        uc_mem_read(uc_, addr, &v, 2);
        return v;
    }

    const BlockInfo& block_info(uint32_t addr, uint32_t size) {
        BlockInfo& b = blocks_[(addr >> 1) & (kBlockCacheSize - 1)];
        if (b.addr == addr && b.size == size) return b;
        b = BlockInfo{};
        b.addr = addr;
        b.size = size;
        uint32_t pc = addr;
        while (pc < addr + size) {
            const uint16_t hw = fetch16(pc);
            ThumbTiming t = thumb_timing(pc, hw, fetch16(pc + 2));
            b.cycles += t.cycles;
            if (hw == kSev) b.has_sev = true;
            b.ends_wfe = hw == kWfe;
            b.ends_cond = t.cond_branch;
            if (pc == addr && t.self_loop && !t.cond_branch && size == t.size) b.self_loop = true;
            pc += t.size;
        }
        return b;
    }

    static void on_block(uc_engine* uc, uint64_t address, uint32_t size, void* user);
    static void on_intr(uc_engine* uc, uint32_t intno, void* user);
    static void on_code(uc_engine* uc, uint64_t address, uint32_t size, void* user);
    static void on_step(uc_engine* uc, uint64_t address, uint32_t size, void* user);
    // Stopped before the instruction at `pc` inside the block that is
    // running: take back what the block hook counted for the part from
    // `pc` on (counted again by the hook of the block that starts there
    // when the run resumes).
    void unrun_block_from(uint32_t pc);
    static bool on_unmapped(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value,
                            void* user);
    void start_block_accesses(uint32_t addr);
    void locate_access(uint32_t addr);
    static uint64_t on_mmio_read(uc_engine* uc, uint64_t offset, unsigned size, void* user);
    static void on_mmio_write(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* user);

    void apply_exits(const std::vector<uint32_t>& addrs) {
        std::vector<uint64_t> ex(addrs.begin(), addrs.end());
        // Unicorn needs at least one exit once exits are enabled; an odd
        // address can never be reached by Thumb code.
        if (ex.empty()) ex.push_back(0xFFFFFFFFull);
        uc_ctl_set_exits(uc_, ex.data(), ex.size());
    }

    // Install `exits` and drop the translations that must see the change:
    // those of the old and new exit addresses and of `pc`.
    void set_temporary_exits(const std::vector<uint32_t>& exits, uint32_t pc) {
        for (uint32_t a : exits_) uc_ctl_remove_cache(uc_, a, a + 2);
        exits_ = exits;
        apply_exits(exits_);
        for (uint32_t a : exits_) uc_ctl_remove_cache(uc_, a, a + 2);
        uc_ctl_remove_cache(uc_, pc, pc + 4);
    }

    // Every address the instruction at `pc` can pass control to, worked out
    // from the current registers and stack.
    std::vector<uint32_t> next_pcs(uint32_t pc);

    // Unicorn stopped at `pc`, maybe at an exit right after a conditional
    // branch: no block hook will see where it went, so settle its extra
    // cycle now and keep cycles() exact between runs.
    void settle_branch(uint32_t pc) {
        if (prev_cond_ && pc != prev_end_) ++cycles_;
        prev_cond_ = false;
    }

    bool is_breakpoint(uint32_t pc) const {
        return pc == target_ || std::find(breakpoints_.begin(), breakpoints_.end(), pc) != breakpoints_.end();
    }

    uint32_t pc_after_run() {
        if (!stopped_by_hook_) return reg(Reg::PC);
        const uint32_t v = hook_stop_pc_ | 1;
        uc_reg_write(uc_, UC_ARM_REG_PC, &v);
        return hook_stop_pc_;
    }
    uint32_t fault_pc_in_block(uint32_t fault_addr);
    unsigned insn_cycles(uint32_t pc) { return thumb_timing(pc, fetch16(pc), fetch16(pc + 2)).cycles; }
    // A fault of the instruction at `pc`, whose cycles have been counted:
    // recorded at its start, as our core does.
    void take_fault(FaultKind kind, uint32_t pc, uint32_t addr, uint32_t return_pc, RunResult* lockup);
    FrameOutcome exception_return(uint32_t exc_return);
    // A fault recorded, then HardFault returning to `return_pc`, or lockup
    // (the exception state decides; see ExceptionState::escalate).
    void escalate(const FaultInfo& f, uint32_t return_pc, unsigned entering = 0);

    // At an instruction boundary: wake from sleep and take the exception
    // that preempts, if any (late arrival included).
    // True when it entered a handler.
    bool take_interrupts();
    bool after_hint(uint32_t stop_pc);
    void enter_handler(unsigned number);
    uint32_t vector(unsigned number) { return read_word(vtor_ + 4 * number); }
    bool primask() { return reg(Reg::PRIMASK) & 1; }
    ExceptionFrameIo frame_io();
    uint32_t read_word(uint32_t addr) {
        uint32_t v = 0;
        uc_mem_read(uc_, addr, &v, 4);
        return v;
    }

    uc_engine* uc_ = nullptr;
    std::vector<BlockInfo> blocks_;
    std::vector<std::unique_ptr<IoWindow>> io_;
    uint32_t unmapped_addr_ = 0;
    std::vector<Region> regions_;
    std::vector<uint32_t> breakpoints_;
    std::vector<uint32_t> exits_;  // what Unicorn has now
    std::vector<FaultInfo> faults_;
    uint32_t vtor_ = 0;
    WatchList watches_;
    uc_hook code_hook_ = 0;
    // run_to(): where the run stops (odd: no instruction, when none) and the
    // code hook that looks for it.
    static constexpr uint32_t kNoTarget = 1;
    uint32_t target_ = kNoTarget;
    uint32_t watch_addr_ = 0;
    WatchKind watch_kind_ = WatchKind::Write;

    uint64_t cycles_ = 0;
    uint64_t deadline_ = 0;
    bool stop_requested_ = false;
    bool stopped_by_hook_ = false;
    // Where a hook stopped the run: the instruction not run yet. (Unicorn's
    // PC is then that of the last instruction whose code hook ran, when
    // the stop came from a block hook.)
    uint32_t hook_stop_pc_ = 0;
    StopReason hook_reason_ = StopReason::Deadline;

    // Block timing state. access_pc_/access_cycle_: the instruction of the
    // running block that made its last data access, and the cycle it
    // started (the block's first before any), see locate_access().
    uint32_t insn_pc_ = 0;  // the instruction running (set by on_step)
    uint32_t access_pc_ = 0;
    uint64_t access_cycle_ = 0;
    uint32_t block_start_ = 0;
    bool block_event_ = false;    // the event register before the block's SEV/WFE
    bool block_sev_wfe_ = false;  // the block has a SEV or ends with a WFE
    bool prev_cond_ = false;
    uint32_t prev_end_ = 0;

    // Interrupts: something may be pending (checked at block hooks).
    bool irq_check_ = true;
    bool irq_stop_ = false;  // a block hook stopped Unicorn to take one
    using Sleep = ExceptionState::Sleep;
    Sleep sleep_ = Sleep::None;
    bool wfe_pending_ = false;
    uint32_t sleep_pc_ = 0;

    // Pending work found by hooks, done by run() once Unicorn has stopped.
    enum class Pending { None, Svc, Bkpt, ExcReturn };
    Pending pending_ = Pending::None;
    uint32_t pending_value_ = 0;
};

void UnicornEngine::on_block(uc_engine* uc, uint64_t address, uint32_t size, void* user) {
    auto* self = static_cast<UnicornEngine*>(user);
    const uint32_t addr = static_cast<uint32_t>(address);
    // A taken conditional branch costs one more cycle; it belongs to the
    // block that just ran, so it is counted now whatever happens next (and
    // only once: the hook fires again for this block if we stop here).
    if (self->prev_cond_ && addr != self->prev_end_) ++self->cycles_;
    self->prev_cond_ = false;

    // run_to()'s address: the code hook stops the run before the block's
    // first instruction (a stop from this hook would not keep a block that
    // Unicorn chained to the one before from running), as at an exit
    // address; nothing of the block is counted.
    if (addr == self->target_) {
        self->start_block_accesses(addr);
        self->block_sev_wfe_ = false;
        self->prev_end_ = 0;  // no cycles to take back, no hint before
        return;
    }
    if (self->stop_requested_) {
        self->stopped_by_hook_ = true;
        self->hook_reason_ = StopReason::StopRequested;
        self->hook_stop_pc_ = addr;
        uc_emu_stop(uc);
        return;  // the block does not run; its hook fires again on resume
    }
    if (self->cycles_ >= self->deadline_) {
        self->stopped_by_hook_ = true;
        self->hook_reason_ = StopReason::Deadline;
        self->hook_stop_pc_ = addr;
        uc_emu_stop(uc);
        return;
    }

    // The block before ended with a WFE that found no event: sleep here,
    // after it (run() decides).
    if (self->wfe_pending_) {
        self->stopped_by_hook_ = true;
        self->irq_stop_ = true;
        self->hook_stop_pc_ = addr;
        uc_emu_stop(uc);
        return;
    }
    if (self->irq_check_) {
        if (self->exceptions_.to_take(self->primask())) {
            self->stopped_by_hook_ = true;
            self->irq_stop_ = true;
            self->hook_stop_pc_ = addr;
            uc_emu_stop(uc);
            return;
        }
        self->irq_check_ = self->exceptions_.any_pending();
    }

    self->start_block_accesses(addr);

    const BlockInfo& b = self->block_info(addr, size);
    self->block_event_ = self->exceptions_.event;
    self->block_sev_wfe_ = b.has_sev || b.ends_wfe;
    // The event register is set as the block starts: a WFE that could see
    // it ends a block, so it always comes after the SEV.
    if (b.has_sev) self->exceptions_.event = true;
    // Unicorn runs a WFE at the end of a block as a NOP: it consumes the
    // event, or the engine sleeps at the next boundary.
    if (b.ends_wfe) {
        if (self->exceptions_.event)
            self->exceptions_.event = false;
        else
            self->wfe_pending_ = true;
    }
    if (b.self_loop) {
        self->stopped_by_hook_ = true;
        self->hook_reason_ = StopReason::SelfLoop;
        self->hook_stop_pc_ = addr;
        uc_emu_stop(uc);
        return;
    }
    self->cycles_ += b.cycles;
    self->prev_cond_ = b.ends_cond;
    self->prev_end_ = addr + size;
}

void UnicornEngine::on_intr(uc_engine* uc, uint32_t intno, void* user) {
    auto* self = static_cast<UnicornEngine*>(user);
    uint32_t pc = 0;
    uc_reg_read(uc, UC_ARM_REG_PC, &pc);
    switch (intno) {
        case kIntrSwi:
            self->pending_ = Pending::Svc;
            self->pending_value_ = pc;  // already past the SVC
            break;
        case kIntrBkpt:
            self->pending_ = Pending::Bkpt;
            self->pending_value_ = pc;
            break;
        case kIntrExceptionExit:
            self->pending_ = Pending::ExcReturn;
            self->pending_value_ = pc | 1;  // Unicorn shows EXC_RETURN without bit 0
            break;
        default:
            self->pending_ = Pending::Bkpt;
            self->pending_value_ = pc;
            break;
    }
    uc_emu_stop(uc);
}

// With watchpoints set: stop before a load or store that touches one. The
// block hook has already counted the whole block, so the cycles of this
// instruction and the rest of the block are taken back; they are counted
// again when the run resumes here.
void UnicornEngine::on_code(uc_engine* uc, uint64_t address, uint32_t, void* user) {
    auto* self = static_cast<UnicornEngine*>(user);
    const uint32_t pc = static_cast<uint32_t>(address);
    const uint16_t hw = self->fetch16(pc);
    uint32_t lo = 0, hi = 0, hit = 0;
    if (!effective_address_range(hw, pc, [self](unsigned r) { return self->reg(static_cast<Reg>(r)); }, &lo, &hi))
        return;
    const bool write = thumb_is_store(hw);
    if (!self->watches_.hit(lo, hi, write, &hit)) return;
    self->unrun_block_from(pc);
    self->watch_addr_ = hit;
    self->watch_kind_ = write ? WatchKind::Write : WatchKind::Read;
    self->stopped_by_hook_ = true;
    self->hook_stop_pc_ = pc;
    self->hook_reason_ = StopReason::Watchpoint;
    uc_emu_stop(uc);
}

// In run_to(): stops before the instruction at the run's address.
void UnicornEngine::on_step(uc_engine* uc, uint64_t address, uint32_t, void* user) {
    auto* self = static_cast<UnicornEngine*>(user);
    const uint32_t pc = static_cast<uint32_t>(address);
    self->insn_pc_ = pc;
    if (pc != self->target_) return;
    self->unrun_block_from(pc);
    self->stopped_by_hook_ = true;
    self->hook_stop_pc_ = pc;
    self->hook_reason_ = StopReason::Breakpoint;
    uc_emu_stop(uc);
}

void UnicornEngine::unrun_block_from(uint32_t pc) {
    bool sev_ran = false;
    for (uint32_t a = block_start_; a < pc;) {
        const uint16_t hw = fetch16(a);
        sev_ran |= hw == kSev;
        a += thumb_timing(a, hw, fetch16(a + 2)).size;
    }
    for (uint32_t a = pc; a < prev_end_;) {
        const ThumbTiming t = thumb_timing(a, fetch16(a), fetch16(a + 2));
        cycles_ -= t.cycles;
        a += t.size;
    }
    prev_cond_ = false;
    // The block hook set the event register for a SEV anywhere in the block
    // and let a WFE at its end consume it (or sleep after it): only a SEV
    // before `pc` has run.
    if (block_sev_wfe_) {
        exceptions_.event = block_event_ || sev_ran;
        wfe_pending_ = false;
    }
}

uint64_t UnicornEngine::on_mmio_read(uc_engine*, uint64_t offset, unsigned size, void* user) {
    auto* w = static_cast<IoWindow*>(user);
    const uint32_t addr = w->base + static_cast<uint32_t>(offset);
    w->engine->locate_access(addr);
    return w->handler->io_read(addr, size);
}

void UnicornEngine::on_mmio_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    auto* w = static_cast<IoWindow*>(user);
    const uint32_t addr = w->base + static_cast<uint32_t>(offset);
    w->engine->locate_access(addr);
    w->handler->io_write(addr, size, static_cast<uint32_t>(value));
}

void UnicornEngine::start_block_accesses(uint32_t addr) {
    access_pc_ = block_start_ = addr;
    access_cycle_ = cycles_;
}

// The instruction making an I/O access (or faulting) is the one on_step
// saw last; its cycle is the block's start plus the cycles of the
// instructions before it, from the timing table.
void UnicornEngine::locate_access(uint32_t) {
    uint64_t cyc = access_cycle_;
    for (uint32_t pc = access_pc_; pc < insn_pc_;) {
        const ThumbTiming t = thumb_timing(pc, fetch16(pc), fetch16(pc + 2));
        cyc += t.cycles;
        pc += t.size;
    }
    access_pc_ = insn_pc_;
    access_cycle_ = cyc;
}

bool UnicornEngine::on_unmapped(uc_engine*, uc_mem_type, uint64_t address, int, int64_t, void* user) {
    static_cast<UnicornEngine*>(user)->unmapped_addr_ = static_cast<uint32_t>(address);
    return false;  // let Unicorn fail the access; run() turns it into a HardFault
}

// Unicorn reports a data fault with the PC of the start of the translated
// block, the registers as they were before the faulting instruction, and
// the whole block counted: the faulting instruction is found as an I/O
// access's (locate_access), and the cycles end after it, as on our core.
uint32_t UnicornEngine::fault_pc_in_block(uint32_t fault_addr) {
    locate_access(fault_addr);
    cycles_ = access_cycle_ + insn_cycles(access_pc_);
    return access_pc_;
}

ExceptionFrameIo UnicornEngine::frame_io() {
    return {
        [this](Reg r) { return reg(r); },
        [this](Reg r, uint32_t v) { set_reg(r, v); },
        [this](uint32_t a, uint32_t v) { return write_memory(a, &v, 4); },
        [this](uint32_t a, uint32_t* v) { return read_memory(a, v, 4); },
    };
}

std::vector<uint32_t> UnicornEngine::next_pcs(uint32_t pc) {
    return thumb_next_pcs(pc, {[this](uint32_t a) { return fetch16(a); },
                               [this](unsigned r) {
                                   return reg(r == kFlowMsp ? Reg::MSP : r == kFlowPsp ? Reg::PSP : static_cast<Reg>(r));
                               },
                               [this](uint32_t a) { return read_word(a); }});
}

void UnicornEngine::exception_entry(unsigned number, uint32_t return_pc) {
    if (exceptions_.locked_up()) return;
    cycles_ += kExceptionEntryCycles;
    // The next block starts a new flow: no branch is pending.
    prev_cond_ = false;
    const FrameOutcome f = push_exception_frame(frame_io(), number, return_pc, vtor_);
    if (f.result == FrameResult::StackFault) {
        // A frame that cannot be stacked escalates (lockup when it is the
        // HardFault or NMI entry), as on our core.
        escalate(FaultInfo{FaultKind::StackingError, return_pc, f.address, cycles_}, return_pc, number);
        return;
    }
    exceptions_.activate(number);
    exceptions_.entered(number, cycles_);
    sleep_ = Sleep::None;
}

// Handler mode for `number` on the frame already stacked (tail-chaining,
// late arrival): IPSR and PC change, the frame and LR stay.
void UnicornEngine::enter_handler(unsigned number) {
    set_reg(Reg::XPSR, (reg(Reg::XPSR) & ~armv6m::kIpsrMask) | number);
    const uint32_t pc = vector(number) | 1;  // not set_reg: no host PC write, the entry stays
    uc_reg_write(uc_, UC_ARM_REG_PC, &pc);
    sleep_ = Sleep::None;
    wfe_pending_ = false;
}

FrameOutcome UnicornEngine::exception_return(uint32_t exc_return) {
    prev_cond_ = false;
    if (!armv6m::valid_exc_return(exc_return)) return {FrameResult::BadExcReturn, 0};
    exceptions_.deactivate(reg(Reg::XPSR) & armv6m::kIpsrMask);
    // Tail-chain into whatever preempts the context we would return to.
    if (const unsigned next = exceptions_.to_take(primask())) {
        exceptions_.activate(next);
        cycles_ += kTailChainCycles;
        set_reg(Reg::LR, exc_return);
        enter_handler(next);
        exceptions_.entered(next, cycles_);
        return {};
    }
    cycles_ += kExceptionReturnCycles;
    const FrameOutcome f = pop_exception_frame(frame_io(), exc_return);
    const bool ok = f.result == FrameResult::Ok;
    // Sleep-on-exit: back in thread mode with nothing active, the core
    // sleeps at once (modelled as a return followed by a WFI).
    if (ok && exceptions_.sleep_on_exit && exceptions_.active_count() == 0 && !exceptions_.wakes(primask())) {
        sleep_ = Sleep::Wfi;
        sleep_pc_ = reg(Reg::PC);
    }
    return f;
}

// Unicorn returns after a WFI (also at an exit just after one): the
// last block ended with the hint. True when the engine went to sleep.
bool UnicornEngine::after_hint(uint32_t stop_pc) {
    const uint16_t hint = fetch16(stop_pc - 2);
    if (prev_end_ != stop_pc || hint != kWfi) return false;
    prev_end_ = 0;  // handled once
    if (exceptions_.wakes(primask())) return false;
    set_reg(Reg::PC, stop_pc);
    sleep_pc_ = stop_pc - 2;
    sleep_ = hint == kWfi ? Sleep::Wfi : Sleep::Wfe;
    return true;
}

bool UnicornEngine::take_interrupts() {
    const ExceptionState::Boundary b = exceptions_.at_boundary(primask(), cycles_, &sleep_);
    if (b.late)
        enter_handler(b.take);  // the entry just made serves it
    else if (b.take)
        exception_entry(b.take, reg(Reg::PC));
    irq_check_ = exceptions_.any_pending();
    return b.take != 0;
}

void UnicornEngine::take_fault(FaultKind kind, uint32_t pc, uint32_t addr, uint32_t return_pc,
                               RunResult* lockup) {
    const unsigned counted = kind == FaultKind::FetchUnmapped || kind == FaultKind::UnstackingError ? 0 : insn_cycles(pc);
    escalate({kind, pc, addr, cycles_ - counted}, return_pc);
    if (exceptions_.locked_up()) *lockup = lockup_result();
}

void UnicornEngine::escalate(const FaultInfo& f, uint32_t return_pc, unsigned entering) {
    faults_.push_back(f);
    const ExceptionState::Escalation e = exceptions_.escalate(entering);
    if (e.lockup) {
        uint32_t v = f.pc | 1;  // the core stays at the faulting instruction (not set_reg: a host write releases it)
        uc_reg_write(uc_, UC_ARM_REG_PC, &v);
        exceptions_.lock_up(f.pc, lockup_reason(f.kind, e.handler, entering != 0));
        return;
    }
    exception_entry(ExceptionState::kHardFault, return_pc);
}

RunResult UnicornEngine::run(uint64_t deadline) {
    deadline_ = deadline;
    stop_requested_ = false;
    if (exceptions_.locked_up()) return lockup_result();
    RunResult result;
    // Only the breakpoint the CPU stands on when the run starts is stepped
    // over; one reached later (say a handler this run entered) stops it.
    for (bool first = true;; first = false) {
        if (wfe_pending_) {
            wfe_pending_ = false;
            if (!exceptions_.wakes(primask())) {
                sleep_ = Sleep::Wfe;
                sleep_pc_ = reg(Reg::PC) - 2;
            }
        }
        // A breakpoint at the handler entered here stops the run.
        if (take_interrupts()) first = false;
        if (exceptions_.locked_up()) return lockup_result();  // an entry that could not stack
        if (sleep_ != Sleep::None) {
            result.reason = StopReason::Sleep;
            result.pc = sleep_pc_;
            result.message = sleep_ == Sleep::Wfe ? "WFE" : "WFI";
            return result;
        }
        if (cycles_ >= deadline_) {
            result.reason = StopReason::Deadline;
            break;
        }
        uint32_t pc = reg(Reg::PC);
        stopped_by_hook_ = false;
        irq_stop_ = false;
        pending_ = Pending::None;

        uc_err err;
        if (is_breakpoint(pc) && !first) {
            result.reason = StopReason::Breakpoint;
            result.pc = pc;
            return result;
        }
        if (is_breakpoint(pc)) {
            // Step over the breakpoint the CPU stands on: run to wherever the
            // instruction can go next. (Unicorn's own instruction count would
            // install a code hook, and the next run without a count removes
            // it with a flush of all translations: Unicorn 2.0.1 clears its
            // whole 1 GiB code buffer for that, tens of milliseconds.)
            std::vector<uint32_t> exits = next_pcs(pc);
            for (uint32_t b : breakpoints_)
                if (b != pc) exits.push_back(b);
            const uint32_t target = target_;
            if (target != pc && target != kNoTarget) exits.push_back(target);
            target_ = kNoTarget;  // the exits stop it after this one instruction
            set_temporary_exits(exits, pc);
            err = uc_emu_start(uc_, pc | 1, 0, 0, 0);
            set_temporary_exits(breakpoints_, pc);
            target_ = target;
            const uint32_t now_pc = pc_after_run();
            settle_branch(now_pc);
            if (err == UC_ERR_OK && !stopped_by_hook_ && pending_ == Pending::None && after_hint(now_pc)) continue;
            if (err == UC_ERR_OK && !stopped_by_hook_ && pending_ == Pending::None && !is_breakpoint(now_pc)) {
                if (stop_requested_) {
                    result.reason = StopReason::StopRequested;
                    break;
                }
                continue;
            }
        } else {
            err = uc_emu_start(uc_, pc | 1, 0, 0, 0);
        }
        const uint32_t stop_pc = pc_after_run();
        settle_branch(stop_pc);

        if (err != UC_ERR_OK) {
            // After a block that ended with WFE or YIELD, Unicorn reports
            // the stop at the next address (an exit) as undefined: the hint
            // ran (on_block saw it), go on from there.
            const uint16_t before = fetch16(stop_pc - 2);
            if ((err == UC_ERR_INSN_INVALID || err == UC_ERR_EXCEPTION) && prev_end_ == stop_pc &&
                (before == kWfe || before == kYield)) {
                uint32_t v = stop_pc | 1;  // not set_reg: that would forget the pending WFE
                uc_reg_write(uc_, UC_ARM_REG_PC, &v);
                continue;
            }
            FaultKind kind = FaultKind::UndefinedInstruction;
            uint32_t addr = 0;
            uint32_t fpc = stop_pc;
            switch (err) {
                case UC_ERR_READ_UNMAPPED:
                case UC_ERR_READ_PROT:
                    kind = FaultKind::ReadUnmapped;
                    break;
                case UC_ERR_WRITE_UNMAPPED:
                case UC_ERR_WRITE_PROT:
                    kind = FaultKind::WriteUnmapped;
                    break;
                case UC_ERR_FETCH_UNMAPPED:
                case UC_ERR_FETCH_PROT:
                    kind = FaultKind::FetchUnmapped;
                    addr = stop_pc;
                    break;
                case UC_ERR_INSN_INVALID:
                case UC_ERR_EXCEPTION:
                    kind = FaultKind::UndefinedInstruction;
                    break;
                case UC_ERR_READ_UNALIGNED:
                case UC_ERR_WRITE_UNALIGNED:
                case UC_ERR_FETCH_UNALIGNED:
                    kind = FaultKind::Unaligned;
                    break;
                default:
                    result.reason = StopReason::Error;
                    result.pc = stop_pc;
                    result.message = std::string("unicorn: ") + uc_strerror(err);
                    return result;
            }
            if (kind == FaultKind::ReadUnmapped || kind == FaultKind::WriteUnmapped) {
                addr = unmapped_addr_;
                fpc = fault_pc_in_block(addr);
            }
            // For a fetch fault the return address is the unreachable target.
            take_fault(kind, fpc, addr, fpc, &result);
            if (result.reason == StopReason::Lockup) return result;
            continue;
        }

        switch (pending_) {
            case Pending::Svc:
                // SVC is taken at once or escalates: at or above SVCall's
                // priority (PRIMASK set, or in a handler as urgent) it is a
                // HardFault.
                if (exceptions_.svc_escalates(primask())) {
                    take_fault(FaultKind::SvcEscalated, pending_value_ - 2, 0, pending_value_, &result);
                    if (result.reason == StopReason::Lockup) return result;
                } else {
                    exceptions_.set_pending(ExceptionState::kSvCall, cycles_);
                }
                continue;
            case Pending::Bkpt: {
                // A BKPT the host serves goes on after it; without one (no
                // debugger attached) it escalates to HardFault.
                uint16_t insn = 0;
                if (read_memory(pending_value_, &insn, 2) && (insn & 0xFF00) == 0xBE00 &&
                    host_serves_bkpt(static_cast<uint8_t>(insn))) {
                    set_reg(Reg::PC, pending_value_ + 2);
                    continue;
                }
                take_fault(FaultKind::UndefinedInstruction, pending_value_, 0, pending_value_, &result);
                if (result.reason == StopReason::Lockup) return result;
                continue;
            }
            case Pending::ExcReturn: {
                const FrameOutcome f = exception_return(pending_value_);
                if (f.result == FrameResult::BadExcReturn)
                    take_fault(FaultKind::BadExcReturn, pending_value_, 0, pending_value_, &result);
                else if (f.result == FrameResult::StackFault)  // taken as the returning instruction's
                    take_fault(FaultKind::UnstackingError, insn_pc_, f.address, insn_pc_, &result);
                if (result.reason == StopReason::Lockup) return result;
                continue;
            }
            case Pending::None:
                break;
        }

        if (stopped_by_hook_ && irq_stop_) continue;  // taken at the top of the loop
        // (run_to()'s hooks stop at its address as at an exit address.)
        if (stopped_by_hook_ && hook_reason_ != StopReason::Breakpoint) {
            result.reason = hook_reason_;
            result.pc = stop_pc;
            if (hook_reason_ == StopReason::Watchpoint) {
                result.watch_addr = watch_addr_;
                result.watch_kind = watch_kind_;
                return result;
            }
            break;
        }
        // Unicorn returned without our hooks stopping it: after a WFI or
        // WFE, or at an exit address (or at run_to()'s).
        if (after_hint(stop_pc)) continue;
        if (is_breakpoint(stop_pc)) {
            // An exception pended by the last block comes first.
            if (irq_check_ && exceptions_.to_take(primask())) continue;
            result.reason = StopReason::Breakpoint;
            result.pc = stop_pc;
            break;
        }
        set_reg(Reg::PC, stop_pc);
    }
    result.pc = reg(Reg::PC);
    return result;
}

}  // namespace

std::unique_ptr<Engine> make_unicorn_engine() { return std::make_unique<UnicornEngine>(); }

}  // namespace sim
