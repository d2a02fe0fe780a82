// Our own ARMv6-M (Cortex-M0+) core behind the sim::Engine interface.
//
// Unlike the Unicorn engine it executes one instruction at a time, so every
// bus access is stamped with the exact PC and cycle of the instruction that
// makes it, and it implements the M0+ exception model (frame stacking,
// EXC_RETURN, HardFault on faults, lockup) natively.
#pragma once

#include <memory>

#include "engine/engine.h"

namespace sim {

std::unique_ptr<Engine> make_core_engine();

}  // namespace sim
