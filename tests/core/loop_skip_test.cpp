// Waiting loops skipped exactly: equality is the contract. Every loop shape
// the core skips runs on two boards, one skipping and one stepping turn by
// turn, and after every slice of a run both must agree on every register,
// the flags, the cycle count, all of RAM and the bus log, access by access
// with its cycle and PC. The slices end at odd moments, so runs also stop in
// the middle of skipped loops. Each case also checks that the skip really
// happened (or, for the loops that must not be skipped, that it did not).
#include <gtest/gtest.h>

#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "support/board_compare.h"
#include "support/firmware.h"

namespace {

using sim::Board;
using sim::Reg;

std::unique_ptr<Board> core_board(const std::string& image, bool skip) {
    sim::BoardOptions opt;
    opt.engine = sim::EngineKind::Core;
    opt.loop_skip = skip;
    auto b = std::make_unique<Board>(opt);
    std::string error;
    EXPECT_TRUE(b->load(test::image_path(image), &error)) << error;
    return b;
}

void run_both(Board& skip, Board& step, double seconds, std::optional<uint32_t> stop_pc = std::nullopt) {
    test::run_both(skip, step, seconds, "skipped", "stepped", stop_pc);
}

// The demo from power-on: the clock set-up polls (oscillator, PLL, the
// switch), Uart_Putch waiting for the transmitter with the banner, and the
// busy-wait delay after every fade step.
TEST(LoopSkip, DemoFromPowerOnIsTheSameSkippedAndStepped) {
    auto skip = core_board("glowtrix.elf", true), step = core_board("glowtrix.elf", false);
    run_both(*skip, *step, 0.25);
    EXPECT_EQ(step->engine().skipped_turns(), 0u);
    // Each delay is 7000 turns, and the first ramp steps every 2.1 ms.
    EXPECT_GT(skip->engine().skipped_turns(), 100u * 7000u);
    EXPECT_EQ(skip->uart(0).sent_text(), step->uart(0).sent_text());
}

// The console waiting in Uart_Getch for keys, and a command typed while it
// waits: the reply is sent through Uart_Putch's polling.
TEST(LoopSkip, ConsoleWaitingForKeysIsTheSameSkippedAndStepped) {
    auto skip = core_board("console.elf", true), step = core_board("console.elf", false);
    run_both(*skip, *step, 0.05);
    for (Board* b : {skip.get(), step.get()}) b->uart(0).receive_text("led 200\r");
    run_both(*skip, *step, 0.15);
    EXPECT_NE(step->uart(0).sent_text().find("both LEDs at duty 200"), std::string::npos)
        << step->uart(0).sent_text();
    EXPECT_EQ(skip->uart(0).sent_text(), step->uart(0).sent_text());
    EXPECT_EQ(step->engine().skipped_turns(), 0u);
    EXPECT_GT(skip->engine().skipped_turns(), 100000u);
}

// The shapes of example/loop_shapes/shapes.S, called with their arguments
// and run in slices on both boards until they return.
struct Shape {
    const char* name;
    std::vector<uint32_t> args;  // a value of kRamArg stands for the address of a RAM word
    uint32_t ram_word;           // the RAM word's value
    uint32_t result;             // r0 on return (kAny: whatever the stepping board returns)
    bool skipped;                // whether the skip must have happened
};
constexpr uint32_t kRamArg = 0xFFFF0001;
constexpr uint32_t kAny = 0xFFFF0002;
constexpr uint32_t kUart0 = 0x40038000;
constexpr uint32_t kGpioData = 0x40033000 + 0x400;  // PDOR0: written on every turn

void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

class LoopShapes : public ::testing::TestWithParam<Shape> {
public:
protected:
    void SetUp() override {
        skip = core_board("loop_shapes.elf", true);
        step = core_board("loop_shapes.elf", false);
    }

    // Both boards at main, about to call `name` with `args`.
    void start(const Shape& shape) {
        for (Board* b : {skip.get(), step.get()}) {
            ASSERT_TRUE(b->run_until_symbol("main", 0.1).reached());
            // Clear of the stack and of the image's statics.
            const uint32_t word = Board::kRamBase + 0x800;
            b->write32(word, shape.ram_word);
            if (std::string(shape.name) == "wait_tx_empty_with_timeout") {
                b->call("Uart_Init", {0, 347});
                // The first character goes to the shifter, the second waits
                // in the transmit data register for a whole frame.
                b->call("Uart_Putch", {0, 'A'});
                b->call("Uart_Putch", {0, 'B'});
            }
            for (size_t i = 0; i < shape.args.size(); ++i)
                b->engine().set_reg(static_cast<Reg>(i), shape.args[i] == kRamArg ? word : shape.args[i]);
            b->engine().set_reg(Reg::LR, Board::kCallReturn | 1);
            b->engine().set_reg(Reg::PC, b->symbol(shape.name));
            b->bus().clear_log();
        }
    }
    static bool returned(Board& b) { return b.engine().reg(Reg::PC) == Board::kCallReturn; }

    std::unique_ptr<Board> skip, step;
};

TEST_P(LoopShapes, SkippedEqualsStepped) {
    const Shape& shape = GetParam();
    start(shape);
    const uint64_t before = skip->engine().skipped_turns();
    run_both(*skip, *step, 10.0, Board::kCallReturn);
    ASSERT_TRUE(returned(*step)) << "did not return";
    if (shape.result != kAny) {
        EXPECT_EQ(step->engine().reg(Reg::R0), shape.result);
    }
    if (shape.skipped) {
        EXPECT_GT(skip->engine().skipped_turns(), before);
    } else {
        EXPECT_EQ(skip->engine().skipped_turns(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, LoopShapes,
    ::testing::Values(Shape{"bench_delay", {3}, 0, kAny, true},  // the demo's delay, instruction for instruction
                      Shape{"delay_nested", {40, 5000}, 0, 0, true},
                      // An inner delay of one turn: the inner loop exits at once, and
                      // the outer loop is then a waiting loop itself.
                      Shape{"delay_nested", {3000, 1}, 0, 0, true},
                      Shape{"count_to_wrapping", {0xFFFFF000u, 0x3000}, 0, 0x3000, true},
                      Shape{"count_until_carry", {0xFFF00000u}, 0, 0, true},
                      Shape{"count_down_in_ram", {0xFFFFFF00u, kRamArg}, 20000, 0xFFFFFF00u, true},
                      Shape{"count_down_in_ram", {5, kRamArg}, 0x80000010u, 0x80000010u, false},  // exits at once
                      Shape{"count_with_early_exit", {90000, kRamArg}, 25000, 25000, true},
                      Shape{"count_with_early_exit", {30000, kRamArg}, 70000, 30000, true},
                      Shape{"wait_tx_empty_with_timeout", {kUart0, 1000000}, 0, kAny, true},
                      Shape{"wait_tx_empty_with_timeout", {kUart0, 300}, 0, 0, true},
                      Shape{"toggle_pin", {kGpioData, 3000}, 0, kGpioData, false},
                      Shape{"square_counter", {3000}, 0, kAny, false},
                      // A loop whose first instruction is a compare fused with the branch back to it.
                      Shape{"compare_wait", {5}, 0, 5, false}),
    [](const ::testing::TestParamInfo<Shape>& i) { return std::string(i.param.name) + "_" + std::to_string(i.index); });

// A breakpoint inside a loop: the loop runs turn by turn, both boards stop
// at it at the same cycles every time, and once it is gone the loop is
// skipped again.
TEST_F(LoopShapes, BreakpointInsideALoopStopsEveryTurn) {
    start({"bench_delay", {20}, 0, kAny, true});
    const uint64_t before = skip->engine().skipped_turns();
    const uint32_t increment = skip->symbol("bench_delay") + 26;  // adds r3, #1 (delay_loop.S)
    for (Board* b : {skip.get(), step.get()}) b->engine().add_breakpoint(increment);
    for (int hit = 0; hit < 50; ++hit) {
        // (run_for reports a breakpoint as reached)
        const sim::RunOutcome a = skip->run_for(0.01), b = step->run_for(0.01);
        ASSERT_EQ(a.what, sim::Outcome::Reached) << sim::describe(a);
        ASSERT_EQ(b.what, sim::Outcome::Reached) << sim::describe(b);
        ASSERT_EQ(a.pc, increment);
        ASSERT_TRUE(test::same_state(*skip, *step, "skipped", "stepped")) << "hit " << hit;
    }
    EXPECT_EQ(skip->engine().skipped_turns(), before);
    for (Board* b : {skip.get(), step.get()}) b->engine().remove_breakpoint(increment);
    run_both(*skip, *step, 10.0, Board::kCallReturn);
    EXPECT_TRUE(returned(*step));
    EXPECT_GT(skip->engine().skipped_turns(), before);
}

// Whether a breakpoint lies on a loop is kept with the loop: a breakpoint
// elsewhere (a debugger's) leaves the loop skipped, and one set inside it
// afterwards stops it all the same, at the same cycle as stepping.
TEST_F(LoopShapes, BreakpointSetInsideASkippedLoopStopsIt) {
    start({"bench_delay", {20}, 0, kAny, true});
    const uint32_t increment = skip->symbol("bench_delay") + 26;  // adds r3, #1 (delay_loop.S)
    for (Board* b : {skip.get(), step.get()}) b->engine().add_breakpoint(b->symbol("main"));
    const uint64_t before = skip->engine().skipped_turns();
    for (Board* b : {skip.get(), step.get()}) ASSERT_EQ(b->run_for(0.005).what, sim::Outcome::TimeUp);
    EXPECT_GT(skip->engine().skipped_turns(), before);
    for (Board* b : {skip.get(), step.get()}) b->engine().add_breakpoint(increment);
    const sim::RunOutcome a = skip->run_for(0.01), b = step->run_for(0.01);
    ASSERT_EQ(a.what, sim::Outcome::Reached) << sim::describe(a);
    ASSERT_EQ(b.what, sim::Outcome::Reached) << sim::describe(b);
    EXPECT_EQ(a.pc, increment);
    EXPECT_TRUE(test::same_state(*skip, *step, "skipped", "stepped"));
}

// A loop counting in a RAM word that the CPU has run as code: the skip
// writes the word back without a store of the CPU's, and the code must then
// run as the loop left it (its decode slots reset, as a store resets them).
TEST_F(LoopShapes, CountInRamThatHoldsCodeRunsTheNewCode) {
    const uint32_t word = Board::kRamBase + 0x800;
    auto call = [&](Board& b, uint32_t pc, uint32_t r0, uint32_t r1) {
        b.engine().set_reg(Reg::R0, r0);
        b.engine().set_reg(Reg::R1, r1);
        b.engine().set_reg(Reg::LR, Board::kCallReturn | 1);
        b.engine().set_reg(Reg::PC, pc);
        EXPECT_TRUE(b.run_until_pc(Board::kCallReturn, 0.01).reached());
        return b.engine().reg(Reg::R0);
    };
    const uint64_t before = skip->engine().skipped_turns();
    for (Board* b : {skip.get(), step.get()}) {
        ASSERT_TRUE(b->run_until_symbol("main", 0.1).reached());
        const uint32_t count_down = b->symbol("count_down_in_ram");
        // Once on another word: the loop is known from then on, and the next
        // call skips from its first turn, so no turn stepped stores the word.
        b->write32(word + 16, 100);
        call(*b, count_down, 0, word + 16);
        b->write32(word, 0x477020FF);  // movs r0, #255; bx lr
        EXPECT_EQ(call(*b, word, 0, 0), 255u);
        // Counts the word down to movs r0, #5; bx lr.
        call(*b, count_down, 0x47702005, word);
        EXPECT_EQ(call(*b, word, 0, 0), 5u);
    }
    EXPECT_GT(skip->engine().skipped_turns(), before);
    EXPECT_TRUE(test::same_state(*skip, *step, "skipped", "stepped"));
}

}  // namespace
