// The interrupt layer of the firmware library and the application built on
// it: serial input received by interrupt into a ring buffer at full line
// rate, with the receive line wired as --irq uart0.rx=5 wires it.
#include <gtest/gtest.h>

#include <string>

#include "board/irq_lines.h"
#include "support/firmware.h"

namespace {

sim::BoardOptions wired_as(const char* text) {
    sim::BoardOptions opt;
    sim::IrqWiring w{};
    std::string error;
    EXPECT_TRUE(sim::parse_irq_wiring(text, &w, &error)) << error;
    opt.irq_wiring = {w};
    return opt;
}

// Several KiB typed at 115200 baud with no pause between frames (a paste):
// every line comes back whole, in order, and nothing is reported lost,
// though the echo takes longer than the input (CR comes back as CR LF).
TEST(SerialIrq, LinesTypedAtLineRateAllComeBack) {
    auto board = test::board_at_main(wired_as("uart0.rx=5"), "serial_irq.elf");
    sim::MfsUart& uart = board->uart(0);
    const std::string banner = "\r\nGlowtrix serial_irq: lines typed come back\r\n";
    ASSERT_TRUE(board->run_until([&] { return uart.sent_text() == banner; }, 0.1).reached()) << uart.sent_text();

    std::string typed, expected;
    for (int line = 0; line < 100; ++line) {
        std::string text;
        for (int i = 0; i < 20 + (line * 7) % 60; ++i) text.push_back(static_cast<char>('!' + (line * 31 + i) % 94));
        typed += text + (line % 3 == 0 ? "\r\n" : "\r");
        expected += text + "\r\n";
    }
    ASSERT_GT(typed.size(), 5000u);
    uart.receive_text(typed);
    const double seconds = 1.2 * double(expected.size()) * 10 / 115200;
    board->run_until([&] { return uart.sent_text().size() >= banner.size() + expected.size(); }, seconds);
    EXPECT_EQ(uart.line_pending(), 0u);
    const std::string got = uart.sent_text().substr(std::min(banner.size(), uart.sent_text().size()));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(got.find("lost"), std::string::npos) << got.substr(got.find("lost"), 60);
    EXPECT_EQ(board->read32(board->symbol("_ZN12_GLOBAL__N_17droppedE")), 0u);
    EXPECT_TRUE(board->bus().errors().empty()) << test::bus_errors(board->bus());
    EXPECT_TRUE(board->irq_notices().empty());
}

// Attaching moves the vector table to RAM once, as a copy of the one in
// force with the handler in its slot; the other routines reach the NVIC.
TEST(SerialIrq, TheInterruptLayerMovesTheTableAndReachesTheNvic) {
    auto board = test::board_at_main({}, "serial_irq.elf");
    sim::ExceptionState& exc = board->engine().exceptions();
    const uint32_t table = board->symbol("_ZN12_GLOBAL__N_111ram_vectorsE");
    EXPECT_EQ(table % 256, 0u);
    EXPECT_EQ(board->engine().vtor(), sim::Board::kImageBase);

    const uint32_t handler = board->symbol("SerialIrq_Receive");
    board->call("Irq_Attach", {9, handler});
    EXPECT_EQ(board->engine().vtor(), table);
    EXPECT_EQ(board->read_bytes(table, 16 * 4), board->read_bytes(sim::Board::kImageBase, 16 * 4));
    EXPECT_EQ(board->read32(table + 4 * (16 + 9)), handler);
    EXPECT_EQ(board->read32(table + 4 * (16 + 8)), board->read32(sim::Board::kImageBase + 4 * (16 + 8)));
    board->call("Irq_Attach", {10, handler});  // the table stays where it is: slot 9 kept
    EXPECT_EQ(board->read32(table + 4 * (16 + 9)), handler);
    board->call("Irq_Attach", {32, 0});  // beyond the NVIC: ignored
    EXPECT_EQ(board->read32(table + 4 * (16 + 31)), board->read32(sim::Board::kImageBase + 4 * (16 + 31)));

    board->call("Irq_SetPriority", {4, 3});
    board->call("Irq_SetPriority", {5, 1});
    board->call("Irq_SetPriority", {7, 2});
    EXPECT_EQ(exc.priority(16 + 4), 0xC0);
    EXPECT_EQ(exc.priority(16 + 5), 0x40);
    EXPECT_EQ(exc.priority(16 + 6), 0x00);
    EXPECT_EQ(exc.priority(16 + 7), 0x80);

    board->call("Irq_Pend", {3});
    EXPECT_TRUE(exc.pending(16 + 3));
    board->call("Irq_Clear", {3});
    EXPECT_FALSE(exc.pending(16 + 3));
    board->call("Irq_Enable", {30});
    EXPECT_EQ(exc.irq_enabled(), 1u << 30);
    board->call("Irq_Disable", {30});
    EXPECT_EQ(exc.irq_enabled(), 0u);
}

}  // namespace
