// The demo as it runs from power-on: the welcome banner at the start of
// every pass, the duty sequence of both LED channels over whole passes, the
// LED pins' state through the ramps, and the step delay. One long run of
// two whole passes and the start of a third is shared by the suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "support/firmware.h"
#include "support/testers.h"

namespace {

const std::string kBanner = "\r\nWelcome to Glowtrix!\r\n";
constexpr unsigned kSteps = 254;  // duty 1..254 up, 254..1 down

// The show, written down once more from the program's description: which
// channels each ramp drives (channel 3 first when both) and its direction.
struct Ramp {
    bool ch3, ch2, up;
};
constexpr Ramp kShow[10] = {
    {true, false, true},  {true, false, false}, {false, true, true}, {false, true, false}, {true, true, true},
    {true, true, false},  {true, true, true},   {true, true, false}, {true, true, true},   {true, true, false},
};

struct Write {
    unsigned channel;
    uint16_t duty;
    uint64_t cycle;
    uint64_t seq;
};

// Both channels' duty writes, merged in time order.
std::vector<Write> merged_writes(sim::Board& b) {
    std::vector<Write> all;
    for (unsigned ch : {2u, 3u})
        for (const auto& w : b.base_timers().duty_writes(ch)) all.push_back({ch, w.duty, w.cycle, w.seq});
    std::sort(all.begin(), all.end(), [](const Write& a, const Write& b) { return a.seq < b.seq; });
    return all;
}

// One pass as (channel, duty) pairs in order.
std::vector<std::pair<unsigned, unsigned>> expected_pass() {
    std::vector<std::pair<unsigned, unsigned>> out;
    for (const Ramp& r : kShow)
        for (unsigned i = 1; i <= kSteps; ++i) {
            const unsigned duty = r.up ? i : 255 - i;
            if (r.ch3) out.push_back({3, duty});
            if (r.ch2) out.push_back({2, duty});
        }
    return out;
}

// The LED's state at `cycle`, from its history.
sim::Led::State state_at(const sim::Led& led, uint64_t cycle) {
    sim::Led::State s;
    for (const auto& c : led.history()) {
        if (c.cycle > cycle) break;
        s = c.state;
    }
    return s;
}

size_t changes_between(const sim::Led& led, uint64_t from, uint64_t to) {
    size_t n = 0;
    for (const auto& c : led.history()) n += c.cycle > from && c.cycle < to;
    return n;
}

class Show : public ::testing::Test {
protected:
    static constexpr unsigned kPasses = 3;  // banners seen; the last pass is only begun

    static void SetUpTestSuite() {
        sim::BoardOptions opt;
        opt.record_bus = false;  // errors are kept all the same
        board = test::make_board(opt).release();
        test::UartTester tx(*board, 0);
        for (unsigned p = 0; p < kPasses; ++p) {
            banner_seen[p] = tx.wait_for_bytes(kBanner, 7.0);
            banner_start[p] = tx.last_match_start();
            // Through ramps 1 and 2 (about 1.07 s) channel 2 keeps the duty the
            // previous pass left it with: 0 after reset, 1 after a pass.
            led2_held[p] = test::duty_holds(*board, 2, p == 0 ? 0 : 1, 1.0);
        }
        // On to a few steps into ramp 3 of the last pass.
        const size_t want = board->base_timers().duty_writes(2).size() + 5;
        run_end = board->run_until([&] { return board->base_timers().duty_writes(2).size() >= want; }, 1.0, 1e-3);
    }
    static void TearDownTestSuite() {
        delete board;
        board = nullptr;
    }

    // The writes after the first banner of pass p and before the next one.
    static std::vector<Write> pass_writes(unsigned p) {
        std::vector<Write> out;
        const uint64_t end = p + 1 < kPasses ? banner_start[p + 1] : UINT64_MAX;
        for (const Write& w : merged_writes(*board))
            if (w.cycle > banner_start[p] && w.cycle < end) out.push_back(w);
        return out;
    }

    static sim::Board* board;
    static ::testing::AssertionResult banner_seen[kPasses];
    static uint64_t banner_start[kPasses];
    static ::testing::AssertionResult led2_held[kPasses];
    static sim::RunOutcome run_end;
};

sim::Board* Show::board = nullptr;
::testing::AssertionResult Show::banner_seen[Show::kPasses] = {::testing::AssertionFailure(),
                                                               ::testing::AssertionFailure(),
                                                               ::testing::AssertionFailure()};
uint64_t Show::banner_start[Show::kPasses] = {};
::testing::AssertionResult Show::led2_held[Show::kPasses] = {::testing::AssertionFailure(),
                                                             ::testing::AssertionFailure(),
                                                             ::testing::AssertionFailure()};
sim::RunOutcome Show::run_end;

TEST_F(Show, BannerOpensEveryPassOnChannel0) {
    for (unsigned p = 0; p < kPasses; ++p) EXPECT_TRUE(banner_seen[p]) << "pass " << p + 1;
    ASSERT_TRUE(run_end.reached()) << sim::describe(run_end);
    // Nothing but the banners went out, each whole, on the channel's pin.
    std::string all;
    for (unsigned p = 0; p < kPasses; ++p) all += kBanner;
    EXPECT_EQ(test::printable(board->uart(0).sent_text()), test::printable(all));
    const auto& frames = board->uart(0).sent();
    for (const auto& f : frames) EXPECT_TRUE(f.on_pin);
    // The CPU keeps ahead of the line: within a banner the frames follow one
    // another without a gap.
    for (size_t i = 0; i + 1 < frames.size(); ++i) {
        if ((i + 1) % kBanner.size() != 0) {
            EXPECT_EQ(frames[i + 1].start, frames[i].end) << "frame " << i;
        }
    }
    for (size_t p = 0; p < kPasses; ++p) EXPECT_EQ(frames[p * kBanner.size()].start, banner_start[p]);
}

TEST_F(Show, BothChannelsStartDark) {
    // Before the first banner: only the zero duties of the set-up, in the
    // order LedPwm_Init, Board_Init and main make them.
    std::vector<std::pair<unsigned, unsigned>> before;
    for (const Write& w : merged_writes(*board))
        if (w.cycle < banner_start[0]) before.push_back({w.channel, w.duty});
    const std::vector<std::pair<unsigned, unsigned>> want = {{2, 0}, {3, 0}, {2, 0}, {3, 0}, {2, 0}, {3, 0}, {2, 0}};
    EXPECT_EQ(before, want);
    for (unsigned ch : {2u, 3u}) {
        const sim::Led::State s = state_at(board->led(ch), banner_start[0]);
        EXPECT_EQ(s.drive, sim::PinDrive::Gpio) << ch;
        EXPECT_TRUE(s.level) << ch;
        EXPECT_EQ(s.duty, 0) << ch;
        EXPECT_EQ(s.brightness, 0.0) << ch;
    }
}

TEST_F(Show, EveryPassRunsTheTenRampsInOrder) {
    const auto want = expected_pass();
    for (unsigned p = 0; p + 1 < kPasses; ++p) {
        SCOPED_TRACE(::testing::Message() << "pass " << p + 1);
        std::vector<std::pair<unsigned, unsigned>> got;
        for (const Write& w : pass_writes(p)) got.push_back({w.channel, w.duty});
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(got[i], want[i]) << "write " << i << " (ramp " << 1 + i / kSteps << " if single)";
    }
    // The last pass starts the same way: ramps 1 and 2, then ramp 3.
    const auto last = pass_writes(kPasses - 1);
    ASSERT_GE(last.size(), 2 * kSteps + 3);
    for (size_t i = 0; i < 2 * kSteps + 3; ++i)
        EXPECT_EQ(std::make_pair(last[i].channel, unsigned(last[i].duty)), want[i]) << "write " << i;
}

TEST_F(Show, JointStepsSetChannel3JustBeforeChannel2) {
    const auto w = pass_writes(0);
    const uint64_t step = w[1].cycle - w[0].cycle;  // ramp 1: one write a step
    size_t joint = 0;
    for (size_t i = 4 * kSteps; i + 1 < w.size(); i += 2) {
        ASSERT_EQ(w[i].channel, 3u);
        ASSERT_EQ(w[i + 1].channel, 2u);
        EXPECT_EQ(w[i].duty, w[i + 1].duty);
        // No step delay between the two calls of a joint step.
        EXPECT_LT(w[i + 1].cycle - w[i].cycle, step / 100) << "write " << i;
        ++joint;
    }
    EXPECT_EQ(joint, 6 * kSteps);
}

TEST_F(Show, Channel2HoldsItsDutyThroughRamps1And2) {
    for (unsigned p = 0; p < kPasses; ++p) EXPECT_TRUE(led2_held[p]) << "pass " << p + 1;
    for (unsigned p = 0; p < kPasses; ++p) {
        SCOPED_TRACE(::testing::Message() << "pass " << p + 1);
        const auto w = pass_writes(p);
        auto first2 = std::find_if(w.begin(), w.end(), [](const Write& x) { return x.channel == 2; });
        ASSERT_NE(first2, w.end());
        const sim::Led& led2 = board->led(2);
        EXPECT_EQ(changes_between(led2, banner_start[p], first2->cycle), 0u);
        const sim::Led::State s = state_at(led2, first2->cycle - 1);
        if (p == 0) {
            // Never lit yet: a plain output at level 1.
            EXPECT_EQ(s.drive, sim::PinDrive::Gpio);
            EXPECT_TRUE(s.level);
            EXPECT_EQ(s.brightness, 0.0);
        } else {
            // Left at duty 1 by the last ramp: the pin stays with the timer.
            EXPECT_EQ(s.drive, sim::PinDrive::Peripheral);
            EXPECT_TRUE(s.timer_running);
            EXPECT_EQ(s.duty, 1);
            EXPECT_DOUBLE_EQ(s.brightness, 2 / 256.0);
        }
    }
}

TEST_F(Show, Channel3FollowsItsDutyThroughRamps1And2) {
    for (unsigned p = 0; p < kPasses; ++p) {
        SCOPED_TRACE(::testing::Message() << "pass " << p + 1);
        const auto w = pass_writes(p);
        ASSERT_GT(w.size(), 2 * kSteps);
        for (size_t i = 0; i < 2 * kSteps; ++i) {
            // Just before the next step the LED shows this step's duty, on the timer.
            const sim::Led::State s = state_at(board->led(3), w[i + 1].cycle - 1);
            ASSERT_EQ(s.drive, sim::PinDrive::Peripheral) << "step " << i;
            ASSERT_EQ(s.duty, w[i].duty) << "step " << i;
            ASSERT_DOUBLE_EQ(s.brightness, (w[i].duty + 1) / 256.0) << "step " << i;
        }
    }
}

TEST_F(Show, EveryPassEndsWithBothChannelsAtDuty1) {
    for (unsigned p = 1; p < kPasses; ++p)
        for (unsigned ch : {2u, 3u}) {
            const sim::Led::State s = state_at(board->led(ch), banner_start[p]);
            EXPECT_EQ(s.drive, sim::PinDrive::Peripheral) << "pass " << p << " LED " << ch;
            EXPECT_EQ(s.duty, 1) << "pass " << p << " LED " << ch;
        }
}

TEST_F(Show, NoBusError) { EXPECT_TRUE(board->bus().errors().empty()) << test::bus_errors(board->bus()); }

TEST(ShowBanner, IsALineOfItsOwnAfterAnEmptyOne) {
    auto board = test::board_at_main();
    test::UartTester tx(*board, 0);
    ASSERT_TRUE(tx.wait_for_line("", 0.01));
    ASSERT_TRUE(tx.wait_for_line("Welcome to Glowtrix!", 0.01));
    // Nothing follows until the next pass.
    board->run_for(0.5);
    EXPECT_EQ(tx.unread(), "");
    EXPECT_FALSE(tx.wait_for_line("Welcome to Glowtrix!", 0.5));
}

// ---------------------------------------------------------------------------
// The step delay: main's counter i2 counts to 7000 after every step.

TEST(ShowStep, DelayCounts7000IncrementsPerStep) {
    auto board = test::board_at_main();
    const uint32_t set_duty = board->symbol("LedPwm_SetDuty");
    // Stops at the entry of LedPwm_SetDuty(3, duty) in ramp 1 of pass 1;
    // LedPwm_SetDuty is a leaf called by main, so SP is main's then.
    struct Entry {
        uint64_t cycle;
        uint32_t sp;
        std::vector<uint32_t> frame;
    };
    auto next_entry = [&](unsigned duty) {
        for (;;) {
            const sim::RunOutcome o = board->run_until_pc(set_duty, 0.01);
            EXPECT_TRUE(o.reached()) << sim::describe(o);
            if (!o.reached()) return Entry{};
            if (board->engine().reg(sim::Reg::R0) == 3 && board->engine().reg(sim::Reg::R1) == duty) {
                Entry e{board->cycles(), board->engine().reg(sim::Reg::SP), {}};
                for (uint32_t k = 0; k < 8; ++k) e.frame.push_back(board->read32(e.sp + 4 * k));
                return e;
            }
            board->run_for(1e-6);  // step off the entry
        }
    };

    std::vector<Entry> entries;
    for (unsigned d = 2; d <= 7; ++d) {
        entries.push_back(next_entry(d));
        if (d < 7) board->run_for(1e-6);
    }
    ASSERT_EQ(entries.size(), 6u);
    // The frame word holding i equals the step's duty at every entry, the one
    // holding i2 has just reached 7000 from the previous step's delay.
    std::set<uint32_t> i_at, i2_at;
    for (uint32_t k = 0; k < 8; ++k) {
        bool is_i = true, is_i2 = true;
        for (size_t e = 0; e < entries.size(); ++e) {
            is_i &= entries[e].frame[k] == e + 2;
            is_i2 &= entries[e].frame[k] == 7000;
        }
        if (is_i) i_at.insert(k);
        if (is_i2) i2_at.insert(k);
    }
    ASSERT_EQ(i_at.size(), 1u);
    ASSERT_EQ(i2_at.size(), 1u);
    const uint32_t i2_addr = entries.back().sp + 4 * *i2_at.begin();

    // Watch i2 count inside the last step to get the cycles of one increment.
    board->run_for(0.0002);
    const uint64_t c1 = board->cycles();
    const uint32_t n1 = board->read32(i2_addr);
    board->run_for(0.0005);
    const uint64_t c2 = board->cycles();
    const uint32_t n2 = board->read32(i2_addr);
    ASSERT_GT(n2, n1);
    ASSERT_LT(n2, 7000u);
    const double per_increment = double(c2 - c1) / (n2 - n1);

    // Steps follow one another at 7000 increments plus the few cycles of the
    // duty call and the loop around it.
    for (size_t e = 0; e + 1 < entries.size(); ++e) {
        const double increments = (entries[e + 1].cycle - entries[e].cycle) / per_increment;
        EXPECT_GE(increments, 7000.0) << "step " << e + 2;
        EXPECT_LT(increments, 7010.0) << "step " << e + 2;
    }
}

}  // namespace
