// Breakpoints live in the decode slots: setting or clearing one resets the
// slot at its address, and the next decode of that slot (see L_DECODE in
// dispatch.cpp) places a BPSTOP there, keeping what the slot stands for in
// bp_real_ so the host can step off the breakpoint.
#include "core/core.h"

namespace sim::core {

void CoreEngine::add_breakpoint(uint32_t addr) {
    addr &= ~1u;
    breakpoints_.insert(addr);
    invalidate_slot(addr);
}

void CoreEngine::remove_breakpoint(uint32_t addr) {
    addr &= ~1u;
    breakpoints_.erase(addr);
    invalidate_slot(addr);
}

void CoreEngine::invalidate_slot(uint32_t addr) {
    if (Region* r = find_plain(addr, 2)) invalidate(r, addr, 2);
}

}  // namespace sim::core
