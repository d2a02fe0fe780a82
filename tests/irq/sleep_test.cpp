// WFI, WFE and SEV, and sleep-on-exit: the core sleeps until an exception
// could be taken, simulated time jumps to the next event, and a sleep that
// nothing can ever end is reported with where and since when.
#include "irq/irq_fixture.h"

namespace {

using irqtest::IrqImage;
using namespace irqtest;
using sim::kExceptionEntryCycles;
using sim::Reg;

using Sleep = IrqImage;

TEST_F(Sleep, WfiWakesForSysTickAtItsWrap) {
    start("thread_spin");
    run_cycles(10);
    systick(400);
    // Taken before the thread starts, so the sum is counted from where SysTick was set going: a
    // period of 400 cycles puts the wrap 400 cycles on.
    const uint64_t wrap = cycles() + 400;
    start("thread_wfi");
    // Sleep begins only once the WFI itself has executed, so its own cycles count as awake, as do
    // the exception entry cycles after the wrap.
    const uint64_t slept_from = cycles() + insn_cycles(sym("thread_wfi"));
    EXPECT_EQ(run_to("handler"), wrap + kExceptionEntryCycles);
    EXPECT_EQ(board->sleep_cycles(), wrap - slept_from);
    // Entry stacks eight words, R0 to R3, R12, LR, PC and xPSR, so the return address is the
    // seventh, at offset 24.
    EXPECT_EQ(board->read32(cpu().reg(Reg::SP) + 24), sym("thread_after_wfi")) << "returns after the WFI";
    run_to("thread_after_wfi");
    EXPECT_EQ(log(), (std::vector<uint32_t>{15}));
}

TEST_F(Sleep, WfiThatNothingCanWakeIsReported) {
    const struct {
        const char* name;
        bool systick_without_tickint;
        uint32_t iser;
    } rows[] = {
        {"nothing enabled", false, 0},
        {"SysTick counting without its interrupt", true, 0},
        {"an enabled interrupt whose line nothing drives", false, 0x1},
    };
    for (const auto& row : rows) {
        SetUp();
        start("thread_spin");
        run_cycles(100);
        if (row.systick_without_tickint) {
            scs(kRvr, 99);
            // 5 sets ENABLE and CLKSOURCE but leaves TICKINT (bit 1) clear: the counter wraps
            // every 100 cycles and never pends the exception.
            scs(kCsr, 5);
        }
        scs(kIser, row.iser);
        start("thread_wfi");
        // Worked out before the run, because cycles() moves on with it.
        const double since = board->timebase().seconds_at(cycles() + insn_cycles(sym("thread_wfi")));
        const sim::RunOutcome o = board->run_until_symbol("thread_after_wfi", 1.0);
        EXPECT_EQ(o.what, sim::Outcome::Asleep) << row.name << ": " << sim::describe(o);
        EXPECT_EQ(o.pc, sym("thread_wfi")) << row.name;
        EXPECT_DOUBLE_EQ(o.since_seconds, since) << row.name;
        EXPECT_NE(sim::describe(o).find("WFI"), std::string::npos) << sim::describe(o);
    }
}

TEST_F(Sleep, WfiWithPrimaskWakesWithoutTakingTheInterrupt) {
    scs(kIser, 0x1);
    scs(kIspr, 0x1);
    // PRIMASK must be set before the core runs, or the interrupt already pending would be taken at
    // once and logged.
    cpu().set_reg(Reg::PRIMASK, 1);
    start("thread_wfi");
    run_to("thread_after_wfi");
    EXPECT_EQ(board->sleep_cycles(), 0u);
    EXPECT_TRUE(log().empty());
}

TEST_F(Sleep, SleepOnExitReturnsToSleepAfterEachHandler) {
    // Bit 1 is SLEEPONEXIT: a handler returning to thread mode puts the core back to sleep.
    scs(kScr, 0x2);
    systick(1000);
    start("thread_wfi");
    // Stopping half a period after the fifth tick, at 5500 cycles, keeps the count at exactly
    // five; the sixth is due at 6000.
    const sim::RunOutcome o = board->run_until_symbol("thread_after_wfi", 5.5 * 1000 / hz());
    EXPECT_EQ(o.what, sim::Outcome::TimeUp) << "thread code after the WFI never runs: " << sim::describe(o);
    EXPECT_EQ(log(), (std::vector<uint32_t>{15, 15, 15, 15, 15}));
    EXPECT_GT(double(board->sleep_cycles()) / double(cycles()), 0.8);
    // Without SLEEPONEXIT the thread goes on after the next tick.
    scs(kScr, 0);
    run_to("thread_after_wfi");
}

TEST_F(Sleep, SevSetsTheEventThatWfeConsumes) {
    systick(2000);
    const uint64_t wrap = cycles() + 2000;
    start("thread_sev_wfe");
    EXPECT_LT(run_to("thread_after_wfe"), wrap) << "the first WFE finds the event and goes on";
    EXPECT_EQ(board->sleep_cycles(), 0u);
    run_to("thread_after_second_wfe");
    EXPECT_GT(cycles(), wrap) << "the second one sleeps until SysTick";
    EXPECT_GT(board->sleep_cycles(), 1500u);
    EXPECT_EQ(log(), (std::vector<uint32_t>{15}));
}

}  // namespace
