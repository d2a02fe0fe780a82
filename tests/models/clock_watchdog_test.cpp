// The models behind the boot: bit alias words, the clock unit's ready bits
// and master-clock switch, and the hardware watchdog's unlock sequence.
// Driven through the real CPU and bus with short code snippets, on a board
// held at reset state (the image's own code never runs here).
#include <gtest/gtest.h>

#include "support/firmware.h"
#include "support/snippet.h"

namespace {

using sim::Reg;
using namespace test::thumb;

constexpr uint32_t alias(uint32_t addr, unsigned bit) { return 0x42000000 + (addr - 0x40000000) * 32 + bit * 4; }

class Models : public ::testing::Test {
protected:
    void SetUp() override {
        sim::BoardOptions opt;
        opt.watchdog_seconds = 0.01;
        board = test::make_board(opt);
    }
    void store(uint16_t insn, uint32_t addr, uint32_t value) {
        ASSERT_TRUE(test::run_snippet(*board, {insn}, {{Reg::R0, addr}, {Reg::R1, value}}).reached());
    }
    uint32_t load(uint16_t insn, uint32_t addr) {
        EXPECT_TRUE(test::run_snippet(*board, {insn}, {{Reg::R0, addr}}).reached());
        return board->engine().reg(Reg::R2);
    }
    std::unique_ptr<sim::Board> board;
};

TEST_F(Models, AliasWordsSetAndClearSingleBits) {
    constexpr uint32_t ctl = 0x40010000;  // clock source control byte
    store(str_r1_r0, alias(ctl, 1), 1);
    EXPECT_EQ(load(ldrb_r2_r0, ctl), 0x02u);
    EXPECT_EQ(load(ldr_r2_r0, alias(ctl, 1)), 1u);
    EXPECT_EQ(load(ldr_r2_r0, alias(ctl, 0)), 0u);
    store(str_r1_r0, alias(ctl, 4), 3);  // only bit 0 of the value counts
    EXPECT_EQ(load(ldrb_r2_r0, ctl), 0x12u);
    store(str_r1_r0, alias(ctl, 1), 0);
    EXPECT_EQ(load(ldrb_r2_r0, ctl), 0x10u);
    EXPECT_TRUE(board->bus().errors().empty()) << test::bus_errors(board->bus());
}

TEST_F(Models, AliasOfAWordRegisterAddressesItsBytes) {
    // Bit b of byte W + k of a 32-bit register at W is the register's bit b + 8k.
    constexpr uint32_t load_reg = 0x40011000;  // watchdog reload value, reset 0xFFFF
    store(str_r1_r0, alias(load_reg + 1, 0), 0);
    EXPECT_EQ(board->watchdog().reg("WDG_LDR")->value, 0xFEFFu);
    store(str_r1_r0, alias(load_reg + 1, 7), 0);
    EXPECT_EQ(board->watchdog().reg("WDG_LDR")->value, 0x7EFFu);
    store(str_r1_r0, alias(load_reg, 0), 0);
    EXPECT_EQ(board->watchdog().reg("WDG_LDR")->value, 0x7EFEu);
    EXPECT_TRUE(board->bus().errors().empty()) << test::bus_errors(board->bus());
}

struct BadAccess {
    const char* name;
    uint16_t insn;
    uint32_t addr;
};

void PrintTo(const BadAccess& c, std::ostream* os) { *os << c.name; }

class StrictBus : public Models, public ::testing::WithParamInterface<BadAccess> {};

TEST_P(StrictBus, ReportsAccessesNoModelAccepts) {
    const BadAccess& c = GetParam();
    store(c.insn, c.addr, 1);
    ASSERT_EQ(board->bus().errors().size(), 1u);
    EXPECT_EQ(board->bus().errors()[0].access.addr, c.addr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrictBus,
    ::testing::Values(BadAccess{"NoModel", str_r1_r0, 0x40070000},
                      BadAccess{"WrongWidth", str_r1_r0, 0x40010000},      // 8-bit register, 32-bit store
                      BadAccess{"ReadOnly", strb_r1_r0, 0x40010004},       // status byte
                      BadAccess{"Unimplemented", strh_r1_r0, 0x4001000C},  // reset cause register
                      BadAccess{"AliasOfReadOnly", str_r1_r0, alias(0x40010004, 1)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Models, OscillatorAndPllBecomeReadyAfterTheirStabilisationTimes) {
    const sim::ClockTimings t;
    constexpr uint32_t ctl = 0x40010000, status = 0x40010004;
    const uint64_t start = board->cycles();
    store(strb_r1_r0, ctl, 0x12);  // oscillator and PLL on together
    EXPECT_EQ(load(ldrb_r2_r0, status), 0x00u);
    ASSERT_TRUE(board->run_until([&] { return board->clock().oscillator_ready(); }, 0.01, 1e-7).reached());
    const uint64_t osc = board->cycles() - start;
    EXPECT_GE(osc, t.osc_stabilise_cycles);
    EXPECT_LT(osc, t.osc_stabilise_cycles + 64);
    EXPECT_FALSE(board->clock().pll_ready()) << "the PLL locks only once its oscillator runs";
    ASSERT_TRUE(board->run_until([&] { return board->clock().pll_ready(); }, 0.01, 1e-7).reached());
    const uint64_t pll = board->cycles() - start - osc;
    EXPECT_GE(pll, t.pll_lock_cycles - 64);
    EXPECT_LT(pll, t.pll_lock_cycles + 64);
    EXPECT_EQ(load(ldrb_r2_r0, status), 0x12u);
}

TEST_F(Models, MasterClockSwitchWaitsForThePllAndMovesTime) {
    constexpr uint32_t ctl = 0x40010000, status = 0x40010004;
    store(strb_r1_r0, 0x4001003C, 9);     // N = 9
    store(strb_r1_r0, ctl, 0x52);         // oscillator, PLL, select PLL
    EXPECT_EQ(load(ldrb_r2_r0, status) & 0xE0, 0x00u) << "switched before the PLL locked";
    EXPECT_DOUBLE_EQ(board->timebase().core_hz(), 4e6);
    ASSERT_TRUE(board->run_until([&] { return board->clock().source_in_use() == 2; }, 0.01, 1e-7).reached());
    EXPECT_EQ(load(ldrb_r2_r0, status), 0x52u);
    EXPECT_DOUBLE_EQ(board->timebase().core_hz(), 40e6);
    // From now on a second is 40 million cycles.
    const double s0 = board->seconds();
    const uint64_t c0 = board->cycles();
    board->run_for(0.001);
    EXPECT_NEAR(double(board->cycles() - c0), 40000.0, 16.0);
    EXPECT_NEAR(board->seconds() - s0, 0.001, 1e-6);
}

struct UnlockCase {
    const char* name;
    std::vector<uint32_t> lock_writes;
    uint8_t control;
    bool stops;
};

void PrintTo(const UnlockCase& c, std::ostream* os) { *os << c.name; }

class WatchdogUnlock : public Models, public ::testing::WithParamInterface<UnlockCase> {};

TEST_P(WatchdogUnlock, OnlyTheFullSequenceStopsIt) {
    const UnlockCase& c = GetParam();
    for (uint32_t v : c.lock_writes) store(str_r1_r0, 0x40011C00, v);
    store(strb_r1_r0, 0x40011008, c.control);
    EXPECT_EQ(board->watchdog().running(), !c.stops);
    // Park the CPU in a loop of its own and let the period pass.
    test::run_snippet(*board, {0xBF00}, {});  // nop, then the snippet's own b .
    board->run_for(0.015);
    EXPECT_EQ(board->watchdog_resets(), c.stops ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, WatchdogUnlock,
    ::testing::Values(UnlockCase{"KeyComplementZero", {0x1ACCE551, 0xE5331AAE}, 0x00, true},
                      UnlockCase{"NoUnlock", {}, 0x00, false},
                      UnlockCase{"KeyOnly", {0x1ACCE551}, 0x00, false},
                      UnlockCase{"WrongOrder", {0xE5331AAE, 0x1ACCE551}, 0x00, false},
                      UnlockCase{"Interrupted", {0x1ACCE551, 0x12345678, 0xE5331AAE}, 0x00, false},
                      UnlockCase{"ResetStillEnabled", {0x1ACCE551, 0xE5331AAE}, 0x02, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

TEST(TimeLimits, FollowTheClockSwitch) {
    // From power-on the core runs at 4 MHz until SystemInit switches to the
    // 40 MHz PLL; a time limit is a moment in simulated seconds all the same.
    auto board = test::make_board();
    board->run_for(0.01);
    EXPECT_NEAR(board->seconds(), 0.01, 1e-6);
    EXPECT_DOUBLE_EQ(board->timebase().core_hz(), 40e6);
    const sim::RunOutcome o = board->run_until([] { return false; }, 0.005);
    EXPECT_EQ(o.what, sim::Outcome::TimeUp);
    EXPECT_NEAR(board->seconds(), 0.015, 1e-6);
}

}  // namespace
