/*
 * Runs two engines side by side, one instruction at a time, and reports the first point where they
 * disagree. Engine `a` leads: it runs one step, then `b` is brought to the PC where `a` ended up,
 * and registers, faults, and optionally cycles and I/O accesses are compared. Plain memory costs
 * more to compare, so it is checked at intervals and once more at the end. The loop ends at the
 * first difference, when `a` stops by itself, when the sleep callback declines to go on, or at the
 * instruction limit.
 */
#include "core/lockstep.h"

#include <cstdio>
#include <cstring>

namespace sim {

namespace {

struct Named {
    Reg reg;
    const char* name;
};

// Compared in this order, so when several registers differ the first one here is the one reported.
const Named kRegs[] = {
    {Reg::R0, "r0"},           {Reg::R1, "r1"},   {Reg::R2, "r2"},   {Reg::R3, "r3"},
    {Reg::R4, "r4"},           {Reg::R5, "r5"},   {Reg::R6, "r6"},   {Reg::R7, "r7"},
    {Reg::R8, "r8"},           {Reg::R9, "r9"},   {Reg::R10, "r10"}, {Reg::R11, "r11"},
    {Reg::R12, "r12"},         {Reg::SP, "sp"},   {Reg::LR, "lr"},   {Reg::PC, "pc"},
    {Reg::XPSR, "xpsr"},       {Reg::MSP, "msp"}, {Reg::PSP, "psp"}, {Reg::PRIMASK, "primask"},
    {Reg::CONTROL, "control"},
};

std::string hex(uint64_t v) {
    // Room for the longest case: "0x", 16 digits and the terminator are 19 bytes.
    char b[24];
    std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
    return b;
}

// Each access starts with a space, so callers append the text straight after an engine's name; a
// 4-byte store reads " write32 <address>=<value>".
std::string describe(const std::vector<AccessRecorder::Access>& log) {
    std::string s;
    for (const auto& x : log)
        s += std::string(x.write ? " write" : " read") + std::to_string(x.size * 8) + " " +
             hex(x.addr) + "=" + hex(x.value);
    return s.empty() ? " (none)" : s;
}

// Runs `b` over one instruction, to where `a` went.
RunResult step_follower(Engine& b, uint32_t target_pc, uint64_t a_cycles) {
    // A limit one cycle ahead is how `a` is stepped too, so both run under the same rule.
    if (b.exact_access_timing()) return b.run(b.cycles() + 1);
    // Block-timed engine: stop it at a's new PC. The budget only has to be
    // large enough for any one instruction plus the rest of a translated
    // block (whose cycles it counts up front); if `b` goes elsewhere it ends
    // on the budget at a PC that will not match.
    return b.run_to(target_pc, b.cycles() + a_cycles + 4096);
}

// First difference in the plain-memory ranges, or an empty string.
std::string compare_memory(Engine& a, Engine& b, const LockstepOptions& o) {
    // Whole ranges go through memcmp first; the byte loop runs only to find the address in a range
    // known to differ. A range either engine cannot read counts as a difference, so it is not
    // passed over silently.
    std::vector<uint8_t> ma, mb;
    for (const auto& [base, size] : o.memory) {
        ma.resize(size);
        mb.resize(size);
        const bool ra = a.read_memory(base, ma.data(), size);
        const bool rb = b.read_memory(base, mb.data(), size);
        if (!ra || !rb) return "memory range " + hex(base) + " is not readable on both engines";
        if (std::memcmp(ma.data(), mb.data(), size) == 0) continue;
        for (uint32_t i = 0; i < size; ++i)
            if (ma[i] != mb[i])
                return "memory at " + hex(base + i) + ": " + a.name() + " " + hex(ma[i]) + ", " +
                       b.name() + " " + hex(mb[i]);
    }
    return "";
}

}  // namespace

LockstepResult lockstep(Engine& a, Engine& b, const LockstepOptions& o) {
    LockstepResult res;
    // Fills in the shared result, so a divergence still carries the number of instructions that
    // matched before it.
    auto diverge = [&](uint32_t pc, std::string what) {
        res.diverged = true;
        res.pc = pc;
        res.what = std::move(what);
        return res;
    };
    // Accesses logged before this call would otherwise be compared as part of the first
    // instruction.
    if (o.io_a) o.io_a->log.clear();
    if (o.io_b) o.io_b->log.clear();

    for (uint64_t n = 0; n < o.max_insns; ++n) {
        const uint32_t pc = a.reg(Reg::PC);
        if (b.reg(Reg::PC) != pc)
            return diverge(pc, "pc: " + std::string(a.name()) + " " + hex(pc) + ", " + b.name() +
                                   " " + hex(b.reg(Reg::PC)));
        // Counts from before the step: only faults this instruction adds are compared, not what
        // each engine had collected earlier.
        const size_t faults_a = a.faults().size(), faults_b = b.faults().size();
        const uint64_t cycles_a = a.cycles();

        const RunResult ra = a.run(cycles_a + 1);
        // Sleep counts as a completed step only when there is a callback to handle it; without one
        // it ends the run below like any other stop.
        const bool asleep = ra.reason == StopReason::Sleep && o.on_sleep;
        if (ra.reason != StopReason::Deadline && ra.reason != StopReason::StopRequested && !asleep) {
            // `a` stopped by itself (self-loop, lockup, ...): nothing ran.
            res.stopped = true;
            res.stop = ra;
            break;
        }
        const RunResult rb = step_follower(b, a.reg(Reg::PC), a.cycles() - cycles_a);
        // Checked ahead of the registers, so the report names the cause and not a register left
        // different by it.
        if (rb.reason == StopReason::Error)
            return diverge(pc, std::string(b.name()) + " failed: " + rb.message);
        if (rb.reason == StopReason::Lockup)
            return diverge(pc, std::string(b.name()) + " locked up, " + a.name() + " did not");
        if (asleep != (rb.reason == StopReason::Sleep))
            return diverge(pc, std::string(asleep ? a.name() : b.name()) + " went to sleep, " +
                                   (asleep ? b.name() : a.name()) + " did not");

        for (const Named& r : kRegs) {
            const uint32_t va = a.reg(r.reg), vb = b.reg(r.reg);
            if (va != vb)
                return diverge(pc, std::string(r.name) + ": " + a.name() + " " + hex(va) + ", " +
                                       b.name() + " " + hex(vb));
        }
        if (a.faults().size() - faults_a != b.faults().size() - faults_b)
            return diverge(pc, std::string("faults taken: ") + a.name() + " " +
                                   std::to_string(a.faults().size() - faults_a) + ", " + b.name() +
                                   " " + std::to_string(b.faults().size() - faults_b));
        // The counts added are equal by now, so a new fault in `a` means `b` has one too and
        // back() is valid on both.
        if (a.faults().size() > faults_a && a.faults().back().kind != b.faults().back().kind)
            return diverge(pc, std::string("fault kind: ") + a.name() + " " +
                                   fault_kind_name(a.faults().back().kind) + ", " + b.name() + " " +
                                   fault_kind_name(b.faults().back().kind));
        if (o.compare_cycles && a.cycles() != b.cycles())
            return diverge(pc, std::string("cycles: ") + a.name() + " " +
                                   std::to_string(a.cycles()) + ", " + b.name() + " " +
                                   std::to_string(b.cycles()));
        if (o.io_a && o.io_b) {
            if (!(o.io_a->log == o.io_b->log))
                return diverge(pc, std::string("I/O accesses: ") + a.name() +
                                       describe(o.io_a->log) + "; " + b.name() +
                                       describe(o.io_b->log));
            // Emptied after each match, so the logs hold one instruction's accesses at a time.
            o.io_a->log.clear();
            o.io_b->log.clear();
        }
        // Counted only once every check above has passed; the instruction that diverges is not
        // included.
        ++res.instructions;
        if (o.after_step) o.after_step();
        if (asleep && !o.on_sleep()) {
            res.stopped = true;
            res.stop = ra;
            break;
        }
        // With memory_every at 1000 this compares after instructions 1000, 2000 and so on; 0
        // leaves only the comparison at the end. A difference found here may come from any
        // instruction since the last comparison, not just the one at `pc`.
        if (!o.memory.empty() && o.memory_every && res.instructions % o.memory_every == 0) {
            std::string d = compare_memory(a, b, o);
            if (!d.empty()) return diverge(pc, d);
        }
    }
    // Also reached after a stop or a declined sleep, and covers the instructions since the last
    // periodic comparison.
    if (!o.memory.empty()) {
        std::string d = compare_memory(a, b, o);
        if (!d.empty()) return diverge(a.reg(Reg::PC), d);
    }
    return res;
}

}  // namespace sim
