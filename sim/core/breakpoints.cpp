// Breakpoints live in the decode slots: setting or clearing one resets the
// slot at its address, and the next decode of that slot (see L_DECODE in
// dispatch.cpp) places a BPSTOP there, keeping what the slot stands for in
// bp_real_ so the host can step off the breakpoint.
//
// Watchpoints take the pages they cover off the page table's fast path and
// their regions out of the data windows (rebuild_pages in memory.cpp), so
// the accesses to them are checked in the slow-path branch of READ/WRITE
// before they are made; a hit stops the run at the instruction (L_WATCH in
// dispatch.cpp) with nothing of it done. Unwatched pages keep full speed.
#include "core/core.h"

namespace sim::core {

void CoreEngine::add_breakpoint(uint32_t addr) {
    addr &= ~1u;
    breakpoints_.insert(addr);
    ++bp_generation_;
    invalidate_slot(addr);
}

void CoreEngine::remove_breakpoint(uint32_t addr) {
    addr &= ~1u;
    breakpoints_.erase(addr);
    ++bp_generation_;
    invalidate_slot(addr);
}

bool CoreEngine::add_watchpoint(uint32_t addr, uint32_t len, WatchKind kind) {
    watches_.add(addr, len, kind);
    rebuild_pages();
    return true;
}

void CoreEngine::remove_watchpoint(uint32_t addr, uint32_t len, WatchKind kind) {
    watches_.remove(addr, len, kind);
    rebuild_pages();
}

void CoreEngine::invalidate_slot(uint32_t addr) {
    if (Region* r = find_plain(addr, 2)) invalidate(r, addr, 2);
}

}  // namespace sim::core
