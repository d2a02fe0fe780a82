// The reference engine: Unicorn 2 (QEMU's TCG) in Cortex-M0 mode.
//
// Unicorn has no NVIC, no M0+ timing and knows the PC only per translated
// block, so this wrapper adds what the board needs on top of it:
//  - cycles counted per translated block from the M0+ timing table, cached
//    per block, plus one cycle for each taken conditional branch (seen from
//    the address of the next block);
//  - exception entry and return done by the host (frame, EXC_RETURN);
//  - faults (unmapped access, undefined instruction, BKPT) turned into
//    HardFault entries;
//  - breakpoints through Unicorn's exit addresses, stepping over the one the
//    CPU stands on when a run resumes; run_to() through a code hook instead,
//    which drops no translation, so the lockstep's run per instruction
//    reuses Unicorn's translations.
#pragma once

#include <memory>

#include "engine/engine.h"

namespace sim {

std::unique_ptr<Engine> make_unicorn_engine();

}  // namespace sim
