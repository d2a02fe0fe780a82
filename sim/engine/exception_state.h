// The ARMv6-M exception state both CPU engines share: which exceptions are
// pending and active, their priorities, the NVIC's enable bits and the
// interrupt input lines, and the rules that decide which exception the core
// takes next.
//
// This is plain state and arithmetic, no CPU: an engine asks it at an
// instruction boundary whether something preempts (take()), what to do on
// exception return (tail-chain or not), and whether a WFI can wake. The
// system control space model (NVIC, SCB, SysTick registers) and peripheral
// models change it; every change that may let an exception in calls
// `on_change`, which the engine uses to stop its dispatch loop at the next
// boundary, so nothing is polled per instruction.
//
// Exception numbers (armv6m.h): 1 Reset, 2 NMI, 3 HardFault, 11 SVCall,
// 14 PendSV, 15 SysTick, 16 + n external interrupt n (n = 0..31). Priorities are the
// architectural bytes: -2 for NMI, -1 for HardFault, otherwise 0x00, 0x40,
// 0x80 or 0xC0 (ARMv6-M implements the top two bits). Lower wins; between
// equal priorities the lower exception number wins. There is no priority
// grouping on ARMv6-M: any exception with a lower priority value than the
// current execution priority preempts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/armv6m.h"

namespace sim {

class ExceptionState {
public:
    static constexpr unsigned kNmi = armv6m::kNmi;
    static constexpr unsigned kHardFault = armv6m::kHardFault;
    static constexpr unsigned kSvCall = armv6m::kSvCall;
    static constexpr unsigned kPendSv = armv6m::kPendSv;
    static constexpr unsigned kSysTick = armv6m::kSysTick;
    static constexpr unsigned kFirstIrq = armv6m::kFirstIrq;
    static constexpr unsigned kIrqCount = 32;
    static constexpr unsigned kCount = kFirstIrq + kIrqCount;
    // Execution priority of thread mode with nothing active and PRIMASK clear.
    static constexpr int kThreadPriority = 256;

    ExceptionState() { reset(); }

    // Power-on and chip reset: nothing pending or active, all priorities 0,
    // all interrupts disabled, lines low.
    void reset();

    // --- state -------------------------------------------------------------
    bool pending(unsigned n) const { return (pending_ >> n) & 1; }
    bool active(unsigned n) const { return (active_ >> n) & 1; }
    bool any_pending() const { return pending_ != 0; }
    // `at`: the cycle at which it became pending, when the caller knows it
    // better than the engine's cycle count (a timer's wrap).
    void set_pending(unsigned n) { set_pending(n, clock ? clock() : 0); }
    void set_pending(unsigned n, uint64_t at);
    // Cycle at which `n` last became pending (late arrival compares it with
    // the end of an exception entry).
    uint64_t pending_since(unsigned n) const { return since_[n]; }
    void clear_pending(unsigned n);
    // Number of exceptions active (nesting depth).
    unsigned active_count() const;

    // Priority byte as the registers hold it (low six bits read as zero);
    // negative for NMI and HardFault.
    int priority(unsigned n) const { return prio_[n]; }
    void set_priority(unsigned n, uint8_t byte);

    // NVIC enable bits of the 32 external interrupts (ISER/ICER).
    uint32_t irq_enabled() const { return enabled_; }
    void enable_irqs(uint32_t mask);
    void disable_irqs(uint32_t mask) { enabled_ &= ~mask; }
    uint32_t irq_pending() const { return static_cast<uint32_t>(pending_ >> kFirstIrq); }

    // --- interrupt inputs (for models) -----------------------------------------
    // Interrupt request lines are level-sensitive, as the NVIC samples them:
    // a high line pends its interrupt, and a line still high when its handler
    // returns pends it again. A model that raises a line connects it first,
    // which also tells the sleep logic that the interrupt has a source.
    void connect_line(unsigned irq) { connected_ |= 1u << irq; }
    void set_line(unsigned irq, bool level);
    bool line(unsigned irq) const { return (lines_ >> irq) & 1; }

    // System exceptions whose source can still raise them later (SysTick
    // with its interrupt enabled), for the sleep logic.
    void set_source(unsigned n, bool can_raise);

    // --- decisions ---------------------------------------------------------------
    // The current execution priority: the highest (lowest value) priority
    // among active exceptions, boosted to 0 by PRIMASK.
    int execution_priority(bool primask) const;
    // The pending exception that preempts now, or 0 for none.
    unsigned to_take(bool primask) const { return best_pending(execution_priority(primask)); }
    // Highest-priority pending enabled exception whatever the execution
    // priority (ICSR.VECTPENDING), or 0.
    unsigned highest_pending() const { return best_pending(kThreadPriority + 1); }
    // True when an exception is pending that would preempt if PRIMASK were
    // clear: what ends a WFI (and a WFE).
    bool wakes(bool primask) const;
    // Could anything ever end a WFI: an exception pending or able to pend
    // (a source with an enabled interrupt) that would preempt, or an event.
    bool can_wake(bool primask) const;

    // --- faults ----------------------------------------------------------------
    // ARMv6-M has one fault exception: every fault escalates to HardFault,
    // and a fault at HardFault's priority or above (in the HardFault or NMI
    // handler, or while entering one of them) cannot be taken and locks the
    // core up. `entering`: the exception whose entry (stacking, vector read)
    // faulted, 0 for a fault of an instruction.
    struct Escalation {
        bool lockup;
        unsigned handler;  // for a lockup: kNmi or kHardFault, whose priority the fault came at
    };
    Escalation escalate(unsigned entering = 0) const;
    // SVC is taken only when SVCall preempts the execution priority; at or
    // above SVCall's priority (PRIMASK set, or a handler as urgent) it
    // escalates like a fault.
    bool svc_escalates(bool primask) const { return prio_[kSvCall] >= execution_priority(primask); }

    // Lockup: the core executes nothing and takes no exception, its PC
    // stays at `pc`, until the host writes the PC or the chip resets.
    void lock_up(uint32_t pc, std::string reason) {
        locked_ = true;
        lock_pc_ = pc;
        lock_reason_ = std::move(reason);
    }
    void release() { locked_ = false; }
    bool locked_up() const { return locked_; }
    uint32_t lock_pc() const { return lock_pc_; }
    const std::string& lock_reason() const { return lock_reason_; }

    // --- the instruction boundary ---------------------------------------------
    // What both engines ask at an instruction boundary (core cycle `now`):
    // a sleeping core wakes when an exception would preempt were PRIMASK
    // clear (in WFE also on an event, which it consumes); then the pending
    // exception that preempts, if any. It arrives late when no instruction
    // has run since the entry of a less urgent exception (the cycle count is
    // still where that entry ended) and it became pending before that entry
    // ended: it takes the entry over, the other pends again, and `late` says
    // the frame is already stacked.
    enum class Sleep { None, Wfi, Wfe };
    struct Boundary {
        unsigned take = 0;  // 0: nothing
        bool late = false;
    };
    Boundary at_boundary(bool primask, uint64_t now, Sleep* sleep);
    // The entry (or tail-chain) into `n` ended at cycle `end`.
    void entered(unsigned n, uint64_t end) {
        entered_ = n;
        entry_end_ = end;
    }
    // The host moved the PC: no entry to take over.
    void forget_entry() { entered_ = 0; }

    // Exception entry: `n` stops pending and becomes active.
    void activate(unsigned n);
    // Late arrival: `to` takes over the entry just made for `from`, which
    // is pending again.
    void supersede(unsigned from, unsigned to);
    // Exception return from `n`: no longer active; a line still high pends
    // its interrupt again.
    void deactivate(unsigned n);
    // AIRCR.VECTCLRACTIVE: forget all active state.
    void clear_active() { active_ = 0; }

    // --- sleep and events ------------------------------------------------------
    // SCR bits the engines obey.
    bool sleep_on_exit = false;
    bool sleep_deep = false;
    bool sev_on_pend = false;
    // The event register of WFE/SEV.
    bool event = false;

    // Called after every change that may let an exception preempt or end a
    // sleep; the engine lowers its run limit to check at the next boundary.
    std::function<void()> on_change;
    // Called with each exception the core takes (entry, tail-chain, late
    // arrival), for observers.
    std::function<void(unsigned)> on_taken;
    // The engine's cycle count, for set_pending without a cycle.
    std::function<uint64_t()> clock;

private:
    unsigned best_pending(int below) const;
    bool can_pend(unsigned n) const { return n < kFirstIrq || ((enabled_ >> (n - kFirstIrq)) & 1); }
    void changed() {
        if (on_change) on_change();
    }

    unsigned entered_ = 0;
    uint64_t entry_end_ = 0;
    bool locked_ = false;
    uint32_t lock_pc_ = 0;
    std::string lock_reason_;
    uint64_t pending_ = 0;
    uint64_t active_ = 0;
    uint64_t sources_ = 0;
    uint32_t enabled_ = 0;
    uint32_t lines_ = 0;
    uint32_t connected_ = 0;
    int prio_[kCount] = {};
    uint64_t since_[kCount] = {};
};

}  // namespace sim
