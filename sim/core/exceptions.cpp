// The M0+ exception model: entry, return and lockup, after the pseudocode
// of the ARMv6-M architecture (ExceptionEntry = PushStack + ExceptionTaken;
// ExceptionReturn with PopStack; BXWritePC).
//
// Faults of the core (undefined instruction, unaligned or unmapped access,
// bad EXC_RETURN, a vector without the Thumb bit) all become HardFault;
// ARMv6-M has no further escalation, so a fault in the HardFault or NMI
// handler, or one while entering HardFault, locks the core up.
#include "core/core.h"
#include "engine/m0_timing.h"

namespace sim::core {

void CoreEngine::exception_entry(unsigned number, uint32_t return_pc) {
    if (exceptions_.locked_up()) return;
    enter_exception(number, return_pc & ~1u, true);
}

// Lockup: the core stops at `pc` until the host writes the PC.
void CoreEngine::lockup(uint32_t pc, const std::string& reason) {
    exceptions_.lock_up(pc, reason);
    pc_ = pc;
    stop_reason_ = StopReason::Lockup;
    limit_ = 0;
}

// Every fault ends here: recorded, then taken as HardFault returning to
// `return_pc` (EPSR.T stacked as `tbit`), or lockup at its PC when the
// exception state says it cannot be (see ExceptionState::escalate).
void CoreEngine::escalate(const FaultInfo& f, uint32_t return_pc, bool tbit, unsigned entering) {
    faults_.push_back(f);
    const ExceptionState::Escalation e = exceptions_.escalate(entering);
    if (e.lockup) {
        lockup(f.pc, lockup_reason(f.kind, e.handler, entering != 0));
        return;
    }
    enter_exception(ExceptionState::kHardFault, return_pc, tbit);
}

// A fault of the instruction at `pc` (or, for a fetch fault, of the
// fetch at `pc`). `insn_cycles` are the cycles of the faulting
// instruction. `tbit` is the EPSR.T value to stack (0 for an INVSTATE
// fault).
void CoreEngine::raise_fault(FaultKind kind, uint32_t pc, uint32_t addr, unsigned insn_cycles,
                             bool tbit) {
    const FaultInfo f{kind, pc, addr, cycles_};
    cycles_ += insn_cycles;
    escalate(f, pc, tbit);
}

// ExceptionEntry: PushStack, then ExceptionTaken.
void CoreEngine::enter_exception(unsigned number, uint32_t return_pc, bool tbit) {
    cycles_ += kExceptionEntryCycles;
    if (!push_stack(number, return_pc, tbit)) return;
    exceptions_.activate(number);
    exceptions_.entered(number, cycles_);
    sleep_ = Sleep::None;
    exception_taken(number, return_pc, tbit);
}

// PushStack: stack the 8-word frame on the current stack (aligned to 8
// bytes, xPSR bit 9 recording the realignment), make it the current stack
// pointer and set LR to the EXC_RETURN that names the mode and stack to
// return to. False when stacking faulted (the fault has been taken then).
bool CoreEngine::push_stack(unsigned number, uint32_t return_pc, bool tbit) {
    using namespace armv6m;
    const uint32_t frame = frame_address(r_[13]);
    uint32_t words[kFrameWords];
    words[kFrameR0] = r_[0];
    words[kFrameR1] = r_[1];
    words[kFrameR2] = r_[2];
    words[kFrameR3] = r_[3];
    words[kFrameR12] = r_[12];
    words[kFrameLr] = r_[14];
    words[kFramePc] = return_pc;
    words[kFrameXpsr] = xpsr(tbit) | (frame_realigned(r_[13]) ? kXpsrRealigned : 0);
    for (unsigned i = 0; i < kFrameWords; ++i) {
        if (write_word(frame + 4 * i, words[i]) != FaultKind::None) {
            escalate(FaultInfo{FaultKind::StackingError, return_pc, frame + 4 * i, cycles_}, return_pc, tbit, number);
            return false;
        }
    }
    r_[13] = frame;
    r_[14] = exc_return_for(ipsr_ != 0, (control_ & 2) != 0);
    return true;
}

// ExceptionTaken: handler mode on MSP, IPSR = number, PC from the vector
// table.
void CoreEngine::exception_taken(unsigned number, uint32_t return_pc, bool tbit) {
    set_mode(number, control_ & ~2u);  // handler mode always runs on MSP

    const uint32_t vaddr = vtor_ + 4 * number;
    uint32_t vec = 0;
    const FaultKind k = read_word(vaddr, &vec);
    if (k != FaultKind::None) {
        escalate(FaultInfo{k, return_pc, vaddr, cycles_}, return_pc, tbit, number);
        return;
    }
    pc_ = vec & ~1u;
    if (!(vec & 1)) {
        // The handler would start in ARM state: its first instruction
        // takes an INVSTATE fault, i.e. HardFault (lockup if this already
        // is the HardFault or NMI handler).
        escalate(FaultInfo{FaultKind::BadVector, pc_, vaddr, cycles_}, pc_, false);
    }
}

// ExceptionReturn with a valid EXC_RETURN value (checked by the caller)
// while in handler mode: unstack the frame from the stack EXC_RETURN names
// and go back to the mode it names.
//
// Before unstacking: the returning exception is no longer active, and one
// pending that preempts the context it would return to is tail-chained
// into instead, on the frame already stacked. After it, with SLEEPONEXIT,
// a return to thread mode with nothing active goes to sleep at once
// (modelled as the return followed by a WFI: waking stacks the same frame
// again).
void CoreEngine::exception_return(uint32_t exc_return, uint32_t insn_pc) {
    exceptions_.deactivate(ipsr_);
    if (const unsigned next = exceptions_.to_take(primask_ & 1)) {
        exceptions_.activate(next);
        cycles_ += kTailChainCycles;
        r_[14] = exc_return;
        exceptions_.entered(next, cycles_);
        exception_taken(next, insn_pc, true);
        return;
    }
    cycles_ += kExceptionReturnCycles;
    const uint32_t frame = armv6m::exc_return_to_psp(exc_return) ? other_sp_ : r_[13];  // in handler mode r13 is MSP
    pop_stack(frame, exc_return, insn_pc);
    if (exceptions_.sleep_on_exit && ipsr_ == 0 && exceptions_.active_count() == 0 &&
        !exceptions_.wakes(primask_ & 1)) {
        sleep_ = Sleep::Wfi;
        sleep_pc_ = pc_;
        limit_ = 0;
    }
}

void CoreEngine::bkpt(uint32_t pc, uint8_t imm, unsigned insn_cycles) {
    if (host_serves_bkpt(imm)) {
        cycles_ += insn_cycles;
        pc_ = pc + 2;
        return;
    }
    raise_fault(FaultKind::UndefinedInstruction, pc, pc, insn_cycles);
}

void CoreEngine::svc(uint32_t pc) {
    if (exceptions_.svc_escalates(primask_ & 1)) {
        escalate(FaultInfo{FaultKind::SvcEscalated, pc, 0, cycles_}, pc + 2, true);  // returns after the SVC
        return;
    }
    pc_ = pc + 2;
    exceptions_.set_pending(ExceptionState::kSvCall, cycles_);  // taken at this boundary
}

void CoreEngine::wait(uint32_t pc, bool wfe) {
    pc_ = pc + 2;
    if (wfe && exceptions_.event) {
        exceptions_.event = false;
        return;
    }
    if (exceptions_.wakes(primask_ & 1)) return;
    sleep_ = wfe ? Sleep::Wfe : Sleep::Wfi;
    sleep_pc_ = pc;
    limit_ = 0;
}

bool CoreEngine::take_interrupts() {
    if (exceptions_.locked_up()) return false;
    const ExceptionState::Boundary b = exceptions_.at_boundary(primask_ & 1, cycles_, &sleep_);
    if (!b.take) return false;
    if (b.late)
        exception_taken(b.take, pc_, true);  // the entry just made serves it
    else
        enter_exception(b.take, pc_, true);
    return true;
}


// PopStack: read the whole frame (a fault leaves everything as it was and
// is taken as the return instruction's), then restore R0-R3, R12, LR, PC
// and APSR, step the stack pointer past the frame and its realignment word,
// and set IPSR and the stack selection. EPSR.T comes from the frame too: a
// frame without it faults (INVSTATE) at the PC it returns to.
void CoreEngine::pop_stack(uint32_t frame, uint32_t exc_return, uint32_t insn_pc) {
    using namespace armv6m;
    const bool to_psp = exc_return_to_psp(exc_return);
    uint32_t w[kFrameWords];
    for (unsigned i = 0; i < kFrameWords; ++i) {
        if (read_word(frame + 4 * i, &w[i]) != FaultKind::None) {
            raise_fault(FaultKind::UnstackingError, insn_pc, frame + 4 * i, 0);
            return;
        }
    }
    const uint32_t new_sp = sp_after_frame(frame, w[kFrameXpsr]);
    if (to_psp)
        other_sp_ = new_sp;
    else
        r_[13] = new_sp;
    r_[0] = w[kFrameR0];
    r_[1] = w[kFrameR1];
    r_[2] = w[kFrameR2];
    r_[3] = w[kFrameR3];
    r_[12] = w[kFrameR12];
    r_[14] = w[kFrameLr];
    set_apsr(w[kFrameXpsr]);
    // IPSR comes back from the frame; the stack selection from EXC_RETURN.
    const uint32_t ipsr = exc_return_to_handler(exc_return) ? (w[kFrameXpsr] & kIpsrMask) : 0;
    set_mode(ipsr, to_psp ? (control_ | 2) : (control_ & ~2u));
    pc_ = w[kFramePc] & ~1u;
    if (!(w[kFrameXpsr] & kXpsrT))
        raise_fault(FaultKind::UndefinedInstruction, pc_, pc_, 0, false);  // INVSTATE
}

// BXWritePC: exception return, Thumb check, branch.
void CoreEngine::bx_write_pc(uint32_t target, uint32_t insn_pc) {
    if (ipsr_ != 0 && armv6m::is_exc_return(target)) {
        exception_return(target, insn_pc);
        return;
    }
    pc_ = target & ~1u;
    if (!(target & 1)) raise_fault(FaultKind::UndefinedInstruction, pc_, pc_, 0, false);
}

}  // namespace sim::core
