// The memory of our core: regions, the page table and the data windows.
//
// Every mapping is a Region. Plain regions own a host byte array. Data
// accesses first try two one-region windows (the last region read and
// written: one subtract and compare), then a two-level page table with
// 1 KiB pages; a page that is not covered by exactly one plain region (I/O
// windows, partial or overlapping mappings, holes) has null pointers and goes
// to the slow path, which searches the regions exactly and calls I/O handlers
// with the exact width (CoreEngine::slow_read/slow_write in memory.cpp).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "core/decoder.h"
#include "engine/engine.h"

namespace sim::core {

constexpr uint32_t kPageBits = 10;
constexpr uint32_t kPageSize = 1u << kPageBits;
constexpr uint32_t kPageMask = kPageSize - 1;
constexpr uint32_t kL2Bits = 20 - kPageBits;
constexpr uint32_t kL2Size = 1u << kL2Bits;

struct Region;

struct Page {
    uint8_t* rd = nullptr;    // host address of the page, when plain and whole
    uint8_t* wr = nullptr;    // same, when also writable by the CPU
    Slot* code = nullptr;     // decode slots of the page, when code was fetched from it
    Region* alone = nullptr;  // its region, when nothing else overlaps that region
};

// A plain region that no other mapping overlaps, as seen by the data
// accesses: a hit is one subtract and one compare away from the host byte.
// The read window and the write window follow the last region read from and
// written to, so stack and data accesses mostly never touch the page table.
//
// `words` serves the word accesses (LDR/STR): it counts the aligned words
// of the window, so rotating the offset right by two and comparing with it
// tests alignment and bounds at once. It is 0 (every word access takes the
// checked path) when the base is not word-aligned, and in the write window
// also when the region holds decoded code, so a word store through the fast
// path never has slots to reset.
struct Window {
    uint32_t base = 0;
    uint32_t size = 0;   // 0: empty
    uint64_t words = 0;  // 64 bits: compared with the zero-extended word number
    uint8_t* mem = nullptr;
    Slot* code = nullptr;  // decode slots at `base`, to invalidate on writes
};

struct Region {
    uint32_t base = 0;
    uint32_t size = 0;
    bool writable = false;
    bool alone = false;  // plain, and no other mapping overlaps it
    IoHandler* io = nullptr;
    std::unique_ptr<uint8_t[]> mem;
    // size/2 slots, a guard slot in front (invalidating "the slot before"
    // never needs a bounds check) and two behind that send a fetch running
    // off the end back to the region lookup. code_slots() is the first real
    // slot.
    std::unique_ptr<Slot[]> code;
    Slot* code_slots() const { return code ? code.get() + 1 : nullptr; }
    bool contains(uint32_t addr, uint32_t n) const {
        return addr - base < size && n <= size - (addr - base);
    }
};

inline uint32_t ld32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint16_t ld16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline void st32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}
inline void st16(uint8_t* p, uint16_t v) {
    std::memcpy(p, &v, 2);
}
// An access of `size` bytes (1, 2 or 4), zero-extended. Spelled out by
// size rather than a memcpy of `size` bytes: that is a library call in
// WebAssembly, where the skip of a waiting loop makes one per cell.
inline uint32_t ld_n(const uint8_t* p, unsigned size) {
    return size == 4 ? ld32(p) : size == 2 ? ld16(p) : *p;
}
inline void st_n(uint8_t* p, unsigned size, uint32_t v) {
    if (size == 4)
        st32(p, v);
    else if (size == 2)
        st16(p, static_cast<uint16_t>(v));
    else
        *p = static_cast<uint8_t>(v);
}

}  // namespace sim::core
