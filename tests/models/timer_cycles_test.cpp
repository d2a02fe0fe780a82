// The LED timer's counter and requests cycle by cycle, through the bus: a
// snippet starts the channel and reads it a chosen number of cycles later
// (a run of NOPs), once for every cycle around a reload, so an off-by-one
// anywhere in the counting shows. The expected values are the down
// counter's definition: it loads the cycle value, counts one per count
// clock to 0, reloads; the underflow is the clock after 0, the duty match
// the clock at which the counter equals the duty.
#include <gtest/gtest.h>

#include <set>

#include "models/io_helpers.h"
#include "models/timer_regs.h"
#include "support/testers.h"

namespace {

using test::io::last_access_cycle;
using test::io::load;
using test::io::store;
using namespace test::bt;
constexpr uint8_t kUdir = 0x1, kDtir = 0x2;
constexpr uint16_t kNop = 0xBF00;

// The counter `pos` count clocks after a start with cycle value `c`.
uint32_t count_after(uint64_t pos, uint32_t c) {
    return pos <= c ? static_cast<uint32_t>(c - pos) : static_cast<uint32_t>(c - (pos - c - 1) % (uint64_t(c) + 1));
}

class TimerCycles : public ::testing::Test {
protected:
    void SetUp() override {
        board = test::board_at_main();
        // The cycle of each access is what these tests are about.
        if (!board->engine().exact_access_timing())
            GTEST_SKIP() << board->engine().name() << " stamps accesses with the start of their block";
        test::park_cpu(*board);
    }
    void stop_and_set(uint16_t cycle, uint16_t duty, uint32_t cks = 0) {
        store(*board, 16, kBt2 + TMCR, kPwm | cks);
        store(*board, 8, kBt2 + STC, 0);
        store(*board, 16, kBt2 + PCSR, cycle);
        store(*board, 16, kBt2 + PDUT, duty);
    }
    // A store the snippet makes `gap` NOPs after what comes before it.
    struct Mid {
        unsigned gap;
        uint32_t addr;
        unsigned bits;
        uint32_t value;
    };
    // One snippet: the start, up to two stores, `wait` NOPs and a read of
    // `read_addr`. Returns the value read; *e gets the cycles from the
    // start's write to the read, e_mid those to each store.
    uint32_t start_then_read(uint32_t cks, const std::vector<Mid>& mids, unsigned wait, uint32_t read_addr,
                             unsigned read_bits, uint64_t* e, std::vector<uint64_t>* e_mid = nullptr) {
        std::vector<uint16_t> code = {test::thumb::strh_r1_r0};
        for (size_t i = 0; i < mids.size(); ++i) {
            code.insert(code.end(), mids[i].gap, kNop);
            // strb/strh r5, [r6] and r4, [r7]
            static const uint16_t op[2][2] = {{0x7035, 0x8035}, {0x703C, 0x803C}};
            code.push_back(op[i][mids[i].bits == 16]);
        }
        code.insert(code.end(), wait, kNop);
        code.push_back(read_bits == 8 ? 0x781A : 0x881A);  // ldrb/ldrh r2, [r3]
        board->bus().clear_log();
        const Mid none{0, 0, 0, 0};
        const Mid& m0 = mids.size() > 0 ? mids[0] : none;
        const Mid& m1 = mids.size() > 1 ? mids[1] : none;
        const sim::RunOutcome o = test::run_snippet(
            *board, code,
            {{sim::Reg::R0, kBt2 + TMCR}, {sim::Reg::R1, kPwm | cks | kCten | kStrg}, {sim::Reg::R3, read_addr},
             {sim::Reg::R5, m0.value}, {sim::Reg::R6, m0.addr}, {sim::Reg::R4, m1.value}, {sim::Reg::R7, m1.addr}});
        EXPECT_TRUE(o.reached()) << sim::describe(o);
        // The log in order: the start, the stores, the read.
        std::vector<uint64_t> at;
        for (const sim::BusAccess& a : board->bus().log())
            if (a.addr >= kBt2 && a.addr < kBt2 + 0x40) at.push_back(a.cycle);
        EXPECT_EQ(at.size(), mids.size() + 2);
        if (at.size() != mids.size() + 2) return 0;
        *e = at.back() - at[0];
        if (e_mid)
            for (size_t i = 0; i < mids.size(); ++i) e_mid->push_back(at[i + 1] - at[0]);
        return board->engine().reg(sim::Reg::R2);
    }
    std::unique_ptr<sim::Board> board;
};

// Every count clock selection, the bus clock divided by 1 to 2048, and the
// codes that select an external clock or none: those must not count.
TEST_F(TimerCycles, EveryPrescalerCountsAtItsRate) {
    struct Cks {
        unsigned code;
        unsigned divide;  // 0: no clock reaches the counter
    };
    const Cks codes[] = {{0, 1},    {1, 4},     {2, 16},    {3, 128}, {4, 256}, {5, 0},  {6, 0},  {7, 0},
                         {8, 512},  {9, 1024},  {10, 2048}, {11, 0},  {12, 0},  {13, 0}, {14, 0}, {15, 0}};
    for (const Cks& k : codes) {
        SCOPED_TRACE(::testing::Message() << "count clock code " << k.code);
        stop_and_set(0xFFFF, 0xFFFF, (k.code & 7) << 12);
        store(*board, 8, kBt2 + TMCR2, k.code >> 3);
        store(*board, 16, kBt2 + TMCR, kPwm | ((k.code & 7) << 12) | kCten | kStrg);
        const uint64_t t0 = last_access_cycle(*board, kBt2 + TMCR);
        // Long enough apart that a divider one off gives another count.
        for (double wait : {0.0001, 0.2}) {
            board->run_for(wait);
            const uint32_t v = load(*board, 16, kBt2 + TMR);
            const uint64_t e = last_access_cycle(*board, kBt2 + TMR) - t0;
            const uint32_t want = k.divide ? count_after(e / k.divide, 0xFFFF) : 0xFFFF;
            EXPECT_EQ(v, want) << e << " cycles after the start";
        }
        EXPECT_EQ(board->bus().errors().size(), 0u) << test::bus_errors(board->bus());
    }
}

// The counter read on every cycle from the start to past the second
// reload, at the bus clock and at a quarter of it.
TEST_F(TimerCycles, CounterOnEveryCycleAroundTheReloads) {
    constexpr uint16_t kCycle = 9;
    for (unsigned divide : {1u, 4u}) {
        const uint32_t cks = divide == 1 ? 0 : 0x1000;
        std::set<uint64_t> seen;
        for (unsigned wait = 0; wait < 2 * (kCycle + 1) * divide + 4; ++wait) {
            stop_and_set(kCycle, 3, cks);
            uint64_t e = 0;
            const uint32_t v = start_then_read(cks, {}, wait, kBt2 + TMR, 16, &e);
            EXPECT_EQ(v, count_after(e / divide, kCycle)) << "divide " << divide << ", " << e << " cycles in";
            seen.insert(e);
        }
        // The reads covered every cycle of both periods.
        for (uint64_t e = *seen.begin(); e <= 2 * (kCycle + 1) * divide; ++e)
            EXPECT_TRUE(seen.count(e)) << "no read " << e << " cycles in";
    }
}

// The underflow and duty-match requests appear at their own clocks: in the
// first period after the start, and in the second after the flags were
// cleared in between.
TEST_F(TimerCycles, RequestsAppearOnTheirCycleInEveryPeriod) {
    constexpr uint16_t kCycle = 9, kDuty = 3;
    const uint32_t stc = kBt2 + STC;
    for (unsigned wait = 0; wait < kCycle + 6; ++wait) {
        stop_and_set(kCycle, kDuty);
        uint64_t e = 0;
        const uint8_t r = static_cast<uint8_t>(start_then_read(0, {}, wait, stc, 8, &e));
        EXPECT_EQ((r & kUdir) != 0, e >= kCycle + 1u) << "first period, " << e << " cycles in";
        EXPECT_EQ((r & kDtir) != 0, e >= uint64_t(kCycle - kDuty)) << "first period, " << e << " cycles in";
    }
    for (unsigned wait = 0; wait < kCycle + 6; ++wait) {
        stop_and_set(kCycle, kDuty);
        uint64_t e = 0;
        std::vector<uint64_t> at;
        // The flags cleared early in the second period (after its first clock).
        const uint8_t r = static_cast<uint8_t>(start_then_read(0, {{11, stc, 8, 0}}, wait, stc, 8, &e, &at));
        const uint64_t cleared = at[0];
        ASSERT_GT(cleared, kCycle + 1u);
        ASSERT_LT(cleared, kCycle + 1u + (kCycle - kDuty));
        EXPECT_EQ((r & kUdir) != 0, e >= 2 * (kCycle + 1u)) << "second period, " << e << " cycles in";
        EXPECT_EQ((r & kDtir) != 0, e >= (kCycle + 1u) + (kCycle - kDuty)) << "second period, " << e << " cycles in";
    }
}

// A new cycle value written while the channel runs: the counter finishes
// the period it is in, then runs the new period; the underflow request
// follows the same periods, and the output's share is the new one.
TEST_F(TimerCycles, PeriodChangedWhileRunningTakesEffectAtTheReload) {
    constexpr uint16_t kOld = 19, kNew = 9, kDuty = 4;
    auto expected = [&](uint64_t e) {
        return e <= kOld ? count_after(e, kOld) : count_after(e - (kOld + 1), kNew);
    };
    std::set<uint64_t> seen;
    for (unsigned wait = 0; wait < kOld + 2 * (kNew + 1) + 4; ++wait) {
        stop_and_set(kOld, kDuty);
        uint64_t e = 0;
        std::vector<uint64_t> at;
        const uint32_t v = start_then_read(0, {{4, kBt2 + PCSR, 16, kNew}}, wait, kBt2 + TMR, 16, &e, &at);
        ASSERT_LT(at[0], kOld + 0u);
        EXPECT_EQ(v, expected(e)) << e << " cycles in, cycle value changed at " << at[0];
        seen.insert(e);
    }
    EXPECT_TRUE(seen.count(kOld + 1) && seen.count(kOld + kNew + 2)) << "the reads missed the reloads";
    // The underflow request: the flags cleared after the old period's
    // underflow, the next comes one new period later.
    for (unsigned wait = 0; wait < kNew + 6; ++wait) {
        stop_and_set(kOld, kDuty);
        uint64_t e = 0;
        std::vector<uint64_t> at;
        const uint8_t r = static_cast<uint8_t>(start_then_read(
            0, {{2, kBt2 + PCSR, 16, kNew}, {kOld - 2, kBt2 + STC, 8, 0}}, wait, kBt2 + STC, 8, &e, &at));
        ASSERT_GT(at[1], kOld + 1u);
        ASSERT_LT(at[1], kOld + 1u + (kNew - kDuty));
        EXPECT_EQ((r & kUdir) != 0, e >= kOld + 1u + kNew + 1u) << e << " cycles in";
        EXPECT_EQ((r & kDtir) != 0, e >= kOld + 1u + (kNew - kDuty)) << e << " cycles in";
    }
    // The share follows the new period once it runs.
    stop_and_set(kOld, kDuty);
    store(*board, 16, kBt2 + TMCR, kPwm | kCten | kStrg);
    store(*board, 16, kBt2 + PCSR, kNew);
    board->run_for(1e-5);
    EXPECT_DOUBLE_EQ(board->base_timers().low_share(2), (kDuty + 1.0) / (kNew + 1.0));
}

}  // namespace
