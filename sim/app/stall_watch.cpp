/*
 * Detects a CPU stuck in a polling loop by comparing bus activity between samples, and words the
 * finding with register and routine names. sample() must be called after each slice with a time
 * that does not go back; it starts, extends or drops the current loop. report() only reads that
 * state, and register_name() turns an address into text for it.
 */
#include "app/stall_watch.h"

#include <algorithm>
#include <cstdio>

#include "bus/register_block.h"

namespace sim {

std::string register_name(const Bus& bus, uint32_t addr) {
    const bool alias = addr >= Bus::kAliasBase && addr < Bus::kAliasBase + Bus::kAliasSize;
    // In the alias region 32 bytes stand for one peripheral byte, and each 4-byte word for one
    // bit. Alias offset 0x84 gives byte 4 (0x84 >> 5) and bit 1 ((0x84 >> 2) & 7).
    const uint32_t target = alias ? Bus::kPeriphBase + ((addr - Bus::kAliasBase) >> 5) : addr;
    char where[64];
    std::snprintf(where, sizeof where, " at 0x%08X", addr);
    Peripheral* p = bus.find(target);
    if (!p) return std::string("no register") + where;
    std::string name;
    if (auto* block = dynamic_cast<RegisterBlock*>(p))
        if (const Register* r = block->reg_at(target - p->base())) name = r->name;
    if (name.empty()) {
        char off[32];
        std::snprintf(off, sizeof off, "offset 0x%03X", target - p->base());
        name = off;
    }
    if (alias) name += " bit " + std::to_string(((addr - Bus::kAliasBase) >> 2) & 7);
    return name + " of " + p->name() + where;
}

void StallWatch::sample(uint32_t pc, double now) {
    const Bus::Activity& a = bus_.activity();
    // Since the last sample: reads, no writes, the last read near the PC.
    const bool polled = a.reads != seen_.reads && a.writes == seen_.writes;
    const uint32_t lo = std::min({in_loop_ ? lo_ : pc, pc, a.last_read_pc});
    const uint32_t hi = std::max({in_loop_ ? hi_ : pc, pc, a.last_read_pc});
    // A sample shows only the last read of its slice, so a loop that compares several registers is
    // learnt over several samples.
    const bool known = std::find(addrs_.begin(), addrs_.end(), a.last_read_addr) != addrs_.end();
    if (polled && in_loop_ && hi - lo < kLoopBytes && (known || addrs_.size() < kMaxRegisters)) {
        lo_ = lo;
        hi_ = hi;
        if (!known) addrs_.push_back(a.last_read_addr);
        if (addrs_.front() == a.last_read_addr) read_pc_ = a.last_read_pc;
        until_ = now;
    } else if (polled && std::max(pc, a.last_read_pc) - std::min(pc, a.last_read_pc) < kLoopBytes) {
        in_loop_ = true;
        lo_ = std::min(pc, a.last_read_pc);
        hi_ = std::max(pc, a.last_read_pc);
        addrs_.assign(1, a.last_read_addr);
        read_pc_ = a.last_read_pc;
        // It began after the last write, which came in the slice before this
        // one, or earlier.
        since_ = last_sample_;
        // With samples at 1.00, 1.01 and now 1.02 s, a last write at 1.004 s dates the loop from
        // 1.004; a write at 0.5 s dates it from 1.00.
        if (a.writes) since_ = std::min(since_, std::max(sample_before_, tb_.seconds_at(a.last_write_cycle)));
        until_ = now;
    } else {
        in_loop_ = false;
    }
    seen_ = a;
    sample_before_ = last_sample_;
    last_sample_ = now;
}

std::string StallWatch::report(bool brief) const {
    if (!in_loop_ || until_ - since_ < kReportAfterSeconds) return "";
    const std::string fn = image_.routine_name(read_pc_);
    std::string regs;
    for (size_t i = 0; i < addrs_.size(); ++i) {
        const std::string r = register_name(bus_, addrs_[i]);
        regs += (i == 0 ? "" : " and ") + (brief ? r.substr(0, r.find(' ')) : r);
    }
    char b[160];
    if (brief) {
        std::snprintf(b, sizeof b, " in %s since %.3f s", fn.c_str(), since_);
    } else {
        std::snprintf(b, sizeof b, " in %s (PC 0x%08X) since %.6f s, %.3f s without a bus write", fn.c_str(), read_pc_,
                      since_, until_ - since_);
    }
    return (brief ? "polling " : "the CPU has been polling ") + regs + b;
}

}  // namespace sim
