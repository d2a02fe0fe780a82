// The virtual board as a GDB debug target: registers and breakpoints
// through its CPU engine, memory through the bus's debug entry, run control
// through the board's runs.
#pragma once

#include <functional>
#include <set>

#include "gdb/debug_target.h"

namespace sim::gdb {

class BoardTarget : public DebugTarget,
                    public TargetBreakpoints,
                    public TargetWatchpoints,
                    public TargetReset,
                    public TargetMonitor {
public:
    explicit BoardTarget(Board& board) : board_(board) {}

    uint32_t read_register(unsigned number) override;
    void write_register(unsigned number, uint32_t value) override;
    size_t read_memory(uint32_t addr, uint8_t* out, size_t n) override;
    bool write_memory(uint32_t addr, const uint8_t* data, size_t n) override;
    RunOutcome resume(double seconds) override;
    RunOutcome step(bool* stepped) override;
    std::string describe(const RunOutcome& o) override { return sim::describe(o); }

    TargetBreakpoints* breakpoints() override { return this; }
    TargetWatchpoints* watchpoints() override { return this; }
    TargetReset* reset() override { return this; }
    TargetMonitor* monitor() override { return this; }

    void add_breakpoint(uint32_t addr) override;
    void remove_breakpoint(uint32_t addr) override;
    bool add_watchpoint(uint32_t addr, uint32_t len, WatchKind kind) override;
    void remove_watchpoint(uint32_t addr, uint32_t len, WatchKind kind) override;
    void power_on_reset() override { board_.power_cycle(); }
    std::string monitor_help() override;
    bool monitor(const std::vector<std::string>& words, std::string* text) override;

    // Where `monitor trace-bus on` prints.
    std::function<void(const std::string&)> say;

private:
    Board& board_;
    std::set<uint32_t> breakpoints_;  // the debugger's, set on the engine
};

}  // namespace sim::gdb
