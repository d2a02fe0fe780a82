// The base timer model through the bus: the PWM output's share for cycle,
// duty and polarity, the software start, the lazily kept counter and
// interrupt requests against the cycles of the accesses, and the channels
// the board does not model.
#include <gtest/gtest.h>

#include "models/io_helpers.h"
#include "models/timer_regs.h"
#include "support/testers.h"

namespace {

using test::io::last_access_cycle;
using test::io::load;
using test::io::store;
using namespace test::bt;

class BaseTimer : public ::testing::Test {
protected:
    void SetUp() override {
        board = test::board_at_main();
        test::park_cpu(*board);
    }
    void start(uint32_t block, uint16_t cycle, uint16_t duty, uint32_t extra = 0) {
        store(*board, 16, block + TMCR, kPwm | extra);
        store(*board, 16, block + PCSR, cycle);
        store(*board, 16, block + PDUT, duty);
        store(*board, 16, block + TMCR, kPwm | extra | kCten | kStrg);
    }
    std::unique_ptr<sim::Board> board;
};

TEST_F(BaseTimer, OutputShareAtLevel0) {
    struct Case {
        uint16_t cycle, duty;
        uint32_t extra;
        double low;
    } cases[] = {
        {255, 0, 0, 1 / 256.0},           // a duty of 0 still gives a one-clock pulse
        {255, 1, 0, 2 / 256.0},   {255, 127, 0, 0.5},
        {255, 254, 0, 255 / 256.0}, {255, 255, 0, 1.0},  // duty = cycle: pulse all the time
        {100, 200, 0, 0.0},                              // duty above the cycle never matches
        {0, 0, 0, 1.0},           {9, 4, 0, 0.5},
        {255, 63, kOsel, 1 - 64 / 256.0},                // swapped polarity
        {255, 63, kPmsk, 0.0},                           // masked: resting level 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "cycle " << c.cycle << " duty " << c.duty << " extra " << c.extra);
        start(kBt2, c.cycle, c.duty, c.extra);
        EXPECT_TRUE(board->base_timers().running(2));
        EXPECT_DOUBLE_EQ(board->base_timers().low_share(2), c.low);
    }
    // Duty and cycle rewritten while it runs.
    start(kBt2, 255, 63);
    store(*board, 16, kBt2 + PDUT, 191);
    EXPECT_DOUBLE_EQ(board->base_timers().low_share(2), 0.75);
    store(*board, 16, kBt2 + PCSR, 127);
    EXPECT_DOUBLE_EQ(board->base_timers().low_share(2), 0.0);  // 191 > 127
}

TEST_F(BaseTimer, StartNeedsCountEnableAndPwmMode) {
    store(*board, 16, kBt2 + PCSR, 255);
    store(*board, 16, kBt2 + TMCR, kPwm | kStrg);  // trigger without count enable
    EXPECT_FALSE(board->base_timers().running(2));
    store(*board, 16, kBt2 + TMCR, kPwm | kCten);  // enabled, not yet triggered
    EXPECT_FALSE(board->base_timers().running(2));
    EXPECT_EQ(load(*board, 16, kBt2 + TMCR), kPwm | kCten);
    store(*board, 16, kBt2 + TMCR, kPwm | kCten | kStrg);
    EXPECT_TRUE(board->base_timers().running(2));
    EXPECT_EQ(load(*board, 16, kBt2 + TMCR), kPwm | kCten);  // the trigger reads 0
    // Stopped, the output rests at 1 (no share at level 0), or at 0 swapped.
    store(*board, 16, kBt2 + TMCR, kPwm);
    EXPECT_FALSE(board->base_timers().running(2));
    EXPECT_EQ(board->base_timers().low_share(2), 0.0);
    store(*board, 16, kBt2 + TMCR, kPwm | kOsel);
    EXPECT_EQ(board->base_timers().low_share(2), 1.0);
    // Another function mode is not run by the model.
    store(*board, 16, kBt2 + TMCR, 0x0020 | kCten | kStrg);
    EXPECT_FALSE(board->base_timers().running(2));
}

// The counter as the CPU reads it, worked out from the cycles of the start
// and of the read in the bus log: down from the cycle value, one a bus clock
// (40 MHz, prescaler 1), reloading after 0.
TEST_F(BaseTimer, CounterAndUnderflowRequestFollowTheCycles) {
    constexpr uint32_t kCycle = 99;
    start(kBt2, kCycle, 10);
    const uint64_t t0 = last_access_cycle(*board, kBt2 + TMCR);
    auto expected = [&](uint64_t t) {
        const uint64_t e = t - t0;
        return e <= kCycle ? kCycle - e : kCycle - (e - kCycle - 1) % (kCycle + 1);
    };
    // A start raises the trigger request; clear it (write 0 to the request bits).
    EXPECT_EQ(load(*board, 8, kBt2 + STC) & 0x07, 0x04u);
    store(*board, 8, kBt2 + STC, 0x00);
    EXPECT_EQ(load(*board, 8, kBt2 + STC) & 0x07, 0x00u);

    std::vector<uint64_t> reads;
    for (int k = 0; k < 6; ++k) {
        const uint32_t v = load(*board, 16, kBt2 + TMR);
        const uint64_t t = last_access_cycle(*board, kBt2 + TMR);
        EXPECT_EQ(v, expected(t)) << "read " << k << " at " << t - t0 << " cycles";
        reads.push_back(t);
        board->run_for(37 / 40e6);  // a prime number of cycles: the reads walk over the period
    }
    const uint32_t stc = load(*board, 8, kBt2 + STC);
    const uint64_t ts = last_access_cycle(*board, kBt2 + STC);
    // Underflow (after 100 clocks) and duty match (count 10, after 89) both happened.
    ASSERT_GT(ts - t0, 100u);
    EXPECT_EQ(stc & 0x03, 0x03u);
    // Writing 1 leaves a request, writing 0 clears it; the enables are kept.
    store(*board, 8, kBt2 + STC, 0x21);
    EXPECT_EQ(load(*board, 8, kBt2 + STC), 0x21u);

    // A new cycle takes effect at the next reload: the counter goes on down.
    store(*board, 16, kBt2 + PCSR, 9);
    const uint64_t tc = last_access_cycle(*board, kBt2 + PCSR);
    const uint32_t at_change = static_cast<uint32_t>(expected(tc));
    const uint32_t v = load(*board, 16, kBt2 + TMR);
    const uint64_t e = last_access_cycle(*board, kBt2 + TMR) - tc;
    const uint32_t want = e <= at_change ? at_change - static_cast<uint32_t>(e)
                                         : 9 - static_cast<uint32_t>((e - at_change - 1) % 10);
    EXPECT_EQ(v, want);
}

// With both the underflow and the duty match latched, a duty write has
// nothing to add (the model does not work them out then); once the firmware
// clears one, the next period raises it again, and a duty write on the way
// must not lose it.
TEST_F(BaseTimer, ClearedRequestIsRaisedAgainAfterDutyWrites) {
    start(kBt2, 99, 10);
    store(*board, 8, kBt2 + STC, 0x00);
    board->run_for(150 / 40e6);  // past the first duty match and underflow
    store(*board, 16, kBt2 + PDUT, 20);
    EXPECT_EQ(load(*board, 8, kBt2 + STC) & 0x03, 0x03u);
    store(*board, 8, kBt2 + STC, 0x02);  // clears the underflow, leaves the duty match
    EXPECT_EQ(load(*board, 8, kBt2 + STC) & 0x03, 0x02u);
    store(*board, 16, kBt2 + PDUT, 30);
    board->run_for(120 / 40e6);  // the next underflow comes within a period
    store(*board, 16, kBt2 + PDUT, 40);
    EXPECT_EQ(load(*board, 8, kBt2 + STC) & 0x03, 0x03u);
}

TEST_F(BaseTimer, PrescalerSlowsTheCount) {
    // Count clock select 1 (bits 14:12): a quarter of the bus clock.
    start(kBt2, 255, 127, 0x1000);
    EXPECT_EQ(board->base_timers().period_cycles(2), 4u * 256u);
    store(*board, 8, kBt2 + TMCR2, 0x01);  // with control 2 bit 0: code 9, 1/1024
    EXPECT_EQ(board->base_timers().period_cycles(2), 1024u * 256u);
}

TEST_F(BaseTimer, UnmodelledChannelsAreReported) {
    for (uint32_t addr : {0x40025000u, 0x40025044u, 0x4002504Cu, 0x40025050u}) {
        board->bus().clear_errors();
        load(*board, addr == 0x40025050u ? 8 : 16, addr);
        ASSERT_EQ(board->bus().errors().size(), 1u) << std::hex << addr;
        EXPECT_NE(board->bus().errors()[0].message.find("not implemented"), std::string::npos);
    }
    // Channels 4 and up have no model at all.
    board->bus().clear_errors();
    store(*board, 16, 0x4002510C, 0x0810);
    EXPECT_EQ(board->bus().errors().size(), 1u);
}

}  // namespace
