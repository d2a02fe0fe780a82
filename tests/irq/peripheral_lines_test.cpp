// Peripheral interrupt request lines: the serial channel's receive and
// transmit requests and a base timer's request, on a board whose wiring
// connects them to NVIC inputs (the shipped board leaves them unconnected).
#include <functional>

#include "irq/irq_fixture.h"

namespace {

using irqtest::IrqImage;
using namespace irqtest;

constexpr unsigned kRxIrq = 5, kTxIrq = 6, kTimerIrq = 9;

// Serial channel 0's registers (offsets in its block) and bits.
constexpr uint32_t kScr = 0x01, kSsr = 0x05, kData = 0x08, kBgr = 0x0C;
constexpr uint8_t kTxe = 1u << 0, kRxe = 1u << 1, kTbie = 1u << 2, kTie = 1u << 3, kRie = 1u << 4;
constexpr uint8_t kRec = 1u << 7;

class PeripheralLines : public IrqImage {
protected:
    void SetUp() override {
        sim::BoardOptions opt;
        opt.irq_wiring = {{"serial channel 0 receive", int(kRxIrq)},
                          {"serial channel 0 transmit", int(kTxIrq)},
                          {"base timer 2", int(kTimerIrq)}};
        load(nullptr, opt);
        uart_write(kBgr, 2, 7);
    }
    sim::MfsUart& uart() { return board->uart(0); }
    void uart_write(uint32_t off, unsigned size, uint32_t v) {
        std::string error;
        ASSERT_TRUE(uart().write(off, size, v, &error)) << error;
    }
    uint32_t uart_read(uint32_t off, unsigned size) {
        uint32_t v = 0;
        std::string error;
        EXPECT_TRUE(uart().read(off, size, &v, &error)) << error;
        return v;
    }
    void feed(const std::string& text) {
        uart().receive_text(text);
        run_cycles(uart().frame_cycles() * text.size() + 4);
    }
    sim::ExceptionState& exc() { return cpu().exceptions(); }
};

// Each step changes the channel's registers from the host; both lines then
// show the request the register state implies, and a line going high pends
// its interrupt (left pending: the interrupts are not enabled).
TEST_F(PeripheralLines, SerialRequestsFollowTheRegisters) {
    start("thread_spin");
    const struct {
        const char* step;
        std::function<void()> act;
        bool rx, tx;
    } steps[] = {
        {"receiver on, no RIE: a byte arrives", [&] { uart_write(kScr, 1, kRxe); feed("a"); }, false, false},
        {"RIE with RDRF set", [&] { uart_write(kScr, 1, kRxe | kRie); }, true, false},
        {"reading RDR clears RDRF", [&] { EXPECT_EQ(uart_read(kData, 2), uint32_t('a')); }, false, false},
        {"two bytes unread: RDRF and ORE", [&] { feed("bc"); }, true, false},
        {"read: RDRF clear, ORE still set", [&] { EXPECT_EQ(uart_read(kData, 2), uint32_t('b')); }, true, false},
        {"REC clears ORE", [&] { uart_write(kSsr, 1, kRec); }, false, false},
        {"TIE, transmitter off, TDR empty", [&] { uart_write(kScr, 1, kRxe | kTie); }, false, true},
        {"TDR filled, nothing sends it", [&] { uart_write(kData, 2, 'x'); }, false, false},
        {"transmitter on: the byte moves on, TDR empty",
         [&] { uart_write(kScr, 1, kRxe | kTxe | kTie); }, false, true},
        {"TBIE only, the byte still on the line", [&] { uart_write(kScr, 1, kRxe | kTxe | kTbie); }, false, false},
        {"the frame has gone: bus idle", [&] { run_cycles(uart().frame_cycles() + 4); }, false, true},
        {"UPCL clears the channel and its requests",
         [&] { feed("d"); uart_write(kScr, 1, 0x80 | kRie | kRxe); }, false, false},
    };
    for (const auto& s : steps) {
        s.act();
        const uint32_t high = (s.rx ? 1u << kRxIrq : 0) | (s.tx ? 1u << kTxIrq : 0);
        EXPECT_EQ(uart().receive_request(), s.rx) << s.step;
        EXPECT_EQ(uart().transmit_request(), s.tx) << s.step;
        EXPECT_EQ(exc().line(kRxIrq), s.rx) << s.step;
        EXPECT_EQ(exc().line(kTxIrq), s.tx) << s.step;
        EXPECT_EQ(exc().irq_pending() & high, high) << s.step << ": a high line pends its interrupt";
        // Clearing the pending bits (ICPR) leaves exactly the high lines
        // pending: a line that dropped no longer holds its interrupt.
        scs(0xE000E280, ~0u);
        EXPECT_EQ(exc().irq_pending(), high) << s.step;
    }
    EXPECT_TRUE(log().empty()) << "nothing enabled, nothing taken";
}

// With the receive interrupt enabled, a byte arriving takes the handler,
// which reads RDR: the line drops and the handler runs once.
TEST_F(PeripheralLines, ReceivedByteTakesTheHandler) {
    scs(kIser, 1u << kRxIrq);
    action(16 + kRxIrq, "act_load_half", sim::MfsUart::base_of(0) + kData);
    uart_write(kScr, 1, kRxe | kRie);
    start("thread_spin");
    run_cycles(100);
    EXPECT_TRUE(log().empty());
    feed("Z");
    run_cycles(200);
    EXPECT_EQ(log(), (std::vector<uint32_t>{16 + kRxIrq}));
    EXPECT_EQ(board->read32(sym("args") + 4 * (16 + kRxIrq)), uint32_t('Z'));
    EXPECT_FALSE(exc().line(kRxIrq));
    EXPECT_EQ(exc().irq_pending(), 0u);
    EXPECT_EQ(ipsr(), 0u);
}

// The base timer's request: the start trigger latched with its enable set
// raises the line; clearing the flag drops it.
TEST_F(PeripheralLines, TimerStartTriggerRequest) {
    const uint32_t bt2 = sim::BaseTimers::base_of(2) - sim::BaseTimers::kBase;
    auto timer_write = [&](uint32_t off, unsigned size, uint32_t v) {
        std::string error;
        ASSERT_TRUE(board->base_timers().write(bt2 + off, size, v, &error)) << error;
    };
    timer_write(0x00, 2, 1000);     // cycle
    timer_write(0x0C, 2, 0x12);     // PWM, count enable
    timer_write(0x0C, 2, 0x13);     // software start: the trigger flag, not enabled
    EXPECT_FALSE(exc().line(kTimerIrq));
    timer_write(0x10, 1, 0x47);     // trigger interrupt enable (flags written 1: kept)
    EXPECT_TRUE(exc().line(kTimerIrq));
    EXPECT_TRUE(exc().irq_pending() & (1u << kTimerIrq));
    timer_write(0x10, 1, 0x43);     // trigger flag cleared
    EXPECT_FALSE(exc().line(kTimerIrq));
}

// The shipped board connects no peripheral line: a pending receive request
// reaches no NVIC input. A wiring naming no source of this board is refused.
TEST(PeripheralLineWiring, ShippedBoardLeavesThemUnconnected) {
    IrqBoard b;
    b.load();
    std::string error;
    ASSERT_TRUE(b.board->uart(0).write(kBgr, 2, 7, &error)) << error;
    ASSERT_TRUE(b.board->uart(0).write(kScr, 1, kRxe | kRie | kTie, &error)) << error;
    b.board->uart(0).receive_text("q");
    b.start("thread_spin");
    b.run_cycles(b.board->uart(0).frame_cycles() + 4);
    EXPECT_TRUE(b.board->uart(0).receive_request());
    EXPECT_EQ(b.cpu().exceptions().irq_pending(), 0u);

    sim::BoardOptions opt;
    opt.irq_wiring = {{"serial channel 2 receive", 3}};
    EXPECT_THROW(sim::Board{opt}, std::invalid_argument);
    opt.irq_wiring = {{"base timer 2", 32}};
    EXPECT_THROW(sim::Board{opt}, std::invalid_argument);
}

}  // namespace
