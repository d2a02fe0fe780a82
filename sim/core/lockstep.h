// Lockstep co-simulation: run the same image on two engines instruction by
// instruction and report the first point where they disagree.
//
// The caller sets both engines up identically (memory, registers, vtor) and
// gives each its own I/O handlers. To compare I/O traffic, wrap each
// engine's handler in an AccessRecorder and pass both recorders in the
// options: after every instruction the two logs must be equal.
//
// Stepping: engine `a` must be able to run exactly one instruction per
// run(cycles() + 1), as our own core does. Engine `b` is stepped the same
// way when it has exact timing too; otherwise (Unicorn, which stops only at
// block boundaries) it is run to the address where `a` arrived
// (Engine::run_to), with a cycle budget that stops it if it goes elsewhere.
// Limitation of the latter: the Unicorn engine steps over a breakpoint at
// the PC where it enters a handler by itself (SVC, faults), so the helper
// cannot follow it into such a handler and reports a difference there.
// Interrupts are taken at run starts on both engines, so both take them at
// the same boundary.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"

namespace sim {

// Passes every access on to `inner` (if any) and records it.
class AccessRecorder : public IoHandler {
public:
    struct Access {
        bool write;
        uint32_t addr;
        unsigned size;
        uint32_t value;
        bool operator==(const Access& o) const {
            return write == o.write && addr == o.addr && size == o.size && value == o.value;
        }
    };

    explicit AccessRecorder(IoHandler* inner = nullptr) : inner_(inner) {}

    uint32_t io_read(uint32_t addr, unsigned size) override {
        const uint32_t v = inner_ ? inner_->io_read(addr, size) : 0;
        log.push_back({false, addr, size, v});
        return v;
    }
    void io_write(uint32_t addr, unsigned size, uint32_t value) override {
        log.push_back({true, addr, size, value});
        if (inner_) inner_->io_write(addr, size, value);
    }
    bool io_peek(uint32_t addr, unsigned size, uint32_t* value) override {
        return inner_ && inner_->io_peek(addr, size, value);
    }
    // Skipped reads are logged as the reads they stand for.
    void io_skipped_reads(const SkippedRead* reads, size_t n, uint64_t first_cycle, uint64_t period,
                          uint64_t turns) override {
        for (uint64_t t = 0; t < turns; ++t)
            for (const SkippedRead* r = reads; r != reads + n; ++r) log.push_back({false, r->addr, r->size, r->value});
        if (inner_) inner_->io_skipped_reads(reads, n, first_cycle, period, turns);
    }

    std::vector<Access> log;

private:
    IoHandler* inner_;
};

struct LockstepOptions {
    uint64_t max_insns = 1000000;
    // Plain-memory ranges (base, size) compared every `memory_every`
    // instructions and when the run ends.
    std::vector<std::pair<uint32_t, uint32_t>> memory;
    uint64_t memory_every = 1;
    // I/O logs compared (and cleared) after every instruction.
    AccessRecorder* io_a = nullptr;
    AccessRecorder* io_b = nullptr;
    // Compare cycles() too (only meaningful when both engines count cycles
    // exactly per instruction).
    bool compare_cycles = false;
    // Called after every instruction both engines agreed on (e.g. to let
    // the boards' peripheral models fire their events).
    std::function<void()> after_step;
    // Called when both engines went to sleep (WFI, WFE) at the same point:
    // let time pass on both up to their next event and fire it. Return
    // false when nothing will ever come (the run stops there). Without it,
    // a sleep ends the run like any stop of `a`.
    std::function<bool()> on_sleep;
};

struct LockstepResult {
    bool diverged = false;
    uint64_t instructions = 0;  // instructions both ran in agreement
    uint32_t pc = 0;            // address of the instruction after which they differ
    std::string what;           // what differs, with both values
    // Set when engine `a` stopped by itself (self-loop, lockup, breakpoint,
    // error) before max_insns; both engines agreed up to there.
    bool stopped = false;
    RunResult stop;
};

LockstepResult lockstep(Engine& a, Engine& b, const LockstepOptions& options);

}  // namespace sim
