/*
 * Holds the debugger-style watchpoints as a plain list and tests memory accesses against it as
 * half-open ranges. hit() filters by access direction and reports an address, while overlaps()
 * ignores the kind. thumb_is_store() supplies the direction for a 16-bit load or store.
 */
#include "engine/watch_list.h"

#include <algorithm>

namespace sim {

void WatchList::add(uint32_t addr, uint32_t len, WatchKind kind) { watches_.push_back({addr, len ? len : 1, kind}); }

bool WatchList::remove(uint32_t addr, uint32_t len, WatchKind kind) {
    if (!len) len = 1;
    auto it = std::find_if(watches_.begin(), watches_.end(),
                           [&](const Watch& w) { return w.addr == addr && w.len == len && w.kind == kind; });
    // Only the first match goes, so a watch added twice must be removed twice.
    if (it == watches_.end()) return false;
    watches_.erase(it);
    return true;
}

bool WatchList::hit(uint32_t lo, uint32_t hi, bool write, uint32_t* addr) const {
    bool found = false;
    uint32_t first = 0;
    for (const Watch& w : watches_) {
        if (w.kind == WatchKind::Write && !write) continue;
        if (w.kind == WatchKind::Read && write) continue;
        // 64-bit ends keep a watch at the top of memory, such as 0xFFFFFFFC + 4, from wrapping to
        // 0.
        const uint64_t wlo = w.addr, whi = uint64_t(w.addr) + w.len;
        if (wlo >= hi || whi <= lo) continue;
        // The first watched byte inside the access: a watch at 0x100 hit by 0xFE to 0x102 reports
        // 0x100.
        const uint32_t a = static_cast<uint32_t>(std::max<uint64_t>(wlo, lo));
        if (!found || a < first) first = a;
        found = true;
    }
    if (found) *addr = first;
    return found;
}

bool WatchList::overlaps(uint32_t lo, uint32_t hi) const {
    for (const Watch& w : watches_)
        if (uint64_t(w.addr) < hi && uint64_t(w.addr) + w.len > lo) return true;
    return false;
}

bool thumb_is_store(uint16_t hw) {
    // Bit 11 cannot decide here: 0x5600 has it clear but is a load (LDRSB, value 3).
    if ((hw & 0xF000) == 0x5000) return ((hw >> 9) & 7) < 3;  // STR, STRH, STRB (register offset)
    if ((hw & 0xFE00) == 0xB400) return true;                  // PUSH
    if ((hw & 0xFE00) == 0xBC00) return false;                 // POP
    if ((hw & 0xF800) == 0x4800) return false;                 // LDR literal
    return !(hw & 0x0800);                                     // the L bit of the other forms
}

}  // namespace sim
