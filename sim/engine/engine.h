// The narrow CPU-engine interface of the virtual board.
//
// Everything outside sim/engine (peripheral models, the board, the tests)
// talks to the CPU only through this interface, so an engine can be swapped
// without touching the models. An engine executes ARMv6-M Thumb code, keeps
// simulated time in core cycles, routes every access inside an I/O window to
// an IoHandler with its exact width, and implements the exception model of a
// Cortex-M0+ core (frame push on entry, EXC_RETURN on return).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/exception_state.h"

namespace sim {

enum class Reg : int {
    R0, R1, R2, R3, R4, R5, R6, R7, R8, R9, R10, R11, R12,
    SP, LR, PC,
    XPSR,     // flags in 31:28, Thumb bit 24, exception number in 8:0
    MSP, PSP,
    PRIMASK,
    CONTROL,
};

// Receives every CPU access inside a window mapped with Engine::map_io.
// `size` is the access width in bytes (1, 2 or 4); LDM/STM arrive as
// separate 4-byte accesses. Handlers must not re-enter Engine::run; they may
// call Engine::request_stop or Engine::set_deadline.
// A read that a skipped waiting loop would have made (see core/loop_skip.h).
struct SkippedRead {
    uint32_t pc, addr;
    uint8_t size;
    uint8_t offset;  // cycles into the loop's turn
    uint32_t value;
};

class IoHandler {
public:
    virtual ~IoHandler() = default;
    virtual uint32_t io_read(uint32_t addr, unsigned size) = 0;
    virtual void io_write(uint32_t addr, unsigned size, uint32_t value) = 0;
    // The value a read would return, without any effect, when the register
    // is stable: its model guarantees that reading it has no effect and that
    // its value changes only through CPU writes and the model's scheduled
    // events. False (the default) for anything else.
    virtual bool io_peek(uint32_t addr, unsigned size, uint32_t* value) {
        (void)addr, (void)size, (void)value;
        return false;
    }
    // The reads of stable registers that `turns` skipped turns of a loop
    // would have made: turn t makes each of the `n` reads at cycle
    // first_cycle + t * period + read.offset. For the access log.
    virtual void io_skipped_reads(const SkippedRead* reads, size_t n, uint64_t first_cycle, uint64_t period,
                                  uint64_t turns) {
        (void)reads, (void)n, (void)first_cycle, (void)period, (void)turns;
    }
};

enum class FaultKind {
    None,
    ReadUnmapped,
    WriteUnmapped,
    FetchUnmapped,
    UndefinedInstruction,
    Unaligned,
    BadExcReturn,
    BadVector,  // vector-table entry without the Thumb bit
    SvcEscalated,  // SVC while the execution priority is at or above SVCall's
    StackingError,    // exception entry could not write its frame (the stack is outside memory)
    UnstackingError,  // exception return could not read its frame
};

const char* fault_kind_name(FaultKind k);

// The reason of a lockup: the fault and where it came, `handler` (NMI or
// HardFault) running, or being entered when `entering` is set.
std::string lockup_reason(FaultKind k, unsigned handler, bool entering);

// A fault that the engine turned into a HardFault entry.
struct FaultInfo {
    FaultKind kind = FaultKind::None;
    uint32_t pc = 0;       // instruction that faulted
    uint32_t address = 0;  // data or fetch address, where there is one
    uint64_t cycle = 0;
};

enum class StopReason {
    Deadline,       // cycles() reached the deadline
    Breakpoint,     // PC reached a breakpoint address (not executed yet)
    StopRequested,  // request_stop() was called
    SelfLoop,       // PC sits on a branch to itself: nothing will change but time
    Lockup,         // a fault in the HardFault or NMI handler, or entering one (architectural lockup)
    Sleep,          // WFI/WFE (or sleep-on-exit) with nothing to wake the core: only time can help
    Error,          // the engine itself failed; see message
    Watchpoint,     // an instruction is about to access a watched address (not executed yet)
};

// What a watchpoint sees: data writes, data reads, or both.
enum class WatchKind { Write, Read, Access };

const char* stop_reason_name(StopReason r);

struct RunResult {
    StopReason reason = StopReason::Deadline;
    uint32_t pc = 0;
    std::string message;
    // For Watchpoint: the first watched byte the instruction at `pc` would
    // access, and how (Read or Write).
    uint32_t watch_addr = 0;
    WatchKind watch_kind = WatchKind::Write;
};

class Engine {
public:
    virtual ~Engine() = default;
    virtual const char* name() const = 0;

    // --- memory -----------------------------------------------------------
    // Plain memory (flash, RAM). Sizes are multiples of 1 KiB. The CPU cannot
    // write a read-only region; the host can, through write_memory.
    virtual void map_memory(uint32_t base, uint32_t size, bool writable) = 0;
    // A window whose accesses all go to `handler`.
    virtual void map_io(uint32_t base, uint32_t size, IoHandler* handler) = 0;
    // Host access to plain memory (not to I/O windows). Return false when any
    // byte lies outside the mapped plain memory.
    virtual bool write_memory(uint32_t addr, const void* data, size_t n) = 0;
    virtual bool read_memory(uint32_t addr, void* data, size_t n) = 0;

    // --- registers --------------------------------------------------------
    virtual uint32_t reg(Reg r) = 0;
    virtual void set_reg(Reg r, uint32_t value) = 0;

    // Vector-table base used for exception entry (the VTOR of the core).
    virtual void set_vtor(uint32_t base) = 0;
    virtual uint32_t vtor() const = 0;

    // --- running ----------------------------------------------------------
    // Run from the current PC until cycles() >= deadline, a breakpoint, a
    // stop request, a self-loop or lockup. Faults are handled architecturally
    // (HardFault entry) and recorded, they do not end the run.
    virtual RunResult run(uint64_t deadline) = 0;
    // Lower the deadline of the current run (callable from I/O handlers).
    virtual void set_deadline(uint64_t deadline) = 0;
    // Ask the current run to stop at the next instruction boundary the engine
    // can stop at. Safe from I/O handlers.
    virtual void request_stop() = 0;

    virtual void add_breakpoint(uint32_t addr) = 0;
    virtual void remove_breakpoint(uint32_t addr) = 0;
    // run(), with a breakpoint at `pc` that only this run has: it stops when
    // the PC arrives there (the one it stands on at the start is stepped
    // over, as for any breakpoint). The lockstep follows an engine that
    // cannot stop after one instruction this way. The default sets and
    // removes a breakpoint around run(); an engine can do it more cheaply.
    virtual RunResult run_to(uint32_t pc, uint64_t deadline);

    // Watch the bytes [addr, addr+len) of plain memory or of an I/O window
    // for data accesses of `kind`. A run stops with StopReason::Watchpoint
    // before the instruction that would make such an access, with its exact
    // PC, and nothing of that instruction done (a debugger then steps over
    // it with the watchpoint removed). Instruction fetches and the host's
    // own accesses are not watched. False: the engine cannot watch.
    virtual bool add_watchpoint(uint32_t addr, uint32_t len, WatchKind kind) {
        (void)addr, (void)len, (void)kind;
        return false;
    }
    virtual void remove_watchpoint(uint32_t addr, uint32_t len, WatchKind kind) { (void)addr, (void)len, (void)kind; }

    // Simulated time in core cycles since power-on.
    virtual uint64_t cycles() const = 0;
    // Let time pass without executing (used when the core idles in a loop).
    virtual void add_cycles(uint64_t n) = 0;

    // Inside an I/O handler: PC and cycle (its first) of the instruction
    // doing the access. Both engines give them exactly.
    virtual uint32_t access_pc() const = 0;
    virtual uint64_t access_cycle() const = 0;
    // True when the engine stops, and takes interrupts, at any instruction
    // boundary, so a run never passes its deadline by more than one
    // instruction; false when only between translated blocks (Unicorn),
    // whose accesses can then come after the deadline.
    virtual bool exact_access_timing() const = 0;

    // --- exceptions -------------------------------------------------------
    // Enter exception `number` now, as the core would: stack the 8-word
    // frame with `return_pc` as the stacked PC, set LR to EXC_RETURN, IPSR
    // to `number`, and fetch the handler from the vector table.
    virtual void exception_entry(unsigned number, uint32_t return_pc) = 0;
    // Faults turned into HardFault since the last clear, oldest first.
    virtual const std::vector<FaultInfo>& faults() const = 0;
    virtual void clear_faults() = 0;

    // Forget all cached translations/decodes (after the host patched code).
    virtual void flush_code_cache() = 0;

    // --- waiting loops ------------------------------------------------------
    // An engine that can skip waiting loops exactly (ours, core/loop_skip.h)
    // does so unless this turns it off; the others ignore it.
    virtual void set_loop_skip(bool on) { (void)on; }
    // An engine that compiles hot code to host code (ours, core/jit.h) does
    // so unless this turns it off; the others ignore it.
    virtual void set_jit(bool on) { (void)on; }
    // Cycles run so far in compiled code.
    virtual uint64_t jit_cycles() const { return 0; }
    // Turns of waiting loops skipped so far.
    virtual uint64_t skipped_turns() const { return 0; }

    // --- interrupts -------------------------------------------------------
    // Pending, active, priorities and enables of every exception. The engine
    // takes what preempts at instruction boundaries (see exception_state.h).
    ExceptionState& exceptions() { return exceptions_; }
    const ExceptionState& exceptions() const { return exceptions_; }

    // --- BKPT served by the host ------------------------------------------
    // Called with the immediate when a BKPT executes, PC still at it (ARM
    // semihosting uses BKPT 0xAB). It may read and write registers and
    // memory and call request_stop. True: served, execution goes on after
    // the BKPT. False, or no handler: a HardFault, as on a core without a
    // debugger.
    using BkptHandler = std::function<bool(uint8_t imm)>;
    void set_bkpt_handler(BkptHandler h) { bkpt_handler_ = std::move(h); }

protected:
    bool host_serves_bkpt(uint8_t imm) { return bkpt_handler_ && bkpt_handler_(imm); }
    // A run that ends (or finds the core) locked up.
    RunResult lockup_result() const {
        RunResult r;
        r.reason = StopReason::Lockup;
        r.pc = exceptions_.lock_pc();
        r.message = exceptions_.lock_reason();
        return r;
    }
    ExceptionState exceptions_;

private:
    BkptHandler bkpt_handler_;
};

}  // namespace sim
