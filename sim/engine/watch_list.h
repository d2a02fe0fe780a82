// The watchpoints an engine holds, and the test whether a data access hits
// one. Both engines keep their watchpoints here; they differ only in where
// they look at an access before it is made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/engine.h"

namespace sim {

class WatchList {
public:
    // A watched range; a length of 0 is taken as 1.
    struct Watch {
        uint32_t addr, len;
        WatchKind kind;
    };

    bool empty() const { return watches_.empty(); }
    size_t size() const { return watches_.size(); }
    std::vector<Watch>::const_iterator begin() const { return watches_.begin(); }
    std::vector<Watch>::const_iterator end() const { return watches_.end(); }
    void add(uint32_t addr, uint32_t len, WatchKind kind);
    // Removes one watchpoint added with exactly these arguments; false when
    // there was none.
    bool remove(uint32_t addr, uint32_t len, WatchKind kind);
    void clear() { watches_.clear(); }

    // True when an access of [lo, hi) (a write when `write`) touches a
    // watched byte; *addr is then the first such byte.
    bool hit(uint32_t lo, uint32_t hi, bool write, uint32_t* addr) const;
    // True when any watchpoint overlaps [lo, hi).
    bool overlaps(uint32_t lo, uint32_t hi) const;

private:
    std::vector<Watch> watches_;
};

// True when the 16-bit Thumb load/store instruction `hw` writes memory
// (STR*, STM, PUSH), false when it reads (LDR*, LDM, POP).
bool thumb_is_store(uint16_t hw);

}  // namespace sim
