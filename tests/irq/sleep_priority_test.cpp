// A WFI inside a handler: only an exception that would preempt the handler
// can end it. A source at the handler's own priority, or below it, can
// raise its request for ever without waking the core (equal priority never
// preempts), so the board reports the CPU as asleep for good; one above it
// wakes the core and is taken.
#include "irq/irq_fixture.h"

namespace {

using namespace irqtest;

using SleepInHandler = IrqImage;

TEST_F(SleepInHandler, OnlyASourceThatPreemptsWakesIt) {
    constexpr uint8_t kHandlerPriority = 0x80;
    const struct {
        const char* name;
        uint8_t systick_priority;
        bool pending;  // SysTick already pending when the WFI runs
        bool wakes;
    } rows[] = {
        {"SysTick more urgent than the handler", 0x40, false, true},
        {"SysTick at the handler's priority", 0x80, false, false},
        {"SysTick at the handler's priority, pending", 0x80, true, false},
        {"SysTick less urgent than the handler", 0xC0, false, false},
        {"SysTick less urgent than the handler, pending", 0xC0, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        // Interrupt 0's handler runs thread_wfi's WFI (its action is called
        // with BLX), with SysTick counting and its interrupt enabled.
        action(16, "thread_wfi");
        scs(kIpr0, kHandlerPriority);
        scs(kShpr3, uint32_t(row.systick_priority) << 24);
        scs(kIser, 0x1);
        start("thread_spin");
        run_cycles(10);
        systick(500);
        scs(kIspr, 0x1);
        if (row.pending) {
            ASSERT_TRUE(board->run_until_symbol("thread_wfi", 0.01).reached());
            ASSERT_EQ(ipsr(), 16u);
            scs(kIcsr, kPendStSet);
        }
        const sim::RunOutcome o = board->run_until_symbol("thread_after_wfi", 0.01);
        if (row.wakes) {
            EXPECT_TRUE(o.reached()) << sim::describe(o);
            EXPECT_EQ(log(), (std::vector<uint32_t>{16, 15}));
        } else {
            EXPECT_EQ(o.what, sim::Outcome::Asleep) << sim::describe(o);
            EXPECT_EQ(o.pc, sym("thread_wfi"));
            EXPECT_EQ(ipsr(), 16u) << "asleep in the handler";
            EXPECT_EQ(log(), (std::vector<uint32_t>{16}));
        }
    }
}

}  // namespace
