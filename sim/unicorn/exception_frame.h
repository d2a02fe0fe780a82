// The ARMv6-M exception frame, done by the host for Unicorn, which has no
// exception model of its own (our core stacks in core/exceptions.cpp); the
// layout and the EXC_RETURN values are the architecture's (engine/armv6m.h).
#pragma once

#include <cstdint>
#include <functional>

#include "engine/engine.h"

namespace sim {

struct ExceptionFrameIo {
    std::function<uint32_t(Reg)> get;
    std::function<void(Reg, uint32_t)> set;
    std::function<bool(uint32_t, uint32_t)> write32;
    std::function<bool(uint32_t, uint32_t*)> read32;
};

// What went wrong, for the caller to escalate; `address` the first word that
// could not be written or read.
enum class FrameResult { Ok, StackFault, BadVector, BadExcReturn };
struct FrameOutcome {
    FrameResult result = FrameResult::Ok;
    uint32_t address = 0;
};

// Exception entry: push r0-r3, r12, lr, return address and xPSR (bit 9 set
// when the stack had to be realigned to 8 bytes) on the current stack, set
// LR to EXC_RETURN, IPSR to `number`, select the main stack and load PC from
// the vector table at `vtor`. A frame that cannot be written changes nothing
// (StackFault); a vector without the Thumb bit is BadVector.
FrameOutcome push_exception_frame(const ExceptionFrameIo& io, unsigned number, uint32_t return_pc, uint32_t vtor);

// Exception return through `exc_return`: BadExcReturn for a value that is
// not a valid one, StackFault (nothing changed) for a frame that cannot be
// read.
FrameOutcome pop_exception_frame(const ExceptionFrameIo& io, uint32_t exc_return);

// The byte range [lo, hi) that the 16-bit load/store instruction `hw` at
// `pc` accesses with the register values `reg(n)` (n = 0..15). False for an
// instruction that accesses no data memory.
bool effective_address_range(uint16_t hw, uint32_t pc, const std::function<uint32_t(unsigned)>& reg,
                             uint32_t* lo, uint32_t* hi);

}  // namespace sim
