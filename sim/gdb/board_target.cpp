/*
 * Turns the debugger's requests into calls on the board: registers and code stops go to the
 * engine, memory to the bus, runs to the board. Most methods only pass a call on; step() is
 * instead built from temporary breakpoints and a bounded run. breakpoints_ records which stops
 * belong to the debugger, so that step() neither adds them twice nor takes them away.
 */
#include "gdb/board_target.h"

#include <cstdio>
#include <string>
#include <vector>

#include "engine/thumb_flow.h"
#include "gdb/target_description.h"

namespace sim::gdb {

namespace {

// step() looks at entries 1 to 47 of the vector table, byte offsets 4 to 188; entry 0 is the
// initial stack pointer, not a handler.
constexpr uint32_t kVectorCount = 48;
// A single step that waits longer than this (simulated) for its instruction
// to finish, say on a WFI, reports where it is.
constexpr double kStepLimitSeconds = 1.0;

}  // namespace

uint32_t BoardTarget::read_register(unsigned number) { return board_.engine().reg(register_for(number)); }

void BoardTarget::write_register(unsigned number, uint32_t value) {
    board_.engine().set_reg(register_for(number), value);
}

size_t BoardTarget::read_memory(uint32_t addr, uint8_t* out, size_t n) {
    return board_.bus().debug_read(addr, out, n);
}

bool BoardTarget::write_memory(uint32_t addr, const uint8_t* data, size_t n) {
    std::string error;
    return board_.bus().debug_write(addr, data, n, &error);
}

RunOutcome BoardTarget::resume(double seconds) { return board_.run_for(seconds); }

RunOutcome BoardTarget::step(bool* stepped) {
    Engine& e = board_.engine();
    const uint32_t pc = e.reg(Reg::PC);
    ThumbFlowIo io{
        [&](uint32_t a) {
            uint16_t v = 0;
            e.read_memory(a, &v, 2);
            return v;
        },
        [&](unsigned r) {
            return e.reg(r == kFlowMsp ? Reg::MSP : r == kFlowPsp ? Reg::PSP : static_cast<Reg>(r));
        },
        [&](uint32_t a) {
            uint32_t v = 0;
            e.read_memory(a, &v, 4);
            return v;
        },
    };
    // Stop wherever the instruction can go: its successors and, for an
    // exception it may raise or let in, every handler.
    std::set<uint32_t> stops;
    for (uint32_t a : thumb_next_pcs(pc, io)) stops.insert(a);
    for (uint32_t i = 1; i < kVectorCount; ++i) {
        uint32_t v = 0;
        // Bit 0 marks Thumb code and is not part of the address: an entry of 0x101 would give a
        // stop at 0x100. The set folds handlers shared by several entries into one.
        if (e.read_memory(e.vtor() + 4 * i, &v, 4) && (v & 1) && v < Board::kFlashBase + Board::kFlashSize)
            stops.insert(v & ~1u);
    }
    // Only stops the debugger has not set are added and noted; removing one of its own afterwards
    // would lose it.
    std::vector<uint32_t> added;
    for (uint32_t a : stops)
        if (!breakpoints_.count(a)) {
            e.add_breakpoint(a);
            added.push_back(a);
        }
    const RunOutcome o = board_.run_for(kStepLimitSeconds);
    // Taken out whatever ended the run, so none outlives the step. A watchpoint or the time limit
    // leaves stepped false.
    for (uint32_t a : added) e.remove_breakpoint(a);
    *stepped = (o.what == Outcome::Reached || o.what == Outcome::Breakpoint) && stops.count(o.pc);
    return o;
}

void BoardTarget::add_breakpoint(uint32_t addr) {
    // Adding an address twice reaches the engine once, so a single remove clears it.
    if (breakpoints_.insert(addr).second) board_.engine().add_breakpoint(addr);
}

void BoardTarget::remove_breakpoint(uint32_t addr) {
    if (breakpoints_.erase(addr)) board_.engine().remove_breakpoint(addr);
}

bool BoardTarget::add_watchpoint(uint32_t addr, uint32_t len, WatchKind kind) {
    return board_.engine().add_watchpoint(addr, len, kind);
}

void BoardTarget::remove_watchpoint(uint32_t addr, uint32_t len, WatchKind kind) {
    board_.engine().remove_watchpoint(addr, len, kind);
}

std::string BoardTarget::monitor_help() {
    return "  cycles            core cycles since power-on\n"
           "  time              simulated seconds since power-on\n"
           "  bus-errors        the bus errors of the run so far\n"
           "  trace-bus on|off  print every peripheral access on the simulator's terminal\n";
}

bool BoardTarget::monitor(const std::vector<std::string>& words, std::string* text) {
    const std::string cmd = words.empty() ? "" : words[0];
    const std::string arg = words.size() > 1 ? words[1] : "";
    const size_t n = words.size();
    char b[160];
    if (cmd == "cycles" && n == 1) {
        std::snprintf(b, sizeof b, "%llu\n", static_cast<unsigned long long>(board_.cycles_since_power_on()));
        *text = b;
    } else if (cmd == "time" && n == 1) {
        std::snprintf(b, sizeof b, "%.9f s\n", board_.seconds());
        *text = b;
    } else if (cmd == "bus-errors" && n == 1) {
        const auto& errors = board_.bus().errors();
        std::snprintf(b, sizeof b, "%zu bus error%s\n", errors.size(), errors.size() == 1 ? "" : "s");
        *text = b;
        // The heading counts every error but at most 20 are listed: 25 errors give "25 bus errors"
        // and 20 lines.
        for (size_t i = 0; i < errors.size() && i < 20; ++i)
            *text += "  " + errors[i].message + " (" + format_access(errors[i].access) + ")\n";
    } else if (cmd == "trace-bus" && n == 2 && (arg == "on" || arg == "off")) {
        if (arg == "on") {
            board_.bus().trace = [this](const BusAccess& a) {
                if (say) say("bus: " + format_access(a) + "  [" + board_.image().describe(a.pc) + "]");
            };
        } else {
            board_.bus().trace = nullptr;
        }
        *text = "bus trace " + arg + "\n";
    } else {
        // text is left untouched here; a wrong word count, as in "cycles now", also ends up in
        // this branch.
        return false;
    }
    return true;
}

}  // namespace sim::gdb
