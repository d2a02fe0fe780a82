// Waiting loops skipped exactly.
//
// Firmware spends most of its time in two kinds of loop: counting a variable
// (a busy-wait delay) and polling a status register until the hardware sets
// a flag. Neither changes anything but a counter and time, so instead of
// running them turn by turn the core computes where they end and goes there
// in one step, with the registers, flags, RAM, cycle count and bus accesses
// stepping would have produced.
//
// Recognition (find_loop, when the decoder meets a backward branch): a
// simple cycle of at most kMaxLoopLength instructions from the branch
// target back to it, in code the CPU cannot write, made only of moves,
// adds, subtracts, compares, logic and shifts on low registers, loads and
// stores with an immediate or register offset, literal loads, and branches.
// Every conditional branch on the cycle either stays on it or leaves it (an
// exit).
//
// The skip (skip_loop, each time the loop's first instruction is reached)
// evaluates one turn symbolically on the current state (and keeps it: while
// the constants it used are unchanged, the next skip reuses it). A value is
// either a constant for the whole skip (registers the loop never writes,
// literals, RAM it only reads, and I/O registers whose models declare them
// stable until their next scheduled event), or "a location's value at the
// start of the turn plus a constant" (a counter). The loop is skipped when
//  - every location it writes (registers, RAM words and bytes) ends each turn
//    as a constant or as such an affine value, and every location it reads
//    before writing is a counter: it ends the turn as itself plus a step of
//    -1, 0 or +1 (0 is a location the loop rewrites with the same value);
//  - every exit branch tests flags set in the same turn by a compare, add or
//    subtract of a counter with a constant, or by anything on constants;
//  - the loop's I/O is only reads of stable registers; it stores only to RAM.
// Then the turn in which the first exit is taken is solved in closed form
// (the flags of `counter op constant` change only at a few values of the
// counter, so the first turn where the exit condition holds is found by
// testing those), and the core advances by as many whole turns as lie before
// that exit and before its run limit (the next peripheral event, the end of
// the run, a stop request): counters move by their steps, the other written
// locations and the flags take the values of the last skipped turn, time
// moves by turns times the turn's cycles, and the stable reads the turns
// would have made are reported to their I/O handler with their cycles. The
// turn that exits, or that the limit falls into, is then run normally.
//
// Loops under a breakpoint or watchpoint are not skipped (the core does not
// mark them); the whole feature can be turned off (--no-skip).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/decoder.h"
#include "engine/engine.h"

namespace sim::core {

constexpr unsigned kMaxLoopLength = 24;

// One instruction of a loop's cycle, in the order it runs.
struct LoopStep {
    uint32_t pc;
    Insn insn;
    bool taken;       // for a conditional branch: the cycle continues on its taken side
    uint8_t cycles;   // as run on the cycle (a taken branch included)
    uint8_t offset;   // cycles of the turn before this instruction
};

// The symbolic turn of a loop, kept for the next skip with what it was
// evaluated on (loop_skip.cpp).
struct LoopPlan;

struct LoopShape {
    uint32_t head = 0;
    std::vector<LoopStep> steps;
    uint32_t turn_cycles = 0;
    std::shared_ptr<LoopPlan> plan;  // null until the first skip
    // Whether a breakpoint lies on the loop, as of the host's breakpoint
    // generation `bp_generation` (the host looks again when it changed).
    uint64_t bp_generation = 0;
    bool bp_inside = false;
};

// Finds the cycle through `head`: `decode_at(addr, &insn)` decodes the
// instruction at addr in the same read-only region (false outside it).
template <typename DecodeAt>
std::optional<LoopShape> find_loop(uint32_t head, DecodeAt decode_at);

// What the skip needs of the core, at the loop's first instruction.
class LoopHost {
public:
    // `regs`: where the host keeps r0-r14.
    explicit LoopHost(uint32_t* regs) : regs_(regs) {}
    virtual ~LoopHost() = default;
    // r0-r14, read and written in place: a skip reads all fifteen at least
    // twice, and a call each would cost more than the rest of the check
    // (and the pointer needs no call either).
    uint32_t* loop_regs() const { return regs_; }
    // Plain memory: reads anywhere plain (flash, RAM); writes only where the
    // CPU may write. False otherwise (I/O, unmapped, read-only for a write).
    virtual bool loop_read(uint32_t addr, unsigned size, uint32_t* v) = 0;
    virtual bool loop_can_write(uint32_t addr, unsigned size) = 0;
    virtual void loop_write(uint32_t addr, unsigned size, uint32_t v) = 0;
    // The value of an I/O register whose model declares it stable until its
    // next scheduled event, read without any effect; false for anything else.
    virtual bool loop_peek_io(uint32_t addr, unsigned size, uint32_t* v) = 0;
    // The stable reads of `turns` skipped turns: turn t reads at
    // first_cycle + t * period + read.offset.
    virtual void loop_skipped_reads(const SkippedRead* reads, size_t n, uint64_t first_cycle, uint64_t period,
                                    uint64_t turns) = 0;

private:
    uint32_t* const regs_;
};

enum class SkipResult {
    Skipped,   // advanced by one or more turns
    NotNow,    // nothing to skip this time (the exit or the limit is in this turn)
    Never,     // the loop does something the skip does not model
};

// Tries to skip turns of `loop` at cycle `now` with the run limit `limit`.
// `nzcv` (NZCV in bits 31:28) holds the flags at the loop's first
// instruction, and after a skip the flags the skipped turns leave (the
// caller keeps them: no call for each); `turns` (if given) receives how many
// turns were skipped.
SkipResult skip_loop(LoopShape& loop, LoopHost& host, uint64_t now, uint64_t limit, uint32_t* nzcv,
                     uint64_t* turns = nullptr);

// ---------------------------------------------------------------------------

namespace loop_detail {
// Whether an op may appear in a skippable loop (branches excepted).
bool allowed(const Insn& d);
bool is_cond_branch(const Insn& d);
}  // namespace loop_detail

template <typename DecodeAt>
std::optional<LoopShape> find_loop(uint32_t head, DecodeAt decode_at) {
    // Depth-first over the two sides of each conditional branch, looking for
    // a path back to `head` that visits no address twice.
    LoopShape shape;
    shape.head = head;
    struct Frame {
        uint32_t pc;
        bool tried_taken;
    };
    std::vector<LoopStep> path;
    auto on_path = [&](uint32_t pc) {
        for (const LoopStep& s : path)
            if (s.pc == pc) return true;
        return false;
    };
    // Iterative search: each path entry that is a conditional branch first
    // follows its taken side, then its fall-through side.
    std::vector<bool> second;  // per path entry: fall-through side being tried
    uint32_t pc = head;
    for (;;) {
        bool advanced = false;
        if (pc == head && !path.empty()) {
            shape.steps = path;
            break;
        }
        Insn d;
        if (path.size() < kMaxLoopLength && !on_path(pc) && decode_at(pc, &d)) {
            if (d.op == OP_B) {
                path.push_back({pc, d, true, d.cyc, 0});
                second.push_back(true);
                pc = d.imm;
                advanced = true;
            } else if (loop_detail::is_cond_branch(d)) {
                path.push_back({pc, d, true, static_cast<uint8_t>(d.cyc + 1), 0});
                second.push_back(false);
                pc = d.imm;
                advanced = true;
            } else if (loop_detail::allowed(d)) {
                path.push_back({pc, d, false, d.cyc, 0});
                second.push_back(true);
                pc += 2;
                advanced = true;
            }
        }
        if (advanced) continue;
        // Back up to the last conditional branch with an untried side.
        while (!path.empty() && second.back()) {
            path.pop_back();
            second.pop_back();
        }
        if (path.empty()) return std::nullopt;
        second.back() = true;
        LoopStep& b = path.back();
        b.taken = false;
        b.cycles = b.insn.cyc;
        pc = b.pc + 2;
    }
    uint32_t t = 0;
    for (LoopStep& s : shape.steps) {
        s.offset = static_cast<uint8_t>(t);
        t += s.cycles;
    }
    shape.turn_cycles = t;
    return shape;
}

}  // namespace sim::core
