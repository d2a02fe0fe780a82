// The loop skipper (loop_skip.h) inside our core: where loops are found and
// marked in the decode slots, and the state it reads and writes.
#include <cstring>

#include "core/core.h"

namespace sim::core {

void CoreEngine::set_loop_skip(bool on) {
    loop_skip_ = on;
    if (!on) forget_loops();
    jit_drop_all();  // blocks stop before the loops the skipper has to look at
}

void CoreEngine::forget_loops() {
    for (const auto& l : loops_) invalidate_slot(l.first);
    loops_.clear();
    no_skip_.clear();
}

void CoreEngine::note_loop(uint32_t head) {
    if (loops_.count(head) || no_skip_.count(head)) return;
    Region* region = cregion_;
    auto decode_at = [region](uint32_t addr, Insn* d) {
        if (!region->contains(addr, 2)) return false;
        const uint8_t* p = region->mem.get() + (addr - region->base);
        uint16_t hw;
        std::memcpy(&hw, p, 2);
        if (is_32bit(hw)) return false;  // none of them is allowed in a loop
        decode(addr, hw, 0, d);
        return true;
    };
    // Compiled blocks are kept whatever is found: a block stops before a
    // backward branch whose loop has not been looked at, so none runs
    // through the turns of this one, and none depends on what it is. (They
    // were all dropped here once, to be compiled again past the branch: a
    // run that skips its waiting loops then compiled most of its blocks
    // twice or three times, the demo at the end of its first ramp and of
    // its first pass, and that cost more than the blocks saved.)
    std::optional<LoopShape> shape = find_loop(head, decode_at);
    if (!shape) {
        no_skip_.insert(head);
        return;
    }
    loops_.emplace(head, Loop{std::move(*shape), Slot{}});
    // The first instruction may be decoded already, and with it the one
    // before (a compare fused with it): both decode again, the first now as
    // the loop's entry.
    redecode(region->code_slots() + (head - region->base) / 2, 2);
}

void CoreEngine::redecode(Slot* s, unsigned size) {
    s[-1].label = s[0].label = labels_[OP_DECODE];
    if (size == 4) s[1].label = labels_[OP_DECODE];
}

void CoreEngine::redecode_at(uint32_t addr) {
    Region* r = find_plain(addr, 2);
    if (r && r->code) redecode(r->code_slots() + (addr - r->base) / 2, 2);
}

const Slot* CoreEngine::skip_at_loop(uint32_t head) {
    const auto it = loops_.find(head);
    if (it == loops_.end()) {
        redecode_at(head);
        return nullptr;
    }
    LoopShape& loop = it->second.shape;
    const Slot* real = &it->second.real;
    // A breakpoint inside the loop must be reached turn by turn. Whether
    // there is one is kept with the loop until the breakpoints change: a
    // debugger's breakpoints elsewhere would cost a lookup per instruction
    // of the loop at every skip.
    if (!breakpoints_.empty()) {
        if (loop.bp_generation != bp_generation_) {
            loop.bp_generation = bp_generation_;
            loop.bp_inside = false;
            for (const LoopStep& s : loop.steps)
                if (breakpoints_.count(s.pc)) loop.bp_inside = true;
        }
        if (loop.bp_inside) return real;
    }
    // So must every access while watchpoints are set (each turn's may hit).
    if (!watches_.empty()) return real;
    peek_io_ = nullptr;
    uint64_t turns = 0;
    uint32_t nzcv = xpsr(false) & 0xF0000000u;
    switch (skip_loop(loop, *this, cycles_, limit_, &nzcv, &turns)) {
        case SkipResult::Skipped:
            set_apsr(nzcv);
            cycles_ += turns * loop.turn_cycles;
            skipped_turns_ += turns;
            break;
        case SkipResult::NotNow:
            break;
        case SkipResult::Never:
            // Not a waiting loop after all: an ordinary instruction again.
            // The compiled blocks stay, as when a loop is found: those built
            // while it was a loop stop before its first instruction or leave
            // at its backward branch, which is still right for an ordinary
            // loop (dropping them all here had the demo compile its main
            // loop's blocks again after each such find).
            no_skip_.insert(head);
            loops_.erase(it);
            redecode_at(head);
            return nullptr;
    }
    return real;
}

// The skip reads and writes its cells at every skip: through the page
// table, as the dispatch does, where the page is plain and whole (RAM and
// flash are), and through the regions only elsewhere.
bool CoreEngine::loop_read(uint32_t addr, unsigned size, uint32_t* v) {
    const uint32_t in_page = addr & kPageMask;
    if (const Page& p = page(addr); p.rd && in_page + size <= kPageSize) {
        *v = ld_n(p.rd + in_page, size);
        return true;
    }
    const Region* r = find_plain(addr, size);
    if (!r) return false;
    *v = ld_n(r->mem.get() + (addr - r->base), size);
    return true;
}

bool CoreEngine::loop_can_write(uint32_t addr, unsigned size) {
    const Region* r = find_plain(addr, size);
    return r && r->writable;
}

void CoreEngine::loop_write(uint32_t addr, unsigned size, uint32_t v) {
    const uint32_t in_page = addr & kPageMask;
    if (const Page& p = page(addr); p.wr && in_page + size <= kPageSize) {
        st_n(p.wr + in_page, size, v);
        // The decode slots of the bytes written and the one before (a
        // 32-bit instruction may start there), as any store resets them.
        if (p.code) redecode(p.code + (in_page >> 1), size);
        return;
    }
    Region* r = find_plain(addr, size);
    st_n(r->mem.get() + (addr - r->base), size, v);
    invalidate(r, addr, size);
}

bool CoreEngine::loop_peek_io(uint32_t addr, unsigned size, uint32_t* v) {
    const Region* r = find_region(addr, size);
    if (!r || !r->io || (peek_io_ && r->io != peek_io_)) return false;
    peek_io_ = r->io;
    return r->io->io_peek(addr, size, v);
}

void CoreEngine::loop_skipped_reads(const SkippedRead* reads, size_t n, uint64_t first_cycle, uint64_t period,
                                    uint64_t turns) {
    peek_io_->io_skipped_reads(reads, n, first_cycle, period, turns);
}

}  // namespace sim::core
