// The LED PWM driver of the real image, called from main's entry: the exact
// accesses of LedPwm_Init, and what SetDuty and SetCycle do to the timers,
// the pins and the LEDs for valid and invalid channels.
#include <gtest/gtest.h>

#include "support/firmware.h"

namespace {

using test::Expect;
using test::R;
using test::W;

std::vector<sim::BusAccess> io_accesses(sim::Board& b) {
    std::vector<sim::BusAccess> out;
    for (const sim::BusAccess& a : b.bus().log())
        if ((a.addr >= 0x40000000 && a.addr < 0x40100000) || (a.addr >= 0x42000000 && a.addr < 0x44000000))
            out.push_back(a);
    return out;
}

// The seven writes (and the reads of the two ORs) that start a timer.
std::vector<Expect> start_timer(uint32_t block) {
    return {{W, 16, block + 0x0C, 0x0810}, {W, 8, block + 0x11, 0x00},   {W, 8, block + 0x10, 0x20},
            {W, 16, block + 0x00, 0x00FF}, {W, 16, block + 0x04, 0x0000}, {R, 16, block + 0x0C, 0x0810},
            {W, 16, block + 0x0C, 0x0812}, {R, 16, block + 0x0C, 0x0812}, {W, 16, block + 0x0C, 0x0813}};
}

TEST(LedPwmInit, ExactOrderedAccesses) {
    auto board = test::board_at_main();
    board->bus().clear_log();
    sim::RunOutcome o;
    board->call("LedPwm_Init", {}, 0.01, &o);
    ASSERT_TRUE(o.reached()) << sim::describe(o);

    std::vector<Expect> want = {
        // LED 3's pin P3D: output, level 1, to the timer, TIOA3 pin set
        {W, 32, 0x426641B4, 1}, {W, 32, 0x426681B4, 1}, {W, 32, 0x426601B4, 1},
        {R, 32, 0x40033610, 0x00000000}, {W, 32, 0x40033610, 0x08000000},
        // LED 2's pin P23: output, level 1, digital, to the timer, TIOA2 pin set
        {W, 32, 0x4266410C, 1}, {W, 32, 0x4266810C, 1}, {W, 32, 0x4266A018, 0}, {W, 32, 0x4266010C, 1},
        {R, 32, 0x40033610, 0x08000000}, {W, 32, 0x40033610, 0x08040000},
    };
    for (const Expect& e : start_timer(0x40025080)) want.push_back(e);
    for (const Expect& e : start_timer(0x400250C0)) want.push_back(e);
    // Both channels to duty 0: duty register first, then the pin back to the GPIO.
    for (const Expect& e : std::vector<Expect>{{W, 16, 0x40025084, 0}, {W, 32, 0x4266010C, 0},
                                              {W, 16, 0x400250C4, 0}, {W, 32, 0x426601B4, 0}})
        want.push_back(e);
    EXPECT_TRUE(test::same_accesses(io_accesses(*board), want));
    EXPECT_TRUE(board->bus().errors().empty()) << test::bus_errors(board->bus());

    // Both timers run with cycle 255; both LEDs are dark on plain outputs at level 1.
    for (unsigned ch : {2u, 3u}) {
        SCOPED_TRACE(ch);
        EXPECT_TRUE(board->base_timers().running(ch));
        EXPECT_EQ(board->base_timers().cycle(ch), 255);
        const sim::Led::State& s = board->led(ch).state();
        EXPECT_EQ(s.drive, sim::PinDrive::Gpio);
        EXPECT_TRUE(s.level);
        EXPECT_EQ(s.brightness, 0.0);
    }
}

class LedPwm : public ::testing::Test {
protected:
    void SetUp() override {
        board = test::board_at_main();
        board->call("LedPwm_Init");
        board->bus().clear_log();
    }
    std::unique_ptr<sim::Board> board;
};

struct DutyCase {
    unsigned channel;
    unsigned duty;
    std::vector<Expect> accesses;
    bool to_timer;
};

TEST_F(LedPwm, SetDutyWritesDutyThenPinFunction) {
    const DutyCase cases[] = {
        {2, 1, {{W, 16, 0x40025084, 1}, {W, 32, 0x4266010C, 1}}, true},
        {2, 0, {{W, 16, 0x40025084, 0}, {W, 32, 0x4266010C, 0}}, false},
        {3, 255, {{W, 16, 0x400250C4, 255}, {W, 32, 0x426601B4, 1}}, true},
        {3, 128, {{W, 16, 0x400250C4, 128}, {W, 32, 0x426601B4, 1}}, true},
        {3, 0, {{W, 16, 0x400250C4, 0}, {W, 32, 0x426601B4, 0}}, false},
    };
    for (const DutyCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "LedPwm_SetDuty(" << c.channel << ", " << c.duty << ")");
        board->bus().clear_log();
        board->call("LedPwm_SetDuty", {c.channel, c.duty});
        EXPECT_TRUE(test::same_accesses(io_accesses(*board), c.accesses));
        const sim::Led::State& s = board->led(c.channel).state();
        EXPECT_EQ(s.drive, c.to_timer ? sim::PinDrive::Peripheral : sim::PinDrive::Gpio);
        EXPECT_EQ(s.duty, c.duty);
        // Timer-driven: the duty pulse lights the LED for (duty + 1) of 256 clocks.
        EXPECT_DOUBLE_EQ(s.brightness, c.to_timer ? (c.duty + 1) / 256.0 : 0.0);
    }
}

TEST_F(LedPwm, InvalidChannelsChangeNothing) {
    board->call("LedPwm_SetDuty", {3, 77});
    board->bus().clear_log();
    const sim::Led::State led2 = board->led(2).state(), led3 = board->led(3).state();
    for (unsigned ch : {0u, 1u, 4u, 5u, 255u}) {
        board->call("LedPwm_SetDuty", {ch, 0});
        board->call("LedPwm_SetDuty", {ch, 200});
        board->call("LedPwm_SetCycle", {ch, 100});
    }
    EXPECT_TRUE(io_accesses(*board).empty());
    EXPECT_TRUE(board->led(2).state() == led2);
    EXPECT_TRUE(board->led(3).state() == led3);
}

TEST_F(LedPwm, SetCycleWritesOnlyTheCycleRegister) {
    board->call("LedPwm_SetDuty", {2, 49});
    board->bus().clear_log();
    board->call("LedPwm_SetCycle", {2, 100});
    EXPECT_TRUE(test::same_accesses(io_accesses(*board), {{W, 16, 0x40025080, 100}}));
    EXPECT_EQ(board->base_timers().cycle(2), 100);
    EXPECT_DOUBLE_EQ(board->led(2).brightness(), 50 / 101.0);

    board->bus().clear_log();
    board->call("LedPwm_SetCycle", {3, 7});
    EXPECT_TRUE(test::same_accesses(io_accesses(*board), {{W, 16, 0x400250C0, 7}}));
    // LED 3's pin is still a plain output: the cycle does not touch it.
    EXPECT_EQ(board->led(3).state().drive, sim::PinDrive::Gpio);
    EXPECT_EQ(board->led(3).brightness(), 0.0);
}

}  // namespace
