// The interrupt scenarios of the test image in lockstep: our core and
// Unicorn, each on a board of its own set up the same way, agree on
// registers, cycles, faults and RAM after every instruction, so both take
// every exception at the same boundary.
#include <cstring>
#include <functional>

#include "core/lockstep.h"
#include "irq/irq_fixture.h"

namespace {

using namespace irqtest;
using sim::Reg;

// One run, set up twice: setup is called on the core's board and again on Unicorn's, so it may
// depend only on the board it is given.
struct Scenario {
    const char* name;
    std::function<void(IrqBoard&)> setup;
    const char* entry;
    // Compared as a prefix: entries logged beyond this length are cut off first.
    std::vector<uint32_t> log;   // what the handlers logged, in order
    uint64_t pend_pendsv_at = 0;  // the host pends PendSV at this cycle (0: never)
};

const Scenario kScenarios[] = {
    {"priority order and tail-chaining",
     [](IrqBoard& b) {
         b.scs(kIser, 0x3);
         // Byte n is interrupt n's priority and lower is more urgent: interrupt 1 (0x40) goes
         // before interrupt 0 (0x80).
         b.scs(kIpr0, 0x00004080);
         b.scs(kShpr3, 0xC0400000);
         // Masked before anything is pended, so all four wait together until the thread's CPSIE.
         b.cpu().set_reg(Reg::PRIMASK, 1);
         b.scs(kIcsr, kPendSvSet | kPendStSet);
         b.scs(kIspr, 0x3);
         b.cpu().set_reg(Reg::R0, b.sym("alt_hits"));
     },
     "thread_masked_store", {14, 17, 16, 15}},
    {"preemption with nested frames",
     [](IrqBoard& b) {
         b.scs(kIser, 0x3);
         // Interrupt 0 at 0xC0, interrupt 1 at 0x40, so the second can preempt the first's
         // handler.
         b.scs(kIpr0, 0x000040C0);
         b.action(16, "act_store_masked", kIspr, 0x2);
         b.cpu().set_reg(Reg::SP, kStackTop - 4);
         b.scs(kIspr, 0x1);
     },
     "thread_count", {16, 17}},
    {"late arrival",
     [](IrqBoard& b) {
         b.scs(kShpr3, 0x00C00000);
         // PendSV goes in at the first instruction boundary from 300 on, so the wrap falls within
         // its entry and the more urgent SysTick is logged first.
         b.systick(305);  // wraps at 305, PendSV pended at 300
     },
     "thread_count", {15, 14}, 300},
    {"NMI through PRIMASK",
     [](IrqBoard& b) {
         b.cpu().set_reg(Reg::PRIMASK, 1);
         // PendSV stays pending behind PRIMASK, hence only 2 in the log.
         b.scs(kIcsr, kPendSvSet | kNmiPendSet);
     },
     "thread_count", {2}},
    {"SVC from thread mode", [](IrqBoard& b) { b.scs(kShpr2, 0x80000000); }, "thread_svc", {11}},
    {"SVC escalated in a handler as urgent",
     [](IrqBoard& b) {
         // Equal to PendSV's priority, so SVCall cannot preempt its handler and becomes HardFault
         // (3).
         b.scs(kShpr2, 0xC0000000);
         b.scs(kShpr3, 0x00C00000);
         b.action(14, "act_svc");
         b.scs(kIcsr, kPendSvSet);
     },
     "thread_count", {14, 3}},
    {"VTOR moved by the CPU",
     [](IrqBoard& b) {
         std::vector<uint8_t> table = b.board->read_bytes(sim::Board::kImageBase, 48 * 4);
         // sym() clears bit 0; a vector needs it set for Thumb state.
         const uint32_t alt = b.sym("alt_handler") | 1;
         std::memcpy(&table[14 * 4], &alt, 4);
         b.board->write_bytes(0x20001000, table);
         b.cpu().set_reg(Reg::PRIMASK, 1);
         b.scs(kIcsr, kPendSvSet);
         // The thread's own store writes R1 to VTOR, before its CPSIE lets PendSV in.
         b.cpu().set_reg(Reg::R0, kVtor);
         b.cpu().set_reg(Reg::R1, 0x20001000);
     },
     "thread_masked_store", {}},
    {"WFI woken by SysTick", [](IrqBoard& b) { b.systick(400); }, "thread_wfi", {15}},
    {"sleep-on-exit",
     [](IrqBoard& b) {
         // SLEEPONEXIT: each handler return goes back to sleep, so the ticks alone drive the run.
         b.scs(kScr, 0x2);
         b.systick(300);
     },
     "thread_wfi", {15, 15, 15, 15, 15, 15, 15, 15, 15, 15}},
    {"SEV, then WFE twice", [](IrqBoard& b) { b.systick(2000); }, "thread_sev_wfe", {15}},
};

TEST(IrqLockstep, BothEnginesTakeEveryExceptionAtTheSameBoundary) {
    for (const Scenario& sc : kScenarios) {
        IrqBoard core, uni;
        const sim::EngineKind kc = sim::EngineKind::Core, ku = sim::EngineKind::Unicorn;
        core.load(&kc);
        uni.load(&ku);
        for (IrqBoard* b : {&core, &uni}) {
            sc.setup(*b);
            b->start(sc.entry);
        }
        sim::LockstepOptions opt;
        opt.max_insns = 3000;
        opt.memory = {{sim::Board::kRamBase, sim::Board::kRamSize}};
        opt.compare_cycles = true;
        bool pended = false;
        opt.after_step = [&] {
            // The core's clock decides for both boards, so the request reaches them after the same
            // instruction. It stays past the mark from then on, hence the flag.
            if (sc.pend_pendsv_at && !pended && core.cycles() >= sc.pend_pendsv_at) {
                pended = true;
                core.scs(kIcsr, kPendSvSet);
                uni.scs(kIcsr, kPendSvSet);
            }
            for (IrqBoard* b : {&core, &uni}) b->board->timebase().fire_due(b->cycles());
        };
        opt.on_sleep = [&] {
            // With both cores asleep only a timed event can wake them. Each clock jumps to it:
            // asleep at cycle 120 with a wrap at 400, 280 cycles are added and the wrap fires.
            // With no event, or two different ones, there is no common wake-up.
            const uint64_t next = core.board->timebase().next_event();
            if (next != uni.board->timebase().next_event() || next == UINT64_MAX) return false;
            for (IrqBoard* b : {&core, &uni}) {
                if (next > b->cycles()) b->cpu().add_cycles(next - b->cycles());
                b->board->timebase().fire_due(b->cycles());
            }
            return true;
        };
        const sim::LockstepResult r = sim::lockstep(core.cpu(), uni.cpu(), opt);
        EXPECT_FALSE(r.diverged) << sc.name << ": after " << r.instructions << " instructions, at 0x" << std::hex
                                 << r.pc << ": " << r.what;
        std::vector<uint32_t> log = core.log();
        // SysTick keeps firing until the instruction limit, so a log may outgrow the scenario's
        // list; the engines' logs are still compared uncut below.
        if (log.size() > sc.log.size()) log.resize(sc.log.size());
        EXPECT_EQ(log, sc.log) << sc.name;
        EXPECT_EQ(core.log(), uni.log()) << sc.name;
    }
}

}  // namespace
