// SystemCoreClockUpdate's table, clock units that never get ready, faults
// ending in HardFault_Handler, and the hardware watchdog.
#include <gtest/gtest.h>

#include "support/firmware.h"
#include "support/snippet.h"

namespace {

using sim::Reg;

struct ClockRow {
    unsigned select;   // master clock select, bits 7:5 of the control byte
    unsigned pll_k;    // PLL K divider (bits 7:4 of PLL_CTL1)
    unsigned pll_n;    // PLL multiplier N
    unsigned divider;  // base clock divider select
    uint32_t want;
};

void PrintTo(const ClockRow& r, std::ostream* os) {
    *os << "select " << r.select << " K " << r.pll_k << " N " << r.pll_n << " divider " << r.divider;
}

class CoreClockUpdate : public ::testing::TestWithParam<ClockRow> {};

TEST_P(CoreClockUpdate, ComputesTheClockFromTheRegisters) {
    const ClockRow& row = GetParam();
    auto board = test::board_at_main();
    auto& clk = board->clock();
    clk.reg("SCM_CTL")->value = (row.select << 5) | 0x12;
    clk.reg("PLL_CTL1")->value = (row.pll_k << 4) | 1;
    clk.reg("PLL_CTL2")->value = row.pll_n;
    clk.reg("BSC_PSR")->value = row.divider;
    const uint32_t var = board->symbol("SystemCoreClock");
    board->write32(var, 0xDEADBEEF);

    sim::RunOutcome o;
    board->call("SystemCoreClockUpdate", {}, 0.01, &o);
    ASSERT_TRUE(o.reached()) << sim::describe(o);
    EXPECT_EQ(board->read32(var), row.want);
    EXPECT_TRUE(board->bus().errors().empty()) << test::bus_errors(board->bus());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CoreClockUpdate,
    ::testing::Values(
        // master clock sources, undivided
        ClockRow{0, 0, 9, 0, 4000000}, ClockRow{1, 0, 9, 0, 4000000}, ClockRow{2, 0, 9, 0, 40000000},
        ClockRow{2, 1, 4, 0, 10000000}, ClockRow{2, 2, 31, 0, 42666666}, ClockRow{3, 0, 9, 0, 0},
        ClockRow{4, 0, 9, 0, 100000}, ClockRow{5, 0, 9, 0, 32768}, ClockRow{6, 0, 9, 0, 0},
        ClockRow{7, 0, 9, 0, 0},
        // base clock dividers on the 40 MHz PLL clock
        ClockRow{2, 0, 9, 1, 20000000}, ClockRow{2, 0, 9, 2, 13333333}, ClockRow{2, 0, 9, 3, 10000000},
        ClockRow{2, 0, 9, 4, 6666666}, ClockRow{2, 0, 9, 5, 5000000}, ClockRow{2, 0, 9, 6, 2500000},
        ClockRow{2, 0, 9, 7, 0}));

TEST(CoreClockUpdate, AgreesWithTheInitialValueAfterSystemInit) {
    auto board = test::board_at_main();
    const uint32_t var = board->symbol("SystemCoreClock");
    board->write32(var, 0);
    board->call("SystemCoreClockUpdate");
    EXPECT_EQ(board->read32(var), 40000000u);
}

class ClockNeverReady : public ::testing::TestWithParam<sim::ClockFailure> {};

TEST_P(ClockNeverReady, SystemInitWaitsForEver) {
    sim::BoardOptions opt;
    opt.clock_failure = GetParam();
    auto board = test::make_board(opt);
    const sim::RunOutcome o = board->run_until_symbol("main", 0.05);
    EXPECT_EQ(o.what, sim::Outcome::TimeUp);
    auto f = board->image().function_at(board->engine().reg(Reg::PC));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->name, "SystemInit");
    // The watchdog was stopped first, so nothing gets the board out of it.
    EXPECT_EQ(board->watchdog_resets(), 0u);
    EXPECT_TRUE(board->bus().errors().empty()) << test::bus_errors(board->bus());
}

INSTANTIATE_TEST_SUITE_P(Failures, ClockNeverReady,
                         ::testing::Values(sim::ClockFailure::Oscillator, sim::ClockFailure::Pll,
                                           sim::ClockFailure::Switch));

struct FaultCase {
    const char* name;
    std::vector<uint16_t> code;
    uint32_t r0;
    sim::FaultKind kind;
    uint32_t fault_pc;  // where the fault happened (what the exception entry stacks)
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, EndInTheHardFaultHandler) {
    const FaultCase& c = GetParam();
    auto board = test::board_at_main();
    board->bus().clear_log();
    const sim::RunOutcome o = test::run_snippet(*board, c.code, {{Reg::R0, c.r0}, {Reg::R1, 0x55}}, 0.01);
    ASSERT_EQ(o.what, sim::Outcome::Trap) << sim::describe(o);
    EXPECT_EQ(o.handler, "HardFault_Handler");
    EXPECT_EQ(o.pc, board->symbol("HardFault_Handler"));
    EXPECT_EQ(o.fault_pc, c.fault_pc);
    ASSERT_FALSE(board->engine().faults().empty());
    EXPECT_EQ(board->engine().faults().back().kind, c.kind);
    // Handler mode, exception 3, entered from thread mode on the main stack.
    EXPECT_EQ(board->engine().reg(Reg::XPSR) & 0x1FF, 3u);
    EXPECT_EQ(board->engine().reg(Reg::LR), 0xFFFFFFF9u);
    // The handler only spins: no peripheral is touched any more.
    EXPECT_TRUE(board->bus().log().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Faults,
    ::testing::Values(
        FaultCase{"ReadUnmapped", {0x2300, test::thumb::ldr_r2_r0}, 0x60000000, sim::FaultKind::ReadUnmapped,
                  test::kSnippetBase + 2},
        FaultCase{"WriteUnmapped", {test::thumb::str_r1_r0}, 0x60000000, sim::FaultKind::WriteUnmapped,
                  test::kSnippetBase},
        FaultCase{"Undefined", {0x2300, 0x2300, test::thumb::udf}, 0, sim::FaultKind::UndefinedInstruction,
                  test::kSnippetBase + 4},
        FaultCase{"FetchUnmapped", {test::thumb::bx_r0}, 0x60000001, sim::FaultKind::FetchUnmapped, 0x60000000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Watchdog, ResetsABoardWhoseFirmwareDoesNotStopIt) {
    sim::BoardOptions opt;
    opt.watchdog_seconds = 0.01;
    auto board = test::make_board(opt);
    // Make SystemInit return at once: the watchdog is never stopped (and the
    // clock stays at 4 MHz).
    board->write_bytes(board->symbol("SystemInit"), {0x70, 0x47});  // bx lr
    board->engine().flush_code_cache();

    ASSERT_TRUE(board->run_until_symbol("main", 0.005).reached());
    EXPECT_TRUE(board->watchdog().running());
    EXPECT_EQ(board->watchdog_resets(), 0u);
    board->run_for(0.0251);
    EXPECT_EQ(board->watchdog_resets(), 2u);
    // After each reset the image starts again from its vector table.
    ASSERT_TRUE(board->run_until_symbol("main", 0.005).reached());
    EXPECT_EQ(board->engine().reg(Reg::SP), board->symbol("__initial_sp"));
}

TEST(Watchdog, StoppedBySystemInit) {
    sim::BoardOptions opt;
    opt.watchdog_seconds = 0.01;
    auto board = test::board_at_main(opt);
    board->run_for(0.05);
    EXPECT_EQ(board->watchdog_resets(), 0u);
    EXPECT_FALSE(board->watchdog().running());
}

}  // namespace
