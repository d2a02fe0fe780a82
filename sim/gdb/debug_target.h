// What the GDB server debugs, as the protocol needs it: the registers, the
// memory, run control, and optional parts. The protocol (gdb_server.h and
// its packet table) knows nothing of the board behind this interface; the
// board's side is board_target.h.
//
// The base is what every target has. Each optional part is an interface of
// its own that a target hands out when it has it (null when not): the
// protocol then serves its packets and announces them in qSupported, and
// answers them as unsupported otherwise. A new capability (reverse
// execution, say) is one more part here, one more getter, and its packets
// in the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "board/board.h"

namespace sim::gdb {

// Breakpoints at addresses (software and hardware ones alike: the engine
// stops before the instruction, nothing is written into the code).
class TargetBreakpoints {
public:
    virtual ~TargetBreakpoints() = default;
    virtual void add_breakpoint(uint32_t addr) = 0;
    virtual void remove_breakpoint(uint32_t addr) = 0;
};

// Data watchpoints: a run stops before the instruction that would access
// a watched byte (RunOutcome::Watchpoint).
class TargetWatchpoints {
public:
    virtual ~TargetWatchpoints() = default;
    // False: this range or kind cannot be watched (GDB then watches by
    // single-stepping).
    virtual bool add_watchpoint(uint32_t addr, uint32_t len, WatchKind kind) = 0;
    virtual void remove_watchpoint(uint32_t addr, uint32_t len, WatchKind kind) = 0;
};

// Starting again from power-on (monitor reset, vRun).
class TargetReset {
public:
    virtual ~TargetReset() = default;
    // Power-on with the memory as it is now, halted at the reset vector.
    virtual void power_on_reset() = 0;
};

// Monitor commands of the target's own (GDB's `monitor ...`), beside the
// server's run-control ones.
class TargetMonitor {
public:
    virtual ~TargetMonitor() = default;
    // Lines for `monitor help`, each "  name  what it does\n".
    virtual std::string monitor_help() = 0;
    // The answer to `words` (the command and its arguments); false when
    // they are not one of the target's commands.
    virtual bool monitor(const std::vector<std::string>& words, std::string* text) = 0;
};

class DebugTarget {
public:
    virtual ~DebugTarget() = default;

    // --- registers, in GDB's numbering (target_description.h) -------------
    virtual uint32_t read_register(unsigned number) = 0;
    virtual void write_register(unsigned number, uint32_t value) = 0;

    // --- memory: every region of the memory map, as a debugger sees it ----
    // Bytes read from `addr`, up to `n` (fewer where nothing answers).
    virtual size_t read_memory(uint32_t addr, uint8_t* out, size_t n) = 0;
    virtual bool write_memory(uint32_t addr, const uint8_t* data, size_t n) = 0;

    // --- run control ------------------------------------------------------
    // Runs for up to `seconds` of simulated time; TimeUp when nothing
    // stopped it.
    virtual RunOutcome resume(double seconds) = 0;
    // Runs exactly one instruction (into an exception handler when one is
    // taken). `stepped` says it ended after that instruction; otherwise
    // the outcome says what stopped it first (a breakpoint where it went
    // is both: stepped, at a breakpoint).
    virtual RunOutcome step(bool* stepped) = 0;

    // --- optional parts ---------------------------------------------------
    virtual TargetBreakpoints* breakpoints() { return nullptr; }
    virtual TargetWatchpoints* watchpoints() { return nullptr; }
    virtual TargetReset* reset() { return nullptr; }
    virtual TargetMonitor* monitor() { return nullptr; }

    // Words for the user about an outcome (a fault, sleeping for good).
    virtual std::string describe(const RunOutcome& o) = 0;
};

}  // namespace sim::gdb
