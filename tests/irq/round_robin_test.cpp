// A two-task round-robin switch by SysTick and PendSV on the process stack
// (tests/images/round_robin.S), for thousands of switches.
#include <gtest/gtest.h>

#include "support/firmware.h"

namespace {

using sim::Reg;

TEST(RoundRobin, SysTickAndPendSvSwitchTwoTasksOnTheProcessStack) {
    auto board = test::make_board({}, "tests/round_robin.elf");
    auto word = [&](const char* name) { return board->read32(board->symbol(name)); };
    const sim::RunOutcome o = board->run_for(1.0);  // 4000 ticks of 1000 cycles at 4 MHz
    ASSERT_EQ(o.what, sim::Outcome::TimeUp) << sim::describe(o);

    const uint32_t ticks = word("ticks"), switches = word("switches");
    EXPECT_GE(ticks, 3990u);
    EXPECT_LE(ticks, 4000u);
    EXPECT_LE(ticks - switches, 1u) << "each tick ends in one switch";
    // Each task ran about half the time: the counters differ by at most the
    // work of a time slice or two.
    const uint32_t a = word("count_a"), b = word("count_b");
    EXPECT_GT(a, 100000u);
    EXPECT_GT(b, 100000u);
    EXPECT_LT(a > b ? a - b : b - a, a / 50) << a << " " << b;
    EXPECT_TRUE(board->engine().faults().empty());

    // Thread mode on the process stack, in the running task's stack.
    const uint32_t current = word("current");
    EXPECT_EQ(board->engine().reg(Reg::XPSR) & 0x1FF, 0u);
    EXPECT_EQ(board->engine().reg(Reg::CONTROL), 2u);
    const uint32_t psp = board->engine().reg(Reg::PSP);
    const uint32_t top = current == 0 ? 0x20001000 : 0x20000C00;
    EXPECT_EQ(psp, top) << "tasks use no stack of their own between switches";
    EXPECT_EQ(board->engine().reg(Reg::MSP), sim::Board::kRamBase + sim::Board::kRamSize);
    const uint32_t pc = board->engine().reg(Reg::PC);
    const uint32_t task = board->symbol(current == 0 ? "task_a" : "task_b") & ~1u;
    EXPECT_TRUE(pc >= task && pc < task + 10) << std::hex << pc;
}

}  // namespace
