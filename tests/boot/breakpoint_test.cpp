// Breakpoints on code that the CPU reaches through an exception entry.
#include <gtest/gtest.h>

#include "support/firmware.h"
#include "support/snippet.h"

namespace {

TEST(Breakpoints, StopAtAHandlerEnteredByAFault) {
    auto board = test::board_at_main();
    const uint32_t handler = board->symbol("HardFault_Handler");
    board->engine().add_breakpoint(handler);
    const sim::RunOutcome o =
        test::run_snippet(*board, {test::thumb::udf}, {}, 0.001);  // faults at once
    board->engine().remove_breakpoint(handler);
    EXPECT_EQ(o.what, sim::Outcome::Breakpoint) << sim::describe(o);
    EXPECT_EQ(board->engine().reg(sim::Reg::PC), handler);
    EXPECT_EQ(board->engine().reg(sim::Reg::XPSR) & 0x1FF, 3u);
}

}  // namespace
