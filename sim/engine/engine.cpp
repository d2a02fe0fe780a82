/*
 * Holds the engine-independent parts of the CPU interface: the default run_to(), built from an
 * engine's own breakpoint and run calls, and the wording of faults, lockups and stop reasons.
 */
#include "engine/engine.h"

namespace sim {

// The result is kept so that the breakpoint is removed whichever stop reason run() returns, the
// deadline included.
RunResult Engine::run_to(uint32_t pc, uint64_t deadline) {
    add_breakpoint(pc);
    const RunResult r = run(deadline);
    remove_breakpoint(pc);
    return r;
}

// The switch has no default, so a compiler can warn when a new kind lacks a text; "?" covers
// values outside the enum.
const char* fault_kind_name(FaultKind k) {
    switch (k) {
        case FaultKind::None: return "none";
        case FaultKind::ReadUnmapped: return "read of unmapped memory";
        case FaultKind::WriteUnmapped: return "write to unmapped memory";
        case FaultKind::FetchUnmapped: return "instruction fetch from unmapped memory";
        case FaultKind::UndefinedInstruction: return "undefined instruction";
        case FaultKind::Unaligned: return "unaligned access";
        case FaultKind::BadExcReturn: return "invalid EXC_RETURN";
        case FaultKind::BadVector: return "vector without the Thumb bit";
        case FaultKind::SvcEscalated: return "SVC at or above the current priority";
        case FaultKind::StackingError: return "exception frame not stacked: the stack is outside memory";
        case FaultKind::UnstackingError: return "exception frame not unstacked: the stack is unreadable";
    }
    return "?";
}

// Any handler number but NMI reads as HardFault. BadVector while entering HardFault gives "vector
// without the Thumb bit while entering HardFault (lockup)"; with `entering` false the middle
// becomes "in the HardFault handler".
std::string lockup_reason(FaultKind k, unsigned handler, bool entering) {
    const char* name = handler == ExceptionState::kNmi ? "NMI" : "HardFault";
    return std::string(fault_kind_name(k)) + (entering ? " while entering " : " in the ") + name +
           (entering ? "" : " handler") + " (lockup)";
}

const char* stop_reason_name(StopReason r) {
    switch (r) {
        case StopReason::Deadline: return "deadline";
        case StopReason::Breakpoint: return "breakpoint";
        case StopReason::StopRequested: return "stop requested";
        case StopReason::SelfLoop: return "self loop";
        case StopReason::Lockup: return "lockup";
        case StopReason::Sleep: return "asleep";
        case StopReason::Error: return "engine error";
        case StopReason::Watchpoint: return "watchpoint";
    }
    return "?";
}

}  // namespace sim
