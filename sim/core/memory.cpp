// Memory of the core: mapping, the page table, host access, the decode
// cache's slots and the slow path (see memory.h).
#include <algorithm>
#include <cstring>

#include "core/core.h"

namespace sim::core {

void CoreEngine::map_memory(uint32_t base, uint32_t size, bool writable) {
    auto r = std::make_unique<Region>();
    r->base = base;
    r->size = size;
    r->writable = writable;
    r->mem.reset(new uint8_t[size]());
    regions_.push_back(std::move(r));
    rebuild_pages();
}

void CoreEngine::map_io(uint32_t base, uint32_t size, IoHandler* handler) {
    auto r = std::make_unique<Region>();
    r->base = base;
    r->size = size;
    r->io = handler;
    regions_.push_back(std::move(r));
    rebuild_pages();
}

bool CoreEngine::write_memory(uint32_t addr, const void* data, size_t n) {
    if (!host_span_ok(addr, n)) return false;
    const uint8_t* src = static_cast<const uint8_t*>(data);
    while (n) {
        Region* r = find_plain(addr, 1);
        const size_t chunk = std::min<size_t>(n, r->size - (addr - r->base));
        std::memcpy(r->mem.get() + (addr - r->base), src, chunk);
        invalidate(r, addr, static_cast<uint32_t>(chunk));
        // Loops are only found in code the CPU cannot write: the host may.
        if (!r->writable && !loops_.empty()) forget_loops();
        addr += static_cast<uint32_t>(chunk);
        src += chunk;
        n -= chunk;
    }
    return true;
}

bool CoreEngine::read_memory(uint32_t addr, void* data, size_t n) {
    if (!host_span_ok(addr, n)) return false;
    uint8_t* dst = static_cast<uint8_t*>(data);
    while (n) {
        Region* r = find_plain(addr, 1);
        const size_t chunk = std::min<size_t>(n, r->size - (addr - r->base));
        std::memcpy(dst, r->mem.get() + (addr - r->base), chunk);
        addr += static_cast<uint32_t>(chunk);
        dst += chunk;
        n -= chunk;
    }
    return true;
}

void CoreEngine::flush_code_cache() {
    forget_loops();
    jit_drop_all();
    for (auto& r : regions_)
        if (r->code)
            for (uint32_t i = 0; i <= r->size / 2; ++i) r->code[i].label = labels_[OP_DECODE];
}

Page* CoreEngine::l2_for(uint32_t addr) {
    Page*& p = l1_[addr >> 20];
    if (p == empty_l2_.get()) {
        l2_store_.emplace_back(new Page[kL2Size]);
        p = l2_store_.back().get();
    }
    return p;
}

// A page is fast when exactly one region touches it, that region is plain
// memory and it covers the whole page.
void CoreEngine::rebuild_pages() {
    jit_drop_all();  // the map or the watchpoints changed under the blocks
    for (auto& l2 : l2_store_)
        for (uint32_t i = 0; i < kL2Size; ++i) l2[i] = Page{};
    rwin_ = Window{};
    wwin_ = Window{};
    for (auto& r : regions_) {
        // A watched region gets no data window: its accesses go page by page.
        r->alone = !r->io && !watches_.overlaps(r->base, r->base + r->size);
        for (auto& o : regions_)
            if (o.get() != r.get() && uint64_t(o->base) < uint64_t(r->base) + r->size &&
                uint64_t(o->base) + o->size > r->base)
                r->alone = false;
    }
    for (auto& r : regions_) {
        if (r->io || r->size == 0) continue;
        const uint64_t first = r->base >> kPageBits;
        const uint64_t last = (uint64_t(r->base) + r->size - 1) >> kPageBits;
        for (uint64_t pg = first; pg <= last; ++pg) {
            const uint32_t pa = static_cast<uint32_t>(pg << kPageBits);
            if (!r->contains(pa, kPageSize)) continue;
            bool alone = true;
            for (auto& o : regions_) {
                if (o.get() == r.get()) continue;
                const uint64_t ob = o->base, oe = ob + o->size;
                if (ob < uint64_t(pa) + kPageSize && oe > pa) alone = false;
            }
            if (!alone || watches_.overlaps(pa, pa + kPageSize)) continue;
            Page& p = l2_for(pa)[(pa >> kPageBits) & (kL2Size - 1)];
            p.rd = r->mem.get() + (pa - r->base);
            p.wr = r->writable ? p.rd : nullptr;
            p.code = r->code ? r->code_slots() + (pa - r->base) / 2 : nullptr;
            p.alone = r->alone ? r.get() : nullptr;
        }
    }
}

bool CoreEngine::host_span_ok(uint32_t addr, size_t n) {
    while (n) {
        if (uint64_t(addr) + n > (uint64_t(1) << 32)) return false;
        Region* r = find_plain(addr, 1);
        if (!r) return false;
        const size_t chunk = std::min<size_t>(n, r->size - (addr - r->base));
        addr += static_cast<uint32_t>(chunk);
        n -= chunk;
    }
    return true;
}

void CoreEngine::invalidate(Region* r, uint32_t addr, uint32_t n) {
    if (!r->code || n == 0) return;
    if (!r->writable) jit_drop_all();  // a block may cover these bytes
    Slot* slots = r->code_slots();
    const uint32_t first = (addr - r->base) / 2;
    const uint32_t last = (addr - r->base + n - 1) / 2;
    for (int64_t i = int64_t(first) - 1; i <= int64_t(last); ++i)
        slots[i].label = labels_[OP_DECODE];
}

void CoreEngine::make_code_cache(Region* r) {
    const uint32_t n = r->size / 2 + 3;
    r->code.reset(new Slot[n]());
    for (uint32_t i = 0; i < n; ++i) r->code[i].label = labels_[OP_DECODE];
    r->code[n - 1].label = r->code[n - 2].label = labels_[OP_REFETCH];
    rebuild_pages();
}

// The exact path for everything that is not a whole plain page: I/O
// windows (with the exact width), plain memory at the edge of a
// mapping, read-only memory and holes.
FaultKind CoreEngine::slow_read(uint32_t addr, unsigned size, uint32_t* v, uint32_t pc,
                                uint64_t cyc) {
    Region* r = find_region(addr, size);
    if (!r) return FaultKind::ReadUnmapped;
    if (r->io) {
        access_pc_ = pc;
        access_cycle_ = cyc;
        uint32_t x = r->io->io_read(addr, size);
        if (size == 1)
            x &= 0xFF;
        else if (size == 2)
            x &= 0xFFFF;
        *v = x;
        return FaultKind::None;
    }
    const uint8_t* p = r->mem.get() + (addr - r->base);
    *v = size == 4 ? ld32(p) : size == 2 ? ld16(p) : *p;
    return FaultKind::None;
}

FaultKind CoreEngine::slow_write(uint32_t addr, unsigned size, uint32_t v, uint32_t pc,
                                 uint64_t cyc) {
    Region* r = find_region(addr, size);
    if (!r) return FaultKind::WriteUnmapped;
    if (r->io) {
        access_pc_ = pc;
        access_cycle_ = cyc;
        r->io->io_write(addr, size, size == 4 ? v : size == 2 ? (v & 0xFFFF) : (v & 0xFF));
        return FaultKind::None;
    }
    if (!r->writable) return FaultKind::WriteUnmapped;  // a bus error on the real part
    uint8_t* p = r->mem.get() + (addr - r->base);
    if (size == 4)
        st32(p, v);
    else if (size == 2)
        st16(p, static_cast<uint16_t>(v));
    else
        *p = static_cast<uint8_t>(v);
    invalidate(r, addr, size);
    return FaultKind::None;
}

// Word accesses used by exception entry and return (aligned by
// construction).
FaultKind CoreEngine::read_word(uint32_t addr, uint32_t* v) {
    Page& p = page(addr);
    if (p.rd) {
        *v = ld32(p.rd + (addr & kPageMask));
        return FaultKind::None;
    }
    return slow_read(addr, 4, v, pc_, cycles_);
}
FaultKind CoreEngine::write_word(uint32_t addr, uint32_t v) {
    Page& p = page(addr);
    if (p.wr) {
        st32(p.wr + (addr & kPageMask), v);
        if (p.code) {
            Slot* s = p.code + ((addr & kPageMask) >> 1);
            s[-1].label = s[0].label = s[1].label = labels_[OP_DECODE];
        }
        return FaultKind::None;
    }
    return slow_write(addr, 4, v, pc_, cycles_);
}

}  // namespace sim::core
