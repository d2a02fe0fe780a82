#include "bus/bus.h"

#include <cstdio>

namespace sim {

namespace {
constexpr unsigned kPageShift = 8;
}

std::string format_access(const BusAccess& a) {
    char b[96];
    std::snprintf(b, sizeof b, "cycle %llu pc 0x%08X %s%u 0x%08X %s 0x%X",
                  static_cast<unsigned long long>(a.cycle), a.pc, a.write ? "W" : "R", a.size * 8u, a.addr,
                  a.write ? "<-" : "->", a.value);
    return b;
}

Bus::Bus(Timebase& tb, Engine& engine)
    : tb_(tb), engine_(engine), exact_timing_(engine.exact_access_timing()),
      pages_(kPeriphSize >> kPageShift, nullptr) {}

void Bus::attach(Peripheral* p) {
    if (p->base() == kScsBase) {
        scs_ = p;
        return;
    }
    for (uint32_t a = p->base(); a < p->base() + p->size(); a += 1u << kPageShift)
        pages_[(a - kPeriphBase) >> kPageShift] = p;
}

void Bus::map_into(Engine& engine) {
    engine.map_io(kPeriphBase, kPeriphSize, &periph_);
    engine.map_io(kAliasBase, kAliasSize, &alias_);
    engine.map_io(kScsBase, kScsSize, &scs_window_);
}

Peripheral* Bus::find(uint32_t addr) const {
    if (addr >= kScsBase && addr - kScsBase < kScsSize) return scs_;
    if (addr < kPeriphBase || addr - kPeriphBase >= kPeriphSize) return nullptr;
    return pages_[(addr - kPeriphBase) >> kPageShift];
}

uint32_t Bus::Window::io_read(uint32_t addr, unsigned size) { return bus_.access(addr, size, false, 0, alias_); }

void Bus::Window::io_write(uint32_t addr, unsigned size, uint32_t value) {
    bus_.access(addr, size, true, value, alias_);
}

// A stable register may be read ahead by a core skipping a waiting loop;
// not through the bit alias, and not while every access is being traced
// (the trace shows each one as it happens, so nothing is skipped then).
bool Bus::Window::io_peek(uint32_t addr, unsigned size, uint32_t* value) {
    if (alias_ || bus_.trace) return false;
    Peripheral* p = bus_.find(addr);
    return p && p->peek(addr - p->base(), size, value);
}

void Bus::Window::io_skipped_reads(const SkippedRead* reads, size_t n, uint64_t first_cycle, uint64_t period,
                                   uint64_t turns) {
    if (n) {
        bus_.activity_.reads += turns * n;
        bus_.activity_.last_read_addr = reads[n - 1].addr;
        bus_.activity_.last_read_pc = reads[n - 1].pc;
    }
    if (!bus_.recording_) return;
    for (uint64_t t = 0; t < turns; ++t)
        for (const SkippedRead* r = reads; r != reads + n; ++r)
            bus_.log_.push_back({first_cycle + t * period + r->offset, r->pc, r->addr, r->size, false, r->value});
}

uint32_t Bus::access(uint32_t addr, unsigned size, bool write, uint32_t value, bool alias) {
    // An engine that runs whole translated blocks (Unicorn) can run past the
    // deadline the board gave it, the next model event: what is due by the
    // access's own cycle happens first, so the access sees the model as it
    // is then. (Our core stops at the deadline: nothing is ever due here.)
    const uint64_t cycle = engine_.access_cycle();
    if (!exact_timing_) tb_.fire_due(cycle);
    tb_.begin_access(cycle);
    std::string error;
    uint32_t result = 0;

    const AliasBit ab = alias ? alias_bit(addr) : AliasBit{addr, 0};
    const uint32_t target = ab.addr;
    Peripheral* p = find(target);
    if (!p) {
        char b[64];
        std::snprintf(b, sizeof b, "no peripheral model at 0x%08X", target);
        error = b;
    } else if (alias) {
        const unsigned bit = ab.bit;
        if (addr & 3) {
            error = "unaligned bit alias access";
        } else if (write) {
            p->write_bit(target - p->base(), bit, value & 1, &error);
        } else {
            bool b = false;
            if (p->read_bit(target - p->base(), bit, &b, &error)) result = b;
        }
    } else if (write) {
        p->write(addr - p->base(), size, value, &error);
    } else if (!p->read(addr - p->base(), size, &result, &error)) {
        result = 0;
    }

    // The PC is asked of the engine only when something keeps it: a write
    // that is only counted (the usual one, with no log) needs none.
    const bool notices = p && p->has_notices();
    const bool keeps_pc = !write || recording_ || trace || !error.empty() || notices;
    const BusAccess a{cycle, keeps_pc ? engine_.access_pc() : 0, addr, static_cast<uint8_t>(size), write,
                      write ? value : result};
    record(a, error);
    if (notices)
        for (std::string& n : p->take_notices()) warn(a, std::move(n));
    tb_.end_access();
    return result;
}

bool Bus::debug_byte(uint32_t addr, uint8_t* out) {
    if (engine_.read_memory(addr, out, 1)) return true;
    if (in_alias(addr)) {
        // The alias word is 0 or 1: its bit in the lowest byte.
        const AliasBit ab = alias_bit(addr);
        Peripheral* p = find(ab.addr);
        if (!p) return false;
        *out = (addr & 3) ? 0 : (p->inspect(ab.addr - p->base()) >> ab.bit) & 1;
        return true;
    }
    Peripheral* p = find(addr);
    if (!p) return false;
    *out = p->inspect(addr - p->base());
    return true;
}

size_t Bus::debug_read(uint32_t addr, uint8_t* out, size_t n) {
    if (n == 0 || engine_.read_memory(addr, out, n)) return n;
    size_t i = 0;
    for (; i < n && uint64_t(addr) + i <= 0xFFFFFFFFu; ++i)
        if (!debug_byte(static_cast<uint32_t>(addr + i), out + i)) break;
    return i;
}

bool Bus::debug_write(uint32_t addr, const uint8_t* data, size_t n, std::string* error) {
    if (n == 0) return true;
    if (engine_.write_memory(addr, data, n)) {
        engine_.flush_code_cache();  // the debugger may have written code
        return true;
    }
    char b[96];
    const bool alias = in_alias(addr);
    const AliasBit ab = alias ? alias_bit(addr) : AliasBit{addr, 0};
    Peripheral* p = find(ab.addr);
    if (!p) {
        std::snprintf(b, sizeof b, "no memory or peripheral model at 0x%08X", addr);
        *error = b;
        return false;
    }
    if ((n != 1 && n != 2 && n != 4) || addr % (alias ? 4 : n)) {
        std::snprintf(b, sizeof b, "a %zu-byte write at 0x%08X is not one aligned register access", n, addr);
        *error = b;
        return false;
    }
    uint32_t v = 0;
    for (size_t k = 0; k < n; ++k) v |= static_cast<uint32_t>(data[k]) << (8 * k);
    const bool ok = alias ? p->write_bit(ab.addr - p->base(), ab.bit, v & 1, error)
                          : p->write(addr - p->base(), static_cast<unsigned>(n), v, error);
    // What the debugger asked of a reserved bit is not the firmware's doing:
    // its notices are not the run's warnings.
    p->take_notices();
    return ok;
}

void Bus::record(const BusAccess& a, const std::string& error) {
    if (a.write) {
        ++activity_.writes;
        activity_.last_write_cycle = a.cycle;
    } else {
        ++activity_.reads;
        activity_.last_read_addr = a.addr;
        activity_.last_read_pc = a.pc;
    }
    if (recording_) log_.push_back(a);
    if (trace) trace(a);
    if (!error.empty()) {
        errors_.push_back({a, error});
        if (on_error) on_error(errors_.back());
    }
}

void Bus::warn(const BusAccess& a, std::string message) {
    auto [it, fresh] = warning_index_.try_emplace(message, warnings_.size());
    if (fresh) warnings_.push_back({a, std::move(message), 0});
    BusWarning& w = warnings_[it->second];
    ++w.count;
    if (fresh && on_warning) on_warning(w);
}

}  // namespace sim
