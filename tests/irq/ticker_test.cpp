// The ticker application (example/ticker): an uptime line each simulated
// second printed from PendSV, the SVC number, both LEDs stepping through the
// breathing curve on every SysTick tick, and a core asleep in WFI for all but
// the cycles its handlers take.
#include <gtest/gtest.h>

#include <string>

#include "engine/m0_timing.h"
#include "support/firmware.h"

namespace {

using sim::Reg;

constexpr uint32_t kSystCsr = 0xE000E010;
constexpr uint64_t kTickCycles = 40000;  // 1 ms at 40 MHz

// The curve as the application states it: the square of a triangle wave of
// 2048 ticks, duty 1..247.
unsigned breath(uint64_t tick) {
    const uint32_t phase = tick % 2048;
    const uint32_t tri = phase < 1024 ? phase : 2047 - phase;
    return 1 + ((tri * tri * 253u) >> 20);
}

class Ticker : public ::testing::Test {
protected:
    void SetUp() override {
        board = test::board_at_main({}, "ticker.elf");
        ASSERT_TRUE(board->run_until([&] { return systick_enabled_at() != 0; }, 0.1).reached());
    }
    // Cycle of the write that started SysTick (0: not yet).
    uint64_t systick_enabled_at() const {
        for (const sim::BusAccess& a : board->bus().log())
            if (a.write && a.addr == kSystCsr && (a.value & 1)) return a.cycle;
        return 0;
    }
    std::string console() const {
        std::string s;
        for (const auto& f : board->uart(0).sent()) s.push_back(static_cast<char>(f.data));
        return s;
    }
    std::unique_ptr<sim::Board> board;
};

TEST_F(Ticker, SvcNumberThenAnUptimeLineEachSecond) {
    const uint64_t start = systick_enabled_at();
    ASSERT_EQ(board->run_for(3.2).what, sim::Outcome::TimeUp);
    const std::string text = console();
    EXPECT_EQ(text.find("\r\nGlowtrix ticker\r\nSVC       42\r\n"), 0u) << text;
    const auto& frames = board->uart(0).sent();
    for (unsigned n = 1; n <= 3; ++n) {
        const std::string line = "uptime        " + std::to_string(n) + " s\r\n";
        const size_t at = text.find(line);
        ASSERT_NE(at, std::string::npos) << line << " in " << text;
        // The line starts within a millisecond of its second (the PendSV
        // handler runs right after the tick that pends it).
        const double since = board->timebase().seconds_at(frames[at].start) - board->timebase().seconds_at(start);
        EXPECT_GE(since, double(n)) << line;
        EXPECT_LT(since, n + 0.001) << line;
    }
    EXPECT_EQ(text.find("uptime        4 s"), std::string::npos);
    EXPECT_TRUE(board->bus().errors().empty()) << test::bus_errors(board->bus());
}

TEST_F(Ticker, LedsStepThroughTheBreathingCurveHalfABreathApart) {
    const uint64_t start = systick_enabled_at();
    ASSERT_EQ(board->run_for(2.2).what, sim::Outcome::TimeUp);  // more than one breath of 2048 ticks
    for (unsigned ch : {2u, 3u}) {
        const auto& writes = board->base_timers().duty_writes(ch);
        ASSERT_GT(writes.size(), 400u) << "channel " << ch;
        unsigned last = 0;  // the duty the start-up left
        for (const auto& w : writes) {
            if (w.cycle < start) continue;  // the start-up's duty 0
            const uint64_t tick = (w.cycle - start) / kTickCycles;
            const unsigned want = breath(ch == 2 ? tick : tick + 1024);
            ASSERT_EQ(w.duty, want) << "channel " << ch << " at tick " << tick;
            EXPECT_NE(w.duty, last) << "a duty is written only when it changes";
            last = w.duty;
        }
    }
}

TEST_F(Ticker, SleepShareIsWhatTheHandlersLeave) {
    // The awake cycles of a tick: from the wrap that wakes the core (its
    // entry started then) until it sleeps again, sampled across a second.
    ASSERT_EQ(board->run_for(1.1).what, sim::Outcome::TimeUp);
    const uint64_t c0 = board->cycles(), s0 = board->sleep_cycles();
    uint64_t awake = 0;
    unsigned samples = 0;
    while (board->seconds() < 1.85) {
        ASSERT_TRUE(board->run_until_symbol("SysTick_Handler", 0.01).reached());
        const uint64_t woke = board->cycles() - sim::kExceptionEntryCycles;
        sim::RunResult r;
        for (int i = 0; i < 2000 && r.reason != sim::StopReason::Sleep; ++i) r = board->engine().run(board->cycles() + 1);
        ASSERT_EQ(r.reason, sim::StopReason::Sleep);
        awake += board->cycles() - woke;
        ++samples;
        board->run_for(0.045);  // skip some 45 ticks
    }
    board->run_for(1.9 - board->seconds());
    const double window = double(board->cycles() - c0);
    const double share = double(board->sleep_cycles() - s0) / window;
    const double ticks = window / kTickCycles;
    const double implied = 1.0 - ticks * double(awake) / samples / window;
    EXPECT_GT(samples, 10u);
    EXPECT_NEAR(share, implied, 0.0015) << "awake per tick " << double(awake) / samples << " cycles";
    EXPECT_GT(share, 0.99);
}

}  // namespace
