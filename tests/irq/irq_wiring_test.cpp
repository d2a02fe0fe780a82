// Wiring peripheral interrupt requests to NVIC inputs as a user does
// (--irq SOURCE=N, a scenario's irq key), and what the board tells when the
// wiring and the firmware do not match: an enabled input nothing drives, a
// request on an unwired line, a core asleep for good because of it.
#include <string>

#include "board/irq_lines.h"
#include "irq/irq_fixture.h"
#include "support/firmware.h"

namespace {

using irqtest::IrqBoard;

TEST(IrqWiringText, ParsesSourceAndInputOrSaysWhatIsWanted) {
    const struct {
        const char* text;
        const char* key;  // null: refused
        int irq;
        const char* message;
    } cases[] = {
        {"uart0.rx=5", "uart0.rx", 5, ""},
        {"timer3=31", "timer3", 31, ""},
        {"serial channel 1 transmit=0", "uart1.tx", 0, ""},
        {"uart0.rx", nullptr, 0, "needs SOURCE=N (e.g. uart0.rx=5), not 'uart0.rx'"},
        {"uart2.rx=5", nullptr, 0, "has no interrupt source 'uart2.rx' ('--irq list' names them)"},
        {"timer2=32", nullptr, 0, "needs an NVIC input 0..31 for timer2, not '32'"},
        {"timer2=-1", nullptr, 0, "needs an NVIC input 0..31 for timer2, not '-1'"},
        {"timer2=5x", nullptr, 0, "not '5x'"},
        {"timer2=", nullptr, 0, "not ''"},
    };
    for (const auto& c : cases) {
        sim::IrqWiring w{};
        std::string error;
        const bool ok = sim::parse_irq_wiring(c.text, &w, &error);
        EXPECT_EQ(ok, c.key != nullptr) << c.text << ": " << error;
        if (c.key && ok) {
            EXPECT_STREQ(w.source, c.key) << c.text;
            EXPECT_EQ(w.irq, c.irq) << c.text;
        }
        if (!c.key) {
            EXPECT_NE(error.find(c.message), std::string::npos) << c.text << ": " << error;
        }
    }
}

// A source given again moves; an input takes one source, on the board too.
TEST(IrqWiringText, OneInputPerSourceAndOneSourcePerInput) {
    std::vector<sim::IrqWiring> table;
    std::string error;
    ASSERT_TRUE(sim::add_irq_wiring(&table, {"uart0.rx", 5}, &error));
    ASSERT_TRUE(sim::add_irq_wiring(&table, {"serial channel 0 receive", 6}, &error)) << error;
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].irq, 6);
    EXPECT_FALSE(sim::add_irq_wiring(&table, {"timer2", 6}, &error));
    EXPECT_NE(error.find("interrupt 6 is already wired to uart0.rx"), std::string::npos) << error;

    sim::BoardOptions opt;
    opt.irq_wiring = {{"uart0.rx", 6}, {"timer2", 6}};
    EXPECT_THROW(sim::Board{opt}, std::invalid_argument);
}

constexpr uint32_t kScr = 0x01, kBgr = 0x0C;
constexpr uint8_t kRxe = 1u << 1, kRie = 1u << 4;

// The receive request of channel 0 rises (RIE set, a byte in) while the
// firmware has enabled NVIC input 7: unwired, the board says once how to
// wire it; wired to 7, the request pends the interrupt and nothing is said.
TEST(IrqNotices, RequestOnAnUnwiredLineIsToldOnce) {
    for (const bool wired : {false, true}) {
        sim::BoardOptions opt;
        if (wired) opt.irq_wiring = {{"uart0.rx", 7}};
        IrqBoard b;
        b.load(nullptr, opt);
        std::string error;
        ASSERT_TRUE(b.board->uart(0).write(kBgr, 2, 7, &error)) << error;
        ASSERT_TRUE(b.board->uart(0).write(kScr, 1, kRxe | kRie, &error)) << error;
        b.start("thread_spin");
        b.scs(irqtest::kIser, 1u << 7);
        for (const char* bytes : {"a", "b"}) {
            b.board->uart(0).receive_text(bytes);
            b.run_cycles(b.board->uart(0).frame_cycles() + 4);
            uint32_t rdr = 0;
            ASSERT_TRUE(b.board->uart(0).read(0x08, 2, &rdr, &error)) << error;  // the request drops
            b.run_cycles(10);
        }
        std::vector<std::string> told;
        for (const sim::IrqNotice& n : b.board->irq_notices())
            if (n.message.find("requests an interrupt") != std::string::npos) told.push_back(n.message);
        if (wired) {
            EXPECT_TRUE(b.board->irq_notices().empty()) << b.board->irq_notices().front().message;
            ASSERT_FALSE(b.log().empty()) << "the wired request was not taken";
            EXPECT_EQ(b.log().front(), 16u + 7);
            continue;
        }
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find("uart0.rx (serial channel 0 receive) requests an interrupt, but its line reaches no "
                               "NVIC input: wire it with --irq uart0.rx=7 if that is the input the firmware enabled"),
                  std::string::npos)
            << told[0];
    }
}

// The demo sets its LED timers' interrupt enables but never enables an NVIC
// input: its requests are no mistake, and nothing is said.
TEST(IrqNotices, RequestsTheFirmwareDoesNotWaitForAreNotTold) {
    auto board = test::make_board();
    board->run_for(0.1);
    EXPECT_TRUE(board->base_timers().request(3) || board->base_timers().request(2));
    EXPECT_TRUE(board->irq_notices().empty()) << board->irq_notices().front().message;
}

// The firmware enables NVIC inputs: the one nothing drives is told once.
TEST(IrqNotices, EnabledInputNothingDrivesIsToldOnce) {
    sim::BoardOptions opt;
    opt.irq_wiring = {{"timer2", 9}};
    IrqBoard b;
    b.load(nullptr, opt);
    b.start("thread_spin");
    b.scs(irqtest::kIser, (1u << 9) | (1u << 12));
    b.run_cycles(100);
    b.scs(irqtest::kIser, 1u << 12);
    b.run_cycles(100);
    const auto& notes = b.board->irq_notices();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].message.find("enabled NVIC interrupt 12, but no source drives it: wire one with --irq "
                                    "SOURCE=12"),
              std::string::npos)
        << notes[0].message;
}

// The real application: it enables its receive interrupt and sleeps. With
// the line unwired nothing can ever wake it, and the report says why and
// what to do; wired, it sleeps waiting for input.
TEST(IrqNotices, AsleepForGoodNamesTheUndrivenInputAndTheOption) {
    auto board = test::make_board({}, "serial_irq.elf");
    const sim::RunOutcome o = board->run_for(0.2);
    ASSERT_EQ(o.what, sim::Outcome::Asleep) << sim::describe(o);
    EXPECT_EQ(o.undriven_irqs, 1u << 5);
    const std::string text = sim::describe(o);
    EXPECT_NE(text.find("NVIC interrupt 5 is enabled, but nothing drives it: wire its source with --irq SOURCE=5"),
              std::string::npos)
        << text;

    sim::BoardOptions opt;
    opt.irq_wiring = {{"uart0.rx", 5}};
    auto wired = test::make_board(opt, "serial_irq.elf");
    const sim::RunOutcome w = wired->run_for(0.2);
    EXPECT_EQ(w.what, sim::Outcome::TimeUp) << sim::describe(w);
    EXPECT_GT(wired->sleep_cycles(), wired->cycles() / 2);
    EXPECT_TRUE(wired->irq_notices().empty());
}

// An interrupt taken into the default trap: the report names the exception
// (from IPSR) and the source wired to it, if any.
TEST(StrayInterrupt, NamesTheExceptionAndItsSource) {
    const struct {
        const char* wiring;  // null: none
        unsigned irq;
        const char* says;
    } cases[] = {
        {"uart0.rx=3", 3, "stray interrupt: exception 19 (NVIC interrupt 3, wired to uart0.rx) has no handler"},
        {nullptr, 12, "stray interrupt: exception 28 (NVIC interrupt 12, which no source drives: pended by software)"},
    };
    for (const auto& c : cases) {
        sim::BoardOptions opt;
        if (c.wiring) {
            sim::IrqWiring w{};
            std::string error;
            ASSERT_TRUE(sim::parse_irq_wiring(c.wiring, &w, &error)) << error;
            opt.irq_wiring = {w};
        }
        auto board = test::board_at_main(opt);
        std::string error;
        ASSERT_TRUE(board->system_control().write(irqtest::kIser - sim::SystemControl::kBase, 4, 1u << c.irq, &error));
        ASSERT_TRUE(board->system_control().write(irqtest::kIspr - sim::SystemControl::kBase, 4, 1u << c.irq, &error));
        const sim::RunOutcome o = board->run_for(0.01);
        ASSERT_EQ(o.what, sim::Outcome::Trap) << sim::describe(o);
        EXPECT_EQ(board->engine().reg(sim::Reg::XPSR) & 0x1FF, 16 + c.irq);
        EXPECT_NE(sim::describe(o).find(c.says), std::string::npos) << sim::describe(o);
    }
}

}  // namespace
